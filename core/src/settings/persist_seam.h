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

// Marks a registry whose saves, asked on the GTK main thread, are handed to
// the "settings-saver" thread, so a slow disk never stalls the windows.
// Start-up marks the program's registry; the thread lives as long as the process.
struct SettingsSavedOffMainThread {
  static constexpr std::string_view type_name = "zidivar_lib::settings::SettingsSavedOffMainThread";
};
void save_settings_off_main_thread(StateRegistry& state);

// Writes the settings record built from the state objects. On the main thread
// (for a registry marked above) the save is handed over and this returns at once:
// the saver builds the record when it runs, so saves asked meanwhile merge
// into one that writes the newest state. Elsewhere it writes before returning.
// A failure leaves the state as it is and raises its own banner.
void persist_settings(StateRegistry& state);

// Writes now, on the calling thread, for a caller that reports the outcome.
SaveOutcome persist_settings_now(StateRegistry& state);

// Waits until no handed-over save is waiting or running; the process runs it
// at exit too, so the last change reaches the disk.
void wait_for_settings_saves();

}  // namespace zidivar_lib::settings
