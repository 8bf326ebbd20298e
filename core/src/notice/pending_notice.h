#pragma once
#include <memory>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::notice {

struct DeliveryNotice;

struct PendingNotice : Locked<std::shared_ptr<const DeliveryNotice>> {
  static constexpr std::string_view type_name = "zidivar_lib::notice::PendingNotice";
};

}  // namespace zidivar_lib::notice
