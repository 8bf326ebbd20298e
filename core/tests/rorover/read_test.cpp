// Reading the notes folder: what a listing vouches for, ids that follow files,
// and the pins and failed deletions that follow the folder.
#include "rorover/read.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "rorover/save.h"
#include "rorover/vault.h"
#include "rorover/vault_fixture.h"
#include "platform/log_capture.h"
#include "sweep/staging_sweep.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;
using zidivar_test::spit;

class VaultRead : public zidivar_test::VaultTest {
 protected:
  VaultListing load() { return vault_load(state).listing; }
  static std::vector<std::string> ids(const VaultListing& l) {
    std::vector<std::string> out;
    for (const Note& n : l.notes) out.push_back(n.id);
    std::ranges::sort(out);
    return out;
  }
  const Note* find(const VaultListing& l, std::string_view title) {
    for (const Note& n : l.notes)
      if (n.title == title) return &n;
    return nullptr;
  }
  std::string leftovers() { return get_disk_leftovers(state.state<DiskLeftovers>())["warning"].dump(); }
};

TEST_F(VaultRead, only_md_files_at_the_top_level_are_notes) {
  put("A.md", "a");
  put("B.MD", "b");
  put("notes.txt", "t");
  put(".md", "h");
  fs::create_directory(vault() / "Old.md");
  spit(vault() / "Old.md" / "Inner.md", "deep");
  const VaultListing l = load();
  EXPECT_EQ(ids(l), (std::vector<std::string>{"A.md", "B.MD"}));
  EXPECT_EQ(l.skipped, 0u);
  EXPECT_TRUE(l.authoritative);
  EXPECT_TRUE(l.containment_checked);
  EXPECT_EQ(l.status, VaultStatus::ready);
  EXPECT_EQ(to_json(l).dump().substr(0, 10), R"({"notes":[)");
}

TEST_F(VaultRead, what_cannot_be_read_or_placed_is_skipped_and_counted) {
  const fs::path outside = temp.path() / "outside.md";
  spit(outside, "elsewhere");
  fs::create_symlink(outside, vault() / "Link.md");
  put("Real.md", "real");
  fs::create_symlink(vault() / "Real.md", vault() / "Alias.md");
  fs::create_symlink(vault() / "gone.md", vault() / "Dangling.md");
  put("Bad.md", "\xff\xfe not text");
  const VaultListing l = load();
  EXPECT_EQ(ids(l), (std::vector<std::string>{"Alias.md", "Real.md"}));
  EXPECT_EQ(l.skipped, 3u);
  EXPECT_TRUE(l.authoritative);
}

TEST_F(VaultRead, bodies_lose_a_byte_order_mark_crlf_endings_and_trailing_line_feeds) {
  put("Hello.md", "\xEF\xBB\xBFHello\r\nWorld\r\n\r\n");
  put("Lone.md", "a\rb\n");
  const VaultListing l = load();
  EXPECT_EQ(find(l, "Hello")->body, "Hello\nWorld");
  EXPECT_EQ(find(l, "Lone")->body, "a\rb");
  const Note& n = *find(l, "Hello");
  EXPECT_GT(n.updated_ms, 0u);
  EXPECT_GT(n.created_ms, 0u);
}

TEST_F(VaultRead, ids_follow_files_and_a_file_renamed_or_replaced_outside_gets_a_new_one) {
  put("A.md", "a");
  put("C.md", "c");
  load();
  state.state<PinnedNotes>().set({"A.md", "C.md", "Gone.md"});

  fs::rename(vault() / "A.md", vault() / "B.md");
  replace_behind(vault() / "C.md", "new c");
  const VaultListing l = load();
  ASSERT_EQ(l.notes.size(), 2u);
  EXPECT_EQ(find(l, "B")->id, "B.md");
  // C.md was recorded for a file of another creation time: not inherited.
  EXPECT_TRUE(is_uuid_text(find(l, "C")->id)) << find(l, "C")->id;
  EXPECT_TRUE(find(l, "C")->pinned);
  EXPECT_FALSE(find(l, "B")->pinned);
  EXPECT_EQ(state.state<PinnedNotes>().get(), (std::set<std::string>{"C.md"}));
  const auto index = state.state<NotesIndex>().get();
  EXPECT_FALSE(index.contains("A.md"));
  EXPECT_FALSE(index.contains("C.md"));

  // The id holds from read to read while the file does.
  const std::string c_id = find(l, "C")->id;
  EXPECT_EQ(find(load(), "C")->id, c_id);
}

