#include "diag/diag.h"

namespace zidivar_lib::diag {

// Until the writer runs, lines handed over are dropped: the console keeps them.
void accept_log_line(log::Level, std::string_view, std::string_view) {}

void start_diagnostic_log(const std::filesystem::path&) {}

bool drain_diagnostic_log(std::chrono::milliseconds) { return true; }

}  // namespace zidivar_lib::diag
