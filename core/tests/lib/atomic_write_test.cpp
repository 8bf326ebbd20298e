/*
 * Exercises atomic_write and the staging folder .zidivar-tmp that it works through, which sits
 * beside the target. A typical test writes into a fresh temporary directory, then checks the
 * target's contents, what is left in the staging folder, and how ensure_staging_dir classifies
 * that folder from its marker file. Other tests pin the staging file names: staging_file_name
 * builds them from the process id and a process-wide counter, parse_staging_name reads the target
 * back out, and describe_staging_file puts them into words. A finished or failed write is expected
 * to leave nothing of its own beside the marker.
 */
#include "lib/atomic_write.h"
#include "sweep/staging_sweep.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fmt/format.h>

#include <set>
#include <thread>
#include <string>

#include "redact/redact.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;
using zidivar_test::mode_of;
using zidivar_test::names_in;
using zidivar_test::slurp;
using zidivar_test::spit;
using zidivar_test::TempDir;

// Computes the expected marker directly with libsodium instead of calling staging_marker_text, so
// the first-write test does not check the library against itself. Two hex digits per byte turn the
// 32-byte digest into 64 characters.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

TEST(AtomicWrite, a_first_write_creates_the_marked_staging_folder_and_the_target) {
  TempDir dir;
  const fs::path target = dir.path() / "history.json";
  ASSERT_TRUE(atomic_write(target, "new contents"));

  EXPECT_EQ(slurp(target), "new contents");
  const fs::path staging = dir.path() / ".zidivar-tmp";
  EXPECT_EQ(names_in(staging), std::vector<std::string>{".zidivar-owned"});
  const std::string marker = slurp(staging / ".zidivar-owned");
  // The marker is the hash of the folder's canonical path, which ties it to one place. The path
  // must be canonical here too, because a temporary directory reached through a link would
  // otherwise hash differently.
  EXPECT_EQ(marker, sha256_hex(fs::canonical(staging).native()));
  EXPECT_EQ(marker.size(), 64u);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(staging), 0700u);

  // The marker just written must also be recognised when read back, so writing and classifying
  // have to agree on the hashed path.
  const auto state = ensure_staging_dir(dir.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, StagingDirKind::owned);
}

// A process killed while it makes the staging folder must not leave one
// without its marker: an unmarked folder is never marked later, so its crash
// litter would stay for good. So nobody ever sees the folder unmarked.
TEST(AtomicWrite, a_new_staging_folder_is_never_seen_without_its_whole_marker) {
  // The moment between making the folder and marking it is short and comes once per directory, so
  // a hundred fresh directories give the watcher that many chances to catch it.
  for (int round = 0; round < 100; ++round) {
    TempDir dir;
    const fs::path staging = dir.path() / ".zidivar-tmp";
    // The flag ends the watcher when the write finishes before it has seen the folder. The
    // variable below it needs no lock, because it is read after join().
    std::atomic<bool> written{false};
    std::optional<std::string> seen;
    std::thread watcher([&] {
      while (!written.load()) {
        if (!fs::exists(staging)) continue;
        // "none" has four characters, so a missing marker fails the 64-character check below just
        // as a half-written one does.
        seen = fs::exists(staging / ".zidivar-owned") ? slurp(staging / ".zidivar-owned") : std::string("none");
        return;
      }
    });
    ASSERT_TRUE(atomic_write(dir.path() / "history.json", "text"));
    written = true;
    watcher.join();
    // A round in which the watcher missed the folder has nothing to check, so an empty value
    // passes.
    if (seen) EXPECT_EQ(seen->size(), 64u) << "round " << round << " saw the folder with marker \"" << *seen << "\"";
    // The exact listing also shows that no temporary name used while making the folder stays
    // beside the target.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".zidivar-tmp", "history.json"}));
  }
}

TEST(AtomicWrite, replaces_the_whole_file_and_creates_missing_folders_owner_only) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "stats.json";
  // The long text goes first on purpose: if the second write reused the file in place without
  // truncating it, a tail of x would follow "short".
  ASSERT_TRUE(atomic_write(target, std::string(10000, 'x')));
  ASSERT_TRUE(atomic_write(target, "short"));
  EXPECT_EQ(slurp(target), "short");
  // Both new levels are checked, since a mode applied to the innermost folder alone would leave
  // "a" with wider rights.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  ASSERT_TRUE(atomic_write_durable(target, "durable"));
  EXPECT_EQ(slurp(target), "durable");
  EXPECT_EQ(names_in(dir.path() / "a" / "b" / ".zidivar-tmp"), std::vector<std::string>{".zidivar-owned"});
}

