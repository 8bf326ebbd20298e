// Clip ids, the WAV form, the writer's hand-over and the store listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "history/fixtures.h"
#include "lib/events.h"
#include "platform/log_capture.h"
#include "recordings/clip_id.h"
#include "recordings/store.h"
#include "recordings/writer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_lib::recordings {
namespace {

namespace fs = std::filesystem;
using zidivar_test::LogCapture;

// Reads four bytes, lowest first, as WAV stores its numbers. The top byte is widened to unsigned
// before the shift, since a plain int would run into its sign bit from 128 up. There is no bounds
// check, so the caller has to know that at + 4 lies within the data.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

TEST(ClipIds, the_rule_and_new_ids) {
  // Refused are the empty id, capital letters, path characters, and anything without exactly one
  // dash. The last one has the shape of a real id and fails only for its capitals.
  for (std::string_view bad : {"", "ABC-1", "../x", "12", "1-2-3", "1700000000000-0A1B2C3D"}) {
    EXPECT_EQ(check_clip_id(bad).error(), clip_id_refusal) << bad;
  }
  // Replacing one character by a dash keeps the length, so these two ids differ only in being 65
  // and 64 characters long, which pins the limit.
  EXPECT_FALSE(check_clip_id(std::string(65, '1').replace(3, 1, "-")));
  EXPECT_TRUE(check_clip_id(std::string(64, '1').replace(3, 1, "-")));
  // The rule asks for the dash and not for characters on either side of it, so readers of an id
  // must cope with an empty time part.
  EXPECT_TRUE(check_clip_id("-"));
  const auto id = new_clip_id();
  ASSERT_TRUE(id);
  // A 13-digit part, the dash and 8 more characters, 22 in all.
  EXPECT_EQ(id->str().size(), 13u + 1 + 8);
  EXPECT_TRUE(check_clip_id(id->str()));
  // The ending must be exactly ".wav" in lower case, and what is left in front of it must itself
  // pass the id rule: "..wav" leaves "." and ".wav" leaves nothing.
  for (std::string_view name : {"abc.WAV", "x.wav.tmp", "0000000000001-0a0a0a0a.txt", "..wav", ".wav"}) {
    EXPECT_FALSE(clip_id_of_file_name(name)) << name;
  }
}

TEST(ClipFiles, a_clip_of_n_samples_is_44_plus_2n_bytes_with_its_header) {
  const std::vector<std::int16_t> samples = {1, -1, 32767, -32768, 0};
  const auto bytes = wav_bytes(samples);
  // Five samples of two bytes make 10 bytes after the 44-byte header. It has to stop the test on a
  // mismatch, because the reads below index without checking.
  ASSERT_EQ(bytes.size(), 44u + 10);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 + 10 - 8 is 46, which is 36 + 10.
  EXPECT_EQ(u32_at(bytes, 4), 10u + 36);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  // Two 16-bit fields are read in one go: the low half is format 1, PCM, and the high half is one
  // channel.
  EXPECT_EQ(u32_at(bytes, 20), 1u | (1u << 16));
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  // Bytes per second: 16000 samples of two bytes each.
  EXPECT_EQ(u32_at(bytes, 28), 32000u);
  // Again two fields at once: 2 bytes per sample frame in the low half and 16 bits per sample in
  // the high half.
  EXPECT_EQ(u32_at(bytes, 32), 2u | (16u << 16));
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(u32_at(bytes, 40), 10u);
  EXPECT_EQ(bytes[44 + 2], 0xFF);  // -1, little-endian
  EXPECT_EQ(bytes[44 + 7], 0x80);  // -32768's high byte
}

// Points the data home at a temporary folder and records the emitted events, so the real writer
// can run against a store of its own.
class Writer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LogCapture::active());
    LogCapture::clear();
    zidivar_test::use_data_home(home.path());
    // Only the path is worked out here, as the place where the clips are expected to turn up.
    store = home.path() / "in.tovu.zidivar" / "recordings" / "history";
    state.manage<Recordings>();
    events::set_emitter([this](std::string_view event, const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
      // The writer's thread emits while the test's thread may be reading, so both sides take the
      // mutex before they touch the list.
      std::lock_guard guard(mutex);
      emitted.push_back(std::string(event) + " " + payload.dump());
      return {};
    });
  }
  // The emitter captures this fixture and must not outlive it.
  void TearDown() override { events::set_emitter(nullptr); }
  // Returns a copy made under the lock, so the caller can compare it while the writer goes on.
  std::vector<std::string> events_seen() {
    std::lock_guard guard(mutex);
    return emitted;
  }
  zidivar_test::TempDir home;
  fs::path store;
  StateRegistry state;
  std::mutex mutex;
  std::vector<std::string> emitted;
};

