#pragma once
// The pill controller as the machine reaches it. The controller installs its
// reducer and its revision reader when it is built; until then events go
// nowhere and the revision reads 0.
#include <cstdint>
#include <functional>

#include "pill/events.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::pill {

// Applies one change and publishes the snapshot when it changed. It never
// waits on the main thread: callers hold the start gate.
using PillUpdater = std::function<void(platform::App&, const PillEvent&)>;
// The current snapshot's revision, read under the controller's lock.
using RevisionReader = std::function<std::uint64_t(platform::App&)>;

// Replace the operations; an empty one restores the default.
void set_pill_updater(PillUpdater updater);
void set_revision_reader(RevisionReader reader);
bool pill_updater_installed();
bool revision_reader_installed();

void pill_update(platform::App& app, const PillEvent& event);
std::uint64_t current_pill_revision(platform::App& app);

}  // namespace zidivar_lib::pill
