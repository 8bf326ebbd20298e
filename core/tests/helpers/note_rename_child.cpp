// Gives one note a new title over and over, between "First" and "Second",
// until someone kills it. The kill test checks that the note is never left
// under both names.
#include <cstdio>
#include <filesystem>
#include <string>

#include "rorover/vault.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: note_rename_child <notes folder>\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::path current = folder / "First.md";
  // Tells the parent the loop begins, so its kills land among the renames.
  if (std::fputc('r', stdout) == EOF || std::fflush(stdout) != 0) return 1;
  for (unsigned i = 1;; ++i) {
    const zidivar_lib::rorover::Note note{.title = i % 2 == 1 ? "Second" : "First", .body = "words " + std::to_string(i)};
    auto written = zidivar_lib::rorover::vault_write_note(folder, note, current);
    if (!written || !written->problems.empty()) return 1;
    current = written->path;
  }
}