TEST_F(VaultRead, a_note_that_no_longer_reads_is_unresolved_and_keeps_its_pin_and_failure) {
  put("Note.md", "fine");
  load();
  state.state<PinnedNotes>().set({"Note.md"});
  state.state<FailedNoteDeletions>().set({"Note.md", "Vanished.md", "0b5c2c4e-8a5e-4f3b-9c1d-2e3f4a5b6c7d"});
  put("Note.md", "\xff broken");
  const VaultListing l = load();
  EXPECT_TRUE(l.notes.empty());
  EXPECT_EQ(l.skipped, 1u);
  EXPECT_EQ(l.unresolved, (std::vector<std::string>{"Note.md"}));
  EXPECT_EQ(state.state<PinnedNotes>().get(), (std::set<std::string>{"Note.md"}));
  // A file-name id that is neither listed nor unresolved goes; a UUID stays.
  EXPECT_EQ(state.state<FailedNoteDeletions>().get(),
            (std::set<std::string>{"0b5c2c4e-8a5e-4f3b-9c1d-2e3f4a5b6c7d", "Note.md"}));
}

TEST_F(VaultRead, a_note_too_large_and_the_notes_past_what_one_listing_carries_are_left_out_unharmed) {
  put("Small.md", "small");
  put("Grows.md", "grows");
  load();
  state.state<PinnedNotes>().set({"Grows.md"});
  const std::string grown(max_listed_note_bytes + 1, 'g');
  put("Grows.md", grown);
  const std::string half((max_listing_body_bytes / 2) + 1, 'h');
  put("Half one.md", half);
  put("Half two.md", half);

  const VaultListing l = load();
  std::vector<std::string> titles;
  std::size_t bodies = 0;
  for (const Note& n : l.notes) {
    titles.push_back(n.title);
    bodies += n.body.size();
  }
  std::ranges::sort(titles);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].substr(0, 5), "Half ");
  EXPECT_EQ(titles[1], "Small");
  EXPECT_LE(bodies, max_listing_body_bytes);
  EXPECT_EQ(l.skipped, 2u);
  EXPECT_TRUE(l.authoritative);
  // The grown note's id was known: it stays unresolved and keeps its pin, and its file is untouched.
  EXPECT_EQ(l.unresolved, (std::vector<std::string>{"Grows.md"}));
  EXPECT_EQ(state.state<PinnedNotes>().get(), (std::set<std::string>{"Grows.md"}));
  EXPECT_EQ(fs::file_size(vault() / "Grows.md"), grown.size());
}

TEST_F(VaultRead, an_empty_folder_drops_every_entry_and_pin_but_an_unreadable_one_keeps_them) {
  put("A.md", "a");
  load();
  state.state<PinnedNotes>().set({"A.md"});
  fs::remove(vault() / "A.md");

  // The notes folder is a file: it cannot be listed.
  const fs::path blocked = temp.path() / "blocked";
  spit(blocked, "not a folder");
  state.state<NotesDir>().set(blocked.string());
  const VaultListing failed = load();
  EXPECT_EQ(failed.status, VaultStatus::read_failed);
  EXPECT_FALSE(failed.authoritative);
  EXPECT_EQ(state.state<PinnedNotes>().get().size(), 1u);
  EXPECT_EQ(state.state<NotesIndex>().get().size(), 1u);

  state.state<NotesDir>().set(std::nullopt);
  const VaultListing empty = load();
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_TRUE(empty.authoritative);
  EXPECT_EQ(empty.status, VaultStatus::ready);
  EXPECT_TRUE(state.state<PinnedNotes>().get().empty());
  EXPECT_TRUE(state.state<NotesIndex>().get().empty());
}

TEST_F(VaultRead, get_notes_waits_for_the_start_up_read_and_then_reads_afresh) {
  put("A.md", "a");
  const VaultListing waiting = get_notes(state);
  EXPECT_EQ(waiting.status, VaultStatus::not_yet_loaded);
  EXPECT_TRUE(waiting.notes.empty());
  EXPECT_TRUE(state.state<NotesIndex>().get().empty());

  load_vault_into_cache(state);
  put("B.md", "b");
  EXPECT_EQ(ids(get_notes(state)), (std::vector<std::string>{"A.md", "B.md"}));
  EXPECT_EQ(state.state<Rorover>().get().notes.size(), 2u);
}

TEST_F(VaultRead, the_legacy_store_is_migrated_once_into_an_empty_folder) {
  fs::create_directories(data());
  spit(data() / "rorover.json",
       R"([{"id":"x","title":"First","body":"one","created_ms":1,"updated_ms":2},)"
       R"({"id":"y","title":"Second","body":"two","created_ms":1,"updated_ms":2,"pinned":true,"extra":0}])");
  const VaultListing l = load();
  EXPECT_EQ(ids(l), (std::vector<std::string>{"First.md", "Second.md"}));
  EXPECT_EQ(find(l, "Second")->body, "two");
  EXPECT_FALSE(fs::exists(data() / "rorover.json"));
  EXPECT_TRUE(fs::exists(data() / "rorover.json.migrated"));
}

