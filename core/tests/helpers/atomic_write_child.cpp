// Rewrites one file through atomic_write forever, each time filled with the
// next letter, until someone kills it. The kill test checks what is left.
// With "history" as a third argument the file is a history of <size> rows,
// each holding the round's letter and a stamp of this process and round,
// written the way the saver writes it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "history/file_format.h"
#include "lib/atomic_write.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: atomic_write_child <target> <size> [history]\n", stderr);
    return 2;
  }
  const std::filesystem::path target = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  const bool history = argc == 4 && std::string(argv[3]) == "history";
  zidivar_lib::history::History ring;
  // Tells the parent the loop begins, so its kills land among the writes
  // however long this program took to start.
  if (std::fputc('r', stdout) == EOF || std::fflush(stdout) != 0) return 1;
  for (unsigned i = 1;; ++i) {
    const char letter = static_cast<char>('a' + i % 26);
    if (history) {
      ring.with([&](zidivar_lib::history::HistoryRing& r) {
        r.unlimited = true;
        r.rows.assign(size, zidivar_lib::history::HistoryEntry{.text = std::string(200, letter), .timestamp_ms = static_cast<std::uint64_t>(::getpid()) * 1000000 + i});
      });
      if (!zidivar_lib::history::history_write(target, ring, false)) return 1;
    } else {
      const std::string contents(size, letter);
      if (!zidivar_lib::atomic_write(target, contents)) return 1;
    }
  }
}
