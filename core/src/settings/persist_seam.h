#pragma once
// The settings file's save, as the setting commands reach it. The settings
// store installs its saver at start-up; until then, and in tests that install
// none, nothing is written and every save answers that it was not saved.
#include <cstdint>
#include <functional>

#include "lib/state_registry.h"

namespace zidivar_lib::settings {

// How a save of the whole settings record ended; each failure has its own
// sentence on the save banner, which the saver raises itself.
enum class SaveOutcome : std::uint8_t {
  saved,
  no_folder,             // no folder to store settings in
  foreign_file,          // the file is not the one that was loaded
  unreadable_file,       // the file could not be read to back it up
  changed_while_saving,  // something else wrote the file meanwhile
  backup_failed,         // the backup copy could not be written
  write_failed,          // the file itself could not be written
};

using SettingsSaver = std::function<SaveOutcome(StateRegistry& state)>;

// Replaces the saver; an empty one restores the default.
void set_settings_saver(SettingsSaver saver);
bool settings_saver_installed();

// Writes the settings record built from the state objects now. A failure
// leaves the state as it is: the change holds in memory.
SaveOutcome persist_settings(StateRegistry& state);

}  // namespace zidivar_lib::settings
