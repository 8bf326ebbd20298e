#pragma once
// The capture side's neighbours as the machine and the verdict answer them:
// automatic stops go to the machine, delivery counts to the verdict, and
// report rows to the history through the machine's neighbours.
#include <memory>

#include "audio/neighbours.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::machine {

std::shared_ptr<audio::Neighbours> capture_neighbours(platform::App& app);

}  // namespace zidivar_lib::machine