TEST(AtomicWrite, a_staging_folder_that_is_a_link_or_a_file_is_refused_and_the_target_kept) {
  for (const bool as_link : {true, false}) {
    TempDir dir;
    const fs::path target = dir.path() / "settings.json";
    spit(target, "old");
    if (as_link) {
      // The link leads to a real directory, so following it would work. The refusal therefore has
      // to come from looking at the link itself.
      fs::create_directory(dir.path() / "elsewhere");
      fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / ".zidivar-tmp");
    } else {
      spit(dir.path() / ".zidivar-tmp", "");
    }
    const auto written = atomic_write(target, "new");
    ASSERT_FALSE(written) << as_link;
    EXPECT_EQ(written.error().text(), "refused: not the plain directory ZidiVar creates (a link or a file)");
    EXPECT_EQ(written.error().kind, IoErrorKind::invalid_input);
    EXPECT_EQ(slurp(target), "old");
    // Asking for the folder's state directly gives the same refusal, here as an error and not as
    // one of the StagingDirKind values.
    const auto state = ensure_staging_dir(dir.path());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, "refused: not the plain directory ZidiVar creates (a link or a file)");
  }
}

TEST(AtomicWrite, an_unmarked_or_foreign_staging_folder_is_written_through_and_left_unmarked) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    StagingDirKind kind;
  };
  // The second marker has the right length and consists of hex digits, so nothing but the
  // comparison with this folder's own hash can tell that it is foreign.
  const Case cases[] = {
      {"no marker", std::nullopt, StagingDirKind::foreign},
      {"marker of another path", std::string(64, 'a'), StagingDirKind::foreign},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir.path() / ".zidivar-tmp");
    if (c.marker) spit(dir.path() / ".zidivar-tmp" / ".zidivar-owned", *c.marker);
    ASSERT_TRUE(atomic_write(dir.path() / "history.json", "text")) << c.name;
    EXPECT_EQ(slurp(dir.path() / "history.json"), "text");
    const auto state = ensure_staging_dir(dir.path());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, c.kind) << c.name;
    // The write must leave the marker as the test set it up. Adding or correcting one would make
    // somebody else's folder count as owned from then on.
    EXPECT_EQ(slurp(dir.path() / ".zidivar-tmp" / ".zidivar-owned"), c.marker.value_or("")) << c.name;
  }
}

TEST(AtomicWrite, ensure_staging_dir_tells_owned_foreign_unknown_and_absent_apart) {
  TempDir dir;
  auto state = ensure_staging_dir(dir.path());
  ASSERT_TRUE(state);
  // A missing folder is a state of its own and not an error, so the result holds a value.
  EXPECT_EQ(state->kind, StagingDirKind::absent);

  const fs::path staging = dir.path() / ".zidivar-tmp";
  fs::create_directory(staging);
  // A marker with a line ending still matches.
  spit(staging / ".zidivar-owned", staging_marker_text(fs::canonical(staging)) + "\n");
  state = ensure_staging_dir(dir.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, StagingDirKind::owned);
  EXPECT_EQ(state->path, fs::canonical(staging));

  // Not UTF-8: cannot be read as a marker, so nobody can tell.
  spit(staging / ".zidivar-owned", "\xff\xfe");
  state = ensure_staging_dir(dir.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, StagingDirKind::unknown);

  // A folder moved elsewhere keeps a marker for its old path.
  spit(staging / ".zidivar-owned", staging_marker_text(fs::canonical(staging)));
  fs::create_directory(dir.path() / "moved");
  fs::rename(staging, dir.path() / "moved" / ".zidivar-tmp");
  // The marker travelled with the rename, but the hash is now compared with that of the new path,
  // so the folder no longer counts as owned.
  state = ensure_staging_dir(dir.path() / "moved");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, StagingDirKind::foreign);
}

TEST(AtomicWrite, targets_without_a_parent_or_a_file_name_are_refused) {
  struct Case {
    fs::path target;
    std::string message;
  };
  TempDir dir;
  // "/" and "" have no file name either, so their message shows that the parent is checked first.
  // The third target has a parent but ends in "..", which names a directory and not a file.
  const Case cases[] = {
      {"/", "atomic_write: target has no parent directory"},
      {"", "atomic_write: target has no parent directory"},
      {dir.path() / "sub" / "..", "atomic_write: target has no file name"},
  };
  for (const Case& c : cases) {
    const auto written = atomic_write(c.target, "x");
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().text(), c.message);
    EXPECT_EQ(written.error().kind, IoErrorKind::invalid_input);
  }
}

TEST(AtomicWrite, a_failed_rename_leaves_the_target_and_no_staging_file) {
  TempDir dir;
  // A folder with contents stands where the file should go: the rename fails.
  const fs::path target = dir.path() / "history.json";
  fs::create_directory(target);
  spit(target / "inside", "kept");
  const auto written = atomic_write(target, "new");
  ASSERT_FALSE(written);
  // The kind reflects the rename's own failure, so a caller can tell a directory in the way from
  // other errors.
  EXPECT_EQ(written.error().kind, IoErrorKind::is_a_directory);
  EXPECT_EQ(slurp(target / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path() / ".zidivar-tmp"), std::vector<std::string>{".zidivar-owned"});
}

