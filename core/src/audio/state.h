#pragma once
#include <memory>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::audio {

struct MicTestRun;

// The user is dragging the pill; read by the capture threads.
struct PillInteraction : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::audio::PillInteraction";
};

struct MicTest : Locked<std::shared_ptr<MicTestRun>> {
  static constexpr std::string_view type_name = "zidivar_lib::audio::MicTest";
};

}  // namespace zidivar_lib::audio
