#pragma once
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::history {

struct HistoryEntry;

inline constexpr std::size_t default_history_cap = 200;

struct HistoryRing {
  HistoryRing() { rows.reserve(default_history_cap); }
  std::vector<std::shared_ptr<const HistoryEntry>> rows;
  std::size_t cap = default_history_cap;
  bool unlimited = false;
};

struct History : Locked<HistoryRing> {
  static constexpr std::string_view type_name = "zidivar_lib::history::History";
};

}  // namespace zidivar_lib::history
