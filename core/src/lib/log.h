#pragma once
// The logging facade: one call per line, with a level, a target (the module
// path, such as "zidivar_lib::settings") and a message. Lines finer than the
// installed filter's highest limit are dropped before they are formatted.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zidivar_lib::log {

// Most severe first; a limit of `off` shows nothing.
enum class Level : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

struct Record {
  Level level;
  std::string_view target;
  std::optional<std::string_view> module_path;
  std::string_view message;
};

// The installed logger's highest limit; every call checks it first.
extern std::atomic<int> max_level;

inline bool level_passes(Level level) {
  return static_cast<int>(level) <= max_level.load(std::memory_order_relaxed);
}

void dispatch(const Record& record);

inline void write(Level level, std::string_view target, std::string_view message) {
  if (!level_passes(level)) return;
  dispatch(Record{level, target, target, message});
}

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!level_passes(level)) return;
  const std::string message = fmt::format(format, std::forward<Args>(args)...);
  dispatch(Record{level, target, target, message});
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::debug, target, format, std::forward<Args>(args)...);
}

}  // namespace zidivar_lib::log
