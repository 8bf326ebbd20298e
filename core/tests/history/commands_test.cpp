// The history and recording commands against real files in a temporary data
// folder, with the writer thread running where clips are involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "history/commands.h"
#include "history/file_format.h"
#include "history/fixtures.h"
#include "history/loader.h"
#include "history/random_id.h"
#include "history/ring.h"
#include "history/saver.h"
#include "lib/app_state.h"
#include "lib/runtime.h"
#include "notice/pending_notice.h"
#include "platform/log_capture.h"
#include "commands/recording_commands.h"
#include "recordings/commands.h"
#include "recordings/save_as.h"
#include "recordings/store.h"
#include "recordings/writer.h"
#include "redact/redact.h"
#include "rorover/state.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_lib::history {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using zidivar_test::LogCapture;

// Notes each folder a command asks to show, and reports success without opening anything. The list
// lets a test check which folders were shown and in what order, and that a refused command showed
// none.
class FakeFileManager : public platform::FileManager {
 public:
  std::expected<void, std::error_code> show_folder(const fs::path& folder) override {
    shown.push_back(folder);
    return {};
  }
  std::vector<fs::path> shown;
};

// Gives each test its own temporary home, managed state and command context, so rows, flags and
// files do not carry over from one test to the next. No saver thread runs unless a test starts
// one, so a pushed row is saved on the test's own thread and history.json can be read right after
// the push.
class HistoryCommands : public testing::Test {
 protected:
  void SetUp() override {
    // A check that a text is absent from the log proves something only while the capture runs. A
    // fatal failure here also keeps the test body from running.
    ASSERT_TRUE(LogCapture::active());
    LogCapture::clear();
    // Commands such as read_recording take only an id and no folder, so they find the files
    // through this data home. It has to point at the temporary folder before the first command
    // runs.
    zidivar_test::use_data_home(home.path());
    data = home.path() / "in.tovu.zidivar";
    store = data / "recordings" / "history";
    fs::create_directories(data);
    // The commands look these entries up in the registry by type, so they are put there before a
    // test body can call one. Saving is switched on because most tests read back the file that a
    // push leaves behind.
    state.manage<History>();
    state.manage<PersistHistory>().store(true);
    state.manage<HistoryUnreadable>();
    state.manage<HistoryOnDisk>();
    state.manage<notice::PendingNotice>();
    state.manage<rorover::NotesDir>();
    state.manage<recordings::Recordings>();
  }
  void TearDown() override {
    // Only tests that called start_writer have a thread to join. The senders are closed first so
    // that the writer learns no more clips will come; joining before that would wait on a thread
    // still expecting work. Leaving the thread unjoined would end the whole test program when the
    // fixture is destroyed.
    if (writer.joinable()) {
      state.state<recordings::Recordings>().queue.get()->close_senders();
      writer.join();
    }
  }
  void start_writer() {
    Worker w = recordings::make_recordings_writer(state);
    // started() runs to its end on the test's thread before the writer thread exists, so it is
    // done before the test can queue a clip. std::thread keeps its own copy of the body, which is
    // why the local Worker may go out of scope here.
    w.started();
    writer = std::thread(w.body);
  }
  // Builds a row with a fresh id, so a test can rename or delete exactly this one. Rows share the
  // session "s#1" unless told otherwise, which matters wherever dictations are counted by session.
  HistoryEntry transcription(std::string text, std::optional<std::string> audio = {}, std::string session = "s#1") {
    HistoryEntry row;
    row.id = new_uuid_v4();
    row.text = std::move(text);
    row.audio = std::move(audio);
    row.session = std::move(session);
    return row;
  }
  // Puts a file straight into the store, past the writer. Its content is only the letter x, with
  // no WAV header, so what a command says about such a clip can come only from its name and its
  // size.
  fs::path clip(const std::string& id, std::size_t bytes = 100) {
    fs::create_directories(store);
    zidivar_test::spit(store / (id + ".wav"), std::string(bytes, 'x'));
    return store / (id + ".wav");
  }

  // Members are destroyed in reverse order, so the temporary home, declared first, goes last,
  // after the registry and the thread that work with files in it.
  zidivar_test::TempDir home;
  fs::path data;
  fs::path store;
  StateRegistry state;
  Runtime runtime;
  // Built from the registry and the runtime, so it has to stay declared below both of them.
  CommandContext context{state, runtime, "main"};
  std::thread writer;
};

