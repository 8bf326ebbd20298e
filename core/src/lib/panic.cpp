#include "lib/panic.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/threads.h"

namespace zidivar_lib {

void panic(std::string_view message) {
  std::string line = "thread '" + std::string(current_thread_name()) + "' panicked: ";
  line.append(message);
  line.push_back('\n');
  // One write, so a panic never interleaves with another thread's output.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(panic_exit_status);
}

}  // namespace zidivar_lib
