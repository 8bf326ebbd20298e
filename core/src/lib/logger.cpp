/*
 * Turns the text of two environment variables into a filter and a colour style, then routes log
 * records through them. init_logging parses both and hands the finished AppLogger to install,
 * which keeps the first one and publishes it through an atomic pointer. From then on dispatch
 * loads that pointer for each record and calls AppLogger::log, which writes passing records to the
 * console and copies the more serious ones to the sink. Records dispatched before installation are
 * dropped.
 */
#include "lib/logger.h"
#include "lib/threads.h"

#include <atomic>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>


namespace zidivar_lib::log {

// Starts at off; install sets it to the highest limit in the installed filter.
std::atomic<int> max_level{static_cast<int>(Level::off)};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    case Level::off: return "OFF";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new level is left out of the switch.
  return "OFF";
}

}  // namespace zidivar_lib::log

namespace zidivar_lib::logging {
namespace {

using log::Level;

// The result is a view into the caller's text, so it lives no longer than that text. The casts
// matter because std::isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Ignores case, so "Info" and "INFO" both work. An unknown word gives nullopt and parse_filter
// decides what it means: a target when it stands alone, a warning when it follows '='.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return Level::off;
  if (lower == "error") return Level::error;
  if (lower == "warn") return Level::warn;
  if (lower == "info") return Level::info;
  if (lower == "debug") return Level::debug;
  if (lower == "trace") return Level::trace;
  return std::nullopt;
}

void add_directive(std::vector<Directive>& directives, Directive d) {
  // A repeated target (or a second target-less directive) replaces the first in its place.
  for (Directive& existing : directives) {
    // Two absent targets compare equal, while an absent target differs from an empty one.
    // "net=info,net=debug" therefore leaves one directive, with the limit debug.
    if (existing.target == d.target) {
      existing.limit = d.limit;
      return;
    }
  }
  directives.push_back(std::move(d));
}

// Owns the installed logger. Only install touches it, and only while holding install_mutex;
// dispatch reads g_installed instead and takes no lock.
std::unique_ptr<AppLogger>& owned() {
  static std::unique_ptr<AppLogger> logger;
  return logger;
}
// Set once and never replaced; readers on any thread see none or the final one.
std::atomic<const AppLogger*> g_installed{nullptr};
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Scans from the back because directives are sorted shortest target first, so the longest matching
// prefix decides, even when it refuses. With "info,net=warn", an info record for "net::tcp" meets
// "net" first and is refused. The match is on plain characters, so "net" also covers "network". No
// match means disabled.
bool Filter::enabled(Level level, std::string_view target) const {
  for (auto it = directives.rbegin(); it != directives.rend(); ++it) {
    if (!it->target || target.starts_with(*it->target)) {
      return static_cast<int>(level) <= static_cast<int>(it->limit);
    }
  }
  return false;
}

// The level check comes first, so the regular expression runs only for records that would
// otherwise pass. The pattern may match anywhere in the message.
bool Filter::passes(Level level, std::string_view target, std::string_view message) const {
  if (!enabled(level, target)) return false;
  if (message_filter && !std::regex_search(message.begin(), message.end(), *message_filter)) return false;
  return true;
}

// Gives off for an empty list. The comparison relies on off having the lowest numeric value and on
// more verbose levels having higher ones.
Level Filter::max_limit() const {
  int highest = static_cast<int>(Level::off);
  for (const Directive& d : directives) highest = std::max(highest, static_cast<int>(d.limit));
  return static_cast<Level>(highest);
}

// Reads "directives/pattern", where directives are separated by commas. Bad parts become warnings
// and the rest still applies: "info,net=debug/timeout" gives a general info limit, debug for
// "net", and only messages containing "timeout".
ParsedFilter parse_filter(std::string_view text) {
  ParsedFilter out;
  std::string_view directive_list = text;
  std::optional<std::string_view> pattern;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    if (text.find('/', slash + 1) != std::string_view::npos) {
      out.warnings.push_back("invalid logging spec '" + std::string(text) + "' (too many '/'s)");
      // A second slash discards the whole text, pattern included, so "info/a/b" ends up with the
      // error-only default below.
      directive_list = {};
    } else {
      directive_list = text.substr(0, slash);
      pattern = text.substr(slash + 1);
    }
  }

