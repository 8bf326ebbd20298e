#pragma once
// What the settings read of the pill and tell it. The pill controller keeps
// the four pill settings and draws the shortcut and the silence policy; it
// installs its link once it is built. Until then the settings read at
// start-up are kept beside the state, so every save writes them back as they
// were, and what would be drawn is dropped.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::settings {

enum class SlotAction { open_zemopad };

struct PillSettings {
  bool always_on = false;
  std::optional<SlotAction> slot = SlotAction::open_zemopad;
  bool show_shortcut = true;
  bool shortcut_auto_hidden = false;
  bool operator==(const PillSettings&) const = default;
};

enum class SilencePolicy { stop_on_silence, keep_listening };

// Registered with its keycap labels, or none: no shortcut this session.
using ShortcutStatus = std::optional<std::vector<std::string>>;

// The keycaps' auto-hidden flag was set just now; whether they were shown then.
struct KeycapsAutoHidden {
  bool were_shown = false;
};

struct PillLink {
  std::function<PillSettings(StateRegistry&)> settings;
  // The start-up events (always-on, slot, shortcut display, silence policy),
  // applied without publishing: no window exists yet.
  std::function<void(StateRegistry&, const PillSettings&, SilencePolicy)> apply_startup;
  // pill_update: applied and, when the snapshot changed, published.
  std::function<void(StateRegistry&, const ShortcutStatus&)> shortcut_status;
  std::function<void(StateRegistry&, SilencePolicy)> silence_policy;
  // Under the controller's lock: sets the keycaps' auto-hidden flag when it is not set yet.
  std::function<std::optional<KeycapsAutoHidden>(StateRegistry&)> auto_hide_keycaps;
  explicit operator bool() const {
    return settings || apply_startup || shortcut_status || silence_policy || auto_hide_keycaps;
  }
};

// Replaces the link; an empty one restores the stand-in.
void set_pill_link(PillLink link);
bool pill_link_installed();

PillSettings pill_settings(StateRegistry& state);
void apply_startup_pill(StateRegistry& state, const PillSettings& settings, SilencePolicy silence);
void show_pill_shortcut(StateRegistry& state, const ShortcutStatus& status);
void set_pill_silence_policy(StateRegistry& state, SilencePolicy silence);
// None when the flag was already set: the automatic hiding happens once per install.
std::optional<KeycapsAutoHidden> auto_hide_pill_keycaps(StateRegistry& state);

}  // namespace zidivar_lib::settings
