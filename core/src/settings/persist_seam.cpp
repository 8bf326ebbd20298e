#include "settings/persist_seam.h"

#include <memory>
#include <mutex>

namespace zidivar_lib::settings {
namespace {

std::mutex g_mutex;
std::shared_ptr<const SettingsSaver> g_saver;

}  // namespace

void set_settings_saver(SettingsSaver saver) {
  auto installed = saver ? std::make_shared<const SettingsSaver>(std::move(saver)) : nullptr;
  std::lock_guard guard(g_mutex);
  g_saver = std::move(installed);
}

SaveOutcome persist_settings(StateRegistry& state) {
  std::shared_ptr<const SettingsSaver> saver;
  {
    std::lock_guard guard(g_mutex);
    saver = g_saver;
  }
  // Without a settings store there is nowhere to write to.
  if (!saver) return SaveOutcome::no_folder;
  return (*saver)(state);
}

}  // namespace zidivar_lib::settings
