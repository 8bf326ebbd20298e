/*
 * Turns a typed shortcut into modifier bits and one canonical key name, and turns that result back
 * into text or a keysym name. parse_accelerator cuts the text at the plus signs, trims each part
 * and offers it first to the modifier table, then to key_of, which falls back on the named keys.
 * Aliases collapse to one spelling on the way, so two chords can be compared by plain equality.
 * Nothing changes between calls, and chord_text and keysym_name rely on the canonical key that
 * parsing yields.
 */
#include "platform/accelerator.h"

#include <array>
#include <map>
#include <utility>

#include "lib/json_limits.h"

namespace zidivar_lib::platform {
namespace {

// Expects a name already in lower case, because the comparison is exact. Zero can stand for "not a
// modifier" since every modifier flag is a non-zero bit.
std::uint8_t modifier_of(const std::string& name) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 13> names{{
      {"ctrl", mod_ctrl},       {"control", mod_ctrl},          {"cmdorctrl", mod_ctrl},
      {"commandorcontrol", mod_ctrl}, {"cmdorcontrol", mod_ctrl}, {"shift", mod_shift},
      {"alt", mod_alt},         {"option", mod_alt},            {"super", mod_super},
      {"cmd", mod_super},       {"command", mod_super},         {"meta", mod_super},
      {"win", mod_super},
  }};
  for (const auto& [spelling, mod] : names) {
    if (name == spelling) return mod;
  }
  return 0;
}

// Names of keys beyond letters, digits and F keys, with their aliases.
std::string named_key(const std::string& name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> names{{
      {"space", "Space"},          {"enter", "Enter"},           {"return", "Enter"},
      {"tab", "Tab"},              {"escape", "Escape"},         {"esc", "Escape"},
      {"backspace", "Backspace"},  {"delete", "Delete"},         {"insert", "Insert"},
      {"home", "Home"},            {"end", "End"},               {"pageup", "PageUp"},
      {"pagedown", "PageDown"},    {"up", "Up"},                 {"arrowup", "Up"},
      {"down", "Down"},            {"arrowdown", "Down"},        {"left", "Left"},
      {"arrowleft", "Left"},       {"right", "Right"},           {"arrowright", "Right"},
      {"backquote", "Backquote"},  {"`", "Backquote"},           {"minus", "Minus"},
      {"-", "Minus"},              {"equal", "Equal"},           {"=", "Equal"},
      {"bracketleft", "BracketLeft"}, {"[", "BracketLeft"},      {"bracketright", "BracketRight"},
      {"]", "BracketRight"},       {"semicolon", "Semicolon"},   {";", "Semicolon"},
      {"quote", "Quote"},          {"'", "Quote"},               {"comma", "Comma"},
      {",", "Comma"},              {"period", "Period"},         {"slash", "Slash"},
      {"backslash", "Backslash"},
  }};
  for (const auto& [spelling, canonical] : names) {
    if (name == spelling) return std::string(canonical);
  }
  if (name == "." ) return "Period";
  if (name == "/") return "Slash";
  if (name == "\\") return "Backslash";
  return {};
}

// An empty result means an unknown key, which parse_accelerator turns into its error. Prefixes are
// cut before the letter and digit checks so both forms share them: "KeyU" folds to "keyu", shrinks
// to "u" and returns "U".
std::string key_of(std::string_view token) {
  std::string name = lower_ascii(token);
  // The recorder's physical key codes: "KeyU", "Digit5".
  if (name.size() == 4 && name.starts_with("key")) name = name.substr(3);
  if (name.size() == 6 && name.starts_with("digit")) name = name.substr(5);
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return std::string(1, static_cast<char>(name[0] - 32));
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return name;
  // A lone "f" has already returned as a letter, and the length limit leaves at most two digits,
  // so n stays below 100.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return named_key(name);
      n = n * 10 + (name[i] - '0');
    }
    // Refusing a leading zero leaves each function key one spelling: "f12" builds 1, then 12, and
    // returns "F12", while "f05" and "f25" fall through to named_key and come back empty.
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + std::to_string(n);
  }
  return named_key(name);
}

}  // namespace

// Folds only A to Z and ignores the locale, so the bytes of non-ASCII UTF-8 characters pass
// through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_token(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::expected<Chord, std::string> parse_accelerator(std::string_view text) {
  if (trim_token(text).empty()) return std::unexpected(std::string("the shortcut is empty"));
  Chord chord;
  bool have_key = false;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing plus still yields a last, empty part: for
  // "Ctrl+" start becomes 5, equal to the size, and the empty token is refused. When no plus is
  // left, start moves one past the size, which ends the loop.
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    const std::string_view token = trim_token(text.substr(start, plus == std::string_view::npos ? std::string_view::npos
                                                                                          : plus - start));
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    if (token.empty()) return std::unexpected(std::string("an empty part between '+' signs"));
    if (const std::uint8_t mod = modifier_of(lower_ascii(token)); mod != 0) {
      if (have_key) return std::unexpected("the modifier '" + at_most(token, quoted_name_bytes) + "' comes after the key");
      // A repeated modifier changes nothing, so "Ctrl+Control+U" is the same chord as "Ctrl+U".
      chord.modifiers |= mod;
      continue;
    }
    std::string key = key_of(token);
    if (key.empty()) return std::unexpected("unknown key '" + at_most(token, quoted_name_bytes) + "'");
    // Checked after the lookup, so "U+Nope" is reported as an unknown key and "U+I" as more than
    // one key.
    if (have_key) return std::unexpected(std::string("more than one key"));
    chord.key = std::move(key);
    have_key = true;
  }
  if (!have_key) return std::unexpected(std::string("no key, only modifiers"));
  return chord;
}

// The order is fixed, whatever order was typed: "shift+ctrl+u" comes out as "Ctrl+Shift+U", which
// parse_accelerator reads back to an equal chord.
std::string chord_text(const Chord& chord) {
  std::string out;
  if (chord.modifiers & mod_ctrl) out += "Ctrl+";
  if (chord.modifiers & mod_shift) out += "Shift+";
  if (chord.modifiers & mod_alt) out += "Alt+";
  if (chord.modifiers & mod_super) out += "Super+";
  return out + chord.key;
}

std::string keysym_name(const std::string& key) {
  // The canonical keys that are not letters, digits or F keys.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"Space", "space"},         {"Enter", "Return"},           {"Tab", "Tab"},
      {"Escape", "Escape"},       {"Backspace", "BackSpace"},    {"Delete", "Delete"},
      {"Insert", "Insert"},       {"Home", "Home"},              {"End", "End"},
      {"PageUp", "Prior"},        {"PageDown", "Next"},          {"Up", "Up"},
      {"Down", "Down"},           {"Left", "Left"},              {"Right", "Right"},
      {"Backquote", "grave"},     {"Minus", "minus"},            {"Equal", "equal"},
      {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"}, {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},    {"Comma", "comma"},            {"Period", "period"},
      {"Slash", "slash"},         {"Backslash", "backslash"},
  };
  // A chord holds letters in upper case while their keysyms here are lower case; a digit is
  // unaffected by the folding.
  if (key.size() == 1) return lower_ascii(key);
  if (auto it = names.find(key); it != names.end()) return it->second;
  return key;  // F1 ... F24
}

}  // namespace zidivar_lib::platform
