/*
 * Builds one line of the diagnostic log and decides whether its message may appear there.
 * redact_diag_line runs shape tests in a fixed order and gives the first reason found. diag_line
 * writes that reason in place of the message, and check_diag_block applies the same tests line by
 * line to text already put together. The only state kept between calls is per thread: a buffer for
 * the slash test and the last formatted second.
 */
#include "diag/line.h"

#include "lib/threads.h"

#include <ctime>
#include <cstring>

#include "lib/utf8.h"

namespace zidivar_lib::diag {
namespace {

constexpr std::string_view ellipsis_slash = "…/";

// One pass over the text; find_first_of would scan its set once per byte.
bool contains_either(std::string_view s, char a, char b) {
  for (char c : s)
    if (c == a || c == b) return true;
  return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_char(char c) { return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_'; }

// Reads 36 bytes from `start` without a bounds check, so the caller makes sure they exist.
bool uuid_at(std::string_view s, std::size_t start) {
  for (std::size_t k = 0; k < 36; ++k) {
    const char c = s[start + k];
    const bool hyphen = k == 8 || k == 13 || k == 18 || k == 23;
    if (hyphen ? c != '-' : !is_hex(c)) return false;
  }
  return true;
}

bool names_identifier(std::string_view s) {
  if (s.size() < 36) return false;
  for (std::size_t start = 0; start + 36 <= s.size(); ++start) {
    if (s[start + 8] == '-' && uuid_at(s, start)) return true;
  }
  return false;
}

bool holds_key(std::string_view s) {
  std::size_t run = 0, letters = 0, digits = 0;
  // Goes one step past the end so that a run reaching the end of the text is judged too.
  // "model-2024-01-02" is a run of 16 with 5 letters and 8 digits, so it counts as a key; a run of
  // digits and hyphens alone does not.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && is_key_char(s[i])) {
      ++run;
      letters += is_letter(s[i]);
      digits += is_digit(s[i]);
      continue;
    }
    if (run >= 16 && letters >= 1 && digits >= 4) return true;
    run = letters = digits = 0;
  }
  return false;
}

// Removes every occurrence of `piece`, leftmost first and never overlapping, in place.
void remove_all(std::string& s, std::string_view piece) {
  // The write index never passes the read index, so bytes still to be compared are intact. `piece`
  // must not be empty, or the read index would never advance.
  std::size_t w = 0;
  for (std::size_t r = 0; r < s.size();) {
    if (s[r] == piece[0] && s.compare(r, piece.size(), piece) == 0) {
      r += piece.size();
    } else {
      s[w++] = s[r++];
    }
  }
  s.resize(w);
}

bool names_location(std::string_view s) {
  // Nothing the removals take out can add a slash, so a text without one passes unseen.
  if (!contains_either(s, '/', '\\')) return false;
  // One buffer per thread: the rule runs on every logged line.
  std::string& rest = thread_string(ThreadString::location_check);
  rest.assign(s);
  // The longer form goes first: "a/…/b" becomes "ab" and passes. Taking out "…/" first would leave
  // "a/b", whose slash would reject the line.
  remove_all(rest, "/…/");
  remove_all(rest, "://");
  remove_all(rest, ellipsis_slash);
  return contains_either(rest, '/', '\\');
}

std::string_view padded_level(log::Level level) {
  switch (level) {
    case log::Level::error: return "ERROR";
    case log::Level::warn: return "WARN ";
    case log::Level::info: return "INFO ";
    case log::Level::debug: return "DEBUG";
    case log::Level::trace: return "TRACE";
    case log::Level::off: return "OFF  ";
  }
  return "OFF  ";
}

}  // namespace

std::optional<std::string_view> redact_diag_line(std::string_view message) {
  if (contains_either(message, '\n', '\r')) return reason::multi_line;
  if (message.size() > 31 && utf8::count_scalars(message) > max_line_chars) return reason::too_long;
  if (message.find('"') != std::string_view::npos) return reason::quote;
  // Comes before the key rule, which a UUID with a letter and four digits would also meet, so the
  // reason names the narrower kind.
  if (names_identifier(message)) return reason::identifier;
  if (holds_key(message)) return reason::key;
  if (names_location(message)) return reason::path;
  return std::nullopt;
}

std::optional<std::string_view> check_diag_block(std::string_view block) {
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // Only the CR of a CR LF pair is dropped; any other CR still makes the line count as
    // multi-line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto found = redact_diag_line(line)) return found;
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string diag_timestamp() {
  // Formatting the local time takes the time-zone lock; a line a second per
  // thread pays for it, the others reuse the text.
  thread_local std::time_t cached_second = -1;
  thread_local char cached[24] = {};
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &local);
    cached_second = now;
  }
  return std::string(cached);
}

std::string diag_line(std::string_view timestamp, log::Level level, std::string_view module_path,
                      std::string_view message) {
  constexpr std::string_view withheld = "LINE WITHHELD, ";
  // Only the message is judged; the timestamp and the module path are written as given.
  const auto found = redact_diag_line(message);
  const std::string_view body = found ? *found : message;
  std::string line;
  line.reserve(timestamp.size() + module_path.size() + body.size() + withheld.size() + 16);
  line += '[';
  line += timestamp;
  line += "] ";
  line += padded_level(level);
  line += ' ';
  line += module_path;
  line += " — ";
  if (found) line += withheld;
  line += body;
  line += '\n';
  return line;
}

}  // namespace zidivar_lib::diag
