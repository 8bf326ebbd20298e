#pragma once
// The settings record assembled from the live state objects, for each save
// and each get_settings. Each object's lock is taken alone, so the snapshot
// is not one atomic view; a setter's own save runs after its change and so
// always includes it.
#include "lib/state_registry.h"
#include "settings/record.h"

namespace zidivar_lib::settings {

PersistedSettings current_settings(StateRegistry& state);

}  // namespace zidivar_lib::settings
