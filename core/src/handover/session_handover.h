#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/app_state.h"
#include "lib/state_registry.h"

namespace zidivar_lib::handover {

struct Handover {
  // The newest session that has begun a delivery; only ever raised.
  std::optional<std::uint64_t> newest_delivery;
  // The previous session's capture snapshot, so that its late deliveries keep their target.
  std::shared_ptr<const CaptureSnapshot> previous;
};

struct SessionHandover : Locked<Handover> {
  static constexpr std::string_view type_name = "zidivar_lib::handover::SessionHandover";
};

}  // namespace zidivar_lib::handover
