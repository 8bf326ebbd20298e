#pragma once
// The web UI's way into the dictation machine: the pill's Start, Stop and
// Cancel (each naming what the caller saw, so a click that raced a shortcut
// press never acts on another dictation), the state query and three
// dictation settings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "lib/dispatch.h"
#include "state/state_holder.h"

namespace zidivar_lib::machine {

struct StartListeningRequest {
  std::optional<std::uint64_t> expected_pill_revision;  // none: the caller renders no pill
};
std::expected<StartListeningRequest, std::string> decode_json(const Json& value,
                                                               std::type_identity<StartListeningRequest>);

struct EndListeningRequest {
  std::optional<std::uint64_t> session_id;  // none: the pill showed no session, which ends nothing
};
std::expected<EndListeningRequest, std::string> decode_json(const Json& value, std::type_identity<EndListeningRequest>);

enum class StartListeningDecline { StalePill, NotIdle, Updating, ModelLoading };

struct StartListeningResult {
  std::optional<std::uint64_t> started;  // the session this call opened
  StartListeningDecline decline = StartListeningDecline::NotIdle;
};
Json to_json(const StartListeningResult& result);

StartListeningResult start_listening(CommandContext& context, StartListeningRequest request);
void stop_listening_command(CommandContext& context, EndListeningRequest request);
void cancel_listening_command(CommandContext& context, EndListeningRequest request);
std::string get_app_state(state::StateHolder& holder);
void set_dictation_mode(CommandContext& context, std::string mode);
void set_long_dictation_hold(CommandContext& context, bool enabled);
void set_continuous_listening(CommandContext& context, bool on);

}  // namespace zidivar_lib::machine