TEST_F(HistoryCommands, bounds_replies_and_views) {
  // Eight rows go in and a bound of 2 is asked for. The command raises that to 5, answers with the
  // bound it really set, and drops rows from the ring and the file until 5 are left.
  for (int i = 0; i < 8; ++i) push_history(state, transcription("r" + std::to_string(i)));
  EXPECT_EQ(set_history_size(context, 2), 5u);
  EXPECT_EQ(get_history(state.state<History>()).size(), 5u);
  EXPECT_EQ(load_history(data / "history.json").rows.size(), 5u) << "the bound is written at once";
  // Without this the ring would still be bound to 5 and the next push would drop a row. With it
  // the error row becomes the sixth, at index 5.
  set_history_unlimited(context, true);
  push_history(state, new_error_row("Nothing heard.", RowSeverity::problem));
  const auto views = get_history(state.state<History>());
  ASSERT_EQ(views.size(), 6u);
  EXPECT_EQ(views[5]["severity"], "problem");
  // A field with nothing to tell is left out of the view altogether, not sent as null or as an
  // empty list, so readers of a view must test for the key.
  EXPECT_FALSE(views[5].contains("session"));
  EXPECT_FALSE(views[0].contains("fixes"));
  EXPECT_FALSE(views[0].contains("unheard"));
}

TEST_F(HistoryCommands, names_are_cleaned_stored_and_saved) {
  HistoryEntry row = transcription("text");
  const std::string id = row.id;
  push_history(state, row);
  push_history(state, new_error_row("Oops.", RowSeverity::problem));
  const std::string error_id = get_history(state.state<History>())[1]["id"];
  // Blanks at both ends go and the tab inside becomes a plain space. The reply carries the name as
  // stored, which may differ from what was typed.
  auto reply = set_history_entry_name(context, id, "  My\tname \n");
  EXPECT_EQ(reply->dump(), R"({"found":true,"name":"My name"})");
  EXPECT_EQ(load_history(data / "history.json").rows[0].name, "My name");
  EXPECT_EQ(set_history_entry_name(context, error_id, "x")->dump(), R"({"found":false})");
  EXPECT_EQ(set_history_entry_name(context, "nope", "x")->dump(), R"({"found":false})");
  // A zero-width space counts as blank too, so nothing is left of this name. The row is found, its
  // name is removed, and the reply has no "name" key.
  EXPECT_EQ(set_history_entry_name(context, id, " \u200B ")->dump(), R"({"found":true})");
}

TEST_F(HistoryCommands, a_rename_answers_by_what_the_row_is_and_what_the_disk_took) {
  HistoryEntry row = transcription("text");
  const std::string id = row.id;
  push_history(state, row);
  // The 80th character is the "e", and its two accents are the 81st and 82nd. A plain cut at 80
  // would keep the letter and lose its accents, so the whole sequence is dropped and 79 characters
  // remain.
  const std::string long_name = std::string(79, 'a') + "e\u0301\u0301x";  // 79 + a combining sequence across the cut
  struct Case {
    const char* what;
    std::string name;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"a name", "Standup", R"({"found":true,"name":"Standup"})"},
      {"empty removes it", "", R"({"found":true})"},
      {"all blank removes it", " \t\n ", R"({"found":true})"},
      {"81 characters keep 80", std::string(81, 'b'), R"({"found":true,"name":")" + std::string(80, 'b') + R"("})"},
      {"a combining sequence is never split", long_name, R"({"found":true,"name":")" + std::string(79, 'a') + R"("})"},
  };
  // All cases rename the same row, so their order counts: the empty name comes right after
  // "Standup" and has a name to remove. Each round also reads the file back, because the reply
  // alone would not show what was saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set_history_entry_name(context, id, c.name)->dump(), c.reply);
    const Json reply = Json::parse(c.reply);
    EXPECT_EQ(load_history(data / "history.json").rows.at(0).name,
              reply.contains("name") ? std::optional<std::string>(reply["name"]) : std::nullopt);
  }
  EXPECT_TRUE(LogCapture::contains("set_history_entry_name: named"));
  EXPECT_TRUE(LogCapture::contains("set_history_entry_name: name removed"));
  EXPECT_FALSE(LogCapture::contains("Standup")) << "the name reached the log";

  // An error row is left as it was.
  push_history(state, new_error_row("Oops.", RowSeverity::problem));
  // The whole view is kept, not just the name, so a refused rename that changed any other shown
  // field would be noticed as well.
  const Json error_before = get_history(state.state<History>())[1];
  EXPECT_EQ(set_history_entry_name(context, error_before["id"], "x")->dump(), R"({"found":false})");
  EXPECT_EQ(get_history(state.state<History>())[1], error_before);
  EXPECT_TRUE(LogCapture::contains("set_history_entry_name: not a transcript"));

  // A file held unreadable at start: the name lives in memory, and the reply says it is not on disk.
  state.state<HistoryUnreadable>().store(true);
  EXPECT_EQ(set_history_entry_name(context, id, "Kept here")->dump(),
            R"({"found":true,"name":"Kept here","not_saved":"ZidiVar couldn't save that name to disk, so it will be gone when ZidiVar restarts."})");
  EXPECT_EQ(get_history(state.state<History>())[0]["name"], "Kept here");
  // Lowered again so that the next case depends on the saving switch alone and not on a file held
  // unreadable.
  state.state<HistoryUnreadable>().store(false);

  // Save transcripts off: nothing to save, so nothing to say, and the name is kept for this run.
  state.state<PersistHistory>().store(false);
  EXPECT_EQ(set_history_entry_name(context, id, "Memory only")->dump(), R"({"found":true,"name":"Memory only"})");
  EXPECT_EQ(get_history(state.state<History>())[0]["name"], "Memory only");
}

