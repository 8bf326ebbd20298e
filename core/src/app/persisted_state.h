#pragma once
// The start-up load: the one place where the saved settings become the
// running ones. After it, the state objects are the truth and every save
// builds the record back from them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"
#include "prompts/state.h"
#include "settings/record.h"

namespace zidivar_lib {

// What the start-up makes of launch at login (this platform cannot register
// the program to start at sign-in).
enum class AutostartFirstRun { profile_not_read, unsupported, stored_choice };
std::string_view autostart_first_run_name(AutostartFirstRun state);  // "ProfileNotRead", ...

// Neighbours the load calls that are built elsewhere; an empty one is skipped
// (the statistics stay empty, every stored prompt is accepted).
struct PersistedStateNeighbours {
  std::function<void(StateRegistry&)> load_stats;
  std::function<bool(const std::vector<prompts::Prompt>&)> validate_prompt_library;
};

struct PersistedState {
  settings::PersistedSettings record;  // as loaded and migrated, before cleaning
  AutostartFirstRun first_run = AutostartFirstRun::profile_not_read;
};

// Reads `settings_file` (none: no data folder), records what it held for the
// save protocol, migrates and fills every state object. Never fails.
PersistedState load_persisted_state(StateRegistry& state, const std::optional<std::filesystem::path>& settings_file,
                                    const PersistedStateNeighbours& neighbours = {});

}  // namespace zidivar_lib
