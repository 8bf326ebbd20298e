#pragma once
// The history ring and the state around its file.
#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

#include "history/entry.h"
#include "lib/state_registry.h"

namespace zidivar_lib::history {

inline constexpr std::size_t default_history_cap = 200;  // DEFAULT_CAPACITY
inline constexpr std::size_t min_history_cap = 5;        // MIN_CAPACITY

struct HistoryRing {
  std::deque<HistoryEntry> rows;  // oldest first
  std::size_t cap = default_history_cap;
  bool unlimited = false;
};

struct History : Locked<HistoryRing> {
  static constexpr std::string_view type_name = "zidivar_lib::history::History";
};

class SaverChannel;

// The sending end of the saver's one-slot channel; none when the thread never started.
struct HistorySaver : Locked<std::shared_ptr<SaverChannel>> {
  static constexpr std::string_view type_name = "zidivar_lib::history::HistorySaver";
};

}  // namespace zidivar_lib::history