TEST_F(Writer, a_handed_clip_lands_whole_then_the_event_follows_and_it_leaves_the_in_flight_set) {
  Worker worker = make_recordings_writer(state);
  // Called before the thread exists, so the clip queued below finds a queue ready to take it.
  worker.started();
  std::thread thread(worker.body);
  const auto id = queue_recording(state, std::vector<std::int16_t>(1600, 7));
  ASSERT_TRUE(id);
  Recordings& recordings = state.state<Recordings>();
  // A clip leaves the in-flight set only after its file is written and its event sent, so once the
  // set is empty the checks below need no further waiting. The deadline is generous and scaled, to
  // cover slow machines.
  ASSERT_TRUE(recordings.in_flight.wait_until_empty(std::chrono::steady_clock::now() + zidivar_test::scaled(std::chrono::seconds(60))));
  const fs::path file = store / (*id + ".wav");
  // 1600 samples are 3200 bytes, after the 44 of the header.
  EXPECT_EQ(fs::file_size(file), 44u + 3200);
  // File and folder are open to the owner alone, since they hold the user's voice.
  EXPECT_EQ(zidivar_test::mode_of(file), 0600u);
  EXPECT_EQ(zidivar_test::mode_of(store), 0700u);
  EXPECT_EQ(events_seen(), (std::vector<std::string>{"zidivar://recording-saved {}"}));

  // Saving off, or no samples: no id and nothing queued.
  recordings.save.store(false);
  EXPECT_FALSE(queue_recording(state, {1, 2}));
  recordings.save.store(true);
  EXPECT_FALSE(queue_recording(state, {}));

  // Closing the senders is what lets the writer's body return. Joining first would wait for a
  // thread that is itself still waiting for clips.
  recordings.queue.get()->close_senders();
  thread.join();
  // The writer has ended: a later clip keeps its id, is dropped, and the log says the writer is gone.
  const std::uint64_t before = dropped_clip_count();
  EXPECT_TRUE(queue_recording(state, {1}));
  EXPECT_EQ(dropped_clip_count(), before + 1);
  EXPECT_TRUE(writer_gone());
  EXPECT_TRUE(LogCapture::contains("recordings: the writer has stopped \u2014 clip not saved"));
  // The full queue and the stopped writer have separate warnings, and a stopped writer must not be
  // reported as a full queue.
  EXPECT_FALSE(LogCapture::contains("writer queue full"));
}

TEST_F(Writer, a_fifth_clip_while_four_wait_is_dropped_with_the_queue_full_warning) {
  Worker worker = make_recordings_writer(state);
  worker.started();  // no thread: the queue only fills
  // Four clips fit, and with no thread to take them out they stay, so the next one is certain to
  // find the queue full.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue_recording(state, {1}));
  const std::uint64_t before = dropped_clip_count();
  const auto dropped = queue_recording(state, {1});
  ASSERT_TRUE(dropped) << "the row still gets its id";
  EXPECT_EQ(dropped_clip_count(), before + 1);
  EXPECT_TRUE(LogCapture::contains(fmt::format("recordings: writer queue full \u2014 clip not saved ({} dropped this run)", before + 1)));
  // The writer will never see the dropped clip and so could never take it out. Left in the set, it
  // would keep wait_until_empty from succeeding.
  EXPECT_FALSE(state.state<Recordings>().in_flight.contains(*dropped));
}