TEST(AtomicWrite, staging_names_carry_the_pid_and_a_counter_that_steps_by_one) {
  const auto first = staging_file_name("/x/history.json");
  const auto second = staging_file_name("/x/history.json");
  ASSERT_TRUE(first && second);
  const std::string head = "history.json." + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first->starts_with(head) && first->ends_with(".tmp")) << *first;
  // Cuts the counter out of the name: for "history.json.812-9223372036854775808.tmp" the head ends
  // after the hyphen, and the 4 taken off the length is ".tmp", which leaves the digits.
  const std::string n1 = first->substr(head.size(), first->size() - head.size() - 4);
  const std::string n2 = second->substr(head.size(), second->size() - head.size() - 4);
  EXPECT_GE(n1.size(), 19u);
  EXPECT_LE(n1.size(), 20u);
  // The bound is 2^63, which has 19 digits, while the largest 64-bit value has 20. That is where
  // the length limits above come from.
  EXPECT_GE(std::stoull(n1), 9223372036854775808ull);
  EXPECT_EQ(std::stoull(n2), std::stoull(n1) + 1);
  EXPECT_EQ(parse_staging_name(*first), "history.json");
  EXPECT_FALSE(staging_file_name("/x/.."));
}

TEST(AtomicWrite, a_leftover_under_the_very_staging_name_is_replaced) {
  TempDir dir;
  const fs::path target = dir.path() / "history.json";
  ASSERT_TRUE(atomic_write(target, "first"));
  // The counter is process-wide: the next write takes the name after this one.
  const std::string next = *staging_file_name(target);
  // Asking for a name uses up its number, so the next write takes the one after it. If the name
  // ends in "-41.tmp", the head stops after the hyphen, stoull reads 41 up to the dot, and the
  // file is planted under 42.
  const std::string head = next.substr(0, next.rfind('-') + 1);
  const std::uint64_t n = std::stoull(next.substr(head.size()));
  const fs::path planted = dir.path() / ".zidivar-tmp" / (head + std::to_string(n + 1) + ".tmp");
  spit(planted, "stale text");
  ASSERT_TRUE(atomic_write(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  // This also proves the prediction: had the write used another name, the planted file would still
  // be there.
  EXPECT_FALSE(fs::exists(planted));
}

TEST(AtomicWrite, parse_staging_name_reads_back_the_target_or_nothing) {
  // Reading goes from the end: "settings.json.812-41.tmp" loses ".tmp", then ".812-41", and leaves
  // "settings.json". A number without a counter is accepted too, but both parts must be digits,
  // something must remain in front, and the suffix is matched by case.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"settings.json.812-41.tmp", "settings.json"},
      {"settings.json.812.tmp", "settings.json"},
      {"Shopping.MD.9-2.tmp", "Shopping.MD"},
      {"settings.json.tmp", std::nullopt},
      {".812-41.tmp", std::nullopt},
      {"a.812-.tmp", std::nullopt},
      {"a.-1.tmp", std::nullopt},
      {"a.x-1.tmp", std::nullopt},
      {"a.1-2-3.tmp", std::nullopt},
      {"a.1-2.TMP", std::nullopt},
      {".tmp", std::nullopt},
      {"tmp", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_staging_name(name), expected) << name;
}

TEST(AtomicWrite, staging_files_of_notes_are_described_by_tag_never_by_title) {
  const std::string note = describe_staging_file("Meeting with Ana.md.1-2.tmp", "Meeting with Ana.md");
  EXPECT_EQ(note, "a staging copy of note " + redact::tag("Meeting with Ana.md") + " in .zidivar-tmp");
  EXPECT_EQ(redact::tag("Meeting with Ana.md").size(), 9u);
  EXPECT_EQ(note.find("Meeting"), std::string::npos);
  // Names that do not belong to a note come back unchanged, so they stay readable in a message.
  EXPECT_EQ(describe_staging_file("stats.json.1-2.tmp", "stats.json"), "stats.json.1-2.tmp");
  EXPECT_EQ(describe_staging_file("zidivar-diagnostic.log.1-2.tmp", "zidivar-diagnostic.log"),
            "zidivar-diagnostic.log.1-2.tmp");
}

TEST(AtomicWrite, writes_from_many_threads_to_one_target_never_mix) {
  TempDir dir;
  const fs::path target = dir.path() / "history.json";
  std::vector<std::thread> writers;
  for (char c = 'a'; c < 'a' + 8; ++c) {
    // The letter is captured by value because the loop goes on changing it. The target can be
    // captured by reference, since the threads are joined before it goes away.
    writers.emplace_back([&, c] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(atomic_write(target, std::string(64 * 1024, c)));
    });
  }
  for (auto& t : writers) t.join();
  const std::string final_contents = slurp(target);
  ASSERT_EQ(final_contents.size(), 64u * 1024);
  // Which thread wins is open, but one distinct byte over the full 64 KiB means the file came from
  // a single write.
  EXPECT_EQ(std::set<char>(final_contents.begin(), final_contents.end()).size(), 1u);
  EXPECT_EQ(names_in(dir.path() / ".zidivar-tmp"), std::vector<std::string>{".zidivar-owned"});
}

}  // namespace
}  // namespace zidivar_lib
