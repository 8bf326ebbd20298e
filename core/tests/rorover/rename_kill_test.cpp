// A note given new titles over and over, killed at random moments: the
// folder always holds the note under exactly one name, whole, and the sweep
// at the next start removes every staging leftover.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "rorover/vault.h"
#include "sweep/staging_sweep.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/writer_child.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> notes_in(const fs::path& folder) {
  std::vector<std::string> notes;
  for (const std::string& name : zidivar_test::names_in(folder))
    if (name.ends_with(".md")) notes.push_back(name);
  return notes;
}

TEST(NoteRenameKill, a_note_killed_while_it_is_renamed_is_left_under_one_name) {
  zidivar_test::TempDir dir;
  const fs::path folder = dir.path();
  zidivar_test::spit(folder / "First.md", "words 0\n");

  // The kills spread over about two renames' time, as one takes on this disk
  // now: a loaded machine's slower syncs would otherwise let no rename finish.
  const auto started = std::chrono::steady_clock::now();
  auto there = vault_write_note(folder, Note{.title = "Second", .body = "words"}, folder / "First.md");
  ASSERT_TRUE(there);
  ASSERT_TRUE(vault_write_note(folder, Note{.title = "First", .body = "words 0"}, there->path));
  const auto one_rename =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 2;

  std::mt19937 random(20261217);
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(6000, 4 * one_rename.count()));
  std::set<std::string> names_seen;
  for (int kill = 0; kill < 150; ++kill) {
    // The child starts from First.md, so the survivor is put back under that name.
    std::vector<std::string> notes = notes_in(folder);
    ASSERT_EQ(notes.size(), 1u);
    if (notes[0] != "First.md") fs::rename(folder / notes[0], folder / "First.md");

    const pid_t pid = zidivar_test::start_writer_child({folder.native()}, ZIDIVAR_NOTE_RENAME_CHILD);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the renamer stopped by itself, status " << status;

    notes = notes_in(folder);
    ASSERT_EQ(notes.size(), 1u) << "kill " << kill << " left " << testing::PrintToString(notes);
    names_seen.insert(notes[0]);
    const std::string text = zidivar_test::slurp(folder / notes[0]);
    EXPECT_TRUE(text.starts_with("words ") && text.ends_with("\n")) << "kill " << kill << ": " << text;

    const SweepOutcome outcome = staging_sweep(folder);
    EXPECT_TRUE(outcome.left.empty()) << outcome.left.front();
  }
  // The kills landed on both sides of a rename.
  EXPECT_EQ(names_seen, (std::set<std::string>{"First.md", "Second.md"}));
}

}  // namespace
}  // namespace zidivar_lib::rorover
