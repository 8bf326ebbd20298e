#include "settings/pill_link.h"

#include <string_view>
#include <utility>

#include "lib/seam.h"

namespace zidivar_lib::settings {
namespace {

Seam<PillLink> g_link;

// The pill settings of this run while no controller holds them.
struct PillSettingsStandIn : Locked<PillSettings> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::PillSettingsStandIn";
};

}  // namespace

void set_pill_link(PillLink link) { g_link.install(std::move(link)); }

PillSettings pill_settings(StateRegistry& state) {
  if (auto link = g_link.current(); link && link->settings) return link->settings(state);
  if (auto* kept = state.try_state<PillSettingsStandIn>()) return kept->get();
  return {};
}

void apply_startup_pill(StateRegistry& state, const PillSettings& settings, SilencePolicy silence) {
  if (auto link = g_link.current(); link && link->apply_startup) return link->apply_startup(state, settings, silence);
  // Registered first, because the next line looks it up. The silence policy is not kept on this
  // path.
  state.manage_late<PillSettingsStandIn>();
  state.state<PillSettingsStandIn>().set(settings);
}

void show_pill_shortcut(StateRegistry& state, const ShortcutStatus& status) {
  if (auto link = g_link.current(); link && link->shortcut_status) link->shortcut_status(state, status);
}

void set_pill_silence_policy(StateRegistry& state, SilencePolicy silence) {
  if (auto link = g_link.current(); link && link->silence_policy) link->silence_policy(state, silence);
}

std::optional<KeycapsAutoHidden> auto_hide_pill_keycaps(StateRegistry& state) {
  if (auto link = g_link.current(); link && link->auto_hide_keycaps) return link->auto_hide_keycaps(state);
  state.manage_late<PillSettingsStandIn>();
  // Test and set share one with() call, so of two calls only the first gets a value; the second
  // finds the flag set and answers none.
  return state.state<PillSettingsStandIn>().with([](PillSettings& kept) -> std::optional<KeycapsAutoHidden> {
    if (kept.shortcut_auto_hidden) return std::nullopt;
    kept.shortcut_auto_hidden = true;
    // No controller takes the KeycapsSet that follows, so the stand-in hides them itself.
    const bool were_shown = std::exchange(kept.show_shortcut, false);
    return KeycapsAutoHidden{were_shown};
  });
}

bool pill_link_installed() { return g_link.current() != nullptr; }

}  // namespace zidivar_lib::settings
