#pragma once
// The diagnostic log: the screened copy of the program's log lines that a
// user can send in. Every thread hands its finished lines over without
// waiting; one writer thread, "zemo-diagnostic", is the only code that
// touches the file, and it keeps the file under 4 MiB by rewriting it with
// its oldest entries removed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/logger.h"
#include "lib/log.h"

namespace zidivar_lib::diag {

// The logger's hand-off of an error, warning or information line: formats,
// screens and sends it. Never waits.
void accept_log_line(log::Level level, std::string_view module_path, std::string_view message);

// Hands one finished text (one or more lines, ending with a line feed) to the writer. Never waits.
void send_diag_line(std::string line);

// Hands a multi-line block to the writer once every line of it passes the
// withholding rules, else the one line "[time] REPORT WITHHELD, {reason}".
void write_diag_report(std::string_view block);

// Starts the writer for the log file in `data_dir`; effective once per process.
void start_diagnostic_log(const std::filesystem::path& data_dir);

// Waits until every line sent so far is written, at most `timeout`; answers
// whether it was (false at once when no writer runs).
bool drain_diagnostic_log(std::chrono::milliseconds timeout = std::chrono::seconds(2));

// What the logger passes its lines to and drains before a fatal exit.
logging::DiagnosticIntake log_intake();

struct DiagOptions {
  std::size_t buffer_limit = 512;     // lines held before the writer starts
  std::size_t channel_capacity = 256;  // lines queued for the running writer
  std::uint64_t cap = 4 * 1024 * 1024;
  std::uint64_t trim_target = 2 * 1024 * 1024;
  bool testing = false;  // a testing build's header and banner; never set by a release build
  // Starts the writer's body on its own thread; null: the named, detached program thread.
  std::function<std::expected<void, std::error_code>(std::function<void()>)> spawn;
};

struct DiagCounters {
  std::uint64_t dropped = 0;  // not queued or not written, and not yet reported in the file
  std::uint64_t sent = 0;
  std::uint64_t written = 0;
};

// The machinery behind the functions above: the process has one, tests make their own.
class DiagnosticLog {
 public:
  explicit DiagnosticLog(DiagOptions options = {});
  ~DiagnosticLog();  // closes the queue and lets the writer finish what it holds
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  void send(std::string line);
  void write_report(std::string_view block);
  void start(const std::filesystem::path& data_dir);
  bool drain(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  DiagCounters counters() const;

  struct Shared;

 private:
  DiagOptions options_;
  std::shared_ptr<Shared> shared_;
};

DiagnosticLog& process_diagnostic_log();

}  // namespace zidivar_lib::diag
