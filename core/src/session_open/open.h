#pragma once
// Opening one dictation session: its number, what stays fixed for the whole
// dictation (mode, cutoff, hold, microphone, target and text style), the
// per-session records reset under the session gate, the pill and the "start"
// cue, and the session's threads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/app_state.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::session_open {

inline constexpr std::string_view listen_refused_sentence =
    "The system refused a new thread, so this dictation couldn't start recording. Close a few things and try again.";

// Whether a dictation gets live captions: the switch on, the model in place,
// and 4 logical processors or more unless the dictation is Polished. Each
// check runs only when the ones before it passed.
bool live_captions_allowed(bool switch_on, const std::function<bool()>& model_installed,
                           const std::function<std::optional<unsigned>()>& processors, DictationMode mode);

// Called by the machine on entering listening, under the start gate.
void on_enter_listening(platform::App& app);

// Sends `zidivar://sound-cue` {cue, session_id} while sound cues are on.
void emit_sound_cue(platform::App& app, std::string_view cue, std::uint64_t session);

}  // namespace zidivar_lib::session_open