TEST(ClipStore, listing_keeps_only_regular_clip_files_sorted_and_says_unknown_rather_than_empty) {
  zidivar_test::TempDir dir;
  const fs::path store = dir.path() / "store";
  EXPECT_EQ(list_clip_store(store).kind, StoreListing::Kind::absent);
  fs::create_directories(store / "0000000000001-0a0a0a0a.wav");  // a folder named like a clip
  // 32044 less the 44 of the header is 32000 bytes, which at 32 bytes a millisecond is 1000 ms.
  // The next file is one byte short of a header and counts as 0 ms.
  zidivar_test::spit(store / "0000000000002-00000000.wav", std::string(32044, 'x'));
  zidivar_test::spit(store / "0000000000001-ffffffff.wav", std::string(43, 'x'));
  // A valid id without a number in front of the dash: it is listed, but its creation time is 0.
  zidivar_test::spit(store / "abc-1.wav", std::string(44, 'x'));
  zidivar_test::spit(store / "notes.txt", "x");
  zidivar_test::spit(dir.path() / "outside.wav", std::string(100, 'x'));
  // The link has a clip's name and leads to a real file, yet it must not be followed, or a file
  // outside the store would be listed as a clip.
  fs::create_symlink(dir.path() / "outside.wav", store / "0000000000003-00000000.wav");
  const StoreListing listing = list_clip_store(store);
  ASSERT_EQ(listing.kind, StoreListing::Kind::listed);
  // Three of the six entries remain. The folder, the text file and the link are passed over
  // without making the listing unknown.
  ASSERT_EQ(listing.clips.size(), 3u);
  EXPECT_EQ(listing.clips[0].id, "0000000000001-ffffffff");
  EXPECT_EQ(listing.clips[0].duration_ms, 0u);
  EXPECT_EQ(listing.clips[0].created_ms, 1u);
  EXPECT_EQ(listing.clips[1].id, "0000000000002-00000000");
  EXPECT_EQ(listing.clips[1].duration_ms, 1000u);
  EXPECT_EQ(listing.clips[2].id, "abc-1");
  EXPECT_EQ(listing.clips[2].created_ms, 0u);

  if (::geteuid() != 0) {  // root reads any folder
    ::chmod(store.c_str(), 0);
    // The folder exists but can't be read, which is neither absent nor empty. The mode is put back
    // afterwards so that the folder can be emptied again.
    EXPECT_EQ(list_clip_store(store).kind, StoreListing::Kind::unknown);
    ::chmod(store.c_str(), 0700);
  }
}

TEST(ClipStore, old_note_clips_and_the_history_file_size) {
  zidivar_test::TempDir dir;
  // A missing notes folder is a known total of zero and not a failure.
  EXPECT_EQ(old_note_recordings(dir.path())->count, 0u);
  const fs::path notes = dir.path() / "recordings" / "notes";
  fs::create_directories(notes / "a");
  zidivar_test::spit(notes / "a" / "0000000000001-00000000.wav", std::string(50, 'x'));
  zidivar_test::spit(notes / "0000000000002-00000000.wav", std::string(70, 'x'));  // not in a sub-folder
  const auto usage = old_note_recordings(dir.path());
  ASSERT_TRUE(usage);
  // Only the 50-byte clip inside the sub-folder counts. With the 70-byte one beside it the total
  // would be 120.
  EXPECT_EQ(usage->bytes, 50u);
  EXPECT_EQ(usage->count, 1u);
  // A history file that doesn't exist yet has size 0, whereas a folder in its place gives no size
  // at all.
  EXPECT_EQ(history_file_size(dir.path() / "history.json"), 0u);
  fs::create_directories(dir.path() / "folder.json");
  EXPECT_FALSE(history_file_size(dir.path() / "folder.json"));
}

}  // namespace
}  // namespace zidivar_lib::recordings

