/*
 * Fetches the installer of an offered release, verifies it and leaves it ready to install, in
 * memory and where possible also in the update cache. The task entry validates the request under
 * the state lock and claims an operation id; the transfer then runs without that lock and stores
 * progress and results only while its id is current. Verified bytes are written to the cache
 * before the Ready state is stored. An ordinary disk problem there is logged and costs only the
 * kept copy, because the bytes in memory still serve this session.
 */
#include "updater/download.h"

#include <atomic>
#include <future>
#include <mutex>

#include "lib/app_state.h"
#include "lib/atomic_write.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "sweep/staging_sweep.h"
#include "updater/check.h"
#include "updater/feed_client.h"
#include "updater/linux_install.h"
#include "updater/verify.h"

namespace zidivar_lib::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view target = "zidivar_lib::updater";


// Copies taken under the state lock, so the transfer works from a fixed candidate and release even
// if the shared state moves on.
struct Operation {
  std::uint64_t id = 0;
  UpdateCandidate candidate;
  ReleaseRecord release;
};

// Here bytes means verified and handed to the cache step; error means the details are in the
// separate FeedError.
enum class Outcome { bytes, over_cap, deadline, internal, error };

// Stores `next` only while the operation is still the current one.
void store_if_current(StateRegistry& state, std::uint64_t operation, UpdateSnapshot next) {
  auto stored = state.state<UpdaterService>().state.with([&](UpdateLocked& l) -> std::optional<std::pair<UpdateView, bool>> {
    // A progress report that arrives after another step took over is dropped here, so it cannot
    // overwrite the newer state.
    if (l.current_operation != operation) return std::nullopt;
    return set_update_state(l, std::move(next));
  });
  if (stored) update_state_broadcast(state, std::move(stored->first), stored->second);
}

