/*
 * Sends the transform and app-list commands through a dispatcher by name and checks the reply, the
 * stored state, and the saves, tray refreshes and events that follow. The fixture installs hooks
 * that point back at itself, and its tests go through call(), which turns an asynchronous answer
 * into a Reply to compare. Whole-list setters are refused until the token store is marked loaded,
 * so a test that expects a list to be accepted marks it first. The last two tests need no fixture:
 * they run the cleaning functions over tables of input and kept output.
 */
#include "commands/transform_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/registration.h"
#include "lib/events.h"
#include "platform/fake_foreground.h"
#include "platform/open_dialog.h"
#include "settings/persist_seam.h"
#include "support/wait.h"
#include "transforms/backtrack.h"
#include "transforms/fillers.h"
#include "transforms/pipeline.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::commands {
namespace {

using namespace std::chrono_literals;

// A dialog that answers as told, standing in for the shell's.
class FakeOpenDialog : public platform::OpenDialog {
 public:
  explicit FakeOpenDialog(std::expected<std::optional<platform::ChosenFile>, std::string> answer)
      : answer_(std::move(answer)) {}
  std::expected<std::optional<platform::ChosenFile>, std::string> choose_file(const std::string& title) override {
    titles.push_back(title);
    return answer_;
  }
  // Public so that a test can see, after the command has answered, how often the dialog was asked
  // and with which title.
  std::vector<std::string> titles;

 private:
  std::expected<std::optional<platform::ChosenFile>, std::string> answer_;
};

// The real dispatcher and registration over the state objects these
// commands use, with the neighbours' seams counting what reached them.
class TransformCommands : public testing::Test {
 protected:
  TransformCommands() {
    state.manage<settings::TransformState>();
    state.manage<settings::NoPunctuationApps>();
    state.manage<settings::Punctuation>();
    state.manage<WholeListTokenStore>();
    state.manage<powermode::RecentApps>();
    register_commands(dispatcher);
    settings::set_settings_saver([this](StateRegistry&) {
      // Counted before the outcome is returned, so saves tells how many saves were tried, not how
      // many succeeded.
      ++saves;
      return save_outcome;
    });
    tray::set_menu_refresher([this](StateRegistry&) { ++tray_refreshes; });
    events::set_emitter([this](std::string_view event, const Json&) -> std::expected<void, std::string> {
      std::lock_guard guard(mutex);
      events_sent.emplace_back(event);
      return {};
    });
  }
  // The hooks capture this but are held outside the fixture, so they are cleared before the
  // members they write to are destroyed. One left behind would write into a dead fixture during a
  // later test. The dialog is reset too, so a test that stops early leaves none installed.
  ~TransformCommands() override {
    settings::set_settings_saver({});
    tray::set_menu_refresher({});
    events::set_emitter({});
    platform::set_open_dialog(nullptr);
  }

  Reply call(std::string command, Json args) {
    // Shared with the responder's callback, so the promise lives until the last holder lets go,
    // even if call() returns while set_value is still finishing. A promise takes one value, so a
    // command that answered twice would throw from set_value.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    Responder responder([promise](Reply reply) { promise->set_value(std::move(reply)); });
    EXPECT_TRUE(dispatcher.dispatch_command(Invocation{command, std::move(args), "main", std::move(responder)}))
        << command;
    EXPECT_EQ(answer.wait_for(zidivar_test::scaled(20s)), std::future_status::ready) << command;
    return answer.get();
  }

  // Returns a copy: a value taken before a command does not change under the test, and a new call
  // is needed to see what the command stored.
  transforms::TransformConfig config() { return state.state<settings::TransformState>().get(); }