namespace zidivar_lib::recordings {
namespace {

// Entries a real folder cannot be made to fail on: a read error part-way, or
// a clip whose metadata cannot be read.
class ScriptedEntries final : public StoreEntries {
 public:
  // The defaults describe a healthy clip, a regular file of 100 bytes, so a row names only what is
  // wrong with its entry. Zero means no error.
  struct Entry {
    std::string name;
    int read_error = 0;  // the read of this entry fails
    int stat_error = 0;
    mode_t mode = S_IFREG;
    off_t size = 100;
  };
  explicit ScriptedEntries(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // Three outcomes: a name, an error, or an empty optional at the end. The position moves on even
  // when the read fails, so a lister that carried on after an error would reach the good entries
  // behind it and be caught.
  std::expected<std::optional<std::string>, int> next() override {
    if (at_ == entries_.size()) return std::nullopt;
    const Entry& e = entries_[at_++];
    if (e.read_error) return std::unexpected(e.read_error);
    return std::optional<std::string>(e.name);
  }
  // Looks the entry up by name, independent of how far next() has come, and answers ENOENT for a
  // name that isn't in the script.
  std::expected<struct stat, int> stat_entry(const std::string& name) override {
    for (const Entry& e : entries_) {
      if (e.name != name) continue;
      if (e.stat_error) return std::unexpected(e.stat_error);
      struct stat st{};
      st.st_mode = e.mode;
      st.st_size = e.size;
      return st;
    }
    return std::unexpected(ENOENT);
  }

 private:
  std::vector<Entry> entries_;
  std::size_t at_ = 0;
};

TEST(ClipStoreListing, a_listing_that_cannot_be_finished_is_unknown_never_a_shorter_list) {
  using E = ScriptedEntries::Entry;
  struct Case {
    const char* what;
    std::vector<E> entries;
    StoreListing::Kind kind;
    std::size_t clips;
    const char* warning;
  };
  // The failed read stands between two good clips and still gives no clips at all, since a part
  // list could pass for the whole store. The text file would fail if its metadata were read, so
  // its row proves that the name is tested first. The link, folder and socket are known not to be
  // clips and leave the listing complete.
  const Case cases[] = {
      {"every entry read", {{"0000000000001-0a0a0a0a.wav"}, {"0000000000002-0a0a0a0a.wav"}}, StoreListing::Kind::listed, 2, nullptr},
      {"an entry that cannot be read after a good clip",
       {{"0000000000001-0a0a0a0a.wav"}, {.name = "", .read_error = EIO}, {"0000000000002-0a0a0a0a.wav"}},
       StoreListing::Kind::unknown, 0, "recordings: a store entry could not be read \u2014 the listing is incomplete"},
      {"a clip whose metadata cannot be read",
       {{"0000000000001-0a0a0a0a.wav"}, {.name = "0000000000002-0a0a0a0a.wav", .stat_error = EACCES}},
       StoreListing::Kind::unknown, 0, "recordings: a clip could not be stat'd \u2014 the listing is incomplete"},
      {"a non-clip name is never examined", {{.name = "notes.txt", .stat_error = EACCES}}, StoreListing::Kind::listed, 0, nullptr},
      {"a link, a folder and a socket with clip names are skipped",
       {{.name = "0000000000001-0a0a0a0a.wav", .mode = S_IFLNK},
        {.name = "0000000000002-0a0a0a0a.wav", .mode = S_IFDIR},
        {.name = "0000000000003-0a0a0a0a.wav", .mode = S_IFSOCK}},
       StoreListing::Kind::listed, 0, nullptr},
  };
  ASSERT_TRUE(LogCapture::active());
  for (const Case& c : cases) {
    // Cleared for each row, or the warning of an earlier row could satisfy a later one.
    LogCapture::clear();
    ScriptedEntries entries(c.entries);
    const StoreListing listing = list_store_entries(entries);
    EXPECT_EQ(listing.kind, c.kind) << c.what;
    EXPECT_EQ(listing.clips.size(), c.clips) << c.what;
    if (c.warning) EXPECT_TRUE(LogCapture::contains(c.warning)) << c.what;
  }
}

TEST(ClipStoreListing, names_durations_creation_times_and_the_byte_order) {
  for (std::string_view name : {"abc.WAV", "x.wav.tmp", "0000000000001-0a0a0a0a.txt", "..wav", ".wav", "ABC-1.wav",
                                "0000000000001-0a0a0a0a.wav.wav", "0000000000001-0a0a0a0a"}) {
    EXPECT_FALSE(clip_id_of(fs::path("/store") / std::string(name))) << name;
  }
  EXPECT_EQ(clip_id_of("/store/0000000000001-0a0a0a0a.wav")->str(), "0000000000001-0a0a0a0a");

  struct Duration {
    std::uint64_t bytes, ms;
  };
  // The header is taken off and the rest divided by 32, rounding down: 76 gives 32 / 32 = 1, and
  // 32043 gives 31999 / 32 = 999. Sizes below 44 must be caught before the subtraction, which
  // would wrap round in unsigned arithmetic.
  for (const Duration d : {Duration{0, 0}, {43, 0}, {44, 0}, {45, 0}, {76, 1}, {32044, 1000}, {32043, 999}}) {
    EXPECT_EQ(clip_duration_ms(d.bytes), d.ms) << d.bytes << " bytes";
  }

  using E = ScriptedEntries::Entry;
  // The creation time is the number before the dash. A letter in it, nothing at all or a value
  // beyond 64 bits gives 0, and the clip is still listed.
  ScriptedEntries entries({{"0000000000002-00000000.wav"},
                           {"0000000000001-ffffffff.wav"},
                           {"00000000000a1-00000000.wav"},
                           {"99999999999999999999999-0.wav"},  // overflows 64 bits
                           {"1700000000000-0a1b2c3d.wav"},
                           {"-0a0a.wav"}});
  const StoreListing listing = list_store_entries(entries);
  ASSERT_EQ(listing.kind, StoreListing::Kind::listed);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const ClipInfo& c : listing.clips) got.emplace_back(c.id, c.created_ms);
  // Ids are sorted as bytes and not by time: the dash comes before the digits, so "-0a0a" is
  // first, and "00000000000a1" follows "0000000000002" because "a" is greater than "0" at the
  // twelfth place. The huge number comes last although its time is 0.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"-0a0a", 0},
                                                                    {"0000000000001-ffffffff", 1},
                                                                    {"0000000000002-00000000", 2},
                                                                    {"00000000000a1-00000000", 0},
                                                                    {"1700000000000-0a1b2c3d", 1700000000000},
                                                                    {"99999999999999999999999-0", 0}}));
}

TEST(ClipStoreListing, a_legacy_note_folder_that_cannot_be_listed_makes_the_total_unknown) {
  // Root ignores the folder's mode, so the failure this test needs can't be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  zidivar_test::TempDir dir;
  const fs::path sub = dir.path() / "recordings" / "notes" / "a";
  fs::create_directories(sub);
  ::chmod(sub.c_str(), 0);
  // One unreadable sub-folder makes the whole total unknown. Counting it as empty would report
  // zero clips, the same answer as when there are none.
  EXPECT_FALSE(old_note_recordings(dir.path()));
  ::chmod(sub.c_str(), 0700);
}

}  // namespace
}  // namespace zidivar_lib::recordings