TEST_F(HistoryCommands, a_rename_whose_task_failed_is_logged_and_answered_with_the_bulk_sentence) {
  // The failure path is called directly, since no real task fails here. The reason goes to the
  // log, while the user gets a fixed sentence without it.
  const auto reply = set_history_entry_name_failed("the task was cancelled");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "ZidiVar could not finish that, so it cannot say what was deleted. Try again.");
  EXPECT_TRUE(LogCapture::contains("set_history_entry_name: the blocking task failed (the task was cancelled)"));
}

TEST_F(HistoryCommands, the_heard_view_lists_transcriptions_that_kept_their_heard_words_oldest_first) {
  HistoryEntry plain = transcription("no heard text");
  HistoryEntry first = transcription("first");
  first.heard_text = "um first";
  first.heard_fillers = {"um"};
  HistoryEntry second = transcription("second");
  second.heard_text = "second no third";
  second.heard_backtracks = {"no"};
  HistoryEntry error = new_error_row("Nothing heard.", RowSeverity::problem);
  // An error row would not normally carry heard words. Giving it some shows that the kind of row
  // keeps it out of the view, not a missing text.
  error.heard_text = "should not show";
  // The two rows that belong in the view are pushed with the two that do not between them, so the
  // test covers both the filtering and the order.
  for (const HistoryEntry& row : {first, plain, error, second}) push_history(state, row);
  const Json heard = get_history_heard(state.state<History>());
  // Comparing the dumped text makes the order of the keys count, and an empty list of fillers or
  // backtracks would show up as an extra key.
  EXPECT_EQ(heard.dump(), Json::array({
                              {{"id", first.id}, {"heard", "um first"}, {"fillers", {"um"}}},
                              {{"id", second.id}, {"heard", "second no third"}, {"backtracks", {"no"}}},
                          }).dump());
  // The heard words never travel in the row objects.
  EXPECT_EQ(get_history(state.state<History>()).dump().find("um first"), std::string::npos);
}

TEST_F(HistoryCommands, persistence_off_removes_the_file_and_on_writes_it_again) {
  push_history(state, transcription("secret"));
  ASSERT_TRUE(fs::exists(data / "history.json"));
  auto off = set_persist_history(context, false);
  // The key is there in both replies, and null means that no file was left behind.
  EXPECT_TRUE(off->at("file_not_removed").is_null());
  EXPECT_FALSE(fs::exists(data / "history.json"));
  // With saving off, a save succeeds without writing anything. A caller cannot take true to mean
  // that a file exists.
  EXPECT_TRUE(history_save(state));
  EXPECT_FALSE(fs::exists(data / "history.json"));
  auto on = set_persist_history(context, true);
  EXPECT_TRUE(on->at("file_not_removed").is_null());
  // Switching saving on writes the file at once, without waiting for the next row.
  EXPECT_TRUE(fs::exists(data / "history.json"));
}