  StateRegistry state;
  Runtime runtime;
  // Built from state and runtime, so it must stay declared after them; reverse destruction then
  // also takes it down before they go.
  Dispatcher dispatcher{state, runtime};
  std::atomic<int> saves{0};
  std::atomic<int> tray_refreshes{0};
  // Read by the saver hook at each save, so set it before the call it should affect.
  settings::SaveOutcome save_outcome = settings::SaveOutcome::saved;
  // Guards events_sent between the emitter hook, which appends, and the test that reads it, so
  // neither has to assume which thread the other is on.
  std::mutex mutex;
  std::vector<std::string> events_sent;
};

// Prints the JSON when the kind is wrong, so an unexpected refusal shows its sentence in the test
// output.
void expect_value(const Reply& reply, const Json& json) {
  EXPECT_EQ(reply.kind, Reply::Kind::value) << reply.json;
  EXPECT_EQ(reply.json, json);
}

void expect_refusal(const Reply& reply, std::string_view sentence) {
  EXPECT_EQ(reply.kind, Reply::Kind::refusal);
  EXPECT_EQ(reply.json, Json(sentence));
}

// Each whole-list setter, what it is sent, what it answers once accepted,
// and where the list lands.
struct ListSetter {
  std::string command;
  Json args;
  // Null when the setter answers without a cleaned list; the test then expects what was stored to
  // equal what was sent.
  Json reply;
  // Reads the list back as JSON. Both sources are passed in because the app list is kept apart
  // from the transform config, so each reader uses one and ignores the other.
  std::function<Json(const transforms::TransformConfig&, const std::vector<std::string>&)> stored;
};

std::vector<ListSetter> list_setters() {
  using Config = transforms::TransformConfig;
  using Apps = std::vector<std::string>;
  // Dictionary and snippet entries are read back as pairs, such as ["teh", "the"], while they are
  // sent as objects. " odd " keeps its spaces because filler words are stored as sent; the
  // vocabulary is cleaned, so its three words come down to "Kubernetes". An unset filler or
  // trigger list reads back as null, which keeps it distinct from an empty one.
  return {
      {"set_dictionary", {{"rules", {{{"from", "teh"}, {"to", "the"}}}}}, nullptr,
       [](const Config& c, const Apps&) {
         Json out = Json::array();
         for (const auto& r : c.dictionary) out.push_back({r.from, r.to});
         return out;
       }},
      {"set_snippets", {{"snippets", {{{"trigger", "sig"}, {"expansion", "Best, Ann"}}}}}, nullptr,
       [](const Config& c, const Apps&) {
         Json out = Json::array();
         for (const auto& s : c.snippets) out.push_back({s.trigger, s.expansion});
         return out;
       }},
      {"set_filler_words", {{"words", {"um", " odd "}}}, nullptr,
       [](const Config& c, const Apps&) { return c.filler_words ? Json(*c.filler_words) : Json(nullptr); }},
      {"set_backtrack_triggers", {{"triggers", {"no wait"}}}, nullptr,
       [](const Config& c, const Apps&) {
         return c.backtrack_triggers ? Json(*c.backtrack_triggers) : Json(nullptr);
       }},
      {"set_vocabulary", {{"words", {" Kubernetes ", "kubernetes", ""}}}, {"Kubernetes"},
       [](const Config& c, const Apps&) { return Json(c.vocabulary); }},
      {"set_no_punctuation_apps", {{"apps", {"/usr/bin/Slack"}}}, {"slack"},
       [](const Config&, const Apps& apps) { return Json(apps); }},
  };
}

// Runs the same setters twice, before and after the lists are marked loaded. In the first pass
// neither the stored list nor the save count may move, since accepting a list then could replace
// saved entries that were never read.
TEST_F(TransformCommands, WholeListSettersRefuseUntilTheSavedListsWereLoaded) {
  for (const auto& setter : list_setters()) {
    SCOPED_TRACE(setter.command);
    const auto before = setter.stored(config(), state.state<settings::NoPunctuationApps>().get());
    const int saves_before = saves;
    expect_refusal(call(setter.command, setter.args), "saved transform lists have not been loaded; save refused");
    EXPECT_EQ(setter.stored(config(), state.state<settings::NoPunctuationApps>().get()), before);
    EXPECT_EQ(saves, saves_before) << "a refused list was saved";
  }

  state.state<WholeListTokenStore>().mark_loaded();  // what get_settings does
  for (const auto& setter : list_setters()) {
    SCOPED_TRACE(setter.command);
    const int saves_before = saves;
    expect_value(call(setter.command, setter.args), setter.reply);
    // Each setter takes a single argument, so the first member's value is the list itself.
    const Json sent = setter.args.begin().value();
    const Json expected = setter.reply.is_null() ? sent : setter.reply;
    const Json stored = setter.stored(config(), state.state<settings::NoPunctuationApps>().get());
    // Stored pairs cannot be compared with sent objects directly, so only the first field is
    // checked. This relies on Json keeping insertion order: with sorted keys "expansion" would
    // come before "trigger", and "Best, Ann" would be compared with "sig".
    if (setter.command == "set_dictionary" || setter.command == "set_snippets") {
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0][0], sent[0].begin().value());
    } else {
      EXPECT_EQ(stored, expected);
    }
    EXPECT_EQ(saves, saves_before + 1);
  }
}

