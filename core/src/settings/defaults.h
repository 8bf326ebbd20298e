#pragma once
// The default settings record. Start-up takes the initial values of a few
// shared state objects from it, so they match a fresh profile's file.
#include <cstdint>

namespace zidivar_lib::settings {

struct PersistedSettings {
  std::uint32_t silence_ms = 0;
  bool show_live_preview = true;
};

inline PersistedSettings settings_default() { return {}; }

}  // namespace zidivar_lib::settings
