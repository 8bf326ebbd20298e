#pragma once
// The update service's shared objects: the feed fixed for the run, the update
// state with its revision, the facts the steps hand each other, and the view
// of that state which the pages see (never a URL, signature, path or byte).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/state_registry.h"
#include "updater/url_policy.h"

namespace zidivar_lib::updater {

inline constexpr std::uint64_t download_size_cap = 1073741824;  // 1 GiB

// Where updates come from; fixed for the run and read without the lock.
struct Feed {
  ParsedUrl manifest_url;
  std::string release_page;
  HostList allowed_hosts;
  std::uint64_t size_cap = download_size_cap;
  bool accept_prereleases = false;
  bool allow_plain_http = false;
  std::uint8_t translation = 0;  // 0 native, 1 translated, 2 unknown
  // Only the test build sets it: one more certificate authority to trust, so
  // tests reach a loopback feed with verification on.
  std::optional<std::string> extra_ca_file;
  // The updater's minisign public key as configured (the Base64 of its file);
  // none: this build cannot verify an update.
  std::optional<std::string> public_key;
  // Only true makes a signature that names no version unacceptable.
  bool require_signed_version = false;

  // The compiled-in feed. The error is the start-up message for a manifest
  // address that does not parse or that the URL policy refuses.
  static std::expected<Feed, std::string> production(std::uint8_t translation);
  // The same checks over given values, so the build's own values are not the only ones tested.
  static std::expected<Feed, std::string> from_values(std::string_view manifest_url, std::string_view host_list,
                                                      std::string_view release_page, std::uint8_t translation);
};

struct TestFeedSetting;
// The test build's loopback feed over the production one: its address, hosts,
// certificate authority and, when it brings one, its own signing key.
std::expected<Feed, std::string> with_test_feed(const Feed& production, const TestFeedSetting& test);

// A release that the feed named and that is newer than the running version.
struct UpdateCandidate {
  std::uint64_t id = 0;
  std::string version;
  std::string notes;
  std::string release_page;
  bool operator==(const UpdateCandidate&) const = default;
};

enum class UpdateFailureCode {
  network, feed_unavailable, invalid_manifest, unconfigured, untrusted_source, signature, too_large, download,
  busy_dictating, busy_mic_test, busy_zemo_pad, installer_launch, internal,
  // This copy cannot replace its own folder (read-only, or not an unpacked release).
  install_location
};
std::string_view failure_wire_value(UpdateFailureCode code);
std::string_view failure_log_name(UpdateFailureCode code);
// The one sentence every failed state of the code carries.
std::string_view failure_sentence(UpdateFailureCode code);

enum class UpdateRetry { check, download, install, manual };

namespace snapshot {
struct Idle { std::optional<std::string> kept_version; };
struct Checking { std::uint64_t operation_id = 0; };
struct Current { std::string checked_at; };
struct NoBuildForThisSystem { std::string checked_at; };
struct Available { UpdateCandidate candidate; bool kept_copy_failed = false; };
struct Downloading {
  UpdateCandidate candidate;
  std::uint64_t operation_id = 0;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};
struct Verifying { UpdateCandidate candidate; std::uint64_t operation_id = 0; };
struct Ready { UpdateCandidate candidate; std::uint32_t history_in_memory = 0; bool restored = false; };
struct PreparingInstall { UpdateCandidate candidate; std::uint64_t operation_id = 0; };
struct Installing { UpdateCandidate candidate; std::uint64_t operation_id = 0; };
struct Failed {
  UpdateFailureCode code = UpdateFailureCode::internal;
  std::string message;
  UpdateRetry retry = UpdateRetry::check;
  std::optional<UpdateCandidate> candidate;
};
}  // namespace snapshot

using UpdateSnapshot =
    std::variant<snapshot::Idle, snapshot::Checking, snapshot::Current, snapshot::NoBuildForThisSystem,
                 snapshot::Available, snapshot::Downloading, snapshot::Verifying, snapshot::Ready,
                 snapshot::PreparingInstall, snapshot::Installing, snapshot::Failed>;

// A failed state with the code's own sentence.
snapshot::Failed failed_state(UpdateFailureCode code, UpdateRetry retry,
                              std::optional<UpdateCandidate> candidate = std::nullopt);

// The candidate's version while a release is on offer; none otherwise, also
// in a failed state that still carries its candidate.
std::optional<std::string> offered_in(const UpdateSnapshot& s);

// A check, download, verification or install is under way: no second step may start.
bool step_running(const UpdateSnapshot& s);

// What every update command answers and every update event carries.
struct UpdateView {
  UpdateSnapshot snapshot;
  std::optional<std::string> offered;
  std::uint64_t revision = 0;
};
nlohmann::ordered_json to_json(const UpdateView& view);

enum class UpdateRefusalCode { stale_candidate, operation_in_progress, wrong_window, internal };
struct UpdateRefusal {
  UpdateRefusalCode code = UpdateRefusalCode::internal;
  std::string message;
};
nlohmann::ordered_json to_json(const UpdateRefusal& refusal);
std::string_view refusal_log_name(UpdateRefusalCode code);
// The refusal with its sentence.
UpdateRefusal update_refusal_message(UpdateRefusalCode code);

// The release record as the feed gave it, kept whole for the download and the installation.
struct ReleaseRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// What the last check found for the offered release.
struct CandidateRecord {
  ReleaseRecord release;
  UpdateCandidate candidate;
  std::optional<std::string> held_installer;  // verified bytes of this candidate, this run
  bool kept = false;                          // a kept download of this release was found usable
};

struct UpdateLocked {
  UpdateSnapshot snapshot = snapshot::Idle{};
  std::uint64_t revision = 0;
  std::uint64_t next_candidate_id = 1;
  std::uint64_t next_operation_id = 1;
  std::optional<std::uint64_t> current_operation;
  std::optional<CandidateRecord> candidate_record;
};

struct UpdaterService {
  static constexpr std::string_view type_name = "zidivar_lib::updater::UpdaterService";
  explicit UpdaterService(Feed f) : feed(std::move(f)) {}
  const Feed feed;
  Locked<UpdateLocked> state;

  std::optional<std::string> offered_version() const;
};

// Held while an update installs; no dictation starts then.
struct InstallLease : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::updater::InstallLease";
};

// Stores a snapshot (called with the service lock held) and counts a
// revision even for an equal one; answers the view and whether the offered
// version changed.
std::pair<UpdateView, bool> set_update_state(UpdateLocked& locked, UpdateSnapshot next);

// Called after the lock is released: fills the view, tells every window and,
// when the offered version changed, rebuilds the tray menu.
void update_state_broadcast(StateRegistry& state, UpdateView view, bool offered_changed);

// A ready view's count of History rows that exist only in memory.
void fill_history_in_memory(StateRegistry& state, UpdateView& view);

UpdateView current_update_view(StateRegistry& state);

// The local time now as "%H:%M".
std::string format_checked_at();

// Updates are driven from the main window only.
std::optional<UpdateRefusal> check_update_window(std::string_view label);

}  // namespace zidivar_lib::updater