TEST_F(HistoryCommands, delete_reports_what_is_still_on_disk) {
  HistoryEntry row = transcription("a");
  push_history(state, row);
  EXPECT_EQ(delete_history_entry(context, row.id), std::nullopt);
  // An id that no row has is not an error: the row is not there, which is what the caller wanted.
  EXPECT_EQ(delete_history_entry(context, "unknown"), std::nullopt);
  // Deleting the last row leaves an empty list in the file and does not remove the file itself.
  EXPECT_EQ(zidivar_test::slurp(data / "history.json"), "[]");
  state.state<HistoryUnreadable>().store(true);
  // While the file is held unreadable, its old content stays on disk whatever happens to the ring.
  // The reply therefore warns even for an id the ring does not know.
  const auto left = delete_history_entry(context, "unknown");
  ASSERT_TRUE(left);
  EXPECT_NE(left->find(std::string(UNREADABLE_HELD)), std::string::npos);
}

// One string the reader cannot take (a lone surrogate escape) still makes
// the whole file unreadable; the page then says which file it is and that its
// text can be kept, not only how to start afresh.
TEST_F(HistoryCommands, an_unreadable_file_is_named_with_the_way_to_keep_its_text) {
  // The text is put between the quotes as it is, so a backslash escape passed in reaches the file
  // as a JSON escape for the reader to decode. The doubled braces are fmt's way to write single
  // ones.
  const auto file_with = [](std::string_view text) {
    return fmt::format(R"([{{"type":"transcription","text":"fine","timestamp_ms":1}},)"
                       R"({{"type":"transcription","text":"{}","timestamp_ms":2}}])",
                       text);
  };
  // The same file with a valid escape comes first. It loads both rows, so the later refusal can
  // only come from the changed escape and not from the rest of the template.
  zidivar_test::spit(data / "history.json", file_with("\\u00e9"));
  restore_history(state);
  ASSERT_FALSE(state.state<HistoryUnreadable>().load());
  ASSERT_EQ(get_history(state.state<History>()).size(), 2u);
  // Empties the ring of the rows just loaded, so the check for an empty history below speaks about
  // the second restore only.
  state.state<History>().with([](HistoryRing& ring) { ring.rows.clear(); });

  const std::string held = file_with("\\ud800");
  zidivar_test::spit(data / "history.json", held);
  restore_history(state);
  ASSERT_TRUE(state.state<HistoryUnreadable>().load());
  EXPECT_TRUE(get_history(state.state<History>()).empty());
  EXPECT_EQ(get_history_disk_warning(context),
            fmt::format("\u2026/history.json: {}; {}", UNREADABLE_HELD, unreadable_recovery));
  // Restoring must leave an unreadable file byte for byte as it was, because the recovery the
  // warning offers depends on its text still being there.
  EXPECT_EQ(zidivar_test::slurp(data / "history.json"), held);
}

TEST_F(HistoryCommands, clear_replaces_an_unreadable_file_and_reports_only_what_is_left) {
  zidivar_test::spit(data / "history.json", "not json");
  state.state<HistoryUnreadable>().store(true);
  push_history(state, transcription("kept in memory", "0000000000001-00000001"));
  clip("0000000000001-00000001");
  // A file in the store that is not named like a clip. Clearing neither deletes it nor reports it
  // as left over.
  zidivar_test::spit(store / "readme.txt", "not a clip");
  EXPECT_EQ(clear_history(context), std::nullopt);
  // Clearing is the one step in this test that may overwrite the unreadable file. Once the empty
  // list is written the hold is lifted, so later saves reach the disk again.
  EXPECT_EQ(zidivar_test::slurp(data / "history.json"), "[]");
  EXPECT_FALSE(state.state<HistoryUnreadable>().load());
  EXPECT_EQ(zidivar_test::names_in(store), (std::vector<std::string>{"readme.txt"}));
  EXPECT_TRUE(get_history(state.state<History>()).empty());
  EXPECT_EQ(get_history_disk_warning(context), std::nullopt);
}