TEST_F(TransformCommands, AFailedSaveStillAnswersWithTheValueInEffect) {
  save_outcome = settings::SaveOutcome::write_failed;
  state.state<WholeListTokenStore>().mark_loaded();

  // "zidi" is dropped as a repeat of "Zidi" once case is ignored, and the reply carries the
  // cleaned list although the save failed. The new value stays in memory rather than being rolled
  // back.
  expect_value(call("set_vocabulary", {{"words", {"Zidi", "zidi", "Var"}}}), Json({"Zidi", "Var"}));
  EXPECT_EQ(config().vocabulary, (std::vector<std::string>{"Zidi", "Var"}));

  expect_value(call("set_transform_flags", {{"removeFillers", true}, {"enableBacktrack", true}}), nullptr);
  EXPECT_TRUE(config().remove_fillers);
  EXPECT_TRUE(config().enable_backtrack);
  EXPECT_EQ(saves, 2);

  // With no settings store installed at all, the same holds.
  settings::set_settings_saver({});
  expect_value(call("set_no_punctuation_apps", {{"apps", {"Code"}}}), Json({"code"}));
  EXPECT_EQ(state.state<settings::NoPunctuationApps>().get(), std::vector<std::string>{"code"});
}

TEST_F(TransformCommands, ABadArgumentChangesNothing) {
  // Marked loaded so that the list setters get past that gate and the refusal can only come from
  // their arguments.
  state.state<WholeListTokenStore>().mark_loaded();
  // The cases are a missing flag, a flag of the wrong type beside a valid one, a rule without
  // "to", and a list with a number in it. In the first two enableBacktrack is valid, so finding it
  // still off shows that arguments are checked as a whole before any is applied.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"set_transform_flags", {{"enableBacktrack", true}}},
           {"set_transform_flags", {{"removeFillers", "yes"}, {"enableBacktrack", true}}},
           {"set_dictionary", {{"rules", {{{"from", "teh"}}}}}},
           {"set_filler_words", {{"words", {"um", 3}}}},
       }) {
    SCOPED_TRACE(command);
    const Reply reply = call(command, args);
    EXPECT_EQ(reply.kind, Reply::Kind::refusal);
    EXPECT_TRUE(reply.json.get<std::string>().starts_with("invalid args")) << reply.json;
  }
  EXPECT_FALSE(config().enable_backtrack);
  EXPECT_TRUE(config().dictionary.empty());
  EXPECT_FALSE(config().filler_words.has_value());
  EXPECT_EQ(saves, 0);
}

