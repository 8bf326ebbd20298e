// Rewrites one file through atomic_write forever, each time filled with the
// next letter, until someone kills it. The kill test checks what is left.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/atomic_write.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: atomic_write_child <target> <size>\n", stderr);
    return 2;
  }
  const std::filesystem::path target = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  // Tells the parent the loop begins, so its kills land among the writes
  // however long this program took to start.
  if (std::fputc('r', stdout) == EOF || std::fflush(stdout) != 0) return 1;
  for (unsigned i = 1;; ++i) {
    const std::string contents(size, static_cast<char>('a' + i % 26));
    if (!zidivar_lib::atomic_write(target, contents)) return 1;
  }
}
