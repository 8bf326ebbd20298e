#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::recordings {

class WriterQueue;

// Ids handed to the writer whose write has not finished. Clearing the history
// may mark some as unwanted: the writer then removes its file when it lands.
class InFlightClips {
 public:
  void insert(const std::string& id);
  // The writer's attempt ended; answers whether the clip was unwanted meanwhile.
  bool finish(const std::string& id);
  bool unwanted(const std::string& id) const;
  bool contains(const std::string& id) const;
  // Waits until nothing is in flight, at most until `deadline`; answers whether it is so.
  bool wait_until_empty(std::chrono::steady_clock::time_point deadline);
  // Marks every clip in flight as unwanted and answers their ids.
  std::vector<std::string> mark_all_unwanted();

 private:
  mutable std::mutex mutex_;
  std::condition_variable landed_;
  std::set<std::string> ids_;
  std::set<std::string> unwanted_;
};

// The save switch is atomic; the writer's sending end and the in-flight set
// have locks of their own, taken in that order.
struct Recordings {
  static constexpr std::string_view type_name = "zidivar_lib::recordings::Recordings";
  Atomic<bool> save{true};
  Locked<std::shared_ptr<WriterQueue>> queue;  // no writer yet
  InFlightClips in_flight;
};

}  // namespace zidivar_lib::recordings
