#pragma once
// One key chord drives dictation: from idle a press starts a dictation, while
// listening it ends it, and while the previous one is still thinking or typing
// it queues the next one with its microphone already open (a further press
// cancels that). A press during the "Not typed" notice ends the notice and
// starts. Also the explicit stop and cancel of the pill and the tray.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::machine {

using App = platform::App;

// Which session a stop or cancel may end.
struct SessionCheck {
  bool checked = true;
  std::optional<std::uint64_t> session;  // none: the caller showed no session, which ends nothing

  static SessionCheck unchecked() { return {false, std::nullopt}; }
  static SessionCheck named(std::optional<std::uint64_t> id) { return {true, id}; }
};

inline constexpr std::string_view source_pill = "overlay pill";
inline constexpr std::string_view source_tray = "tray menu";

// A press (not a release) of the dictation chord.
void trigger_dictation(App& app);

// With the start gate held: starts from idle unless the model is still
// loading or an update installs; true when this call started it.
bool try_start_dictation(App& app);

// Cancels the queued dictation when it waits behind `behind_session`.
void cancel_queued_dictation(App& app, std::uint64_t behind_session);

// Body of "zidivar-queued-start": posts `start_queued_dictation`.
void post_queued_start(App& app, std::uint64_t behind_session);
// Main thread.
void start_queued_dictation(App& app, std::uint64_t behind_session);

void stop_listening(App& app, std::string_view source, SessionCheck check);
void cancel_listening(App& app, std::string_view source, SessionCheck check);

// True while the speech model is loading (no model is held).
bool model_loading(App& app);
bool update_installing(App& app);

}  // namespace zidivar_lib::machine
