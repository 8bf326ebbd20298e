#include "settings/persist_seam.h"

#include "lib/seam.h"

namespace zidivar_lib::settings {
namespace {

Seam<SettingsSaver> g_saver;

}  // namespace

void set_settings_saver(SettingsSaver saver) { g_saver.install(std::move(saver)); }

SaveOutcome persist_settings(StateRegistry& state) {
  const auto saver = g_saver.current();
  // Without a settings store there is nowhere to write to.
  if (!saver) return SaveOutcome::no_folder;
  return (*saver)(state);
}

bool settings_saver_installed() { return g_saver.current() != nullptr; }

}  // namespace zidivar_lib::settings
