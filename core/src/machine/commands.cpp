/*
 * Turns JSON commands into calls on the machine and the settings, and turns the answer to a start
 * back into JSON. start_listening does its checks and the transition under the start gate, so its
 * reply describes the session it opened or the first reason that applied. Stop and cancel pass on
 * the session id they were given, and the settings commands work on the shared state in the
 * context.
 */
#include "machine/commands.h"

#include <cctype>

#include "commands/quick_settings.h"
#include "lib/app_handle.h"
#include "lib/log.h"
#include "machine/machine.h"
#include "machine/trigger.h"
#include "pill/update.h"
#include "settings/persist_seam.h"
#include "settings/state.h"

namespace zidivar_lib::machine {
namespace {

// A request may also arrive as a one-element array.
const Json& unwrap(const Json& value) { return value.is_array() && value.size() == 1 ? value.front() : value; }

// AppHandle must be registered before a command arrives, as state() panics otherwise.
App& app_of(CommandContext& context) { return *context.state.state<AppHandle>().app; }

std::string_view decline_name(StartListeningDecline decline) {
  switch (decline) {
    case StartListeningDecline::StalePill: return "StalePill";
    case StartListeningDecline::NotIdle: return "NotIdle";
    case StartListeningDecline::Updating: return "Updating";
    case StartListeningDecline::ModelLoading: return "ModelLoading";
  }
  // Reached only by a value outside the enumerators; the switch itself covers the four named ones.
  return "NotIdle";
}

// An empty `started` is what marks a refusal, and to_json reads `decline` only in that case.
StartListeningResult declined(StartListeningDecline decline) { return {std::nullopt, decline}; }

}  // namespace

std::expected<StartListeningRequest, std::string> decode_json(const Json& value,
                                                               std::type_identity<StartListeningRequest>) {
  FieldReader fields(unwrap(value), "struct StartListeningRequest");
  StartListeningRequest out;
  // When this holds no value, start_listening skips its comparison with the current pill revision.
  fields.field("expected_pill_revision", out.expected_pill_revision);
  return fields.finish(out);
}

std::expected<EndListeningRequest, std::string> decode_json(const Json& value, std::type_identity<EndListeningRequest>) {
  FieldReader fields(unwrap(value), "struct EndListeningRequest");
  EndListeningRequest out;
  fields.field("session_id", out.session_id);
  return fields.finish(out);
}

// A start of session 12 gives result "started" with session_id 12; a refusal gives result
// "declined" with the reason's name and no session_id.
Json to_json(const StartListeningResult& result) {
  Json out;
  if (result.started) {
    out["result"] = "started";
    out["session_id"] = *result.started;
  } else {
    out["result"] = "declined";
    out["decline"] = decline_name(result.decline);
  }
  return out;
}

StartListeningResult start_listening(CommandContext& context, StartListeningRequest request) {
  App& app = app_of(context);
  // Held until return, so others that take this gate cannot act between the readings, the
  // transition and the final session id.
  auto gate = context.state.state<StartGate>().hold();
  const AppState now = current_state(app);
  const bool loading = model_loading(app);
  const bool updating = update_installing(app);
  const std::uint64_t revision = pill::current_pill_revision(app);

  // Tested first, so an outdated click is reported as StalePill even while a session runs: a click
  // made at revision 4 is declined once the pill is at 5.
  if (request.expected_pill_revision && *request.expected_pill_revision != revision) {
    log::debug(target, "start_listening ignored — the pill has moved on since that click");
    return declined(StartListeningDecline::StalePill);
  }
  if (now != AppState::idle) {
    log::debug(target, "start_listening ignored — a session is already in progress");
    return declined(StartListeningDecline::NotIdle);
  }
  // Comes before the model check, so a start during both an install and a model load is answered
  // with Updating.
  if (updating) {
    log::info(target, "start_listening refused — an update is being installed");
    return declined(StartListeningDecline::Updating);
  }
  if (loading) {
    log::info(target, "start_listening ignored — Whisper model still loading");
    return declined(StartListeningDecline::ModelLoading);
  }
  // The gate holds back only code that takes it, so the state can still have changed since it was
  // read. The transition tests for idle again, and losing that race is answered like a busy state.
  if (!try_transition(app, AppState::idle, AppState::listening, StopReason::explicit_, 0)) {
    log::debug(target, "start_listening ignored — a session is already in progress");
    return declined(StartListeningDecline::NotIdle);
  }
  // The id is read while the gate is still held. The decline value only fills the field, since
  // to_json ignores it when a session was started.
  return {current_session(app), StartListeningDecline::NotIdle};
}

void stop_listening_command(CommandContext& context, EndListeningRequest request) {
  // The session id from the request goes along as the check, so the machine can tell which session
  // the click was meant for.
  stop_listening(app_of(context), source_pill, SessionCheck::named(request.session_id));
}

void cancel_listening_command(CommandContext& context, EndListeningRequest request) {
  cancel_listening(app_of(context), source_pill, SessionCheck::named(request.session_id));
}

std::string get_app_state(state::StateHolder& holder) { return std::string(state::to_string(holder.get())); }

void set_dictation_mode(CommandContext& context, std::string mode) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F have where char is signed.
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "Instant" and "INSTANT" both select instant; anything else, including an empty or unknown
  // word, selects flow.
  commands::apply_dictation_mode(context.state, mode == "instant" ? DictationMode::instant : DictationMode::flow);
}

void set_long_dictation_hold(CommandContext& context, bool enabled) {
  // Stored before saving, because persist_settings is given only the shared state and not the new
  // value. If saving fails, the new setting still holds for this run.
  context.state.state<settings::LongDictationHold>().store(enabled);
  settings::persist_settings(context.state);  // a failure raises its own banner
  log::info(commands_target, "settings: long-dictation hold = {}", enabled ? "true" : "false");
}

void set_continuous_listening(CommandContext& context, bool on) {
  commands::switch_continuous_listening(context.state, on);
}

}  // namespace zidivar_lib::machine
