#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::machine {

struct QueuedStart;

// The next dictation, queued while another is thinking or typing.
struct QueuedDictation : Locked<std::shared_ptr<QueuedStart>> {
  static constexpr std::string_view type_name = "zidivar_lib::machine::QueuedDictation";
};

// The session whose "Not typed" notice keeps the machine in typing.
struct TypingLinger : Locked<std::optional<std::uint64_t>> {
  static constexpr std::string_view type_name = "zidivar_lib::machine::TypingLinger";
};

}  // namespace zidivar_lib::machine
