/*
 * Installs an update that was already downloaded, from bytes held in memory or from the file kept
 * in the update cache. install_kept_update claims an operation id, passes the busy gates, then
 * takes the held bytes or has install_from_disk read and verify the file, and launch_installer
 * hands the bytes to the install hook. State changes happen inside callbacks on the shared updater
 * state and are broadcast after the callback returns; slow work such as disk reads and hooks runs
 * between them, so later steps compare the operation id again. The install lease spans the gates
 * to the end: failures release it, success keeps it.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "lib/log.h"
#include "updater/check.h"
#include "updater/verify.h"

namespace zidivar_lib::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view target = "zidivar_lib::updater";


using Stored = std::optional<std::pair<UpdateView, bool>>;

// Does nothing for an empty value, so a callback that changed no state returns nullopt and no view
// goes out.
void broadcast(StateRegistry& state, Stored stored) {
  if (stored) update_state_broadcast(state, std::move(stored->first), stored->second);
}

// Both failures lead back to Available, but did_not_verify means a file was found and rejected,
// while gone means there was no matching file to check.
enum class KeptOutcome { verified, did_not_verify, gone };

// Ends the operation as a failure with an install retry, a state install_kept_update accepts
// again, so the user can repeat it without a download. It leaves the lease alone; callers that
// took it release it first.
void log_install_refusal(StateRegistry& state, UpdateFailureCode code, std::string_view reason,
                         const UpdateCandidate& candidate, std::uint64_t operation) {
  log::info(target, "update install: refused for now \u2014 {}", reason);
  broadcast(state, state.state<UpdaterService>().state.with([&](UpdateLocked& l) -> Stored {
    // Clears the id only if it is still this operation's, so a newer one is not wiped.
    if (l.current_operation == operation) l.current_operation.reset();
    return set_update_state(l, failed_state(code, UpdateRetry::install, candidate));
  }));
}

// Step 5: the kept download, read back and verified under the cache lock.
std::pair<KeptOutcome, std::string> install_from_disk(StateRegistry& state, const InstallOptions& options,
                                                      const ReleaseRecord& release, const UpdateCandidate& candidate,
                                                      bool& removal_left_nothing) {
  const Feed& feed = state.state<UpdaterService>().feed;
  removal_left_nothing = true;
  if (!options.cache.updates_folder) return {KeptOutcome::gone, {}};
  const fs::path& folder = *options.cache.updates_folder;
  // Held until return, so the record, the file and their removal are handled as one step. The
  // bytes leave in memory, and later changes on disk do not reach the install.
  std::lock_guard guard(update_cache_lock());
  if (!open_update_cache(state, folder)) return {KeptOutcome::gone, {}};
  auto record = read_pending_update_record(folder);
  // The read has three results: an error, which clears the kept files, an empty optional when
  // nothing is kept, and a record.
  if (!record) {
    log::info(target, "update cache: removing the kept installer \u2014 {}", record.error());
    report_cache_removals(state, remove_kept_files(folder, nullptr));
    return {KeptOutcome::gone, {}};
  }
  if (!*record) return {KeptOutcome::gone, {}};
  const PendingUpdateRecord& kept = **record;
  // The cache may have changed since the candidate was offered, so version and signature must both
  // still match the release.
  if (kept.version != release.version || kept.signature != release.signature) {
    remove_kept_installer(state, folder, &kept, "the kept record changed since the check");
    return {KeptOutcome::gone, {}};
  }
  KeptRead read = read_kept_installer(folder, kept, feed.size_cap);
  if (read.kind == KeptRead::missing) {
    remove_kept_installer(state, folder, &kept, "the installer file is missing");
    return {KeptOutcome::gone, {}};
  }
  if (read.kind == KeptRead::problem) {
    // For a problem, read.data carries the reason text, not file contents. The removal's result
    // goes back to the caller, which passes it on in the Available state.
    removal_left_nothing = remove_kept_installer(state, folder, &kept, read.data);
    return {KeptOutcome::did_not_verify, {}};
  }
  if (auto failure = verify_kept_installer(feed, release, candidate.version, options.running_version, read.data,
                                           kept.signature)) {
    removal_left_nothing = remove_kept_installer(state, folder, &kept, *failure);
    return {KeptOutcome::did_not_verify, {}};
  }
  log::info(target, "update cache: the kept installer for {} verified at Install ({} bytes)", kept.version,
            read.data.size());
  return {KeptOutcome::verified, std::move(read.data)};
}

// Step 7: the hand-over and the install itself.
void launch_installer(StateRegistry& state, const InstallOptions& options, const UpdateCandidate& candidate,
                      const ReleaseRecord& release, std::uint64_t operation, std::string bytes) {
  const InstallNeighbours& n = options.neighbours;
  auto& lease = state.state<InstallLease>();
  // These hooks are optional and run before the install, because on success the program closes and
  // could not save this later.
  if (n.record_main_window_mode) n.record_main_window_mode();
  if (n.restore_clipboard) n.restore_clipboard();
  if (n.save_history) n.save_history();
  log::info(target, "update install: launching the installer for {} ({} bytes); ZidiVar will exit", candidate.version,
            bytes.size());
  // A slow log costs its last lines at worst, so it is a warning and does not stop the install.
  if (n.drain_log && !n.drain_log()) {
    log::warn(target, "update install: the diagnostic file did not drain in time; its last lines may be missing");
  }
  // A missing hook becomes an ordinary error and takes the failure path below. The bytes are not
  // moved in, since that path still needs them.
  auto installed = n.install ? n.install(release, bytes)
                             : std::expected<void, std::string>(std::unexpected(std::string("no installer here")));
  if (installed) {
    // The lease stays held through the restart: no dictation may start while the program closes.
    state.state<UpdaterService>().state.with([&](UpdateLocked& l) {
      if (l.current_operation == operation) l.current_operation.reset();
    });
    if (options.cache.updates_folder) {
      std::lock_guard guard(update_cache_lock());
      auto record = read_pending_update_record(*options.cache.updates_folder);
      // Removes the kept file only when it is the version just installed; after installing 2.1.0,
      // a kept 2.2.0 would stay.
      if (record && *record && (*record)->version == candidate.version) {
        remove_kept_installer(state, *options.cache.updates_folder, &**record, "it was installed");
      }
    }
    broadcast(state, state.state<UpdaterService>().state.with(
                         [&](UpdateLocked& l) { return Stored(set_update_state(l, snapshot::Installing{candidate, operation})); }));
    // Comes last, after the cache clean-up and the broadcast, as nothing after it can be counted
    // on to run.
    if (n.restart) n.restart();
    return;
  }
  log::warn(target, "update install: the installer did not launch ({}); the app is unchanged", installed.error());
  // The program goes on running, so dictation must be possible again.
  lease.store(false);
  broadcast(state, state.state<UpdaterService>().state.with([&](UpdateLocked& l) -> Stored {
    if (l.current_operation == operation) l.current_operation.reset();
    // A retry needs no new download or read.
    if (l.candidate_record && l.candidate_record->candidate.id == candidate.id)
      l.candidate_record->held_installer = std::move(bytes);
    return set_update_state(l, failed_state(UpdateFailureCode::installer_launch, UpdateRetry::install, candidate));
  }));
}

std::mutex neighbours_lock;
// Readers get a shared pointer to a const set, so replacing the slot does not disturb one already
// in use. It is null until set_install_neighbours runs.
std::shared_ptr<const InstallNeighbours> neighbours_slot;

}  // namespace

void set_install_neighbours(InstallNeighbours neighbours) {
  std::lock_guard guard(neighbours_lock);
  neighbours_slot = std::make_shared<const InstallNeighbours>(std::move(neighbours));
}

std::shared_ptr<const InstallNeighbours> install_neighbours() {
  std::lock_guard guard(neighbours_lock);
  return neighbours_slot;
}

InstallOptions program_install_options(StateRegistry& state) {
  const CheckOptions check = program_check_options(state, nullptr);
  InstallOptions options;
  options.running_version = check.running_version;
  options.cache = check.cache;
  if (auto n = install_neighbours()) options.neighbours = *n;
  return options;
}

// Returns the file's bytes, missing when there is no such file, or problem with a reason in the
// data member. The cap is checked before reading and again afterwards, since the file may grow in
// between.
KeptRead read_kept_installer(const fs::path& folder, const PendingUpdateRecord& record, std::uint64_t size_cap) {
  const fs::path path = folder / kept_installer_file_name(record.version);
  // O_NOFOLLOW makes a symbolic link at this path fail to open, which ends as a problem, not as
  // missing. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {KeptRead::missing, {}};
    return {KeptRead::problem, "the installer file could not be opened"};
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // Asks about the open descriptor, not the path, so the type and size belong to the file that is
  // read.
  if (::fstat(fd, &st) != 0) return {KeptRead::problem, "the installer file could not be read"};
  if (!S_ISREG(st.st_mode)) return {KeptRead::problem, "the installer path is not a file"};
  if (static_cast<std::uint64_t>(st.st_size) > size_cap) return {KeptRead::problem, "the installer file is over the size cap"};
  std::string bytes;
  // The spare byte lets the end of file show without growing the buffer: for 100 bytes the buffer
  // is 101, the first read may fill 100 and the next returns 0.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      // Growth stops at one byte past the cap, enough to prove the file too big. With a cap of
      // 1000 and a file that grew from 100 bytes, the buffer goes 101, 202, 404, 808, 1001, and a
      // full 1001 ends the loop.
      if (bytes.size() > size_cap) break;
      bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, size_cap + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {KeptRead::problem, "the installer file could not be read"};
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > size_cap) return {KeptRead::problem, "the installer file is over the size cap"};
  // Cuts off the unused tail, which would otherwise be checked as part of the installer.
  bytes.resize(have);
  return {KeptRead::bytes, std::move(bytes)};
}

// Returns the reason for a rejection, or nullopt when the bytes pass. install_from_disk has
// already compared the signatures, so that test matters to callers that have not.
std::optional<std::string> verify_kept_installer(const Feed& feed, const ReleaseRecord& release,
                                                 std::string_view candidate_version, std::string_view running_version,
                                                 std::string_view bytes, std::string_view kept_signature) {
  if (!feed.public_key) return std::string("this build has no updater public key");
  if (kept_signature != release.signature) return std::string("the kept signature is not the one the release names");
  VerifyInput input{&feed.public_key, release.signature, bytes, candidate_version, running_version,
                    feed.require_signed_version, feed.accept_prereleases};
  if (auto failure = verify_installer(input)) return failure->text;
  // Comes after the signature check, so the format is examined only on bytes that verified.
  if (!looks_like_release_archive(bytes)) return std::string("the kept installer is not a release archive");
  return std::nullopt;
}

// Returns a refusal when another step is running or the candidate is stale. A busy gate or a
// failed install instead returns the current view, because the state itself then tells the
// outcome.
std::expected<UpdateView, UpdateRefusal> install_kept_update(StateRegistry& state, std::uint64_t candidate_id,
                                                             const InstallOptions& options) {
  auto& service = state.state<UpdaterService>();
  auto& lease = state.state<InstallLease>();

  // 1, 2.
  struct Start {
    std::optional<UpdateRefusal> refusal;
    Stored stored;
    std::uint64_t operation = 0;
    UpdateCandidate candidate;
  };
  Start start = service.state.with([&](UpdateLocked& l) {
    Start s;
    if (step_running(l.snapshot)) {
      s.refusal = update_refusal_message(UpdateRefusalCode::operation_in_progress);
      return s;
    }
    // Points into the snapshot, so the candidate is copied out below before set_update_state
    // replaces it.
    const UpdateCandidate* in_state = nullptr;
    if (auto* r = std::get_if<snapshot::Ready>(&l.snapshot)) in_state = &r->candidate;
    if (auto* f = std::get_if<snapshot::Failed>(&l.snapshot); f && f->retry == UpdateRetry::install && f->candidate)
      in_state = &*f->candidate;
    // The id must match both the shown state and the stored record, and there must be bytes in
    // memory or a kept file to install.
    const bool allowed = in_state != nullptr && in_state->id == candidate_id && l.candidate_record &&
                         l.candidate_record->candidate.id == candidate_id &&
                         (l.candidate_record->held_installer || l.candidate_record->kept);
    if (!allowed) {
      s.refusal = update_refusal_message(UpdateRefusalCode::stale_candidate);
      return s;
    }
    s.candidate = *in_state;
    // The id marks this run: if the counter is 7, this operation is 7 and the next gets 8. Later
    // callbacks compare it to notice that they were overtaken.
    s.operation = l.next_operation_id++;
    l.current_operation = s.operation;
    s.stored = set_update_state(l, snapshot::PreparingInstall{s.candidate, s.operation});
    return s;
  });
  if (start.refusal) return std::unexpected(*start.refusal);
  broadcast(state, std::move(start.stored));
  const UpdateCandidate& candidate = start.candidate;
  const std::uint64_t operation = start.operation;
  const InstallNeighbours& n = options.neighbours;

  // 3. The busy gates.
  if (!n.lease_unless_dictating || !n.lease_unless_dictating()) {
    // No lease was obtained here, so there is none to release, unlike at the two gates below.
    log_install_refusal(state, UpdateFailureCode::busy_dictating, "a dictation is in progress", candidate, operation);
    return current_update_view(state);
  }
  // A missing microphone hook counts as not running, while a missing lease or window hook counts
  // as busy.
  if (n.mic_test_running && n.mic_test_running()) {
    lease.store(false);
    log_install_refusal(state, UpdateFailureCode::busy_mic_test, "the microphone test is running", candidate, operation);
    return current_update_view(state);
  }
  if (!n.notes_window_visible || n.notes_window_visible()) {
    lease.store(false);
    log_install_refusal(state, UpdateFailureCode::busy_zemo_pad, "the RoroVer window is open", candidate, operation);
    return current_update_view(state);
  }

  // 4.
  struct Next {
    std::optional<UpdateRefusal> refusal;
    Stored stored;
    std::optional<std::string> held;
    bool from_disk = false;
    ReleaseRecord release;
  };
  Next next = service.state.with([&](UpdateLocked& l) {
    Next x;
    // The gates ran outside the state callback, so the operation and the record are checked again
    // before anything is taken.
    if (l.current_operation != operation || !l.candidate_record) {
      if (l.current_operation == operation) l.current_operation.reset();
      x.refusal = update_refusal_message(UpdateRefusalCode::stale_candidate);
      return x;
    }
    x.release = l.candidate_record->release;
    if (l.candidate_record->held_installer) {
      x.held = std::move(l.candidate_record->held_installer);
      // Moving from an optional leaves it engaged, so without the reset the record would still
      // claim to hold an installer.
      l.candidate_record->held_installer.reset();
      x.stored = set_update_state(l, snapshot::Installing{candidate, operation});
    } else if (l.candidate_record->kept) {
      x.from_disk = true;
      x.stored = set_update_state(l, snapshot::Verifying{candidate, operation});
    } else {
      l.current_operation.reset();
      x.refusal = update_refusal_message(UpdateRefusalCode::stale_candidate);
    }
    return x;
  });
  if (next.refusal) {
    lease.store(false);
    return std::unexpected(*next.refusal);
  }
  broadcast(state, std::move(next.stored));
  // Bytes in memory need no disk read, so this path goes straight to the launch.
  if (next.held) {
    launch_installer(state, options, candidate, next.release, operation, std::move(*next.held));
    return current_update_view(state);
  }

  // 5, 6.
  bool removal_left_nothing = true;
  auto [kept, bytes] = install_from_disk(state, options, next.release, candidate, removal_left_nothing);
  bool go_on = false;
  broadcast(state, service.state.with([&](UpdateLocked& l) -> Stored {
    // Overtaken by another operation: its state is left as it is, nothing is broadcast and go_on
    // stays false.
    if (l.current_operation != operation) return std::nullopt;
    // Cleared for each outcome: the file was rejected, is gone, or now lives in memory, from where
    // a failed launch puts it back as held bytes.
    if (l.candidate_record) l.candidate_record->kept = false;
    switch (kept) {
      case KeptOutcome::did_not_verify:
        log::warn(target, "update install: the kept installer did not verify; nothing was installed");
        l.current_operation.reset();
        return set_update_state(l, snapshot::Available{candidate, removal_left_nothing});
      case KeptOutcome::gone:
        log::warn(target, "update install: the kept installer is gone; nothing was installed");
        l.current_operation.reset();
        return set_update_state(l, snapshot::Available{candidate, false});
      case KeptOutcome::verified: break;
    }
    go_on = true;
    return set_update_state(l, snapshot::Installing{candidate, operation});
  }));
  // Covers both failed outcomes and an overtaken operation, so the lease is released in one place.
  if (!go_on) {
    lease.store(false);
    return current_update_view(state);
  }
  // 7.
  launch_installer(state, options, candidate, next.release, operation, std::move(bytes));
  return current_update_view(state);
}

}  // namespace zidivar_lib::updater
