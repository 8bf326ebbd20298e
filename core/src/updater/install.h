#pragma once
// Installing a kept update: the busy gates, the install lease, the kept
// installer read back and verified again, the hand-over sequence and the
// install itself, after which the program starts again on the new version.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/state_registry.h"
#include "updater/cache.h"
#include "updater/service.h"

namespace zidivar_lib::updater {

// What the installation reaches of the rest of the program; app/ fills them.
struct InstallNeighbours {
  // Under the dictation start gate: when no dictation runs, sets the install
  // lease before the gate is released and answers true.
  std::function<bool()> lease_unless_dictating;
  std::function<bool()> mic_test_running;
  std::function<bool()> notes_window_visible;
  // The hand-over, in this order.
  std::function<void()> record_main_window_mode;
  std::function<void()> restore_clipboard;
  std::function<void()> save_history;
  std::function<bool()> drain_log;  // false: it did not drain in time
  // Installs the verified bytes; the error is a short reason for the log.
  std::function<std::expected<void, std::string>(const ReleaseRecord&, const std::string& bytes)> install;
  // Ends the program so that the installed version starts.
  std::function<void()> restart;
  explicit operator bool() const {
    return lease_unless_dictating && mic_test_running && notes_window_visible && record_main_window_mode &&
           restore_clipboard && save_history && drain_log && install && restart;
  }
};

// Set once by the set-up; the install command reads them.
void set_install_neighbours(InstallNeighbours neighbours);
std::shared_ptr<const InstallNeighbours> install_neighbours();

struct InstallOptions {
  std::string running_version;
  CacheContext cache;
  InstallNeighbours neighbours;
};

std::expected<UpdateView, UpdateRefusal> install_kept_update(StateRegistry& state, std::uint64_t candidate_id,
                                                             const InstallOptions& options);

struct KeptRead {
  enum Kind { bytes, missing, problem } kind = problem;
  std::string data;  // the bytes, or the reason text of a problem
};
// At most cap + 1 bytes are read, so a file that grew is noticed.
KeptRead read_kept_installer(const std::filesystem::path& folder, const PendingUpdateRecord& record,
                             std::uint64_t size_cap);

// Nothing, or the reason the kept bytes may not be installed.
std::optional<std::string> verify_kept_installer(const Feed& feed, const ReleaseRecord& release,
                                                 std::string_view candidate_version, std::string_view running_version,
                                                 std::string_view bytes, std::string_view kept_signature);

// The running program's options, with the neighbours the set-up installed.
InstallOptions program_install_options(StateRegistry& state);

}  // namespace zidivar_lib::updater
