/*
 * Builds the feeds the updater may use and turns its state, failures and refusals into JSON, log
 * names and sentences for the user. A state change goes through set_update_state on the locked
 * state; the view it returns is then handed to update_state_broadcast, which counts the unsaved
 * history, emits the event and refreshes the tray menu if the offer changed. A caller that asks
 * for the state gets the same kind of view from current_update_view.
 */
#include "updater/service.h"

#include <ctime>
#include <memory>

#include "build_data.h"
#include "history/state.h"
#include "lib/app_state.h"
#include "lib/events.h"
#include "lib/log.h"
#include "shell_config/plugin_settings.h"
#include "tray/refresh_seam.h"
#include "updater/public_key.h"
#include "updater/test_feed.h"

namespace zidivar_lib::updater {
namespace {

constexpr std::string_view target = "zidivar_lib::updater";

using Json = nlohmann::ordered_json;

// Shared by the states that carry a candidate, so its members have the same names in each of them.
Json candidate_json(const UpdateCandidate& c) {
  return Json{{"id", c.id}, {"version", c.version}, {"notes", c.notes}, {"release_page", c.release_page}};
}

std::string_view retry_text(UpdateRetry retry) {
  switch (retry) {
    case UpdateRetry::check: return "check";
    case UpdateRetry::download: return "download";
    case UpdateRetry::install: return "install";
    case UpdateRetry::manual: return "manual";
  }
  // Reached only by a value that has no case above. Without a default label the compiler can warn
  // when a new enumerator is left out of the switch.
  return "check";
}

// Joins several lambdas into one visitor. std::visit picks the call operator by the state's type,
// so a snapshot type without a lambda in to_json stops the build instead of being sent out
// wrongly.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::expected<Feed, std::string> Feed::from_values(std::string_view manifest_url, std::string_view host_list,
                                                   std::string_view release_page, std::uint8_t translation) {
  auto parsed = parse_url(manifest_url);
  if (!parsed) return std::unexpected("distribution.json: the compiled-in manifest URL does not parse: " + parsed.error());
  auto hosts = std::make_shared<const std::vector<std::string>>(split_host_list(host_list));
  // The manifest URL is held to the same host list that the feed then carries, so a feed whose own
  // address the policy refuses is never built.
  if (auto refusal = url_policy_check(*parsed, *hosts, false)) {
    return std::unexpected("distribution.json: the compiled-in manifest URL is refused by the policy: " +
                           std::string(refusal_text(*refusal)));
  }
  // The public key, the signed-version rule and the extra CA file are not set here; production and
  // with_test_feed add what they need afterwards.
  Feed feed;
  feed.manifest_url = std::move(*parsed);
  feed.release_page = std::string(release_page);
  feed.allowed_hosts = std::move(hosts);
  feed.translation = translation;
  return feed;
}

std::expected<Feed, std::string> Feed::production(std::uint8_t translation) {
  auto feed = from_values(distribution::manifest_url, distribution::update_hosts, distribution::release_page,
                          translation);
  if (!feed) return feed;
  const auto& plugins = shell_config::plugin_settings();
  // A missing, blank or placeholder key does not fail the feed: it is returned with public_key
  // empty, and whoever uses it has to handle that.
  feed->public_key = updater_public_key(plugins);
  // The name is qualified because inside a member of Feed the plain name would find the field, not
  // the function.
  feed->require_signed_version = ::zidivar_lib::updater::require_signed_version(plugins);
  return feed;
}

// Takes the address, host list and CA file from the test setting, and the key too if it names one.
// The release page, translation and signed-version rule come from production, so a test setting
// cannot relax that rule.
std::expected<Feed, std::string> with_test_feed(const Feed& production, const TestFeedSetting& test) {
  auto feed = Feed::from_values(test.manifest_url, test.host_list, production.release_page, production.translation);
  if (!feed) return feed;
  feed->extra_ca_file = test.ca_file;
  feed->public_key = test.public_key ? test.public_key : production.public_key;
  feed->require_signed_version = production.require_signed_version;
  return feed;
}

// These texts leave the program as "code" in a failed state's JSON, so changing one changes what
// its receivers have to match.
std::string_view failure_wire_value(UpdateFailureCode code) {
  switch (code) {
    case UpdateFailureCode::network: return "network";
    case UpdateFailureCode::feed_unavailable: return "feed_unavailable";
    case UpdateFailureCode::invalid_manifest: return "invalid_manifest";
    case UpdateFailureCode::unconfigured: return "unconfigured";
    case UpdateFailureCode::untrusted_source: return "untrusted_source";
    case UpdateFailureCode::signature: return "signature";
    case UpdateFailureCode::too_large: return "too_large";
    case UpdateFailureCode::download: return "download";
    case UpdateFailureCode::busy_dictating: return "busy_dictating";
    case UpdateFailureCode::busy_mic_test: return "busy_mic_test";
    case UpdateFailureCode::busy_zemo_pad: return "busy_zemo_pad";
    case UpdateFailureCode::installer_launch: return "installer_launch";
    case UpdateFailureCode::internal: return "internal";
    case UpdateFailureCode::install_location: return "install_location";
  }
  return "internal";
}

std::string_view failure_log_name(UpdateFailureCode code) {
  switch (code) {
    case UpdateFailureCode::network: return "Network";
    case UpdateFailureCode::feed_unavailable: return "FeedUnavailable";
    case UpdateFailureCode::invalid_manifest: return "InvalidManifest";
    case UpdateFailureCode::unconfigured: return "Unconfigured";
    case UpdateFailureCode::untrusted_source: return "UntrustedSource";
    case UpdateFailureCode::signature: return "Signature";
    case UpdateFailureCode::too_large: return "TooLarge";
    case UpdateFailureCode::download: return "Download";
    case UpdateFailureCode::busy_dictating: return "BusyDictating";
    case UpdateFailureCode::busy_mic_test: return "BusyMicTest";
    case UpdateFailureCode::busy_zemo_pad: return "BusyRoroVer";
    case UpdateFailureCode::installer_launch: return "InstallerLaunch";
    case UpdateFailureCode::internal: return "Internal";
    case UpdateFailureCode::install_location: return "InstallLocation";
  }
  return "Internal";
}

// failed_state copies the sentence into the state, and it reaches the user as "message". The busy
// sentences say the update is downloaded and waiting, so those codes fit only once an installer is
// kept.
std::string_view failure_sentence(UpdateFailureCode code) {
  switch (code) {
    case UpdateFailureCode::network: return "Couldn't reach the update service. You may be offline.";
    case UpdateFailureCode::feed_unavailable:
      return "The update service didn't have a release manifest to give. Your current app has not changed.";
    case UpdateFailureCode::invalid_manifest:
      return "The release manifest couldn't be read. Your current app has not changed.";
    case UpdateFailureCode::unconfigured:
      return "This build can't verify updates (it was built without a signing key). Download the new version from "
             "the release page instead.";
    case UpdateFailureCode::untrusted_source:
      return "The update pointed somewhere ZidiVar doesn't trust, so nothing was downloaded.";
    case UpdateFailureCode::signature:
      return "The downloaded file didn't match its signature, so it was discarded. Your current app has not changed.";
    case UpdateFailureCode::too_large: return "The download was larger than an installer should be, so it was abandoned.";
    case UpdateFailureCode::download: return "The download didn't finish. Your current app has not changed.";
    case UpdateFailureCode::busy_dictating:
      return "Finish or cancel your dictation first. The update is downloaded and waiting.";
    case UpdateFailureCode::busy_mic_test: return "Stop the microphone test first. The update is downloaded and waiting.";
    case UpdateFailureCode::busy_zemo_pad:
      return "Close the RoroVer window first, so your note is saved. The update is downloaded and waiting.";
    case UpdateFailureCode::installer_launch:
      return "The new version couldn't be installed. Your current app has not changed.";
    case UpdateFailureCode::internal:
      return "Something went wrong inside ZidiVar while updating. Your current app has not changed.";
    case UpdateFailureCode::install_location:
      return "ZidiVar can't replace itself where it is installed (its folder is read-only or not an unpacked "
             "release). Download the new version from the release page instead. Your current app has not changed.";
  }
  return "Something went wrong inside ZidiVar while updating. Your current app has not changed.";
}

// Pairs the code with its sentence in one place, so the two cannot disagree. A candidate passed
// here is sent along for a retry but no longer counts as offered, because offered_in gives nothing
// for a failed state.
snapshot::Failed failed_state(UpdateFailureCode code, UpdateRetry retry, std::optional<UpdateCandidate> candidate) {
  return snapshot::Failed{code, std::string(failure_sentence(code)), retry, std::move(candidate)};
}

// These are the states that carry an operation_id. A new state with work under way must be added
// here, or it will look as if nothing were running.
bool step_running(const UpdateSnapshot& s) {
  return std::holds_alternative<snapshot::Checking>(s) || std::holds_alternative<snapshot::Downloading>(s) ||
         std::holds_alternative<snapshot::Verifying>(s) || std::holds_alternative<snapshot::PreparingInstall>(s) ||
         std::holds_alternative<snapshot::Installing>(s);
}

// The version the user is being offered, from the moment it is found until it is installed.
// Available with 1.4.0 gives "1.4.0"; Failed with that same candidate gives nothing, and so does
// Idle with a kept version.
std::optional<std::string> offered_in(const UpdateSnapshot& s) {
  return std::visit(
      [](const auto& state) -> std::optional<std::string> {
        using S = std::decay_t<decltype(state)>;
        // The test has to happen at compile time, since the other states have no plain candidate
        // member and the access below would not compile for them.
        if constexpr (std::is_same_v<S, snapshot::Available> || std::is_same_v<S, snapshot::Downloading> ||
                      std::is_same_v<S, snapshot::Verifying> || std::is_same_v<S, snapshot::Ready> ||
                      std::is_same_v<S, snapshot::PreparingInstall> || std::is_same_v<S, snapshot::Installing>) {
          return state.candidate.version;
        } else {
          return std::nullopt;
        }
      },
      s);
}

Json to_json(const UpdateView& view) {
  Json out = std::visit(
      Overload{
          [](const snapshot::Idle& s) {
            // An absent value is written as null instead of being left out, so the member is there
            // in either case. The same holds for the other optional values below.
            return Json{{"state", "idle"}, {"kept_version", s.kept_version ? Json(*s.kept_version) : Json(nullptr)}};
          },
          [](const snapshot::Checking& s) { return Json{{"state", "checking"}, {"operation_id", s.operation_id}}; },
          [](const snapshot::Current& s) { return Json{{"state", "current"}, {"checked_at", s.checked_at}}; },
          [](const snapshot::NoBuildForThisSystem& s) {
            return Json{{"state", "no_build_for_this_system"}, {"checked_at", s.checked_at}};
          },
          [](const snapshot::Available& s) {
            return Json{{"state", "available"},
                        {"candidate", candidate_json(s.candidate)},
                        {"kept_copy_failed", s.kept_copy_failed}};
          },
          [](const snapshot::Downloading& s) {
            return Json{{"state", "downloading"},
                        {"candidate", candidate_json(s.candidate)},
                        {"operation_id", s.operation_id},
                        {"downloaded_bytes", s.downloaded_bytes},
                        {"total_bytes", s.total_bytes ? Json(*s.total_bytes) : Json(nullptr)}};
          },
          [](const snapshot::Verifying& s) {
            return Json{{"state", "verifying"}, {"candidate", candidate_json(s.candidate)},
                        {"operation_id", s.operation_id}};
          },
          [](const snapshot::Ready& s) {
            return Json{{"state", "ready"},
                        {"candidate", candidate_json(s.candidate)},
                        {"history_in_memory", s.history_in_memory},
                        {"restored", s.restored}};
          },
          [](const snapshot::PreparingInstall& s) {
            return Json{{"state", "preparing_install"}, {"candidate", candidate_json(s.candidate)},
                        {"operation_id", s.operation_id}};
          },
          [](const snapshot::Installing& s) {
            return Json{{"state", "installing"}, {"candidate", candidate_json(s.candidate)},
                        {"operation_id", s.operation_id}};
          },
          [](const snapshot::Failed& s) {
            return Json{{"state", "failed"},
                        {"code", failure_wire_value(s.code)},
                        {"message", s.message},
                        {"retry", retry_text(s.retry)},
                        {"candidate", s.candidate ? candidate_json(*s.candidate) : Json(nullptr)}};
          },
      },
      view.snapshot);
  // Taken from the view as it stands and not worked out again, so whoever builds a view must have
  // filled in offered.
  out["offered"] = view.offered ? Json(*view.offered) : Json(nullptr);
  out["revision"] = view.revision;
  return out;
}

std::string_view refusal_log_name(UpdateRefusalCode code) {
  switch (code) {
    case UpdateRefusalCode::stale_candidate: return "StaleCandidate";
    case UpdateRefusalCode::operation_in_progress: return "OperationInProgress";
    case UpdateRefusalCode::wrong_window: return "WrongWindow";
    case UpdateRefusalCode::internal: return "Internal";
  }
  return "Internal";
}

// A refusal answers a single request and changes no snapshot, unlike a failure, which becomes the
// state itself.
UpdateRefusal update_refusal_message(UpdateRefusalCode code) {
  switch (code) {
    case UpdateRefusalCode::stale_candidate:
      return {code, "That update is no longer the current one. Check again."};
    case UpdateRefusalCode::operation_in_progress: return {code, "An update step is already running."};
    case UpdateRefusalCode::wrong_window: return {code, "Updates can only be driven from the main window."};
    case UpdateRefusalCode::internal:
      return {code, "Something went wrong inside ZidiVar. Your current app has not changed."};
  }
  return {UpdateRefusalCode::internal, "Something went wrong inside ZidiVar. Your current app has not changed."};
}

Json to_json(const UpdateRefusal& refusal) {
  // A value without a case below still goes out under a code the receivers know.
  std::string_view code = "internal";
  switch (refusal.code) {
    case UpdateRefusalCode::stale_candidate: code = "stale_candidate"; break;
    case UpdateRefusalCode::operation_in_progress: code = "operation_in_progress"; break;
    case UpdateRefusalCode::wrong_window: code = "wrong_window"; break;
    case UpdateRefusalCode::internal: code = "internal"; break;
  }
  return Json{{"code", code}, {"message", refusal.message}};
}

// Returns its own copy of the text, so the caller keeps no reference into the locked state.
std::optional<std::string> UpdaterService::offered_version() const {
  return state.with([](const UpdateLocked& l) { return offered_in(l.snapshot); });
}

std::pair<UpdateView, bool> set_update_state(UpdateLocked& locked, UpdateSnapshot next) {
  // Must be read before the snapshot is replaced, or the comparison below would always find the
  // two equal.
  const std::optional<std::string> before = offered_in(locked.snapshot);
  locked.snapshot = std::move(next);
  // Goes up on each call, even for an equal snapshot, so of two views the one with the higher
  // revision is the later.
  ++locked.revision;
  UpdateView view{locked.snapshot, offered_in(locked.snapshot), locked.revision};
  const bool changed = before != view.offered;
  return {std::move(view), changed};
}

// Works on the caller's copy of the view, never on the locked snapshot, so the count is as fresh
// as the view that is sent. States other than Ready are left alone.
void fill_history_in_memory(StateRegistry& state, UpdateView& view) {
  auto* ready = std::get_if<snapshot::Ready>(&view.snapshot);
  if (ready == nullptr) return;
  ready->history_in_memory = 0;
  auto* persist = state.try_state<PersistHistory>();
  auto* history = state.try_state<history::History>();
  // The count stays 0 when history is being persisted, or when either state is not registered.
  // With persistence off and 12 rows in the ring it becomes 12.
  if (persist == nullptr || history == nullptr || persist->load()) return;
  ready->history_in_memory =
      static_cast<std::uint32_t>(history->with([](const history::HistoryRing& ring) { return ring.rows.size(); }));
}

// Takes the view by value because the history count is written into it before it is sent.
void update_state_broadcast(StateRegistry& state, UpdateView view, bool offered_changed) {
  fill_history_in_memory(state, view);
  // A failed broadcast is only logged: the state has already changed, and the tray menu must still
  // follow it.
  if (auto sent = events::emit_to_all(events::update_state_changed, to_json(view)); !sent) {
    log::warn(target, "update: could not broadcast state: {}", sent.error());
  }
  // Progress during a download keeps the same offered version, so it does not rebuild the menu
  // each time.
  if (offered_changed) tray::refresh_tray_menu(state);
}

UpdateView current_update_view(StateRegistry& state) {
  auto& service = state.state<UpdaterService>();
  // Snapshot and revision are copied under one lock, so they belong together. The history is read
  // after that lock is released, which avoids holding both at once.
  UpdateView view = service.state.with([](const UpdateLocked& l) {
    return UpdateView{l.snapshot, std::nullopt, l.revision};
  });
  fill_history_in_memory(state, view);
  view.offered = offered_in(view.snapshot);
  return view;
}

std::string format_checked_at() {
  // Local wall-clock time without a date, such as "14:05". Its 5 characters and the terminator fit
  // the 8-byte buffer, and localtime_r fills our own struct instead of one shared between threads.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[8] = {};
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// Nothing means the request may go on. The label must be exactly "main"; any other window is
// logged and gets the refusal to send back.
std::optional<UpdateRefusal> check_update_window(std::string_view label) {
  if (label == "main") return std::nullopt;
  log::warn("zidivar_lib::commands", "update: refused a request from window '{}'", label);
  return update_refusal_message(UpdateRefusalCode::wrong_window);
}

}  // namespace zidivar_lib::updater
