#pragma once
// One running copy per user: a lock file and a Unix socket in the user's
// runtime folder. The first launch holds the lock for its whole life and
// listens on the socket; a later launch finds the lock taken, hands its
// arguments and working folder to the first through the socket, and ends.
// The kernel drops the lock with its process, so a socket left behind by a
// killed copy never blocks the next start.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zidivar_lib::platform {

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// $XDG_RUNTIME_DIR, else a private folder of this user under /tmp, created
// 0700 and refused when it belongs to someone else or others can enter it.
std::expected<std::filesystem::path, std::string> instance_folder();
// The same rule with the runtime folder and the temporary folder given.
std::expected<std::filesystem::path, std::string> instance_folder(const char* runtime_dir,
                                                                  const std::filesystem::path& temp_root);

class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

struct InstanceClaim {
  enum class Outcome {
    first,        // this copy holds the lock; `guard` keeps it
    handed_over,  // another copy runs and was told of this launch
    unanswered,   // another copy holds the lock but did not take the launch
  };
  Outcome outcome = Outcome::first;
  std::unique_ptr<InstanceGuard> guard;
  std::string detail;  // why an unanswered launch went unanswered
};

// Takes the lock in `folder`, or tells the copy that holds it of `this_launch`.
// The first copy calls `on_launch` on its listener thread for every later
// launch by the same user; launches from other users are refused.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                                const LaunchMessage& this_launch,
                                                                std::function<void(LaunchMessage)> on_launch);

// A trigger for the copy that runs (`zidivar --toggle`): handed over as a
// launch is, but this process never becomes the running copy itself.
struct TriggerSent {
  enum class Outcome { delivered, not_running, unanswered };
  Outcome outcome = Outcome::delivered;
  std::string detail;  // why an unanswered trigger went unanswered
};
TriggerSent send_to_running_copy(const std::filesystem::path& folder, const LaunchMessage& message);

}  // namespace zidivar_lib::platform
