// Saves the settings over and over, flipping one switch each time, until
// someone kills it. The kill test checks that the file is always whole.
#include <cstdio>

#include "lib/read_file.h"
#include "app/startup.h"
#include "settings/file.h"
#include "updater/service.h"

int main(int argc, char** argv) {
  using namespace zidivar_lib;
  if (argc != 2) {
    std::fputs("usage: settings_save_child <settings.json>\n", stderr);
    return 2;
  }
  const std::filesystem::path path = argv[1];
  StateRegistry state;
  register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                           "updates.example.test", "https://example.test/download", 0)
                                    .value());
  settings::save_protocol().seen.set(
      settings::settings_load(settings::classify_settings_read(path, read_file(path))).seen);
  if (std::fputc('r', stdout) == EOF || std::fflush(stdout) != 0) return 1;
  for (bool on = true;; on = !on) {
    state.state<settings::SoundsEnabled>().store(on);
    if (!settings::persist_settings_to(path, state)) return 1;
  }
}