// Clips still on their way when the user clears: none survives unreported.
TEST_F(HistoryCommands, clear_with_clips_in_flight_leaves_no_clip_the_reply_did_not_report) {
  start_writer();
  for (int round = 0; round < 20; ++round) {
    // The clips grow from 16000 to 64000 samples, and the rounds repeat, so that clearing can meet
    // the writer at different points: with a clip still queued, partly written or already in
    // place.
    for (int i = 0; i < 4; ++i) {
      auto id = recordings::queue_recording(state, std::vector<std::int16_t>(16000 * (i + 1), 1));
      ASSERT_TRUE(id);
      push_history(state, transcription("t", *id));
    }
    const std::optional<std::string> reply = clear_history(context);
    // The folder can be judged only once no clip is in flight. Looked at earlier, it could seem
    // empty while a clip was still about to land in it.
    ASSERT_TRUE(state.state<recordings::Recordings>().in_flight.wait_until_empty(
        std::chrono::steady_clock::now() + zidivar_test::scaled(std::chrono::seconds(60))));
    for (const auto& name : zidivar_test::names_in(store)) {
      if (name == ".zidivar-tmp") continue;
      // A clip may outlast the clearing, but only if the reply names it. With no reply at all, any
      // clip found here fails the test.
      ASSERT_TRUE(reply && reply->find(name) != std::string::npos) << "round " << round << ": " << name << " left unreported";
    }
  }
}

// A hand-edited history whose audio pointer climbs out of the store.
TEST_F(HistoryCommands, a_tampered_audio_field_reads_and_deletes_nothing_outside_the_store) {
  fs::create_directories(home.path() / "x");
  const fs::path victim = home.path() / "x.wav";
  zidivar_test::spit(victim, "precious");
  zidivar_test::spit(data / "history.json",
                     R"([{"type":"transcription","text":"t","timestamp_ms":1,"audio":"../../x","session":"s#1"}])");
  restore_history(state);
  // The reader hands the audio field on exactly as the file has it. The refusal comes from each
  // command that takes the value as a clip id, so a new command that does so needs the same check.
  const std::string id = get_history(state.state<History>())[0]["audio"];
  EXPECT_EQ(id, "../../x");

  EXPECT_EQ(recordings::delete_history_recording(context, id), std::string(recordings::clip_id_refusal));
  EXPECT_EQ(commands::read_recording(id).error(), recordings::clip_id_refusal);
  EXPECT_EQ(recordings::history_clip_path(id).error(), recordings::clip_id_refusal);
  EXPECT_EQ(clear_history(context), std::nullopt);
  EXPECT_EQ(zidivar_test::slurp(victim), "precious");
  EXPECT_TRUE(fs::exists(home.path() / "x"));
  const auto usage = recordings::get_recordings_usage(context);
  EXPECT_EQ(usage["usage"]["count"], 0);
}

TEST_F(HistoryCommands, reads_refuse_a_link_in_the_store_and_give_a_real_clip_whole) {
  const fs::path outside = home.path() / "outside.wav";
  zidivar_test::spit(outside, "not yours");
  fs::create_directories(store);
  // The link has a well-formed clip name, so the id check lets it pass and the refusal depends on
  // what kind of file it is. The answer is the same as for a clip that is missing.
  fs::create_symlink(outside, store / "0000000000001-00000002.wav");
  EXPECT_EQ(commands::read_recording("0000000000001-00000002").error(), recordings::no_longer_on_disk);
  clip("0000000000001-00000003", 32044);
  auto bytes = commands::read_recording("0000000000001-00000003");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32044u);
  EXPECT_EQ(commands::read_recording("0000000000001-00000009").error(), recordings::no_longer_on_disk);
  const auto list = recordings::get_history_recordings();
  ASSERT_EQ(list.size(), 1u);
  // The length is worked out from the file size, as the content holds no header: 32044 bytes less
  // a 44-byte WAV header leave 32000, which is 16000 two-byte samples, or one second at 16 kHz.
  // The link is not listed.
  EXPECT_EQ(list[0]["duration_ms"], 1000);
}

TEST_F(HistoryCommands, usage_counts_dictations_by_session_and_clips_no_row_names) {
  // The store folder does not exist yet, and that reads as an empty list, not as a failure.
  EXPECT_EQ(recordings::get_history_recordings(), nlohmann::ordered_json::array());
  clip("0000000000001-00000001", 10);
  clip("0000000000001-00000002", 20);
  clip("0000000000001-00000003", 30);
  push_history(state, transcription("a", "0000000000001-00000001", "s#1"));
  push_history(state, transcription("b", "0000000000001-00000002", "s#1"));
  const auto usage = recordings::get_recordings_usage(context);
  // The sizes add up to 10 + 20 + 30 = 60 bytes. The first two clips belong to rows of one session
  // and count as one dictation; the third, which no row names, counts as another, which makes 2.
  EXPECT_EQ(usage["usage"].dump(), R"({"bytes":60,"count":3,"dictations":2})");
  EXPECT_EQ(usage["transcripts"]["count"], 2);
  EXPECT_FALSE(usage["writer_alive"].get<bool>());
  EXPECT_EQ(usage["old_notes"].dump(), R"({"bytes":0,"count":0})");
  EXPECT_EQ(recordings::delete_history_recording(context, "0000000000001-00000002"), std::nullopt);
  EXPECT_EQ(recordings::delete_history_recording(context, "0000000000001-00000002"), std::nullopt) << "twice is fine";
  EXPECT_EQ(recordings::list_clip_store(store).clips.size(), 2u);
}

