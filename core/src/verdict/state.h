#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::verdict {

struct SessionReport;

struct SessionVerdict {
  std::uint64_t session = 0;
  std::vector<std::string_view> recorded;  // nothing recorded yet
};

// The delivery outcome of the current session.
struct DeliveryVerdict : Locked<SessionVerdict> {
  static constexpr std::string_view type_name = "zidivar_lib::verdict::DeliveryVerdict";
};

// Session report rows waiting to be filed, newest 32.
struct PendingReports : Locked<std::deque<std::shared_ptr<const SessionReport>>> {
  static constexpr std::string_view type_name = "zidivar_lib::verdict::PendingReports";
};

}  // namespace zidivar_lib::verdict
