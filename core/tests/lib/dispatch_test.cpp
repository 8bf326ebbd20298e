/*
 * Sends invocations through Dispatcher::dispatch_command and checks what comes back: decoded or
 * refused arguments, unknown names, reply forms, failures, and the threads that spawned work runs
 * on. An Inbox sits at the end of the reply path: its responder travels inside the Invocation and
 * may be called on the test's thread or on a runtime thread. DispatchTest owns the inbox, state,
 * runtime and dispatcher, and two parameterised suites run tables of cases through them.
 * Operations have to be added before a test dispatches to them.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/registration.h"
#include "lib/threads.h"
#include "diag/layout.h"
#include "diag/summary.h"
#include "lib/app_state.h"
#include "app/startup.h"
#include "support/wait.h"
#include "updater/service.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "platform/save_dialog.h"

namespace zidivar_lib {
namespace {

using namespace std::chrono_literals;

// Every reply that came back, in arrival order, with how often each
// invocation was answered.
class Inbox {
 public:
  // The responder keeps a pointer to this inbox, so the inbox must outlive any work that may still
  // answer. The tag is copied in, which lets a test tell replies apart when they arrive out of
  // order.
  Responder responder(std::string tag) {
    return Responder([this, tag](Reply reply) {
      std::lock_guard lock(mutex_);
      replies_.emplace_back(tag, std::move(reply));
      arrived_.notify_all();
    });
  }

  // Waits for `count` replies in all; bounded so a lost reply fails the test instead of hanging it.
  std::vector<std::pair<std::string, Reply>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so replies that are already here count at once. On
    // a timeout the method returns what has arrived, which is why callers check the size
    // themselves.
    arrived_.wait_for(lock, zidivar_test::scaled(20s), [&] { return replies_.size() >= count; });
    return replies_;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, Reply>> replies_;
};

using Body = std::variant<Json, Bytes>;

// The body converts from Json or Bytes, the two payload forms a call can have. The window matters
// to one test alone, so it has a default.
Invocation invocation(std::string command, Body body, Responder responder, std::string window = "main") {
  return Invocation{std::move(command), std::move(body), std::move(window), std::move(responder)};
}

// These three build expected replies with the unused part left empty: a value or refusal carries
// no bytes, and a bytes reply carries null JSON.
Reply value(Json json) { return {Reply::Kind::value, std::move(json), {}}; }
Reply refusal(Json json) { return {Reply::Kind::refusal, std::move(json), {}}; }
Reply bytes(Bytes data) { return {Reply::Kind::bytes, nullptr, std::move(data)}; }

// Compares all three fields, so a reply of the right kind that also carries a stray payload in the
// other field still fails.
void expect_reply(const Reply& actual, const Reply& expected) {
  EXPECT_EQ(actual.kind, expected.kind);
  EXPECT_EQ(actual.json, expected.json);
  EXPECT_EQ(actual.bytes, expected.bytes);
}

// Owner structures as decoders see them.
struct EndListeningRequest {
  std::optional<std::uint64_t> session_id;
};
// The empty type_identity argument names the wanted type, because C++ cannot choose an overload by
// return type alone. The name given to the reader is the one a refusal shows: sending "now" as the
// request ends in "expected struct EndListeningRequest".
std::expected<EndListeningRequest, std::string> decode_json(const Json& value, std::type_identity<EndListeningRequest>) {
  FieldReader fields(value, "struct EndListeningRequest");
  EndListeningRequest out;
  fields.field("session_id", out.session_id);
  return fields.finish(std::move(out));
}

struct DictionaryRule {
  std::string from, to;
};
// Both fields are plain strings and so are required. A rule {"from": "adn"} is refused with
// "missing field `to`", and finish() is where that refusal comes out in place of the structure.
std::expected<DictionaryRule, std::string> decode_json(const Json& value, std::type_identity<DictionaryRule>) {
  FieldReader fields(value, "struct DictionaryRule");
  DictionaryRule out;
  fields.field("from", out.from);
  fields.field("to", out.to);
  return fields.finish(std::move(out));
}

struct NoteRequest {
  std::string kind;
  std::string id;
};
std::expected<NoteRequest, std::string> decode_json(const Json& value, std::type_identity<NoteRequest>) {
  FieldReader fields(value, "internally tagged enum NoteRequest");
  NoteRequest out;
  // tag() gives the position of the matching name in the list, so "blank" is 0 and "existing" is
  // 1, and the order here must match the case labels. Another name takes the default branch, and
  // finish() returns the refusal. The id is read for "existing" alone, so a blank request need not
  // carry one.
  switch (fields.tag("note", {"blank", "existing"})) {
    case 0: out.kind = "blank"; break;
    case 1:
      out.kind = "existing";
      fields.field("id", out.id);
      break;
    default: break;
  }
  return fields.finish(std::move(out));
}

struct ShortcutError {
  std::string message;
  std::optional<std::string> bound;
};
// An empty `bound` is written as an explicit null, so the key is present in the reply either way.
Json to_json(const ShortcutError& error) { return {{"message", error.message}, {"bound", to_reply_json(error.bound)}}; }

// A small state object for the test that has the dispatcher pass managed state to an operation.
// The operation asks for it by this type.
struct NotesShown : Locked<int> {
  static constexpr std::string_view type_name = "zidivar_lib::tests::NotesShown";
};

class DispatchTest : public ::testing::Test {
 protected:
  // Dispatches and answers the one reply of a quick command.
  Reply call(std::string command, Body body) {
    // Takes the count first, so that a test making several calls waits for the reply to this one
    // and not for an earlier one.
    const std::size_t before = inbox.size();
    EXPECT_TRUE(dispatcher.dispatch_command(invocation(command, std::move(body), inbox.responder(command))));
    auto replies = inbox.wait_for(before + 1);
    EXPECT_EQ(replies.size(), before + 1) << command << " was not answered exactly once";
    // back() on an empty vector would be undefined, so a lost first reply yields a default Reply.
    // The expectation above has already failed the test by then.
    return replies.empty() ? Reply{} : replies.back().second;
  }

  Inbox inbox;  // outlives the runtime, whose tasks answer into it
  // Members are destroyed in reverse order: the dispatcher first, then the runtime, the state and
  // the inbox. Moving one of them changes what running work can still reach.
  StateRegistry state;
  Runtime runtime;
  Dispatcher dispatcher{state, runtime};
};

// ---- argument decoding ----

struct DecodeCase {
  const char* command;
  const char* body;  // JSON text; nullptr sends a bytes payload
  const char* ran;   // the arguments the operation received, as JSON; nullptr when refused
  // Doubles as the switch between the two outcomes: when it is set, the operation must not run and
  // `ran` is not looked at. The default lets rows for accepted arguments stop after three values.
  const char* refusal = nullptr;
};

// GoogleTest finds this by its name and prints the failing case with it. A null body needs its own
// text, because streaming a null char pointer is undefined.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.command << " " << (c.body ? c.body : "<bytes>"); }

class Decoding : public DispatchTest, public ::testing::WithParamInterface<DecodeCase> {
 protected:
  void SetUp() override {
    auto* s = &seen;
    dispatcher.add<"set_silence_ms">([s](std::uint32_t ms) { *s = Json::array({ms}); });
    dispatcher.add<"set_trailing_space">([s](bool enabled) { *s = Json::array({enabled}); });
    dispatcher.add<"set_input_device">([s](std::optional<std::string> name) { *s = Json::array({to_reply_json(name)}); });
    dispatcher.add<"set_history_size">([s](std::uint32_t size) {
      *s = Json::array({size});
      return size;
    });
    // The C++ parameter name plays no part in decoding. The table calls this argument
    // expectedPillRevision, and that is the key the cases send.
    dispatcher.add<"activate_pill_slot">([s](std::uint64_t revision) {
      *s = Json::array({revision});
      return Json::object();
    });
    dispatcher.add<"set_pill_position">([s](std::int32_t x, std::int32_t y) { *s = Json::array({x, y}); });
    dispatcher.add<"resize_failure_window">(
        [s](double height, std::optional<std::string> row) { *s = Json::array({height, to_reply_json(row)}); });
    dispatcher.add<"set_shortcut">([s](const std::string& combo) -> std::expected<void, std::string> {
      *s = Json::array({combo});
      return {};
    });
    dispatcher.add<"set_open_window_shortcut">([s](std::optional<std::string> combo) { *s = Json::array({to_reply_json(combo)}); });
    dispatcher.add<"render_prompt">(
        [s](std::optional<std::string> prompt, std::string body, std::optional<std::string> title)
            -> std::expected<Json, std::string> {
          *s = Json::array({to_reply_json(prompt), body, to_reply_json(title)});
          return Json::object();
        });
    dispatcher.add<"stop_listening">([s](EndListeningRequest request) { *s = Json::array({to_reply_json(request.session_id)}); });
    dispatcher.add<"set_dictionary">([s](std::vector<DictionaryRule> rules) -> std::expected<void, std::string> {
      Json list = Json::array();
      // Since `list` is an array, the braces add a two-element array and not an object entry. One
      // rule gives [["teh","the"]], and the outer array of arguments adds one more level.
      for (const auto& rule : rules) list.push_back({rule.from, rule.to});
      *s = Json::array({list});
      return {};
    });
    dispatcher.add<"open_notes_window">([s](std::optional<NoteRequest> open) -> std::expected<void, std::string> {
      *s = Json::array({open ? Json(open->kind + " " + open->id) : Json(nullptr)});
      return {};
    });
  }

  // Stays empty until an operation runs, which keeps "did not run" apart from "ran and received
  // null".
  std::optional<Json> seen;
};

TEST_P(Decoding, DecodesOrRefusesBeforeTheOperationRuns) {
  const DecodeCase& c = GetParam();
  // A case without JSON text sends raw bytes, whose content does not matter: the decoder must
  // refuse the payload form itself.
  Body body = c.body ? Body(Json::parse(c.body)) : Body(Bytes{'h', 'i'});
  const Reply reply = call(c.command, std::move(body));
  if (c.refusal) {
    expect_reply(reply, refusal(c.refusal));
    // The reply alone would not show whether the operation had already acted, so the record must
    // still be empty.
    EXPECT_FALSE(seen) << "the operation ran";
  } else {
    EXPECT_EQ(reply.kind, Reply::Kind::value) << reply.json.dump();
    ASSERT_TRUE(seen) << "the operation did not run";
    EXPECT_EQ(*seen, Json::parse(c.ran));
  }
}

// The number rows sit on the borders: 4294967295 fits a u32, and 4294967296 is refused as an
// "invalid value", meaning the right type but out of range. 200.0 is an "invalid type" although it
// is whole, while a whole 88 is accepted where f64 is wanted. For an optional argument a missing
// key and null both give null, but a required one is refused. A bytes payload is refused even when
// the argument is optional.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Decoding,
    ::testing::Values(
        DecodeCase{"set_silence_ms", "{}", nullptr,
                   "invalid args `ms` for command `set_silence_ms`: command set_silence_ms missing required key ms"},
        DecodeCase{"set_silence_ms", nullptr, nullptr,
                   "invalid args `ms` for command `set_silence_ms`: command set_silence_ms expected a value for key "
                   "ms but the IPC call used a bytes payload"},
        DecodeCase{"set_silence_ms", "[2000]", nullptr,
                   "invalid args `ms` for command `set_silence_ms`: command set_silence_ms missing required key ms"},
        DecodeCase{"set_silence_ms", R"({"ms": true})", nullptr,
                   "invalid args `ms` for command `set_silence_ms`: invalid type: boolean `true`, expected u32"},
        DecodeCase{"set_silence_ms", R"({"ms": [1]})", nullptr,
                   "invalid args `ms` for command `set_silence_ms`: invalid type: sequence, expected u32"},
        DecodeCase{"set_silence_ms", R"({"ms": {"value": 1}})", nullptr,
                   "invalid args `ms` for command `set_silence_ms`: invalid type: map, expected u32"},
        DecodeCase{"set_silence_ms", R"({"ms": "2000"})", nullptr,
                   "invalid args `ms` for command `set_silence_ms`: invalid type: string \"2000\", expected u32"},
        DecodeCase{"set_trailing_space", R"({"enabled": "yes"})", nullptr,
                   "invalid args `enabled` for command `set_trailing_space`: invalid type: string \"yes\", expected "
                   "a boolean"},
        DecodeCase{"set_trailing_space", R"({"enabled": true, "x": 1})", "[true]"},
        DecodeCase{"set_input_device", "{}", "[null]"},
        DecodeCase{"set_input_device", R"({"name": null})", "[null]"},
        DecodeCase{"set_input_device", R"({"name": "USB mic"})", R"(["USB mic"])"},
        DecodeCase{"set_input_device", nullptr, nullptr,
                   "invalid args `name` for command `set_input_device`: command set_input_device expected a value "
                   "for key name but the IPC call used a bytes payload"},
        DecodeCase{"set_input_device", R"({"name": 5})", nullptr,
                   "invalid args `name` for command `set_input_device`: invalid type: integer `5`, expected a string"},
        DecodeCase{"set_history_size", R"({"size": 4294967296})", nullptr,
                   "invalid args `size` for command `set_history_size`: invalid value: integer `4294967296`, "
                   "expected u32"},
        DecodeCase{"set_history_size", R"({"size": -1})", nullptr,
                   "invalid args `size` for command `set_history_size`: invalid value: integer `-1`, expected u32"},
        DecodeCase{"set_history_size", R"({"size": 4294967295})", "[4294967295]"},
        DecodeCase{"set_history_size", R"({"size": 200.0})", nullptr,
                   "invalid args `size` for command `set_history_size`: invalid type: floating point `200.0`, "
                   "expected u32"},
        DecodeCase{"activate_pill_slot", R"({"expectedPillRevision": -1})", nullptr,
                   "invalid args `expectedPillRevision` for command `activate_pill_slot`: invalid value: integer "
                   "`-1`, expected u64"},
        DecodeCase{"activate_pill_slot", R"({"expectedPillRevision": 0})", "[0]"},
        DecodeCase{"activate_pill_slot", R"({"expectedPillRevision": 18446744073709551615})",
                   "[18446744073709551615]"},
        DecodeCase{"set_pill_position", R"({"x": 1.5, "y": 0})", nullptr,
                   "invalid args `x` for command `set_pill_position`: invalid type: floating point `1.5`, expected "
                   "i32"},
        DecodeCase{"set_pill_position", R"({"x": -2147483648, "y": 2147483647})", "[-2147483648, 2147483647]"},
        DecodeCase{"set_pill_position", R"({"x": 2147483648, "y": 0})", nullptr,
                   "invalid args `x` for command `set_pill_position`: invalid value: integer `2147483648`, expected "
                   "i32"},
        DecodeCase{"set_pill_position", R"({"x": 0, "y": -2147483649})", nullptr,
                   "invalid args `y` for command `set_pill_position`: invalid value: integer `-2147483649`, "
                   "expected i32"},
        DecodeCase{"resize_failure_window", R"({"height": 88})", "[88.0, null]"},
        DecodeCase{"resize_failure_window", R"({"height": 88.5, "row": "r1"})", "[88.5, \"r1\"]"},
        DecodeCase{"resize_failure_window", R"({"height": "88"})", nullptr,
                   "invalid args `height` for command `resize_failure_window`: invalid type: string \"88\", expected "
                   "f64"},
        DecodeCase{"set_shortcut", R"({"combo": null})", nullptr,
                   "invalid args `combo` for command `set_shortcut`: invalid type: null, expected a string"},
        DecodeCase{"set_open_window_shortcut", R"({"combo": null})", "[null]"},
        // The first argument that fails decides; later ones are not looked at.
        DecodeCase{"render_prompt", R"({"body": 5, "title": 7})", nullptr,
                   "invalid args `body` for command `render_prompt`: invalid type: integer `5`, expected a string"},
        DecodeCase{"render_prompt", R"({"body": "b", "promptId": null})", R"([null, "b", null])"},
        DecodeCase{"stop_listening", R"({"request": {"session_id": 7}})", "[7]"},
        DecodeCase{"stop_listening", R"({"request": {}})", "[null]"},
        DecodeCase{"stop_listening", R"({"request": "now"})", nullptr,
                   "invalid args `request` for command `stop_listening`: invalid type: string \"now\", expected "
                   "struct EndListeningRequest"},
        DecodeCase{"set_dictionary", R"({"rules": [{"from": "teh", "to": "the"}]})", R"([[["teh", "the"]]])"},
        DecodeCase{"set_dictionary", R"({"rules": [{"from": "teh", "to": "the"}, {"from": "adn"}]})", nullptr,
                   "invalid args `rules` for command `set_dictionary`: missing field `to`"},
        DecodeCase{"open_notes_window", "{}", "[null]"},
        DecodeCase{"open_notes_window", R"({"open": {"note": "existing", "id": "n1"}})", R"(["existing n1"])"},
        DecodeCase{"open_notes_window", R"({"open": {"note": "other"}})", nullptr,
                   "invalid args `open` for command `open_notes_window`: unknown variant `other`, expected one of "
                   "`blank`, `existing`"},
        DecodeCase{"open_notes_window", R"({"open": {"note": "existing"}})", nullptr,
                   "invalid args `open` for command `open_notes_window`: missing field `id`"}));

// ---- selection ----

TEST_F(DispatchTest, UnknownNamesOfEveryLengthAreLeftToTheShellUnanswered) {
  commands::register_commands(dispatcher);
  // Near misses of real names: one wrong letter, changed case, one character short and one too
  // many. They show that the lookup compares the whole name exactly.
  std::vector<std::string> names = {"get_notez", "Pick_app", "GET_APP_VERSION", "get_app_versio", "get_app_version_",
                                    ""};
  // Covers the lengths the table uses, 8 to 31, plus one on either side. Length 7 gives "get_qqq",
  // so lengths with no entry and lengths outside the index are both asked for.
  for (std::size_t length = 7; length <= 32; ++length) names.push_back("get_" + std::string(length - 4, 'q'));

  for (const std::string& name : names) {
    // False hands the name back to the caller, and the inbox check after the loop confirms that no
    // reply was sent as well.
    EXPECT_FALSE(dispatcher.dispatch_command(invocation(name, Json::object(), inbox.responder(name)))) << name;
  }
  EXPECT_EQ(inbox.size(), 0u) << "the dispatcher answered an unknown name itself";
  EXPECT_EQ(command_not_found_text("get_notez"), "Command get_notez not found");
  EXPECT_EQ(command_not_found_text("Pick_app"), "Command Pick_app not found");
}

TEST_F(DispatchTest, TheBuildIdentityCommandsAnswerFromTheBuild) {
  commands::register_commands(dispatcher);
  expect_reply(call("get_app_version", Json::object()), value("1.0.3"));
  expect_reply(call("get_build_features", Json::object()), value(Json{{"ai_run", false}}));
  // The commit depends on the checkout being built, so the fixed prefix is all that can be
  // compared.
  const Reply build = call("get_build_id", Json::object());
  ASSERT_TRUE(build.json.is_string());
  EXPECT_TRUE(build.json.get<std::string>().starts_with("build ")) << build.json;
}

// Declines every save: the user pressed Cancel.
class CancellingSaveDialog final : public platform::SaveDialog {
 public:
  // Cancelling is a success without a path, not an error. The dispatched command must turn it into
  // null and not into a refusal.
  std::expected<std::optional<std::string>, std::string> choose_save_path(const platform::SaveFileRequest&) override {
    return std::nullopt;
  }
};

TEST_F(DispatchTest, TheDiagnosticCommandsAnswerFromTheLogTheSweepsAndTheInstalledDialog) {
  zidivar_test::TempDir home;
  const char* before = std::getenv("XDG_DATA_HOME");
  // Copied before the variable is changed, because setenv may invalidate the pointer from getenv.
  // Afterwards `before` serves just to tell whether the variable was set.
  const std::string kept = before ? before : "";
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  std::filesystem::create_directories(home.path() / "in.tovu.zidivar");
  // An empty log file gives the summary something to read, and its entry count of 0 is checked
  // below.
  zidivar_test::spit(home.path() / "in.tovu.zidivar" / std::string(diag::diagnostic_log_file_name), "");

  commands::register_commands(dispatcher);
  // value() throws if the feed refuses these settings, so a mistake in them ends the test here and
  // not in a later reply.
  register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                           "updates.example.test", "https://example.test/download", 0)
                                    .value());
  expect_reply(call("get_disk_leftovers", Json::object()), value(Json{{"generation", 0}, {"warning", nullptr}}));

  const Reply summary = call("get_diagnostic_summary", Json::object());
  EXPECT_EQ(summary.kind, Reply::Kind::value);
  EXPECT_NE(summary.json.get<std::string>().find("0 entries in the full file"), std::string::npos) << summary.json;

  // With no dialog installed the command must refuse with its fixed sentence. With one that
  // cancels, it must answer null, so the two outcomes stay distinct for the caller.
  platform::set_save_dialog(nullptr);
  expect_reply(call("save_diagnostic_file", Json::object()), refusal(std::string(diag::could_not_save_sentence)));
  platform::set_save_dialog(std::make_shared<CancellingSaveDialog>());
  expect_reply(call("save_diagnostic_file", Json::object()), value(nullptr));
  // The dialog and the environment variable belong to the whole process, so both are put back for
  // the tests that follow. A variable that was absent is removed, since setting it to the empty
  // copy would leave it defined.
  platform::set_save_dialog(nullptr);
  if (before) {
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(DispatchTest, HostileArgumentsGetAnAnswerOfBoundedSize) {
  commands::register_commands(dispatcher);
  register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                           "updates.example.test", "https://example.test/download", 0)
                                    .value());
  // Long enough to reach the speech library's logger, which breaks on a message of 1,024 bytes.
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1} << 20}) {
    // The refusal is a fixed sentence that does not repeat the input, so its size stays the same
    // for a thousand characters and for a million.
    expect_reply(call("set_language", Json{{"language", std::string(size, 'z')}}),
                 refusal("That language is not one ZidiVar can dictate in."));
  }
  // A string is the wrong type here, and this refusal does quote its input. The quoted part is cut
  // to 200 characters: the opening quotation mark and 199 nines, followed by an ellipsis in place
  // of the rest.
  const Reply number = call("set_silence_ms", Json{{"ms", std::string(1 << 20, '9')}});
  ASSERT_EQ(number.kind, Reply::Kind::refusal);
  EXPECT_EQ(number.json.get<std::string>(),
            "invalid args `ms` for command `set_silence_ms`: invalid type: string \"" + std::string(199, '9') +
                "\u2026, expected u32");
  // The name is quoted without a quotation mark, so the same limit of 200 leaves room for 200
  // letters.
  EXPECT_EQ(command_not_found_text(std::string(1 << 20, 'c')), "Command " + std::string(200, 'c') + "\u2026 not found");
}

TEST_F(DispatchTest, AnOperationGetsTheCallingWindowAndItsStateObjects) {
  // The object must be managed before the dispatch, which looks it up by type. manage() returns
  // it, so the starting value can be set at once.
  state.manage<NotesShown>().set(41);
  std::string window;
  // The dispatcher supplies the context and the state object itself. Just the last parameter is
  // decoded from the call's JSON.
  dispatcher.add<"show_notice_row">([&](const CommandContext& context, NotesShown& shown, std::string row) {
    window = std::string(context.window);
    shown.set(shown.get() + static_cast<int>(row.size()));
  });
  ASSERT_TRUE(dispatcher.dispatch_command(invocation("show_notice_row", Json{{"row", "r"}}, inbox.responder("a"), "failure")));
  // No wait is needed, because a quick command has finished on this thread when dispatch_command
  // returns. The row "r" has one character, so 41 becomes 42.
  EXPECT_EQ(window, "failure");
  EXPECT_EQ(state.state<NotesShown>().get(), 42);
}

// ---- reply forms, and every abnormal end answered once ----

struct ReplyCase {
  const char* what;
  const char* command;
  // Adds the one operation the case needs. Each case gets a fresh fixture, so several cases can
  // use the same command name.
  std::function<void(Dispatcher&)> add;
  Reply expected;
};

// The JSON library reports the position of the bad byte. "1.0", "his" and "no " are each three
// characters long, so the 0xFF after them is at index 3 and one text fits all three cases.
const std::string bad_utf8 = "[json.exception.type_error.316] invalid UTF-8 byte at index 3: 0xFF";
const std::string played_badly = "That recording could not be played. It may have been moved or removed.";

std::vector<ReplyCase> reply_cases() {
  using Text = std::expected<std::optional<std::string>, Json>;
  using Clip = std::expected<Bytes, std::string>;
  // Passed as the second argument of add for a spawned command, this makes the reply when the work
  // ends abnormally. It ignores the reason, so the caller sees one sentence for each kind of
  // failure. The cases that use it capture it by copy, as they outlive this function.
  auto clip_refusal = [](std::string_view) -> Clip { return std::unexpected(played_badly); };
  return {
      {"a value", "get_app_version", [](Dispatcher& d) { d.add<"get_app_version">([] { return std::string("9.9"); }); },
       value("9.9")},
      {"nothing as null", "open_main_window", [](Dispatcher& d) { d.add<"open_main_window">([] {}); }, value(nullptr)},
      {"a text", "take_pending_route",
       [](Dispatcher& d) { d.add<"take_pending_route">([] { return std::optional<std::string>("history"); }); },
       value("history")},
      {"no text as null", "take_pending_route",
       [](Dispatcher& d) { d.add<"take_pending_route">([] { return std::optional<std::string>(); }); }, value(nullptr)},
      {"an optional text's failure unchanged", "clear_history",
       [](Dispatcher& d) { d.add<"clear_history">([]() -> Text { return std::unexpected(Json{{"code", "locked"}}); }); },
       refusal(Json{{"code", "locked"}})},
      {"a refusal sentence", "set_shortcut",
       [](Dispatcher& d) {
         d.add<"set_shortcut">([](std::string) -> std::expected<void, std::string> { return std::unexpected("no"); });
       },
       refusal("no")},
      {"a refusal object", "set_open_window_shortcut",
       [](Dispatcher& d) {
         // The error type has its own to_json, so the refusal goes out as an object and not as a
         // sentence.
         d.add<"set_open_window_shortcut">([](std::optional<std::string>) -> std::expected<void, ShortcutError> {
           return std::unexpected(ShortcutError{"taken", std::nullopt});
         });
       },
       refusal(Json{{"message", "taken"}, {"bound", nullptr}})},
      {"raw bytes", "read_recording",
       [=](Dispatcher& d) { d.add<"read_recording">([](std::string) -> Clip { return Bytes{'R', 'I', 'F', 'F'}; }, clip_refusal); },
       bytes({'R', 'I', 'F', 'F'})},
      {"a value that cannot be serialised", "get_app_version",
       [](Dispatcher& d) { d.add<"get_app_version">([] { return std::string("1.0\xff"); }); }, refusal(bad_utf8)},
      {"a text that cannot be serialised", "take_pending_route",
       [](Dispatcher& d) { d.add<"take_pending_route">([] { return std::optional<std::string>("his\xff"); }); },
       refusal(bad_utf8)},
      {"a refusal that cannot be serialised", "set_shortcut",
       [](Dispatcher& d) {
         d.add<"set_shortcut">([](std::string) -> std::expected<void, std::string> { return std::unexpected("no \xff"); });
       },
       refusal(bad_utf8)},
      {"a quick operation that throws", "open_main_window",
       [](Dispatcher& d) { d.add<"open_main_window">([] { throw std::runtime_error("/home/someone/secret"); }); },
       refusal(std::string(command_failed_sentence))},
      {"blocking work that throws", "read_recording",
       [=](Dispatcher& d) {
         // The exception's text "disk" must not reach the caller: the expected reply is the
         // sentence from clip_refusal.
         d.add<"read_recording">([](std::string) -> Clip { throw std::runtime_error("disk"); }, clip_refusal);
       },
       refusal(played_badly)},
      {"blocking work that throws, answered with a value", "list_input_devices",
       [](Dispatcher& d) {
         // The fallback returns an ordinary list, so a failure here comes back as the value [] and
         // not as a refusal. The form of the fallback decides the kind of reply.
         d.add<"list_input_devices">([]() -> std::vector<std::string> { throw std::runtime_error("gone"); },
                                     [](std::string_view) { return std::vector<std::string>{}; });
       },
       value(Json::array())},
      {"runtime work that throws", "check_for_update",
       [](Dispatcher& d) {
         d.add<"check_for_update">([]() -> std::expected<Json, Json> { throw std::runtime_error("net"); },
                                   [](std::string_view why) -> std::expected<Json, Json> {
                                     // Puts the reason it is given into the reply, which shows
                                     // what that reason is: the fixed task_failed text, not the
                                     // "net" of the exception.
                                     return std::unexpected(Json{{"code", "internal"}, {"message", why}});
                                   });
       },
       refusal(Json{{"code", "internal"}, {"message", task_failed}})},
  };
}

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

class Replying : public DispatchTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replying, AnswersExactlyOnceInTheCommandsForm) {
  const ReplyCase& c = GetParam();
  c.add(dispatcher);
  // One body serves every case. Commands that take clipId or combo find their key, and the others
  // ignore what they do not know.
  Json body = {{"clipId", "c1"}, {"combo", "Ctrl+K"}};
  ASSERT_TRUE(dispatcher.dispatch_command(invocation(c.command, body, inbox.responder(c.command))));
  const auto replies = inbox.wait_for(1);
  // Fails on a missing reply as well as on a second one that has arrived by now.
  ASSERT_EQ(replies.size(), 1u);
  expect_reply(replies[0].second, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, Replying, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) {
                           // GoogleTest accepts just letters, digits and underscores here, so "a
                           // value" becomes "a_value". The cast below is needed because isalnum is
                           // undefined for a negative char.
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// ---- spawned commands ----

TEST_F(DispatchTest, QuickCommandsRunOnTheCallerAndSpawnedOnesOnTheRuntimeThreads) {
  std::map<std::string, std::string> ran_on;
  // The two spawned operations may write to the map at the same time from different threads.
  std::mutex mutex;
  auto note = [&](const char* command) {
    std::lock_guard lock(mutex);
    ran_on[command] = std::string(current_thread_name());
  };
  const auto here = std::this_thread::get_id();
  std::thread::id quick_thread;
  dispatcher.add<"open_main_window">([&] { quick_thread = std::this_thread::get_id(); });
  dispatcher.add<"pick_app">([&]() -> std::expected<std::optional<std::string>, std::string> {
    note("pick_app");
    return std::nullopt;
  }, [](std::string_view) -> std::expected<std::optional<std::string>, std::string> { return std::unexpected("x"); });
  dispatcher.add<"check_for_update">([&]() -> std::expected<Json, Json> {
    note("check_for_update");
    return Json::object();
  }, [](std::string_view) -> std::expected<Json, Json> { return std::unexpected(Json("x")); });

  for (const char* name : {"open_main_window", "pick_app", "check_for_update"})
    ASSERT_TRUE(dispatcher.dispatch_command(invocation(name, Json::object(), inbox.responder(name))));
  ASSERT_EQ(inbox.wait_for(3).size(), 3u);
  EXPECT_EQ(quick_thread, here);
  // Read without the lock: the three replies have arrived, and a reply is sent after its operation
  // has returned. The thread name tells the pool for blocking work from the runtime's own threads.
  EXPECT_TRUE(ran_on["pick_app"].starts_with("zidivar-blocking-")) << ran_on["pick_app"];
  EXPECT_TRUE(ran_on["check_for_update"].starts_with("zidivar-runtime-")) << ran_on["check_for_update"];
}

TEST_F(DispatchTest, TwoSpawnedCommandsCanReplyInTheOppositeOrder) {
  using Path = std::expected<std::optional<std::string>, std::string>;
  auto no_answer = [](std::string_view) -> Path { return std::unexpected("x"); };
  std::promise<void> second_answered;
  // share() makes the future copyable, so the operation can hold its own copy.
  auto second = second_answered.get_future().share();
  dispatcher.add<"pick_app">([second]() -> Path {
    // Holds the first command back until the second has been answered. The wait is bounded, so if
    // the two ran one after the other the test would fail on the order instead of hanging.
    second.wait_for(zidivar_test::scaled(20s));
    return std::optional<std::string>("first");
  }, no_answer);
  dispatcher.add<"export_recording">([](std::string) -> Path { return std::optional<std::string>("second"); }, no_answer);

  ASSERT_TRUE(dispatcher.dispatch_command(invocation("pick_app", Json::object(), inbox.responder("pick_app"))));
  ASSERT_TRUE(dispatcher.dispatch_command(invocation("export_recording", Json{{"clipId", "c"}},
                                                     Responder([&, r = inbox.responder("export_recording")](Reply reply) mutable {
                                                       // The reply goes to the inbox before pick_app is
                                                       // released. The other way round, pick_app could
                                                       // answer first and the order checked below would be
                                                       // down to chance.
                                                       r.resolve(reply.json);
                                                       second_answered.set_value();
                                                     }))));
  const auto replies = inbox.wait_for(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].first, "export_recording");
  EXPECT_EQ(replies[1].first, "pick_app");
  EXPECT_EQ(replies[1].second.json, "first");
}

TEST_F(DispatchTest, WorkDroppedByTheRuntimeIsAnsweredAsCancelled) {
  // With a single blocking thread, one running read is enough to keep the next one waiting. The
  // test uses its own runtime so that it can shut it down in the middle.
  Runtime narrow(Runtime::Options{.workers = 1, .blocking_threads = 1});
  Dispatcher commands(state, narrow);
  using Clip = std::expected<Bytes, std::string>;
  std::vector<std::string> reasons;
  std::mutex mutex;
  std::promise<void> release;
  std::promise<void> started;
  auto gate = release.get_future().share();
  commands.add<"read_recording">(
      [&, gate](std::string id) -> Clip {
        // Two signals frame the blocking read: `started` reports that it occupies the thread, and
        // `gate` holds it there. Just one read uses this id, which matters because a promise can
        // be set once.
        if (id == "blocker") {
          started.set_value();
          gate.wait_for(zidivar_test::scaled(20s));
        }
        return Bytes{1};
      },
      [&](std::string_view why) -> Clip {
        // Records why the work did not run. The lock is there because this fallback may be called
        // from different threads.
        std::lock_guard lock(mutex);
        reasons.emplace_back(why);
        return std::unexpected(played_badly);
      });

  auto read = [&](const char* id) {
    return commands.dispatch_command(invocation("read_recording", Json{{"clipId", id}}, inbox.responder(id)));
  };
  ASSERT_TRUE(read("blocker"));
  // Shutting down before the blocker runs could drop it as well, and its reply below must be the
  // bytes of a finished read.
  ASSERT_EQ(started.get_future().wait_for(zidivar_test::scaled(20s)), std::future_status::ready);
  ASSERT_TRUE(read("queued"));  // waits behind the only pool thread
  std::this_thread::sleep_for(50ms);
  narrow.shutdown();
  // The dispatch still returns true, because the name is known and the call is taken. That the
  // runtime is closed shows in the reply instead.
  ASSERT_TRUE(read("late"));  // the runtime takes no new task
  // Comes after the shutdown, so the pool's one thread is still held while the queued read is
  // dropped.
  release.set_value();

  auto replies = inbox.wait_for(3);
  ASSERT_EQ(replies.size(), 3u);
  // The replies may arrive in any order, so they are looked up by tag, which is the clip id here.
  std::map<std::string, Reply> by_id(replies.begin(), replies.end());
  expect_reply(by_id["blocker"], bytes({1}));
  expect_reply(by_id["queued"], refusal(played_badly));
  expect_reply(by_id["late"], refusal(played_badly));
  // Two reasons for three reads: the blocker finished normally and did not use the fallback. The
  // queued read and the late one are both reported as cancelled, not as failed.
  EXPECT_EQ(reasons, (std::vector<std::string>{std::string(task_cancelled), std::string(task_cancelled)}));
}

}  // namespace
}  // namespace zidivar_lib