TEST_F(HistoryCommands, without_a_data_folder_each_command_says_so_in_its_own_words) {
  zidivar_test::lose_data_home();
  FakeFileManager files;
  EXPECT_EQ(recordings::open_recordings_dir(files).error(), recordings::no_data_folder_open);
  EXPECT_TRUE(files.shown.empty());
  EXPECT_EQ(reveal_history_file(files).error(), "could not resolve data dir");
  restore_history(state);
  EXPECT_EQ(get_history_disk_warning(context), std::string(no_data_folder_history));
  const auto usage = recordings::get_recordings_usage(context);
  // Null says that the figures could not be found out; a zero would claim that nothing is stored.
  EXPECT_TRUE(usage["usage"].is_null());
  EXPECT_TRUE(usage["transcripts"].is_null());
  EXPECT_EQ(recordings::delete_history_recording(context, "0000000000001-00000001"),
            fmt::format("saved recordings: {}", recordings::no_data_folder_recording));
}

TEST_F(HistoryCommands, reveal_and_open_show_their_folders) {
  FakeFileManager files;
  // Nothing has been saved yet, so there is no file to reveal. That is an answer of its own, not
  // an error, and no folder is opened.
  EXPECT_EQ(reveal_history_file(files).value(), "missing");
  EXPECT_TRUE(files.shown.empty());
  push_history(state, transcription("a"));
  EXPECT_EQ(reveal_history_file(files).value(), "folder");
  ASSERT_TRUE(recordings::open_recordings_dir(files));
  EXPECT_EQ(files.shown, (std::vector<fs::path>{data, data / "recordings"}));
}


TEST_F(HistoryCommands, the_saver_thread_writes_every_burst_of_rows_and_the_step_with_saving_off_removes_the_file) {
  Worker saver = make_history_saver(state);
  saver.started();
  std::thread thread(saver.body);
  for (int i = 0; i < 50; ++i) push_history(state, transcription("r" + std::to_string(i)));
  // The last request reads the ring as it is by then: every row reaches the file.
  zidivar_test::wait_until([&] { return load_history(data / "history.json").rows.size() == 50; },
                           std::chrono::seconds(60), std::chrono::milliseconds(5));
  // The wait above can also end because its time ran out, so the count is checked once more here.
  EXPECT_EQ(load_history(data / "history.json").rows.size(), 50u);
  // Closing comes before the join, since the saver's thread would otherwise go on waiting for
  // requests.
  state.state<HistorySaver>().get()->close();
  thread.join();
  // The saver is gone: saves happen on the caller's thread.
  push_history(state, transcription("late"));
  EXPECT_EQ(load_history(data / "history.json").rows.size(), 51u);

  // Setting the flag directly leaves the file alone, unlike set_persist_history. It is the load
  // step below that finds saving off and removes the file.
  state.state<PersistHistory>().store(false);
  load_history_step(state, false);
  EXPECT_FALSE(fs::exists(data / "history.json"));
  EXPECT_TRUE(LogCapture::contains("history: deleted \u2026/history.json"));
}

// The path a save answered, none for a cancel, or the refusal marked as such.
std::optional<std::string> answered(const std::expected<std::optional<std::string>, std::string>& reply) {
  return reply ? *reply : std::optional<std::string>("refused: " + reply.error());
}

// Answers every save with what the test set, and keeps what it was asked.
class ScriptedSaveDialog final : public platform::SaveDialog {
 public:
  // Starts out as a successful reply without a path, which stands for a cancelled dialog, so a
  // test has to set a path before anything is written.
  std::expected<std::optional<std::string>, std::string> answer = std::optional<std::string>();
  std::vector<platform::SaveFileRequest> asked;
  std::expected<std::optional<std::string>, std::string> choose_save_path(
      const platform::SaveFileRequest& request) override {
    asked.push_back(request);
    return answer;
  }
};