TEST_F(TransformCommands, AnEmptyFillerListIsStoredEmptyAndTheDefaultsStayBuiltIn) {
  state.state<WholeListTokenStore>().mark_loaded();
  expect_value(call("set_filler_words", {{"words", Json::array()}}), nullptr);
  // An empty list must stay distinct from no list at all, so the optional has to hold a value
  // before its contents are looked at.
  ASSERT_TRUE(config().filler_words.has_value());
  EXPECT_TRUE(config().filler_words->empty());

  const Reply defaults = call("get_transform_defaults", Json::object());
  ASSERT_EQ(defaults.kind, Reply::Kind::value);
  ASSERT_EQ(defaults.json.size(), 2u);
  // Holds the answer to its key order as well as its contents; "filler_words" comes first although
  // it sorts after "backtrack_triggers".
  EXPECT_EQ(defaults.json.begin().key(), "filler_words");
  EXPECT_EQ(defaults.json["filler_words"], Json(transforms::default_filler_words()));
  EXPECT_EQ(defaults.json["backtrack_triggers"], Json(transforms::default_backtrack_triggers()));

  // The next transcript sees the empty list: nothing is removed.
  auto copy = config();
  // Switched on in the local copy only. With removal enabled and no words to remove, "um" has to
  // survive.
  copy.remove_fillers = true;
  EXPECT_EQ(transforms::apply_transforms("um yes", copy, {}, transforms::DeliveryKind::whole_dictation).text,
            "um yes");
}

// Neither switch replaces a list, so both work without the token store being marked loaded. Two
// commands give two saves, two refreshes and two events.
TEST_F(TransformCommands, TheSwitchesStoreSaveRefreshTheTrayAndAnnounce) {
  expect_value(call("set_spoken_punctuation", {{"enabled", true}}), nullptr);
  EXPECT_TRUE(config().spoken_punctuation);
  expect_value(call("set_punctuation", {{"enabled", false}}), nullptr);
  EXPECT_FALSE(state.state<settings::Punctuation>().load());
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(tray_refreshes, 2);
  std::lock_guard guard(mutex);
  EXPECT_EQ(events_sent, (std::vector<std::string>{"zidivar://quick-settings-changed",
                                                   "zidivar://quick-settings-changed"}));
}

TEST_F(TransformCommands, AppChoicesSayWhetherTheDesktopCanTellAndCopyTheRecentApps) {
  expect_value(call("get_app_choices", Json::object()), Json({{"can_detect", false}, {"recent", Json::array()}}));
  state.state<powermode::RecentApps>().set({"code", "slack"});
  expect_value(call("get_app_choices", Json::object()),
               Json({{"can_detect", false}, {"recent", {"code", "slack"}}}));
  // Detection is reported only while a foreground layer is installed and able to tell; the recent
  // apps are returned either way.
  zidivar_test::InstalledForeground installed;
  expect_value(call("get_app_choices", Json::object()), Json({{"can_detect", true}, {"recent", {"code", "slack"}}}));
  installed.layer->tells = false;
  expect_value(call("get_app_choices", Json::object()), Json({{"can_detect", false}, {"recent", {"code", "slack"}}}));
}

struct PickCase {
  std::string name;
  // Three layers of outcome: no value means no dialog is installed, an error means the dialog
  // failed to open, and an empty inner optional means the user cancelled. A ChosenFile holding
  // nullopt is a further case, a choice that is not a file.
  std::optional<std::expected<std::optional<platform::ChosenFile>, std::string>> dialog;  // none: no dialog
  Reply::Kind kind;
  Json json;
};

