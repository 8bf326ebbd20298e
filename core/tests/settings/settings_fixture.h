#pragma once
// Every start-up state object, registered as start-up does, for the tests of
// the settings record, its file and the commands over it.
#include "app/startup.h"
#include "lib/state_registry.h"
#include "updater/service.h"

namespace zidivar_test {

inline void register_all_state(zidivar_lib::StateRegistry& state) {
  zidivar_lib::register_startup_state(
      state, zidivar_lib::updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                     "updates.example.test", "https://example.test/download", 0)
                 .value());
}

}  // namespace zidivar_test