  std::size_t start = 0;
  while (start < directive_list.size()) {
    std::size_t end = directive_list.find(',', start);
    if (end == std::string_view::npos) end = directive_list.size();
    const std::string_view piece = trim(directive_list.substr(start, end - start));
    // After the last piece this is one past the end of the list, which stops the loop.
    start = end + 1;
    if (piece.empty()) continue;

    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(piece)) {
        add_directive(out.filter.directives, {std::nullopt, *level});
      } else {
        // A lone word that is no level names a target and opens it fully: "net" means the same as
        // "net=trace".
        add_directive(out.filter.directives, {std::string(piece), Level::trace});
      }
      continue;
    }
    if (piece.find('=', eq + 1) != std::string_view::npos) {
      out.warnings.push_back("invalid logging spec '" + std::string(piece) + "'");
      continue;
    }
    const std::string_view target = piece.substr(0, eq);
    const std::string_view level_part = trim(piece.substr(eq + 1));
    if (level_part.empty()) {
      add_directive(out.filter.directives, {std::string(target), Level::trace});
    } else if (auto level = parse_level(level_part)) {
      add_directive(out.filter.directives, {std::string(target), *level});
    } else {
      out.warnings.push_back("invalid logging spec '" + std::string(level_part) + "'");
    }
  }

  if (pattern) {
    try {
      // Compiled before the text is stored, so a pattern that throws leaves both fields unset and
      // messages go unfiltered.
      out.filter.message_filter.emplace(std::string(*pattern));
      out.filter.message_pattern = std::string(*pattern);
    } catch (const std::regex_error& e) {
      out.warnings.push_back("invalid regex filter - " + std::string(e.what()));
    }
  }

  // Applies when no directive survived, which includes an empty text. An unset variable is
  // different: init_logging passes "info" for it.
  if (out.filter.directives.empty()) out.filter.directives.push_back({std::nullopt, Level::error});
  // Filter::enabled depends on this order. A directive without a target counts as length 0, so it
  // comes first and is tried after the longer ones.
  std::ranges::stable_sort(out.filter.directives, {}, [](const Directive& d) {
    return d.target ? d.target->size() : std::size_t{0};
  });
  return out;
}

// Only the exact lowercase words count; anything else, or no text, is automatic.
ColorStyle parse_style(std::optional<std::string_view> text) {
  if (text == "always") return ColorStyle::always;
  if (text == "never") return ColorStyle::never;
  return ColorStyle::automatic;
}

std::string console_line(const log::Record& record, bool color) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string level(log::level_name(record.level));
  // Pads to the longest name, "ERROR", so targets line up. This has to precede the colour codes,
  // which would otherwise count towards the width.
  level.resize(5, ' ');
  if (color) {
    const char* code = record.level == Level::error  ? "\x1b[31m"
                       : record.level == Level::warn ? "\x1b[33m"
                       : record.level == Level::info ? "\x1b[32m"
                                                     : "\x1b[36m";
    level = code + level + "\x1b[0m";
  }

  std::string line = "[";
  line += stamp;
  line += ' ';
  line += level;
  line += ' ';
  line += record.target;
  line += "] ";
  for (char c : record.message) {
    line += c;
    // "a\nb" puts "b" on its own line behind four spaces, so it can't be mistaken for a new
    // record.
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

AppLogger::AppLogger(Filter filter, ColorStyle style, DiagnosticSink sink, std::FILE* console)
    : filter_(std::move(filter)), sink_(sink), console_(console) {
  // Set in the body because color_ is declared before console_, so an initialiser would read
  // console_ too early. The null test has to precede fileno.
  color_ = style == ColorStyle::always || (style == ColorStyle::automatic && console_ != nullptr &&
                                           ::isatty(::fileno(console_)) == 1);
}

bool AppLogger::enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

void AppLogger::log(const log::Record& record) const {
  if (!filter_.passes(record.level, record.target, record.message)) return;
  if (console_ != nullptr) {
    // Built whole first, so lines from different threads never interleave.
    std::string& buffer = thread_string(ThreadString::console_line);
    buffer = console_line(record, color_);
    std::fwrite(buffer.data(), 1, buffer.size(), console_);
    std::fflush(console_);
  }
  // Debug and trace records stop at the console. The sink still gets its copy when there is no
  // console.
  if (sink_ != nullptr && (record.level == Level::error || record.level == Level::warn || record.level == Level::info)) {
    sink_(record.level, record.module_path.value_or("(unknown)"), record.message);
  }
}

// The logger must not be null, since its filter is read. When one is already installed, the new
// one is destroyed and the answer is false.
bool install(std::unique_ptr<AppLogger> logger) {
  std::lock_guard guard(install_mutex());
  if (owned()) return false;
  log::max_level.store(static_cast<int>(logger->filter().max_limit()));
  owned() = std::move(logger);
  // Stored last, with release order, so a thread that loads the pointer in dispatch sees a fully
  // built logger.
  g_installed.store(owned().get(), std::memory_order_release);
  return true;
}

std::atomic<DiagnosticDrain> g_drain{nullptr};

void init_logging(DiagnosticIntake diagnostic) {
  DiagnosticDrain expected = nullptr;
  // Fills the slot only while it is null, so a later call can't replace a drain already set.
  g_drain.compare_exchange_strong(expected, diagnostic.drain);
  const char* filter_text = std::getenv(filter_variable);
  ParsedFilter parsed = parse_filter(filter_text ? std::string_view(filter_text) : std::string_view("info"));
  for (const std::string& warning : parsed.warnings) {
    // Printed directly because no logger has been installed by this call yet.
    std::fprintf(stderr, "warning: %s, ignoring it\n", warning.c_str());
  }
  const char* style_text = std::getenv(style_variable);
  const ColorStyle style = parse_style(style_text ? std::optional<std::string_view>(style_text) : std::nullopt);
  install(std::make_unique<AppLogger>(std::move(parsed.filter), style, diagnostic.accept));
}

bool drain_diagnostic_log(std::chrono::milliseconds timeout) {
  const DiagnosticDrain drain = g_drain.load();
  return drain != nullptr && drain(timeout);
}

}  // namespace zidivar_lib::logging

namespace zidivar_lib::log {

void dispatch(const Record& record) {
  if (const logging::AppLogger* logger = logging::g_installed.load(std::memory_order_acquire)) logger->log(record);
}

}  // namespace zidivar_lib::log