TEST_F(HistoryCommands, a_clip_is_saved_where_the_user_chooses_and_only_the_stores_own_file) {
  ScriptedSaveDialog dialog;
  const fs::path chosen = home.path() / "Saved clip.wav";
  clip("0000000000001-00000003", 32044);
  dialog.answer = std::optional<std::string>(chosen.string());
  EXPECT_EQ(answered(commands::export_recording(dialog, "0000000000001-00000003")), std::optional<std::string>(chosen.string()));
  ASSERT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(dialog.asked[0].filter_name, "WAV audio");
  EXPECT_EQ(dialog.asked[0].extensions, std::vector<std::string>{"wav"});
  EXPECT_EQ(dialog.asked[0].proposed_name, "zidivar-0000000000001-00000003.wav");
  EXPECT_EQ(dialog.asked[0].title, "Save the recording");
  EXPECT_EQ(zidivar_test::slurp(chosen), std::string(32044, 'x'));

  dialog.answer = std::optional<std::string>();  // cancelled
  EXPECT_EQ(answered(commands::export_recording(dialog, "0000000000001-00000003")), std::optional<std::string>());

  // Refused before any dialog: an unchecked id, a missing clip, a link in the store.
  const std::size_t before = dialog.asked.size();
  EXPECT_EQ(commands::export_recording(dialog, "../../x").error(), recordings::clip_id_refusal);
  EXPECT_EQ(commands::export_recording(dialog, "0000000000001-00000009").error(), recordings::no_longer_on_disk);
  zidivar_test::spit(home.path() / "outside.wav", "not yours");
  fs::create_symlink(home.path() / "outside.wav", store / "0000000000001-00000002.wav");
  EXPECT_EQ(commands::export_recording(dialog, "0000000000001-00000002").error(), recordings::no_longer_on_disk);
  EXPECT_EQ(dialog.asked.size(), before);

  // A place that cannot be written is the save sentence.
  dialog.answer = std::optional<std::string>((home.path() / "no-such-folder" / "a.wav").string());
  EXPECT_EQ(commands::export_recording(dialog, "0000000000001-00000003").error(),
            commands::export_failed_sentence);
}

