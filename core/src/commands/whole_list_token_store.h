#pragma once
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::commands {

// Whether the web UI has read the saved settings in this run. Until it has,
// every command that replaces a whole transform list refuses, so a page whose
// lists never loaded cannot overwrite the saved ones with empty lists.
// false at start; set by every get_settings; nothing clears it.
struct WholeListTokenStore : Locked<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::commands::WholeListTokenStore";

  void mark_loaded() { set(true); }
  bool loaded() const { return get(); }
};

}  // namespace zidivar_lib::commands