TEST_F(VaultRead, a_legacy_store_that_is_not_migrated_is_reported_once) {
  fs::create_directories(data());
  spit(data() / "rorover.json", "[{not json");
  load();
  load();
  const std::string once = leftovers();
  EXPECT_NE(once.find("legacy notes (app data): \u2026/rorover.json exists but could not be read or parsed"),
            std::string::npos)
      << once;
  EXPECT_EQ(once.find("legacy notes (app data)"), once.rfind("legacy notes (app data)")) << once;
  EXPECT_TRUE(fs::exists(data() / "rorover.json"));

  // A repeated key is no array of notes either.
  spit(data() / "rorover.json", R"([{"id":"x","id":"y","title":"T","body":"b","created_ms":1,"updated_ms":2}])");
  load();
  EXPECT_TRUE(fs::exists(data() / "rorover.json"));

  // With notes in the folder it stays, and says so instead of the parse failure.
  spit(data() / "rorover.json", R"([{"id":"x","title":"T","body":"b","created_ms":1,"updated_ms":2}])");
  put("Mine.md", "mine");
  load();
  const std::string stranded = leftovers();
  EXPECT_NE(stranded.find("still holds notes from an older version"), std::string::npos) << stranded;
  EXPECT_EQ(stranded.find("could not be read or parsed"), std::string::npos) << stranded;
  EXPECT_TRUE(fs::exists(data() / "rorover.json"));

  fs::remove(data() / "rorover.json");
  load();
  EXPECT_EQ(leftovers(), "null");
}

// A title of dots and separators alone once made the hidden file "..md".
TEST_F(VaultRead, a_note_titled_with_dots_and_separators_alone_is_listed_again_after_a_restart) {
  auto written = vault_write_note(vault(), note("n", "././\v", "kept"), std::nullopt);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->path.filename(), "Untitled.md");
  // A restart: a fresh read of the folder, with nothing remembered of the write.
  const VaultListing l = load();
  ASSERT_EQ(ids(l), (std::vector<std::string>{"Untitled.md"}));
  EXPECT_EQ(l.notes[0].body, "kept");
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::size_t lines_saying(std::string_view text) {
  std::size_t n = 0;
  for (const std::string& line : zidivar_test::LogCapture::taken()) n += line.find(text) != std::string::npos;
  return n;
}

// A legacy store far over its cap, or one that never ends, is refused without
// being read into memory, and an unchanged refused file is not read again at
// the next listing; a repaired one is.
TEST_F(VaultRead, a_huge_or_endless_legacy_store_is_refused_once_without_reading_it) {
  ASSERT_TRUE(zidivar_test::LogCapture::active());
  fs::create_directories(data());
  const fs::path legacy = data() / "rorover.json";
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a 1 GiB sparse file",
       [&] {
         spit(legacy, "[");
         ASSERT_EQ(::truncate(legacy.c_str(), 1l << 30), 0);
       }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", legacy); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(legacy.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(legacy);
    c.make();
    zidivar_test::LogCapture::clear();
    const long before = peak_kib();
    for (int listing = 0; listing < 3; ++listing) EXPECT_EQ(load().status, VaultStatus::ready);
    EXPECT_LT(peak_kib() - before, 64 * 1024) << "KiB more at the peak";
    EXPECT_EQ(lines_saying("could not be read or parsed; leaving as-is"), 1u);
    EXPECT_NE(leftovers().find("rorover.json exists but could not be read or parsed"), std::string::npos);
  }
  // Repaired, it is read and migrated at the next listing.
  fs::remove(legacy);
  spit(legacy, R"([{"id":"x","title":"Kept","body":"b","created_ms":1,"updated_ms":2}])");
  EXPECT_EQ(ids(load()), (std::vector<std::string>{"Kept.md"}));
  EXPECT_EQ(leftovers(), "null");
}

// Only the folders the program makes are made private: a notes folder that is
// a link to the user's shared folder keeps its target's mode at every listing.
TEST_F(VaultRead, a_linked_notes_folder_keeps_its_targets_mode) {
  const fs::path shared = temp.path() / "shared-notes";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
  fs::remove_all(vault());
  fs::create_directory_symlink(shared, vault());
  spit(shared / "A.md", "a");
  EXPECT_EQ(ids(load()), (std::vector<std::string>{"A.md"}));
  EXPECT_EQ(ids(load()), (std::vector<std::string>{"A.md"}));
  EXPECT_EQ(zidivar_test::mode_of(shared), 0775u);

  // A default folder the read creates is private, and so is a data folder it creates.
  fs::remove(vault());
  fs::remove_all(data());
  load();
  EXPECT_EQ(zidivar_test::mode_of(data()), 0700u);
  EXPECT_EQ(zidivar_test::mode_of(vault()), 0700u);
}

}  // namespace
}  // namespace zidivar_lib::rorover
