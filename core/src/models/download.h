#pragma once
// Model file downloads: one file over HTTPS into a folder, or a model of
// several files through a staging folder, each checked for size and SHA-256
// while it streams and published so that nothing already there is replaced.
// The catalog download and the live-caption download both drive this
// machinery, each with its own progress sink, cancel check and thread name,
// and both share the one download slot of the process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "models/catalog.h"

namespace zidivar_lib::models {

enum class DownloadSource { primary, fallback };
std::string_view source_event_name(DownloadSource source);  // "primary", "fallback"
std::string_view source_log_name(DownloadSource source);    // "Primary", "Fallback"

enum class FailureKind {
  PreflightRefused,
  Unreachable,
  HttpStatus,
  BadSource,
  BadContent,
  LocalFile,
  Finalize,
  OutOfTime,
  Cancelled,
};

struct DownloadFailure {
  FailureKind kind = FailureKind::Unreachable;
  std::string text;  // the detail; for HttpStatus the code is in `status`
  long status = 0;
  DownloadSource source = DownloadSource::primary;
  int attempt = 1;
  // The sentence the failure shows.
  std::string display() const;
};

struct ProgressPayload {
  std::string id;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string status;  // "downloading", "verifying", "done", "error"
  std::optional<std::string> error;
  DownloadSource source = DownloadSource::primary;
  int attempt = 1;
  bool operator==(const ProgressPayload&) const = default;
};
nlohmann::ordered_json to_json(const ProgressPayload& payload);

// What a caller hands to the machinery: where reports go, and whether to stop.
struct ProgressSink {
  std::function<void(const ProgressPayload&)> report;
  std::function<bool()> cancelled;
};

using Deadline = std::chrono::steady_clock::time_point;

// Whole seconds a file of this expected size may take: 1800 plus one second
// per 125,000 bytes, at most 10,800. Attempts and redirects share it.
std::chrono::seconds time_allowance(std::uint64_t expected_bytes);
// The allowance of an entry (its exact size, else its approximate one), from now.
Deadline deadline_for(const ModelCatalogEntry& entry);

// How the HTTP client reaches hosts. The shipped program trusts the system's
// certificate store and connects where the address says; a test build may
// add its own certificate authority and send every connection to a loopback
// port. Verification stays on either way.
struct DownloadClient {
  std::optional<std::string> extra_ca_file;
  std::optional<int> loopback_port;
};
// The program's client: the test build's setting when it has one, else the plain one.
const DownloadClient& program_download_client();
// The test build's setting from its environment; none in the shipped program.
std::optional<DownloadClient> test_download_client();

// One file, primary then at most its backup, into `destination` under the
// entry's id.
std::expected<void, DownloadFailure> fetch_model_file(const ProgressSink& sink, const ModelCatalogEntry& entry,
                                                      const std::filesystem::path& destination, Deadline deadline,
                                                      const DownloadClient& client = program_download_client());

// A model of several files, through a staging folder, into `models_folder`
// under the entry's id.
std::expected<void, DownloadFailure> install_model_files(const ProgressSink& sink, const ModelCatalogEntry& entry,
                                                         const std::filesystem::path& models_folder,
                                                         const DownloadClient& client = program_download_client());

// Staging names in the receiving folder; the counter is process-wide, so a
// name never repeats within a run, and the process id keeps runs apart.
std::string staging_file_name(std::string_view id, int attempt, std::uint64_t counter);
std::string staging_folder_name(std::string_view id, std::uint64_t counter);
std::uint64_t next_staging_counter();

// Removes what a download killed half-way left in `models_folder`: staging
// files and folders of the names above whose process is not this one. Runs at
// start, before any download can begin; answers how many it removed.
std::size_t sweep_download_staging(const std::filesystem::path& models_folder);

// ---- the one download slot ----

struct SlotClaim {
  bool claimed = false;
  bool held_by_this = false;  // when busy: the slot holds this very id
};
SlotClaim claim_download_slot(std::string_view id);
// Empties the slot only when it holds this id.
void release_download_slot(std::string_view id);
std::optional<std::string> download_slot_holder();

// A claimed slot, given back once: by release(), or when the last copy goes,
// so a job that never ran still frees it.
class HeldSlot {
 public:
  explicit HeldSlot(std::string id) : claim_(std::make_shared<Claim>(std::move(id))) {}
  const std::string& id() const { return claim_->id; }
  void release() const { claim_->release(); }

 private:
  struct Claim {
    explicit Claim(std::string i) : id(std::move(i)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }
    void release() {
      if (!done.exchange(true)) release_download_slot(id);
    }
    std::string id;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Claim> claim_;
};

// Starts the detached download thread `name` on `body`, which holds `slot`
// for as long as it runs. A refused start logs the system error and drops
// the job, which frees the slot.
std::expected<void, std::error_code> spawn_download_thread(std::string name, HeldSlot slot,
                                                           std::function<void()> body);

}  // namespace zidivar_lib::models
