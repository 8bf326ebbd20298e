#pragma once
// The chord text of the global shortcuts: modifier names and one key name
// joined by "+", such as "CmdOrCtrl+Shift+U". Two texts that give the same
// modifiers and key are the same chord, whatever their spelling. On this
// platform "CmdOrCtrl" is Ctrl, and "Super" (also "Cmd", "Meta") is the
// Super key.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zidivar_lib::platform {

enum ChordModifier : std::uint8_t { mod_ctrl = 1, mod_shift = 2, mod_alt = 4, mod_super = 8 };

struct Chord {
  std::uint8_t modifiers = 0;
  std::string key;  // canonical: "U", "5", "F5", "Space", "BracketLeft", ...
  bool operator==(const Chord&) const = default;
};

// The error is a short description of the fault ("unknown key 'Nope'").
std::expected<Chord, std::string> parse_accelerator(std::string_view text);

// A "+"-separated part of an accelerator without its blanks, and a key or
// modifier name folded to lower case for matching.
std::string_view trim_token(std::string_view token);
std::string lower_ascii(std::string_view text);

// "Ctrl+Shift+U": for logs and tests.
std::string chord_text(const Chord& chord);
// The chord's key by its keysym name, as X and xkbcommon spell it ("u",
// "space", "bracketleft", "F5").
std::string keysym_name(const std::string& key);

}  // namespace zidivar_lib::platform
