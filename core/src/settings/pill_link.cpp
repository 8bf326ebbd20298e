#include "settings/pill_link.h"

#include <string_view>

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
  state.manage_late<PillSettingsStandIn>();
  state.state<PillSettingsStandIn>().set(settings);
}

void show_pill_shortcut(StateRegistry& state, const ShortcutStatus& status) {
  if (auto link = g_link.current(); link && link->shortcut_status) link->shortcut_status(state, status);
}

void set_pill_silence_policy(StateRegistry& state, SilencePolicy silence) {
  if (auto link = g_link.current(); link && link->silence_policy) link->silence_policy(state, silence);
}

}  // namespace zidivar_lib::settings
