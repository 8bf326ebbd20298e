#pragma once
// The program's own command line, read back from the system, so start-up
// need not carry it around: the set-up hook looks for "--silent" in it and a
// second launch hands it to the running copy.
#include <string>
#include <vector>

namespace zidivar_lib::platform {

// Every argument, the program's own path first; empty when it cannot be read.
std::vector<std::string> command_line_arguments();

// The working folder, or empty.
std::string working_folder();

}  // namespace zidivar_lib::platform
