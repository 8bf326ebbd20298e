#pragma once
// A programming error or a start-up failure that cannot be carried on from:
// the message goes to standard error and the process ends with status 101.
#include <string_view>

namespace zidivar_lib {

inline constexpr int panic_exit_status = 101;

[[noreturn]] void panic(std::string_view message);

}  // namespace zidivar_lib
