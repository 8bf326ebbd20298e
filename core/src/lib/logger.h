#pragma once
// The one logger behind the facade: the console under a filter taken from the
// environment, and a copy of every error, warning and information line for the
// diagnostic log.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log.h"

namespace zidivar_lib::logging {

// The filter text ("info" when unset) and the colour style.
inline constexpr const char* filter_variable = "ZIDIVAR_LOG";
inline constexpr const char* style_variable = "ZIDIVAR_LOG_STYLE";

struct Directive {
  std::optional<std::string> target;
  log::Level limit;
};

struct Filter {
  std::vector<Directive> directives;  // shortest target first
  std::optional<std::regex> message_filter;
  std::optional<std::string> message_pattern;

  bool enabled(log::Level level, std::string_view target) const;
  bool passes(log::Level level, std::string_view target, std::string_view message) const;
  log::Level max_limit() const;
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> warnings;  // each already in its "invalid ..." form
};

ParsedFilter parse_filter(std::string_view text);

enum class ColorStyle { always, never, automatic };
ColorStyle parse_style(std::optional<std::string_view> text);

// Where a passing error, warning or information line goes after the console.
using DiagnosticSink = void (*)(log::Level level, std::string_view module_path, std::string_view message);

class AppLogger {
 public:
  AppLogger(Filter filter, ColorStyle style, DiagnosticSink sink, std::FILE* console = stderr);

  bool enabled(log::Level level, std::string_view target) const;  // diag_logger_enabled
  void log(const log::Record& record) const;                      // diag_logger_log
  void flush() const {}

  const Filter& filter() const { return filter_; }

 private:
  Filter filter_;
  bool color_;
  DiagnosticSink sink_;
  std::FILE* console_;
};

// The diagnostic log lives above this layer; it hands the logger its intake.
using DiagnosticDrain = bool (*)(std::chrono::milliseconds timeout);
struct DiagnosticIntake {
  DiagnosticSink accept = nullptr;  // every record the logger passes on
  DiagnosticDrain drain = nullptr;  // waits until what it was given is on disk
};

// Builds the logger from the environment and installs it once per process;
// a second call leaves the first logger in place. Its lines also go to the
// diagnostic log's intake.
void init_logging(DiagnosticIntake diagnostic);

// Waits for the diagnostic log to write what it holds, before the process
// ends on a fatal error; false when there is none or it ran out of time.
bool drain_diagnostic_log(std::chrono::milliseconds timeout = std::chrono::seconds(2));

// Installs a given logger (the first installation wins). Answers whether it was installed.
bool install(std::unique_ptr<AppLogger> logger);

// The console form of a record: "[time LEVEL target] message", continuation lines indented.
std::string console_line(const log::Record& record, bool color);

}  // namespace zidivar_lib::logging
