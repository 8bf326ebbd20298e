#pragma once
// An input or output error as log lines and user sentences show it:
// "{message} (os error {number})", never the library's own text, which can carry a path.
#include <string>
#include <system_error>

namespace zidivar_lib {

std::string io_error_text(const std::error_code& error);

}  // namespace zidivar_lib
