// Bulk deletion and the cleanup preview against real files in a temporary
// data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "history/file_format.h"
#include "history/fixtures.h"
#include "history/loader.h"
#include "history/random_id.h"
#include "history/ring.h"
#include "history/saver.h"
#include "history_bulk/bulk.h"
#include "history_bulk/cleanup.h"
#include "lib/atomic_write.h"
#include "lib/events.h"
#include "lib/runtime.h"
#include "notice/pending_notice.h"
#include "platform/log_capture.h"
#include "recordings/state.h"
#include "recordings/store.h"
#include "rorover/state.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib::history_bulk {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using history::HistoryEntry;
using zidivar_test::LogCapture;

// Records the name of each event emitted while it lives. The emitter is one shared slot and its
// callback holds this object's address, so the destructor has to clear it, and two of these must
// not overlap. The mutex covers both the append and the copy that names() returns.
class EventCount {
 public:
  EventCount() {
    events::set_emitter([this](std::string_view name, const Json&) {
      std::lock_guard guard(mutex_);
      names_.emplace_back(name);
      // A default-made expected<void, ...> holds success, so the code under test sees its event as
      // delivered.
      return std::expected<void, std::string>();
    });
  }
  ~EventCount() { events::set_emitter(nullptr); }
  std::vector<std::string> names() {
    std::lock_guard guard(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class HistoryBulk : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(LogCapture::active());
    LogCapture::clear();
    // Read before the data home is redirected, so that TearDown can put the earlier values back. A
    // variable that was not set stays nullopt and is unset again afterwards.
    for (auto& [name, value] : saved_env) {
      if (const char* v = std::getenv(name)) value = v;
    }
    zidivar_test::use_data_home(home.path());
    data = home.path() / "in.tovu.zidivar";
    store = data / "recordings" / "history";
    fs::create_directories(store);
    // Without a bound no push evicts a row, so each row that disappears was removed by the call
    // under test.
    state.manage<history::History>().with([](history::HistoryRing& ring) { ring.unlimited = true; });
    // Saving is on by default here, so deletions are expected to rewrite history.json; one test
    // below switches it off.
    state.manage<PersistHistory>().store(true);
    state.manage<HistoryUnreadable>();
    state.manage<HistoryOnDisk>();
    state.manage<notice::PendingNotice>();
    state.manage<rorover::NotesDir>();
    state.manage<recordings::Recordings>();
  }
  // The tests after these find the environment as it was.
  void TearDown() override {
    for (const auto& [name, value] : saved_env) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_env = {{"HOME", {}}, {"XDG_DATA_HOME", {}}};
  // A row with a clip of `bytes` bytes (no file when bytes is 0), dated `t`.
  std::string row(std::optional<std::string> clip, std::size_t bytes = 100, std::uint64_t t = 1000) {
    HistoryEntry entry;
    entry.id = history::new_uuid_v4();
    entry.text = "text " + entry.id;
    entry.timestamp_ms = t;
    entry.audio = clip;
    entry.session = "s#1";
    // The first row to name a clip fixes its size. A later row with the same clip shares the file
    // and its `bytes` is ignored: after row(A, 100) and row(A, 5) the file still has 100 bytes.
    if (clip && bytes != 0 && !fs::exists(store / (*clip + ".wav"))) {
      zidivar_test::spit(store / (*clip + ".wav"), std::string(bytes, 'x'));
    }
    history::history_push(state.state<history::History>(), entry);
    return entry.id;
  }
  // Back to an empty History and an empty store, the data folder known again.
  void reset() {
    // Undoes the case that loses the data folder; without this the next case would start with no
    // known place to store anything.
    zidivar_test::use_data_home(home.path());
    fs::remove_all(data);
    fs::create_directories(store);
    state.state<history::History>().with([](history::HistoryRing& ring) { ring.rows.clear(); });
    // The first case marks this clip as still being written. The mark lives in the shared state,
    // not on disk, so removing the folder would not clear it.
    state.state<recordings::Recordings>().in_flight.finish(B_CLIP);
  }
  // Has to equal B below, which is declared after the class; otherwise reset() would leave B
  // marked as in flight for the cases that follow.
  static constexpr const char* B_CLIP = "0000000000002-00000002";
  // Ids come in History order, oldest first, so comparisons against a list also check the order.
  std::vector<std::string> ids_left() {
    std::vector<std::string> ids;
    for (const HistoryEntry& r : history::history_snapshot(state.state<history::History>())) ids.push_back(r.id);
    return ids;
  }
  bool on_disk(const std::string& clip) { return fs::exists(store / (clip + ".wav")); }

  // Members are built in this order and destroyed in reverse. The context is made from state and
  // runtime and must come after them, and the temporary folder outlives everything that may use
  // it.
  zidivar_test::TempDir home;
  fs::path data;
  fs::path store;
  StateRegistry state;
  Runtime runtime;
  CommandContext context{state, runtime, "main"};
};

// Clip ids as rows store them; the file on disk adds ".wav".
constexpr const char* A = "0000000000001-00000001";
constexpr const char* B = "0000000000002-00000002";
constexpr const char* C = "0000000000003-00000003";

// Clip A is named by two rows, and one of those rows is asked for twice, yet it counts as one
// recording: 100 + 40 = 140 bytes for two clips. The row without a clip and the unknown id are not
// failures.
TEST_F(HistoryBulk, recordings_only_counts_a_shared_clip_once_and_keeps_every_row) {
  EventCount events;
  const std::string one = row(A, 100);
  const std::string two = row(A);
  const std::string three = row(B, 40);
  const std::string bare = row(std::nullopt);
  const Json report = *delete_selected_recordings(context, {bare, two, one, three, one, "no-such-row"});
  // The JSON type keeps insertion order, so comparing the dump fixes the order of the keys as well
  // as their values.
  EXPECT_EQ(report.dump(),
            R"({"entries_deleted":0,"recordings_deleted":2,"bytes_deleted":140,"unknown_size":0,"failed":[],"history_file":null})");
  EXPECT_FALSE(on_disk(A));
  EXPECT_FALSE(on_disk(B));
  EXPECT_EQ(ids_left().size(), 4u);
  EXPECT_EQ(history::history_snapshot(state.state<history::History>())[0].audio, A) << "the row's pointer is left alone";
  // "asked" is the length of the list as passed, with the repeated id and the unknown one still in
  // it.
  EXPECT_TRUE(LogCapture::contains("delete_selected_recordings: asked=6 removed=2 left=0"));
  EXPECT_EQ(events.names(), std::vector<std::string>{std::string(events::history_changed)});
}

// Each case makes one recording impossible to remove cleanly and checks that its row stays while
// the other rows go. The ids are passed in the reverse of History order, so a report in History
// order cannot come from simply following the request.
TEST_F(HistoryBulk, delete_keeps_exactly_the_rows_whose_recording_stayed) {
  struct Case {
    const char* what;
    std::function<void(HistoryBulk&)> arrange;
    // Empty in the last case, which does two jobs: it selects the "../x" clip id, and the search
    // for it matches any reason, so that case checks that a failure is reported but not its
    // wording.
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a clip still being written", [](HistoryBulk& t) { t.state.state<recordings::Recordings>().in_flight.insert(B); },
       std::string(still_being_saved)},
      {"an unknown data folder", [](HistoryBulk&) { zidivar_test::lose_data_home(); },
       std::string(recordings::no_data_folder_recording)},
      {"a staging copy that survives the removal",
       [](HistoryBulk& t) {
         // create_directory makes one level only, so the staging folder must already be there; the
         // atomic write beforehand sees to that. The directory then made in it carries the name of
         // a staging copy of B, but is not a regular file.
         ASSERT_TRUE(atomic_write(t.store / "probe.json", "{}"));
         fs::create_directory(t.store / ".zidivar-tmp" / (std::string(B) + ".wav.9-1.tmp"));
       },
       "left alone: not a regular file (a link or a directory)"},
      {"an id no clip may have", [](HistoryBulk&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EventCount events;
    const std::string plain = row(std::nullopt);
    const std::string kept = row(std::string(c.reason.empty() ? "../x" : B), 30);
    const std::string gone = row(A, 20);
    // Runs after the rows and files exist and before the deletion, so the obstacle meets a normal
    // store.
    c.arrange(*this);
    const Json report = *delete_history_entries(context, {gone, kept, plain});
    EXPECT_EQ(events.names().size(), 1u) << "one event per run";
    // With no data folder neither clip can be removed, so this case differs from the rest: two
    // rows fail, one goes, and the saved file cannot be confirmed either.
    if (std::string(c.what) == "an unknown data folder") {
      // Every row with a recording fails; only the bare row's text goes.
      ASSERT_EQ(report["failed"].size(), 2u);
      EXPECT_EQ(report["failed"][0]["entry_id"], kept) << "History order";
      EXPECT_EQ(report["failed"][1]["reason"], c.reason);
      EXPECT_EQ(report["entries_deleted"], 1);
      EXPECT_EQ(ids_left(), (std::vector<std::string>{kept, gone}));
      EXPECT_TRUE(on_disk(A));
      EXPECT_EQ(report["history_file"],
                "history.json: ZidiVar could not work out where it stores your data, so it cannot confirm your "
                "transcripts have been removed");
      continue;
    }
    // In the other cases the plain row and the one with clip A both go, which gives two entries,
    // one recording and A's 20 bytes.
    ASSERT_EQ(report["failed"].size(), 1u);
    EXPECT_EQ(report["failed"][0]["entry_id"], kept);
    EXPECT_NE(report["failed"][0]["reason"].get<std::string>().find(c.reason), std::string::npos);
    EXPECT_EQ(ids_left(), std::vector<std::string>{kept});
    EXPECT_EQ(report["entries_deleted"], 2);
    EXPECT_EQ(report["recordings_deleted"], 1);
    EXPECT_EQ(report["bytes_deleted"], 20);
    EXPECT_TRUE(report["history_file"].is_null());
    EXPECT_EQ(history::load_history(data / "history.json").rows.size(), 1u) << "the file agrees with History";
    if (std::string(c.what) == "a staging copy that survives the removal") {
      EXPECT_FALSE(on_disk(B)) << "the file itself went, yet the recording is reported failed";
    }
  }
}

// The row is saved to disk while saving is on, and saving is then switched off. Deletion still
// empties the History in memory but leaves the file as it was, so the report has to say that the
// text is still there.
TEST_F(HistoryBulk, delete_with_transcripts_off_says_the_old_file_still_holds_them) {
  const std::string id = row(std::nullopt);
  ASSERT_TRUE(history::history_save(state));
  state.state<PersistHistory>().store(false);
  const Json report = *delete_history_entries(context, {id});
  EXPECT_EQ(report["entries_deleted"], 1);
  EXPECT_TRUE(ids_left().empty());
  EXPECT_NE(report["history_file"].get<std::string>().find(
                "a saved history file is still present even though Save transcripts is off"),
            std::string::npos);
  EXPECT_EQ(history::load_history(data / "history.json").rows.size(), 1u) << "not rewritten while off";
}

// No row matches, so no save happens and history.json is never created, but the event is still
// sent. The log counts the repeated id twice.
TEST_F(HistoryBulk, a_run_that_removes_nothing_still_announces_the_change_and_writes_nothing) {
  EventCount events;
  row(A);
  const Json report = *delete_history_entries(context, {"nope", "nope"});
  EXPECT_EQ(report["entries_deleted"], 0);
  EXPECT_FALSE(fs::exists(data / "history.json"));
  EXPECT_EQ(events.names().size(), 1u);
  EXPECT_TRUE(LogCapture::contains("delete_history_entries: asked=2 text_removed=0 recordings_removed=0 recordings_left=0"));
}

// The same state is used with another window label, so the label alone causes the refusal. The row
// and its file are checked afterwards to show that the refusal comes before any removal.
TEST_F(HistoryBulk, other_windows_are_refused_and_nothing_goes) {
  const std::string id = row(A);
  CommandContext notes{state, runtime, "notes"};
  EXPECT_EQ(delete_history_entries(notes, {id}).error(), WRONG_WINDOW);
  EXPECT_EQ(delete_selected_recordings(notes, {id}).error(), WRONG_WINDOW);
  EXPECT_EQ(history::delete_history_entry(notes, id), std::string(WRONG_WINDOW));
  EXPECT_EQ(history::clear_history(notes), std::string(WRONG_WINDOW));
  EXPECT_EQ(ids_left(), std::vector<std::string>{id});
  EXPECT_TRUE(on_disk(A));
}

// --- the cleanup preview ---

std::vector<CleanupRow> rows_of(StateRegistry& state) {
  // Rows without a recording are left out, since a cleanup plan is made from clips. The order
  // stays oldest first.
  std::vector<CleanupRow> rows;
  for (const HistoryEntry& r : history::history_snapshot(state.state<history::History>())) {
    if (r.audio) rows.push_back({r.id, *r.audio, r.timestamp_ms});
  }
  return rows;
}

// Takes the decoded value without checking it, so it is for valid scopes only; the refused ones
// below call decode_json themselves.
CleanupScope scope(const char* json) { return *decode_json(Json::parse(json), std::type_identity<CleanupScope>{}); }

// Three clips of 100 MiB and a 1 MiB history file make 301 MiB. Taking the oldest clip leaves 201
// MiB, which is under 250, so the walk stops after one. A size scope has no cutoff date.
TEST_F(HistoryBulk, the_size_walk_takes_the_oldest_until_history_fits) {
  constexpr std::size_t mib = 1 << 20;
  const std::string old = row(A, 100 * mib, 1000);
  row(B, 100 * mib, 2000);
  row(C, 100 * mib, 3000);
  // The saved history file counts towards the total, which is where the odd 1 in 201 and 301 comes
  // from.
  zidivar_test::spit(data / "history.json", std::string(mib, ' '));
  const Json preview = plan_cleanup(scope(R"({"kind":"under_size","target":"250mb"})"), rows_of(state), data, 10'000);
  EXPECT_EQ(preview["items"].dump(), Json::array({{{"entry_id", old}, {"timestamp_ms", 1000}, {"bytes", 100 * mib}}}).dump());
  EXPECT_EQ(preview["bytes"], 100 * mib);
  EXPECT_EQ(preview["after_bytes"], 201 * mib);
  EXPECT_EQ(preview["after_is_floor"], false);
  EXPECT_TRUE(preview["cutoff_ms"].is_null());
  const Json small = plan_cleanup(scope(R"({"kind":"under_size","target":"1gb"})"), rows_of(state), data, 10'000);
  EXPECT_TRUE(small["items"].empty());
  EXPECT_EQ(small["after_bytes"], 301 * mib) << "already under the target";
}

// The cutoff is 10 - 7 = 3 days, and a row must be strictly older: one dated exactly at the cutoff
// stays, one a millisecond earlier is taken. Clip C is old by one row but still used by a newer
// one, so it is left out with its 30 bytes.
TEST_F(HistoryBulk, age_scope_cutoffs_and_shared_clips) {
  constexpr std::uint64_t day = day_ms;
  // "1w" at ten days: the cutoff is three days.
  const std::string at_cutoff = row(A, 10, 3 * day);
  const std::string older = row(B, 20, 3 * day - 1);
  const std::string shared_old = row(C, 30, 1 * day);
  // Names clip C again; with 0 bytes the helper writes no file, and the 30 bytes from the row
  // above remain.
  const std::string shared_new = row(C, 0, 9 * day);
  const std::string undated = row("0000000000004-00000004", 40, 0);
  zidivar_test::spit(store / "0000000000009-00000009.wav", std::string(7, 'x'));  // no row names it
  const Json week = plan_cleanup(scope(R"({"kind":"older_than","age":"1w"})"), rows_of(state), data, 10 * day);
  EXPECT_EQ(week["cutoff_ms"], 3 * day);
  ASSERT_EQ(week["items"].size(), 1u) << week.dump();
  EXPECT_EQ(week["items"][0]["entry_id"], older);
  EXPECT_EQ(week["left_out"].dump(), R"({"count":1,"bytes":30})");
  EXPECT_EQ(week["others"].dump(), R"({"count":1,"bytes":7})");
  // At day three a week back would fall before zero. The cutoff stops at 0 instead of wrapping
  // round, and since no timestamp is below 0, even the undated row is not taken.
  const Json early = plan_cleanup(scope(R"({"kind":"older_than","age":"1w"})"), rows_of(state), data, 3 * day);
  EXPECT_EQ(early["cutoff_ms"], 0);
  EXPECT_TRUE(early["items"].empty());
  const Json all = plan_cleanup(scope(R"({"kind":"all"})"), rows_of(state), data, 10 * day);
  // The "all" scope lists rows, not clips, so both rows that share C appear, as does the undated
  // one, while the bytes are summed once for each clip.
  ASSERT_EQ(all["items"].size(), 5u);
  EXPECT_EQ(all["items"][0]["entry_id"], shared_new) << "newest first";
  EXPECT_EQ(all["bytes"], 10 + 20 + 30 + 40) << "the shared clip once";
  // The store is far below the target, so nothing is taken, yet what the walk could not use is
  // still reported: clip C with 30 bytes and the undated clip with 40.
  const Json sized = plan_cleanup(scope(R"({"kind":"under_size","target":"250mb"})"), rows_of(state), data, 10 * day);
  EXPECT_EQ(sized["left_out"].dump(), R"({"count":2,"bytes":70})") << "shared and undated";
  EXPECT_TRUE(sized["items"].empty());
}

// A preview needs a known data folder and a store that can be listed. When either is lacking the
// plan is a refusal with a reason, not a list that might be incomplete.
TEST_F(HistoryBulk, a_preview_is_refused_rather_than_guessed) {
  row(A);
  EXPECT_EQ(plan_cleanup(scope(R"({"kind":"all"})"), rows_of(state), std::nullopt, 0).dump(),
            Json({{"state", "refused"}, {"reason", cleanup_no_data_folder}}).dump());
  fs::remove_all(store);
  fs::create_directories(store.parent_path());
  // A plain file in the folder's place makes the listing fail, which is different from a folder
  // that does not exist.
  zidivar_test::spit(store, "not a folder");
  EXPECT_EQ(plan_cleanup(scope(R"({"kind":"all"})"), rows_of(state), data, 0)["reason"], cleanup_unlisted);
  // An age that is not offered, a missing target, an extra key and a bare string: each one fails
  // to decode.
  for (const char* bad : {R"({"kind":"older_than","age":"2w"})", R"({"kind":"under_size"})", R"({"kind":"all","x":1})",
                          R"("all")"}) {
    EXPECT_FALSE(decode_json(Json::parse(bad), std::type_identity<CleanupScope>{}).has_value()) << bad;
  }
  // No store folder at all is an empty listing.
  fs::remove(store);
  // The missing store gives "ready" with no items, and after_bytes is null because this scope has
  // no size to reach.
  const Json empty = plan_cleanup(scope(R"({"kind":"all"})"), {}, data, 0);
  EXPECT_EQ(empty.dump(),
            R"({"state":"ready","items":[],"bytes":0,"cutoff_ms":null,"others":{"count":0,"bytes":0},"after_bytes":null,"after_is_floor":false,"left_out":{"count":0,"bytes":0}})");
}

}  // namespace
}  // namespace zidivar_lib::history_bulk