TEST_F(HistoryCommands, the_stats_card_is_decoded_then_written_where_the_user_chooses) {
  ScriptedSaveDialog dialog;
  const fs::path chosen = home.path() / "card.png";
  dialog.answer = std::optional<std::string>(chosen.string());
  // The 12 characters end in one "=", so they decode to 8 bytes, the ones compared on the next
  // line.
  EXPECT_EQ(answered(recordings::save_stats_card(dialog, "iVBORw0KGgo=")), std::optional<std::string>(chosen.string()));
  EXPECT_EQ(zidivar_test::slurp(chosen), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(dialog.asked.at(0).proposed_name, "zidivar-stats.png");
  EXPECT_EQ(dialog.asked.at(0).filter_name, "PNG image");
  EXPECT_EQ(dialog.asked.at(0).extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(dialog.asked.at(0).title, "Save the statistics card");
  // The file is named in the log only by its tag.
  EXPECT_TRUE(LogCapture::contains("stats card saved as " + redact::tag("card.png")));
  EXPECT_FALSE(LogCapture::contains("card.png"));
}

TEST_F(HistoryCommands, the_stats_card_text_must_be_strict_base64_before_any_dialog_opens) {
  ScriptedSaveDialog dialog;
  const fs::path chosen = home.path() / "card.png";
  dialog.answer = std::optional<std::string>(chosen.string());
  struct Case {
    const char* what;
    std::string base64;
    bool accepted;
  };
  // In the case with trailing bits, one "=" means the last letter carries four bits of data and
  // two that must be zero. "o" is 40, or 101000, and fits; "p" is 41, or 101001, and is refused
  // although it would decode to the same bytes.
  const std::vector<Case> cases = {
      {"canonical", "iVBORw0KGgo=", true},
      {"white space and line ends at both ends", " \r\n\tiVBORw0KGgo=\n ", true},
      {"no padding needed", "iVBO", true},
      {"a missing =", "iVBORw0KGgo", false},
      {"a space inside", "iVBOR w0KGgo=", false},
      {"a line break inside", "iVBORw0K\nGgo=", false},
      {"a character outside the alphabet", "iVBORw0KGgo!", false},
      {"URL-safe alphabet", "iVBORw0KGgo_-A==", false},
      {"non-zero trailing bits", "iVBORw0KGgp=", false},
      {"padding too long", "iVBORw0KGgo==", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t asked = dialog.asked.size();
    const auto reply = recordings::save_stats_card(dialog, c.base64);
    if (c.accepted) {
      EXPECT_EQ(answered(reply), std::optional<std::string>(chosen.string()));
      EXPECT_EQ(dialog.asked.size(), asked + 1);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().starts_with("decode failed: ")) << reply.error();
      EXPECT_EQ(dialog.asked.size(), asked) << "a dialog opened for text that does not decode";
    }
  }

  // Larger than any card: refused before the text is decoded.
  const std::size_t asked = dialog.asked.size();
  // For a cap of 32 MiB, or 33554432 bytes, this makes 44739248 characters, which would decode to
  // 33554436 bytes, four too many. The text is valid base64, so only its size can be the reason
  // for the refusal.
  const auto huge = recordings::save_stats_card(dialog, std::string(recordings::stats_card_cap_bytes / 3 * 4 + 8, 'A'));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "decode failed: the image is larger than 32 MiB, too large for a statistics card");
  EXPECT_EQ(dialog.asked.size(), asked);
}

TEST_F(HistoryCommands, the_stats_card_replaces_the_chosen_file_whole_and_answers_every_failure) {
  ScriptedSaveDialog dialog;
  const fs::path folder = home.path() / "pictures";
  fs::create_directories(folder);
  const fs::path chosen = folder / "zidivar-stats.png";
  // Far longer than the 8 bytes that replace it, so writing over its start without cutting it off
  // would leave old content behind.
  zidivar_test::spit(chosen, std::string(5000, 'o'));
  dialog.answer = std::optional<std::string>(chosen.string());
  ASSERT_TRUE(recordings::save_stats_card(dialog, "iVBORw0KGgo="));
  EXPECT_EQ(zidivar_test::slurp(chosen), "\x89PNG\r\n\x1a\n") << "the earlier file was not replaced whole";

  // A link in the chosen place is replaced; the file it pointed at is left as it was.
  const fs::path elsewhere = home.path() / "elsewhere.txt";
  zidivar_test::spit(elsewhere, "keep me");
  const fs::path link = folder / "link.png";
  fs::create_symlink(elsewhere, link);
  dialog.answer = std::optional<std::string>(link.string());
  ASSERT_TRUE(recordings::save_stats_card(dialog, "iVBORw0KGgo="));
  EXPECT_EQ(zidivar_test::slurp(elsewhere), "keep me");
  EXPECT_FALSE(fs::is_symlink(link));

  struct Case {
    const char* what;
    std::expected<std::optional<std::string>, std::string> answer;
    std::string refusal_starts;  // empty: answers null
  };
  // The folder in the way has something in it, so it cannot simply be removed as an empty one to
  // make room for the file.
  fs::create_directories(folder / "a folder" / "inside");
  // The cases follow the order of the work: two end at the dialog, two at the check of the chosen
  // path and two at the write. Each stage has its own opening words, and only a cancel counts as
  // success.
  const std::vector<Case> cases = {
      {"cancelled", std::optional<std::string>(), ""},
      {"dialog failed", std::unexpected(std::string("no display")), "dialog task failed: no display"},
      {"relative path", std::optional<std::string>("card.png"), "invalid save path: "},
      {"no file name", std::optional<std::string>(folder.string() + "/"), "invalid save path: "},
      {"missing folder", std::optional<std::string>((home.path() / "nope" / "c.png").string()), "write failed: "},
      {"a folder in the way", std::optional<std::string>((folder / "a folder").string()), "write failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog.answer = c.answer;
    const auto reply = recordings::save_stats_card(dialog, "iVBORw0KGgo=");
    if (c.refusal_starts.empty()) {
      EXPECT_EQ(answered(reply), std::optional<std::string>());
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().starts_with(c.refusal_starts)) << reply.error();
    }
  }
  EXPECT_TRUE(LogCapture::contains("stats card save cancelled by user"));
  // Nothing half-written is left beside the chosen places.
  std::vector<std::string> names;
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a folder", "link.png", "zidivar-stats.png"}));
}

}  // namespace
}  // namespace zidivar_lib::history
