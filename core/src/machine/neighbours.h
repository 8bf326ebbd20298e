#pragma once
// What the dictation machine asks of the subsystems around it that are built
// elsewhere: the transcription and delivery paths, the history, the recovery
// window, and the capture threads of a session. The set-up installs the real
// ones as their owners exist; an empty member falls back to the real capture
// code where it exists and to a stand-in that does nothing elsewhere, so the
// machine runs whole in tests and before its neighbours land.
#include <string_view>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "audio/listen_session.h"
#include "audio/listen_worker.h"
#include "audio/meter.h"
#include "lib/app_state.h"
#include "lib/threads.h"
#include "transcribe/transcriber.h"
#include "verdict/state.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::machine {

using Samples = std::vector<std::int16_t>;
using App = platform::App;

struct Neighbours {
  // A detached named thread.
  std::function<std::expected<void, std::error_code>(std::string name, std::function<void()> body)> spawn;

  // The recovery window, hidden while the machine is busy; the machine posts
  // it to the main thread, so it never runs under the start gate elsewhere.
  std::function<void(App&, bool hide_only)> reconcile_failure_window;

  // Body of "zidivar-stt": the whole-recording transcription of a Polished session.
  std::function<void(App&, Samples samples, std::optional<transcribe::LoadedModel> model, std::uint64_t session)>
      run_transcription;

  // One history error row ("notice" when `notice`, else "problem"), pushed and announced; the history's own by default.
  std::function<void(App&, const std::string& sentence, bool notice)> file_error_row;
  // Files every queued session report.
  std::function<void(App&)> flush_pending_reports;
  // The finishing step on the main thread: the pill's result face, the
  // "done" cue and the recovery window for the settled session.
  std::function<void(App&, std::uint64_t session, StopReason reason, verdict::SessionOutcome outcome)>
      finish_session;

  // Capture: the microphone test is stopped before a session takes the microphone.
  std::function<void(App&)> stop_mic_test;
  // Starts a session's "zidivar-listen" worker and stores its thread in `session`.
  std::function<std::expected<void, std::error_code>(ListenSession& session, audio::ListenArgs args,
                                                      audio::AudioSource source)>
      start_listen_worker;
  // Starts a queued dictation's "zidivar-listen": it opens the microphone at
  // once and becomes the session's worker when its arguments are handed over.
  std::function<std::expected<audio::QueuedListener, std::error_code>(std::optional<std::string> mic,
                                                                      std::chrono::steady_clock::time_point pressed)>
      start_queued_listen_thread;
  // Body of "zidivar-vad-meter".
  std::function<void(App&, audio::Receiver<audio::MeterFrame> frames, std::shared_ptr<audio::FallbackCell> fallback,
                     std::shared_ptr<audio::PhaseCell> phase, std::uint64_t session)>
      vad_meter_thread;

  // Live captions: whether the caption model's files are in place, and the
  // body of "zidivar-preview".
  std::function<bool(App&)> preview_model_installed;
  std::function<void(App&, audio::Receiver<Samples> batches, std::uint64_t session)> preview_engine;
  std::function<std::optional<unsigned>()> processor_count;

  // How long the "Not typed" notice holds the machine in typing, and how long
  // the overlay finish waits for the session's deliveries to be decided.
  std::chrono::milliseconds linger = std::chrono::seconds(4);
  std::chrono::milliseconds finish_wait = std::chrono::seconds(17);
};

// Replaces the neighbours; empty members take their stand-ins.
void install_neighbours(Neighbours neighbours);

// The neighbours in force, every member filled.
std::shared_ptr<const Neighbours> neighbours();

// The members still held by a stand-in that does nothing, by name.
std::vector<std::string_view> neighbours_standing_in();

}  // namespace zidivar_lib::machine
