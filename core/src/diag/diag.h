#pragma once
// The diagnostic log: the screened copy of the program's log lines that a
// user can send in. Only its writer thread touches the file.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "lib/log.h"

namespace zidivar_lib::diag {

// The logger's hand-off of an error, warning or information line. Never waits.
void accept_log_line(log::Level level, std::string_view module_path, std::string_view message);

// Starts the writer for the log file in `data_dir`.
void start_diagnostic_log(const std::filesystem::path& data_dir);

// Waits until every line sent so far is written, at most `timeout`; answers whether it was.
bool drain_diagnostic_log(std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace zidivar_lib::diag