TEST_F(TransformCommands, PickAppAnswersTheCleanedNameOrNullOrWhyNot) {
  using Choice = std::expected<std::optional<platform::ChosenFile>, std::string>;
  // "/tmp/   " is cut to three spaces and trimmed to nothing, so it answers null just as a cancel
  // does. The byte FF is not valid UTF-8 and becomes U+FFFD. The literals are split before "b"
  // because b is a hex digit and would otherwise be read as part of the escape.
  const std::vector<PickCase> cases = {
      {"a program", Choice(platform::ChosenFile{"/usr/bin/Code"}), Reply::Kind::value, "code"},
      {"a cancel", Choice(std::nullopt), Reply::Kind::value, nullptr},
      {"a name of white space", Choice(platform::ChosenFile{"/tmp/   "}), Reply::Kind::value, nullptr},
      {"bytes that are not UTF-8", Choice(platform::ChosenFile{"/opt/A\xFF" "b"}), Reply::Kind::value,
       "a\xEF\xBF\xBD" "b"},
      {"an entry that is no file", Choice(platform::ChosenFile{std::nullopt}), Reply::Kind::refusal,
       "that file cannot be added"},
      {"a dialog that could not open", Choice(std::unexpected(std::string("no display"))), Reply::Kind::refusal,
       "the file picker could not be opened"},
      {"no dialog at all", std::nullopt, Reply::Kind::refusal, "the file picker could not be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialog = c.dialog ? std::make_shared<FakeOpenDialog>(*c.dialog) : nullptr;
    platform::set_open_dialog(dialog);
    const Reply reply = call("pick_app", Json::object());
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.json, c.json);
    // Comparing the whole vector also shows that the dialog was asked exactly once.
    if (dialog) EXPECT_EQ(dialog->titles, std::vector<std::string>{"Choose an app"});
  }
}

// ---- the cleaners ----

struct ClampCase {
  std::string name;
  std::vector<std::string> sent;
  std::vector<std::string> kept;
};

// Gives stem0, stem1 and so on, distinct entries for going past a count limit: numbered("w", 3) is
// w0, w1, w2.
std::vector<std::string> numbered(std::string_view stem, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(stem) + std::to_string(i));
  return out;
}

TEST(ClampVocabulary, KeepsTrimmedDistinctShortWords) {
  const std::string sixty_four(64, 'w');
  // 63 y's and an é make 64 characters in 65 bytes and are kept; 64 z's and an é make 65
  // characters and are dropped. Of the three spellings of École the first is kept as written. A
  // word containing a control character is dropped whole, not stripped of it.
  const std::vector<ClampCase> cases = {
      {"trimmed, once per lower-cased form, blanks and long words dropped",
       {" Kubernetes ", "kubernetes", "", "   ", std::string(65, 'x')},
       {"Kubernetes"}},
      {"at most 64 characters, not bytes",
       {sixty_four, std::string(63, 'y') + "\u00E9", std::string(64, 'z') + "\u00E9"},
       {sixty_four, std::string(63, 'y') + "\u00E9"}},
      {"accented letters fold with their case", {"\u00C9cole", "\u00E9cole", "\u00E9COLE"}, {"\u00C9cole"}},
      {"control characters", {"tab\tinside", "bell\x07", "c1\u0085x", "del\x7F", "fine"}, {"fine"}},
      {"the first 100 accepted", numbered("w", 150), numbered("w", 100)},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_vocabulary(c.sent), c.kept) << c.name;
}

TEST(ClampAppList, KeepsLowerCasedFileNames) {
  // Unlike vocabulary words, app names are stored lower-cased. " Firefox" still has a leading
  // space once its path is cut, hence the second trim, and "dir/" leaves nothing and is dropped. A
  // name of 128 characters passes and one of 129 does not.
  const std::vector<ClampCase> cases = {
      {"paths of both kinds, duplicates", {"/Applications/Slack.app", "C:\\Tools\\Code.exe", "slack.app"},
       {"slack.app", "code.exe"}},
      {"trimmed before and after the path is cut", {"  /usr/bin/ Firefox  ", "dir/", " "}, {"firefox"}},
      {"long names and control characters", {std::string(129, 'a'), std::string(128, 'b'), "x\x01y"},
       {std::string(128, 'b')}},
      {"the first 50 accepted", numbered("App", 60), numbered("app", 50)},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_app_list(c.sent), c.kept) << c.name;
}

}  // namespace
}  // namespace zidivar_lib::commands