// Runs the keep on the blocking pool and waits; false when it could not start or died.
bool keep_in_background(StateRegistry& state, const DownloadOptions& options, const std::string& bytes,
                        const ReleaseRecord& release) {
  if (options.runtime == nullptr) {
    keep_verified_download(state, options.cache, bytes, release.version, release.signature);
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The captured references stay valid because a started worker is waited for below. Returning
  // before that wait would leave them dangling.
  const bool started = options.runtime->spawn_blocking([&state, &options, &bytes, &release, done] {
    try {
      keep_verified_download(state, options.cache, bytes, release.version, release.signature);
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (!started) return false;
  try {
    // Rethrows an exception from the worker, which the handler turns into false. Disk errors that
    // the cache step handles itself still count as finished.
    finished.get();
    return true;
  } catch (...) {
    return false;
  }
}

void download_installer(StateRegistry& state, const DownloadOptions& options, const Operation& op) {
  auto& service = state.state<UpdaterService>();
  const Feed& feed = service.feed;
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t cap = feed.size_cap;

  // The counter, the flag and the progress time are atomic or locked, so the chunk callback does
  // not depend on running on this thread.
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> over_cap{false};
  std::mutex progress_lock;
  auto last_progress = start;

  InstallerRequest request;
  // Dereferenced without a test because the task entry parsed this same URL before it created the
  // operation.
  request.url = *parse_url(op.release.url);
  request.allowed_hosts = feed.allowed_hosts;
  request.allow_plain_http = feed.allow_plain_http;
  request.extra_ca_file = feed.extra_ca_file;
  // One fixed end point for the whole transfer, counted from the start; arriving chunks do not
  // extend it.
  request.deadline = start + options.deadline;
  InstallerTransfer transfer;
  transfer.on_chunk = [&](std::size_t n, std::optional<std::uint64_t> length) {
    // fetch_add returns the count before the addition, so the chunk is added once more for the
    // total: 1000 received and a chunk of 500 give 1500.
    const std::uint64_t total = received.fetch_add(n) + n;
    // An announced length over the cap stops the transfer at the first chunk; the running total
    // covers a missing or understated length. A size equal to the cap passes.
    if ((length && *length > cap) || total > cap) {
      over_cap = true;
      return false;
    }
    {
      std::lock_guard guard(progress_lock);
      const auto now = std::chrono::steady_clock::now();
      // Too soon for another report, but the chunk is still accepted. With an interval of 100 ms,
      // chunks at 40 and 90 ms stay silent and one at 120 ms is reported.
      if (now < last_progress || now - last_progress < options.progress_interval) return true;
      last_progress = now;
    }
    // Outside the progress lock, so storing and broadcasting a state never happens while that lock
    // is held.
    store_if_current(state, op.id, snapshot::Downloading{op.candidate, op.id, total, length});
    return true;
  };
  transfer.on_finish = [&] { store_if_current(state, op.id, snapshot::Verifying{op.candidate, op.id}); };

  Outcome outcome = Outcome::error;
  FeedError error;
  std::string bytes;
  auto body = fetch_installer(request, transfer);
  // Tested first: the flag records why the callback stopped the transfer, whatever form the fetch
  // result then takes.
  if (over_cap) {
    outcome = Outcome::over_cap;
  } else if (body && body->end == TransferEnd::deadline) {
    outcome = Outcome::deadline;
  } else if (!body) {
    error = body.error();
  } else {
    // Nothing unverified is kept: the signature is checked before the cache is touched.
    VerifyInput input{&feed.public_key, op.release.signature, body->bytes, op.release.version,
                      options.running_version, feed.require_signed_version, feed.accept_prereleases};
    if (auto failure = verify_installer(input)) {
      log::info(target, "update download: the installer did not verify \u2014 {}", failure->text);
      // Both kinds end in the signature failure code; the split only gives the log a more exact
      // reason.
      error.kind = failure->kind == VerifyFailure::other_version ? FeedErrorKind::signature_version
                                                                  : FeedErrorKind::signature;
    } else if (!looks_like_release_archive(body->bytes)) {
      // The signature matched but the content is not a release archive, so it is refused before it
      // reaches the cache or the held bytes.
      error.kind = FeedErrorKind::not_installer;
    } else {
      bytes = std::move(body->bytes);
      if (keep_in_background(state, options, bytes, op.release)) {
        outcome = Outcome::bytes;
      } else {
        log::warn(target, "update cache: the thread keeping the download died, and the verified bytes with it");
        outcome = Outcome::internal;
        bytes.clear();
      }
    }
  }

  auto stored = service.state.with([&](UpdateLocked& l) -> std::optional<std::pair<UpdateView, bool>> {
    // The operation was replaced during the transfer, so the bytes in memory are dropped and the
    // newer step's state stays as it is.
    if (l.current_operation != op.id) return std::nullopt;
    l.current_operation.reset();
    switch (outcome) {
      case Outcome::over_cap:
        log::warn(target, "update download: abandoned \u2014 over the {} MiB cap", cap / (1024 * 1024));
        return set_update_state(l, failed_state(UpdateFailureCode::too_large, UpdateRetry::check, op.candidate));
      case Outcome::deadline:
        log::warn(target, "update download: abandoned \u2014 deadline passed");
        return set_update_state(l, failed_state(UpdateFailureCode::download, UpdateRetry::download, op.candidate));
      case Outcome::internal:
        return set_update_state(l, failed_state(UpdateFailureCode::internal, UpdateRetry::download, op.candidate));
      case Outcome::error: {
        auto [code, reason] = update_error_reason(error, true);
        log::warn(target, "update download: failed \u2014 {} ({})", failure_log_name(code), reason);
        // For these two codes the feed is asked again, since the stored URL and signature would be
        // the same on another try. Other errors keep the candidate, and the task entry accepts it
        // for a new download.
        const bool recheck = code == UpdateFailureCode::untrusted_source || code == UpdateFailureCode::signature;
        return set_update_state(
            l, failed_state(code, recheck ? UpdateRetry::check : UpdateRetry::download, op.candidate));
      }
      case Outcome::bytes: break;
    }
    // The bytes were verified against one release, so they may be attached only to the record with
    // that candidate id.
    if (!l.candidate_record || l.candidate_record->candidate.id != op.candidate.id) {
      log::warn(target, "update download: finished for a candidate that is no longer held");
      return set_update_state(l, failed_state(UpdateFailureCode::internal, UpdateRetry::check));
    }
    log::info(target, "update download: verified {} ({} bytes)", op.candidate.version, bytes.size());
    // Moved after the size has been logged; from here the candidate record owns the installer.
    l.candidate_record->held_installer = std::move(bytes);
    return set_update_state(l, snapshot::Ready{op.candidate, 0, false});
  });
  if (stored) update_state_broadcast(state, std::move(stored->first), stored->second);
}

}  // namespace

std::expected<UpdateView, UpdateRefusal> download_update_task(StateRegistry& state, std::uint64_t candidate_id,
                                                              const DownloadOptions& options) {
  auto& service = state.state<UpdaterService>();
  const Feed& feed = service.feed;
  // A refusal comes alone and means nothing changed. Otherwise stored is set, and operation is
  // added only when a transfer is to begin.
  struct Start {
    std::optional<UpdateRefusal> refusal;
    std::optional<std::pair<UpdateView, bool>> stored;
    std::optional<Operation> operation;
  };
  // Asked before the lock: it looks at the disk.
  const std::optional<std::string> location_problem =
      options.install_location_problem ? options.install_location_problem() : std::nullopt;
  Start start = service.state.with([&](UpdateLocked& l) {
    Start s;
    if (step_running(l.snapshot)) {
      s.refusal = update_refusal_message(UpdateRefusalCode::operation_in_progress);
      return s;
    }
    const UpdateCandidate* in_state = nullptr;
    if (auto* a = std::get_if<snapshot::Available>(&l.snapshot)) in_state = &a->candidate;
    // A failed state can be started again only if it asks for a download retry and still carries
    // its candidate.
    if (auto* f = std::get_if<snapshot::Failed>(&l.snapshot); f && f->retry == UpdateRetry::download && f->candidate)
      in_state = &*f->candidate;
    // The caller's id, the snapshot's and the record's must agree, so a request made from an
    // outdated view cannot fetch a different release.
    if (in_state == nullptr || !l.candidate_record || in_state->id != candidate_id ||
        l.candidate_record->candidate.id != candidate_id) {
      s.refusal = update_refusal_message(UpdateRefusalCode::stale_candidate);
      return s;
    }
    // Copied before the state is replaced: in_state points into the snapshot that set_update_state
    // is about to overwrite.
    const UpdateCandidate candidate = *in_state;
    const ReleaseRecord release = l.candidate_record->release;
    // Without a key the result could not be verified, so nothing is downloaded.
    if (!feed.public_key) {
      log::warn(target, "update download: refused \u2014 this build has no updater public key");
      s.stored = set_update_state(l, failed_state(UpdateFailureCode::unconfigured, UpdateRetry::manual, candidate));
      return s;
    }
    auto url = parse_url(release.url);
    std::optional<PolicyRefusal> refused;
    if (!url) {
      // A URL that does not parse has no host to compare, and is treated as a host refusal.
      refused = PolicyRefusal::host;
    } else {
      refused = url_policy_check(*url, *feed.allowed_hosts, feed.allow_plain_http);
    }
    if (refused) {
      log::warn(target, "update download: refusing the installer URL \u2014 {}", refusal_text(*refused));
      s.stored = set_update_state(l, failed_state(UpdateFailureCode::untrusted_source, UpdateRetry::check, candidate));
      return s;
    }
    // The answer was obtained before the lock; it is used only once the request has passed the
    // other checks.
    if (location_problem) {
      log::warn(target, "update download: refused \u2014 {}", *location_problem);
      s.stored =
          set_update_state(l, failed_state(UpdateFailureCode::install_location, UpdateRetry::manual, candidate));
      return s;
    }
    const std::uint64_t id = l.next_operation_id++;
    l.current_operation = id;
    s.stored = set_update_state(l, snapshot::Downloading{candidate, id, 0, std::nullopt});
    s.operation = Operation{id, candidate, release};
    return s;
  });
  if (start.refusal) return std::unexpected(*start.refusal);
  // Sent before the transfer begins, so listeners get the zero-byte Downloading state ahead of the
  // progress reports.
  update_state_broadcast(state, start.stored->first, start.stored->second);
  if (start.operation) {
    const Operation op = *start.operation;
    log::info(target, "update download: started for {} (candidate {}, operation {})", op.candidate.version,
              op.candidate.id, op.id);
    // Run inline, the transfer has ended when this returns and the view below shows its result; on
    // the pool the view may still say Downloading.
    if (options.runtime == nullptr) {
      download_installer(state, options, op);
    } else if (!options.runtime->spawn_blocking(
                   [&state, options, op] { download_installer(state, options, op); })) {
      // No worker for the transfer: end the operation rather than leave it downloading forever.
      log::warn(target, "update download: the download did not start");
      // Must come before the id is reset, because store_if_current does nothing once the operation
      // is no longer current.
      store_if_current(state, op.id, failed_state(UpdateFailureCode::internal, UpdateRetry::download, op.candidate));
      state.state<UpdaterService>().state.with([&](UpdateLocked& l) {
        if (l.current_operation == op.id) l.current_operation.reset();
      });
    }
  }
  return current_update_view(state);
}

// Replaces whatever the cache holds with this one installer and its record. The caller must have
// verified the bytes; nothing is checked here. It returns no result, since failure only means no
// copy on disk.
void keep_verified_download(StateRegistry& state, const CacheContext& cache, std::string_view bytes,
                            std::string_view version, std::string_view signature) {
  constexpr std::string_view session_only = "it is kept for this session only";
  if (!cache.updates_folder) {
    log::warn(target, "update cache: the app data folder could not be named; the download is kept for this session only");
    return;
  }
  const fs::path& folder = *cache.updates_folder;
  // Held to the end, so no other cache user sees a half-finished replacement. The mutex is not
  // recursive: reconcile_kept_installer takes it too and must not be called from here.
  std::lock_guard guard(update_cache_lock());
  if (!open_update_cache(state, folder)) return;
  std::error_code e;
  report_update_leftovers(state, fs::is_directory(folder, e) ? staging_sweep(folder) : SweepOutcome{});

  // Collects removals across the steps, so that the exits below make one report covering the
  // failures met.
  CacheRemovals accumulated;
  auto refuse_folder = [&](const std::string& refusal) {
    accumulated.failures.push_back("updates: " + refusal);
    report_cache_removals(state, accumulated);
    log::warn(target, "update cache: {}; the download is kept for this session only", refusal);
  };
  // Looked at again right before the removals, so that they do not go through a folder entry that
  // was replaced in the meantime.
  if (auto refusal = check_updates_folder(folder)) return refuse_folder(*refusal);

  auto earlier = read_pending_update_record(folder);
  CacheRemovals removed;
  // An unreadable record cannot name its installer, so the removal runs without one. A readable
  // record is passed on, and an absent one leaves nothing to remove at this step.
  if (!earlier) {
    removed = remove_kept_files(folder, nullptr);
  } else if (*earlier) {
    removed = remove_kept_files(folder, &**earlier);
  }
  auto earlier_left = [&](const CacheRemovals& r) {
    std::string joined;
    for (const std::string& line : r.failures) joined += (joined.empty() ? "" : "; ") + line;
    accumulated.failures.push_back("updates: " + joined);
    report_cache_removals(state, accumulated);
    log::warn(target, "update cache: an earlier download could not be removed, so this one is kept for this session only");
  };
  // Stops before anything is written, because the single record could not describe both the
  // earlier installer and the new one.
  if (!removed.failures.empty()) return earlier_left(removed);
  accumulated.removed += removed.removed;

  fs::create_directories(folder, e);
  if (e) {
    report_cache_removals(state, accumulated);
    log::warn(target, "update cache: could not write the download to disk ({}); {}", io_error_kind_name(io_error_kind(e)), session_only);
    return;
  }
  if (auto refusal = check_updates_folder(folder)) return refuse_folder(*refusal);
  // Catches installers that no record named. It runs before the new file is written, as its name
  // would match the sweep too.
  const CacheRemovals strays = sweep_kept_installers(folder);
  if (!strays.failures.empty()) return earlier_left(strays);
  accumulated.removed += strays.removed;

  const std::string record =
      nlohmann::ordered_json{{"version", version}, {"signature", signature}}.dump();
  // The record goes first, so an interruption between the two writes leaves a record without its
  // file rather than an installer that nothing describes.
  if (auto written = atomic_write(folder / pending_update_record_name, record); !written) {
    report_cache_removals(state, accumulated);
    log::warn(target, "update cache: could not write the download to disk ({}); {}", written.error().kind_name(),
              session_only);
    return;
  }
  if (auto written = atomic_write(folder / kept_installer_file_name(version), bytes); !written) {
    const PendingUpdateRecord just_written{std::string(version), std::string(signature)};
    // Takes back the record just written, along with any installer under that name, so a failed
    // write does not leave the record announcing a download.
    const CacheRemovals undo = remove_kept_files(folder, &just_written);
    accumulated.failures.insert(accumulated.failures.end(), undo.failures.begin(), undo.failures.end());
    accumulated.removed += undo.removed;
    report_cache_removals(state, accumulated);
    log::warn(target, "update cache: could not write the download to disk ({}); {}", written.error().kind_name(),
              session_only);
    return;
  }
  report_cache_removals(state, accumulated);
  log::info(target, "update cache: kept {} on disk until it is installed or replaced", version);
}

// Built on the check's options, so checking and downloading share one version and one cache
// folder. The location test is stored as a callable and runs at the start of a download, not here.
DownloadOptions program_download_options(StateRegistry& state, Runtime* runtime) {
  const CheckOptions check = program_check_options(state, runtime);
  DownloadOptions options;
  options.running_version = check.running_version;
  options.cache = check.cache;
  options.runtime = runtime;
  options.install_location_problem = [] { return running_install_problem(); };
  return options;
}

}  // namespace zidivar_lib::updater
