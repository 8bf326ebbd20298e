/*
 * Asks the release feed for a newer version and turns the answer into the shared update snapshot.
 * A check claims an operation id under the service's state lock, does its network and disk work
 * with that lock released, and stores its result only if the id is still the current one. In
 * between, the feed's answer goes to the kept-installer reconciliation, whose verdict decides
 * whether a found release is stored as Ready or as Available. The launch variant waits on a pool
 * thread and then runs the same task.
 */
#include "updater/check.h"

#include <future>
#include <thread>
#include <memory>

#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "updater/version.h"

namespace zidivar_lib::updater {
namespace {

constexpr std::string_view target = "zidivar_lib::updater";
constexpr std::size_t notes_cap = 2000;

// Carries the feed step's result from the unlocked part of the check to the locked store. The
// defaults mean an internal failure, so a path that forgets to set a kind cannot pass as success.
// The code and reason belong to failed, the length to implausible, the release and candidate id to
// plausible.
struct Outcome {
  enum Kind { failed, no_build, current, no_manifest, implausible, plausible } kind = failed;
  UpdateFailureCode code = UpdateFailureCode::internal;
  std::string reason;
  std::size_t version_length = 0;
  ReleaseRecord release;
  std::uint64_t candidate_id = 0;
};

std::string trim(std::string_view s) {
  // Fixed ASCII list, independent of the locale. Bytes of multi-byte UTF-8 characters never match
  // it, so trimming cannot split one.
  auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Trimmed, and cut to 2000 Unicode scalar values with a pointer to the release page.
std::string candidate_notes(const std::optional<std::string>& notes) {
  std::string text = trim(notes.value_or(""));
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. For "é", stored
    // as C3 A9, C3 counts as one scalar and A9 is skipped.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested at the first byte of scalar 2001, before it is counted, so the cut falls between
    // characters and a text of exactly 2000 scalars comes back whole.
    if (scalars == notes_cap) return text.substr(0, i) + "\n\u2026 (truncated \u2014 see the release page)";
    ++scalars;
  }
  return text;
}

}  // namespace

// The path flag changes the result for io, body_decode and http_status only; the other kinds map
// alike on both paths. The reasons are views of string literals, so callers may hold on to them.
std::pair<UpdateFailureCode, std::string_view> update_error_reason(const FeedError& error, bool download_path) {
  using C = UpdateFailureCode;
  switch (error.kind) {
    case FeedErrorKind::io: return {download_path ? C::download : C::network, "io"};
    case FeedErrorKind::manifest_unusable:
    case FeedErrorKind::no_target_entry: return {C::invalid_manifest, "manifest unusable"};
    case FeedErrorKind::no_release_document: return {C::feed_unavailable, "no manifest at the endpoint"};
    case FeedErrorKind::redirect_refused: return {C::untrusted_source, "redirect refused"};
    case FeedErrorKind::timeout: return {C::network, "timeout"};
    case FeedErrorKind::connect: return {C::network, "connect"};
    case FeedErrorKind::body_transfer: return {C::download, "body transfer failed"};
    case FeedErrorKind::body_decode:
      return download_path ? std::pair{C::download, std::string_view("body did not decode")}
                           : std::pair{C::invalid_manifest, std::string_view("manifest did not decode")};
    case FeedErrorKind::http_other: return {C::network, "request failed"};
    case FeedErrorKind::http_status:
      return download_path ? std::pair{C::download, std::string_view("artifact status")}
                           : std::pair{C::feed_unavailable, std::string_view("endpoint status")};
    case FeedErrorKind::endpoint_refused: return {C::internal, "unexpected plugin error"};
    case FeedErrorKind::signature: return {C::signature, "signature"};
    case FeedErrorKind::signature_version: return {C::signature, "signature names another version"};
    case FeedErrorKind::not_installer: return {C::download, "not an installer"};
  }
  // Reached only if the kind holds a value that no case above names.
  return {C::internal, "unexpected plugin error"};
}

KeptInstallerVerdict check_kept_installer_in_background(StateRegistry& state, const CheckOptions& options,
                                                        const FeedFinding& finding) {
  // Without a pool the reconciliation runs on the caller's thread, and an exception from it
  // reaches the caller instead of becoming a verdict.
  if (options.runtime == nullptr) return reconcile_kept_installer(state, options.cache, finding);
  auto promise = std::make_shared<std::promise<KeptInstallerVerdict>>();
  auto answer = promise->get_future();
  // The worker gets its own copies of the cache context and finding, and shares ownership of the
  // promise with this frame. Only the state registry is borrowed.
  const bool started = options.runtime->spawn_blocking([&state, cache = options.cache, finding, promise]() mutable {
    try {
      promise->set_value(reconcile_kept_installer(state, cache, finding));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    // Rethrows whatever the worker threw. The empty handler lets that case fall through to the
    // same answer as a worker that never started.
    if (started) return answer.get();
  } catch (...) {
  }
  log::warn(target, "update cache: the kept-installer check did not finish; treating it as no kept download");
  return {KeptInstallerVerdict::NoKeptInstaller, {}};
}

std::expected<UpdateView, UpdateRefusal> check_for_update_task(StateRegistry& state, const CheckOptions& options) {
  auto& service = state.state<UpdaterService>();
  const Feed& feed = service.feed;

  // 1. Join a running check; refuse while another step runs.
  struct Start {
    // The locked step sets exactly one of refusal, joined and stored; the operation id has meaning
    // only together with stored.
    std::optional<UpdateRefusal> refusal;
    std::optional<UpdateView> joined;
    std::optional<std::pair<UpdateView, bool>> stored;
    std::uint64_t operation = 0;
  };
  // Looking at the snapshot and claiming the operation happen in one locked call, so two callers
  // at once cannot both start a check.
  Start start = service.state.with([](UpdateLocked& l) {
    Start s;
    const auto& snap = l.snapshot;
    if (std::holds_alternative<snapshot::Downloading>(snap) || std::holds_alternative<snapshot::Verifying>(snap) ||
        std::holds_alternative<snapshot::PreparingInstall>(snap) || std::holds_alternative<snapshot::Installing>(snap)) {
      s.refusal = update_refusal_message(UpdateRefusalCode::operation_in_progress);
      return s;
    }
    if (std::holds_alternative<snapshot::Checking>(snap)) {
      // A second caller gets the Checking state at once and does not wait for the result. The rest
      // of the view is filled in after the lock is released.
      s.joined = UpdateView{snap, std::nullopt, l.revision};
      return s;
    }
    s.operation = l.next_operation_id++;
    // The id is the claim on the result: step 7 stores nothing if another step has replaced it by
    // then.
    l.current_operation = s.operation;
    s.stored = set_update_state(l, snapshot::Checking{s.operation});
    return s;
  });
  if (start.refusal) return std::unexpected(*start.refusal);
  if (start.joined) {
    fill_history_in_memory(state, *start.joined);
    start.joined->offered = offered_in(start.joined->snapshot);
    return *start.joined;
  }
  update_state_broadcast(state, start.stored->first, start.stored->second);
  log::info(target, "update check: started");

  // 2 - 5. The feed.
  bool ran = false;
  Outcome outcome;
  // A refused URL sends no request, but still runs through steps 6 and 7, which end the operation
  // and leave the Checking state.
  if (auto refusal = url_policy_check(feed.manifest_url, *feed.allowed_hosts, feed.allow_plain_http)) {
    log::error(target, "update check: the compiled-in manifest URL is refused \u2014 {}", refusal_text(*refusal));
    outcome = {Outcome::failed, UpdateFailureCode::internal, "manifest URL refused"};
  } else {
    FeedRequest request;
    request.endpoint = feed.manifest_url;
    request.allowed_hosts = feed.allowed_hosts;
    request.allow_plain_http = feed.allow_plain_http;
    request.running_version = options.running_version;
    request.extra_ca_file = feed.extra_ca_file;
    const bool accept = feed.accept_prereleases;
    // The flag is captured by reference because it is read after the fetch: it tells a release
    // that was compared and not offered from an answer with nothing to compare.
    request.comparator = [&ran, accept](const SemVer& running, const SemVer& release) {
      return compare_release_versions(running, release, ran, accept);
    };
    auto answer = fetch_feed(request);
    if (!answer) {
      // Picked out before the general mapping, which would report a missing entry for this
      // platform as an invalid manifest.
      if (answer.error().kind == FeedErrorKind::no_target_entry) {
        outcome.kind = Outcome::no_build;
      } else if (answer.error().kind == FeedErrorKind::endpoint_refused) {
        outcome = {Outcome::failed, UpdateFailureCode::internal, "endpoint refused by the plugin"};
      } else {
        auto [code, reason] = update_error_reason(answer.error(), false);
        outcome = {Outcome::failed, code, std::string(reason)};
      }
    } else if (!*answer) {
      outcome.kind = ran ? Outcome::current : Outcome::no_manifest;
    } else if (!is_plausible_version((*answer)->version)) {
      outcome.kind = Outcome::implausible;
      // Only the length is carried on, so the rejected text is not written to the log in step 7.
      outcome.version_length = (*answer)->version.size();
    } else {
      outcome.kind = Outcome::plausible;
      outcome.release = std::move(**answer);
      outcome.candidate_id = service.state.with([](UpdateLocked& l) { return l.next_candidate_id++; });
    }
  }

  // 6. The kept download.
  FeedFinding finding = NoDecision{};
  // Only a plausible release or a completed comparison counts as knowledge about the feed. Failed,
  // no_build, no_manifest and implausible leave NoDecision.
  if (outcome.kind == Outcome::plausible) {
    finding = Offered{outcome.release.version, outcome.release.signature, outcome.release.url};
  } else if (outcome.kind == Outcome::current) {
    finding = NothingOffered{};
  }
  // Runs outside the state lock, since it takes the update-cache lock and may wait for a pool
  // thread.
  const KeptInstallerVerdict verdict = check_kept_installer_in_background(state, options, finding);

  // 7. The result, unless another step took over.
  auto stored = service.state.with([&](UpdateLocked& l) -> std::optional<std::pair<UpdateView, bool>> {
    // Another step has taken over, so this result is dropped without touching the snapshot, the
    // candidate or the newer operation id.
    if (l.current_operation != start.operation) return std::nullopt;
    l.current_operation.reset();
    auto fail = [&](UpdateFailureCode code) {
      l.candidate_record.reset();
      return set_update_state(l, failed_state(code, UpdateRetry::check));
    };
    switch (outcome.kind) {
      case Outcome::failed:
        log::warn(target, "update check: failed \u2014 {} ({})", failure_log_name(outcome.code), outcome.reason);
        return fail(outcome.code);
      case Outcome::no_build:
        log::info(target, "update check: the feed has no build for this platform");
        l.candidate_record.reset();
        return set_update_state(l, snapshot::NoBuildForThisSystem{format_checked_at()});
      case Outcome::current:
        log::info(target, "update check: current");
        l.candidate_record.reset();
        return set_update_state(l, snapshot::Current{format_checked_at()});
      case Outcome::no_manifest:
        log::warn(target, "update check: the feed answered with no manifest (204); not treating that as current");
        return fail(UpdateFailureCode::feed_unavailable);
      case Outcome::implausible:
        log::warn(target, "update check: manifest version is not a plausible version string ({} chars); ignoring it",
                  outcome.version_length);
        return fail(UpdateFailureCode::invalid_manifest);
      case Outcome::plausible: break;
    }
    UpdateCandidate candidate{outcome.candidate_id, outcome.release.version, candidate_notes(outcome.release.notes),
                              feed.release_page};
    const bool usable = verdict.kind == KeptInstallerVerdict::KeptUsable;
    // The record and the snapshot get the same candidate id; a download is accepted only while
    // both match the id the caller names.
    l.candidate_record = CandidateRecord{outcome.release, candidate, std::nullopt, usable};
    if (usable) {
      log::info(target, "update check: {} is ready from the kept download (candidate {})", candidate.version,
                candidate.id);
      // The last field is true for an installer found in the cache; the download task stores false
      // for one fetched in this session.
      return set_update_state(l, snapshot::Ready{candidate, 0, true});
    }
    log::info(target, "update check: {} is available (candidate {})", candidate.version, candidate.id);
    // The flag is set only for KeptCopyFailed; having no kept copy is the ordinary case and leaves
    // it false.
    return set_update_state(
        l, snapshot::Available{candidate, verdict.kind == KeptInstallerVerdict::KeptCopyFailed});
  });
  if (stored) update_state_broadcast(state, stored->first, stored->second);

  // 8. The state after the check.
  return current_update_view(state);
}

void launch_update_check(StateRegistry& state, Runtime& runtime, CheckOptions options,
                         std::chrono::milliseconds delay) {
  options.runtime = &runtime;
  // The wait sleeps a pool thread, not one of the few task workers.
  const bool started = runtime.spawn_blocking([&state, options = std::move(options), delay] {
    std::this_thread::sleep_for(delay);
    // Read once, after the wait; switching the setting off later does not stop a check already
    // under way.
    if (!state.state<UpdateAutoCheck>().load()) {
      log::info(target, "update check: launch check skipped \u2014 switched off during the delay");
      return;
    }
    auto result = check_for_update_task(state, options);
    if (!result) {
      // Only Available is logged here. Joining a running check yields Checking, and Ready has its
      // own line from the check itself.
      log::info(target, "update check: launch check refused \u2014 {}", refusal_log_name(result.error().code));
    } else if (auto* available = std::get_if<snapshot::Available>(&result->snapshot)) {
      log::info(target, "update check: launch check found {}", available->candidate.version);
    }
  });
  if (!started) log::warn(target, "update check: the launch check did not start");
}

}  // namespace zidivar_lib::updater

#include "lib/build_identity.h"
#include "platform/paths.h"

namespace zidivar_lib::updater {

// The same running version goes to the feed comparison and to the cache context, so both judge a
// release against one version.
CheckOptions program_check_options(StateRegistry& state, Runtime* runtime) {
  const Feed& feed = state.state<UpdaterService>().feed;
  CheckOptions options;
  options.running_version = build_identity().version;
  options.cache.updates_folder = updates_dir(platform::data_dir_from_environment());
  options.cache.running_version = options.running_version;
  options.cache.accept_prereleases = feed.accept_prereleases;
  options.cache.has_public_key = feed.public_key.has_value();
  options.cache.size_cap = feed.size_cap;
  options.runtime = runtime;
  return options;
}

}  // namespace zidivar_lib::updater
