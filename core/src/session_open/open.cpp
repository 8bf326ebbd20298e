/*
 * Opens one dictation: it settles the number, target, text style and settings, resets the shared
 * per-session records, and starts the threads that caption, meter and listen. on_enter_listening
 * drives the order; open_records does the part that needs the session gate and returns an Opened,
 * from which the later steps take the session number instead of reading the shared counter again.
 * A queued start brings its own target and press time, and its running thread is reused if it is
 * still there. Failing to start the caption or meter thread costs that feature, while failing to
 * start the listen worker asks for a return to idle.
 */
#include "session_open/open.h"

#include <chrono>
#include <memory>

#include "audio/chunk.h"
#include "audio/listen_session.h"
#include "audio/listen_worker.h"
#include "audio/meter.h"
#include "audio/segment_handshake.h"
#include "audio/session_threads.h"
#include "audio/state.h"
#include "handover/session_handover.h"
#include "lib/app_state.h"
#include "command_table.h"
#include "lib/log.h"
#include "machine/capture_neighbours.h"
#include "machine/machine.h"
#include "machine/neighbours.h"
#include "machine/state.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "powermode/recent_apps.h"
#include "session_open/capture.h"
#include "session_open/foreground.h"
#include "session_open/session_id.h"
#include "settings/state.h"
#include "verdict/verdict.h"

namespace zidivar_lib::session_open {
namespace {

constexpr std::string_view target = "zidivar_lib::session_open";
constexpr std::string_view audio_target = "zidivar_lib::audio";

std::string_view mode_words(DictationMode mode) {
  return mode == DictationMode::instant ? "Live (instant)" : "Polished (flow)";
}

// Caption batches the preview thread may fall behind by.
constexpr std::size_t preview_channel_size = 16;

// What open_records settled under the gate, copied out so the later steps can use it after the
// gate is released. For a start that was not queued, reference stays empty unless the aim is
// observed.
struct Opened {
  std::uint64_t id = 0;
  ForegroundSnapshot foreground;
  WindowIdentity window;
  std::optional<WindowReference> reference;
  StyledRouting styled;
  bool punctuation_on = true;
};

// Steps that must look atomic to a reader of the session's records: the id
// and every per-session record reset under the session gate.
Opened open_records(platform::App& app, machine::QueuedStart* queued) {
  StateRegistry& s = app.state();
  auto gate = s.state<SessionGate>().hold();
  Opened o;
  // fetch_add answers the old count, so one is added again: with 6 stored, this session is 7 and
  // the counter holds 7.
  o.id = s.state<SessionId>().fetch_add(1) + 1;
  if (queued) {
    // A queued start recorded its target earlier. Reading the foreground here instead could pick
    // up whatever has come to the front since.
    o.foreground = queued->foreground;
    o.window = queued->window;
    o.reference = queued->platform_window;
  } else {
    const SeenForeground seen = foreground_now();
    // The application chosen here can be one used earlier than the one just seen. The window
    // reference then would not belong to it, so it is kept for an observed aim only.
    o.foreground = last_external_app(seen.app);
    o.window = seen.window;
    if (o.foreground.aim == TargetAim::observed) o.reference = seen.reference;
  }

  auto& inject = s.state<InjectSettings>();
  const InjectMode method = inject.mode.get();
  const bool trailing_space = inject.trailing_space.get();
  StyledRouting& styled = o.styled;
  o.punctuation_on = s.state<settings::Punctuation>().load();
  styled =
      session_text_style(o.foreground.app, method, trailing_space, o.punctuation_on,
                         s.state<settings::NoPunctuationApps>().get());

  // The name moves to the front of the recent list in lower case. Erasing it first prevents a
  // duplicate: [mail, editor] followed by Editor gives [editor, mail]. Past eight names, the ones
  // at the end drop off.
  if (o.foreground.app.kind == AppIdentity::Kind::another_app) {
    std::string name = o.foreground.app.program;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s.state<powermode::RecentApps>().with([&](std::vector<std::string>& recent) {
      std::erase(recent, name);
      recent.insert(recent.begin(), name);
      if (recent.size() > 8) recent.resize(8);
    });
  }

  // The snapshot is filled completely before it is published as a pointer to const, so readers see
  // no half-built target, and one still holding the previous snapshot keeps it unchanged.
  auto snapshot = std::make_shared<CaptureSnapshot>();
  snapshot->routing = styled.routing;
  snapshot->routing.session_id = o.id;
  snapshot->target = CaptureTarget{.window = o.window,
                                   .app = o.foreground.app,
                                   .session_id = o.id,
                                   .observation_count = o.foreground.observation_count,
                                   .aim = o.foreground.aim,
                                   .platform_window = o.reference};
  snapshot->style = styled.style;
  auto previous = s.state<CaptureApp>().with([&](std::shared_ptr<const CaptureSnapshot>& held) {
    return std::exchange(held, std::shared_ptr<const CaptureSnapshot>(std::move(snapshot)));
  });
  // The snapshot that was just replaced is passed on rather than dropped, so the handover still
  // has the earlier session's target and style.
  s.state<handover::SessionHandover>().with([&](handover::Handover& h) { h.previous = std::move(previous); });

  // These resets stay under the same gate as the new number. If the gate were released before
  // them, a reader taking it could find the new number beside the previous session's end or
  // verdict.
  audio::segment_handshake().reset(o.id);
  s.state<SessionEnd>().set(std::nullopt);
  verdict::begin_session(s.state<verdict::DeliveryVerdict>(), o.id);
  s.state<SessionRoutingState>().set(o.id);
  return o;
}

// Which rule of the text style matched, without the program's name.
void log_text_style(std::uint64_t id, const StyledRouting& styled, bool punctuation_on) {
  if (styled.routing.profile) {
    // No quotes: the diagnostic log withholds quoted lines as possible user text.
    log::info(target, "session {}: the {} rule matched the application in front — typed, line breaks flattened", id,
              *styled.routing.profile);
  }
  // With punctuation switched off altogether the list is not what decided, so this line is not
  // logged.
  if (punctuation_on && styled.style.strip_punctuation) {
    log::info(target, "session {}: the application in front is on the no-punctuation list — punctuation left out", id);
  }
}

bool live_captions_run(platform::App& app, const machine::Neighbours& n, DictationMode mode) {
  // The model check is passed as a callable, so with the switch off the model is not looked for.
  return live_captions_allowed(app.state().state<settings::ShowLivePreview>().load(),
                               [&] { return n.preview_model_installed(app); }, n.processor_count, mode);
}

void refuse_listen_thread(platform::App& app, std::uint64_t id, const std::error_code& error) {
  log::error(audio_target, "audio: could not spawn the listen worker ({})", error.message());
  audio::file_session_reports(*machine::capture_neighbours(app), id, audio::OutcomeLevel::problem,
                              {std::string(listen_refused_sentence)});
  machine::spawn_transition_helper(app, {id, state::AppState::idle, 0});
}

}  // namespace

bool live_captions_allowed(bool switch_on, const std::function<bool()>& model_installed,
                           const std::function<std::optional<unsigned>()>& processors, DictationMode mode) {
  if (!switch_on || !model_installed()) return false;
  const auto count = processors();
  // An unknown processor count fails the first half, so an instant dictation then gets no
  // captions. With 2 processors flow passes and instant does not; with 4 both pass.
  return (count && *count >= 4) || mode == DictationMode::flow;
}

void emit_sound_cue(platform::App& app, std::string_view cue, std::uint64_t session) {
  if (!app.state().state<settings::SoundsEnabled>().load()) return;
  nlohmann::ordered_json payload;
  payload["cue"] = cue;
  payload["session_id"] = session;
  if (auto sent = app.emit(events::sound_cue, payload); !sent)
    log::warn(target, "failed to emit sound cue: {}", sent.error());
}

void on_enter_listening(platform::App& app) {
  StateRegistry& s = app.state();
  auto n = machine::neighbours();

  // 1-2. The microphone test gives the microphone up; the settings of this dictation.
  n->stop_mic_test(app);
  // The settings are read once here and handed on by value, so a change made during the dictation
  // does not alter the copies this session works with.
  const auto mic = s.state<SelectedMic>().get();
  const std::uint32_t silence_ms = s.state<settings::SilenceMs>().get();
  auto& pill_interaction = s.state<audio::PillInteraction>();
  // Cleared before the listen worker receives its address below, so a value left by the last
  // dictation is not taken for one from this dictation.
  pill_interaction.store(false);
  audio::Sender<audio::Chunk> chunks;
  if (auto* channel = s.try_state<audio::ChunkChannel>()) chunks = channel->sender;
  const DictationMode mode = s.state<settings::DictationModeState>().get();
  s.state<SessionDictationMode>().set(mode);
  const bool hold = s.state<settings::LongDictationHold>().load();

  // 3-14.
  auto queued = s.state<machine::QueuedDictation>().with(
      [](std::unique_ptr<machine::QueuedStart>& slot) { return std::move(slot); });
  const Opened o = open_records(app, queued.get());

  // 15-17.
  log::info(target, "session {} starting (mode = {}, foreground = {} — {}, aim = {})", o.id, mode_words(mode),
            kind_word(o.foreground.app.kind), describe_window_identity(o.window), aim_word(o.foreground.aim));
  log_text_style(o.id, o.styled, o.punctuation_on);
  // A silence setting of 0 means there is no silence cutoff, so the pill is told the session ends
  // by an explicit stop. A setting of 1500 is announced as a silence cutoff.
  pill::pill_update(app, pill::SessionOpened{o.id, silence_ms == 0 ? pill::SessionCutoff::explicit_stop
                                                                    : pill::SessionCutoff::silence});
  if (!queued) emit_sound_cue(app, "start", o.id);

  // 18. Live captions.
  std::optional<audio::Sender<machine::Samples>> preview;
  if (live_captions_run(app, *n, mode)) {
    auto [sender, receiver] = audio::make_channel<machine::Samples>(preview_channel_size);
    // The shared pointer keeps the closure copyable even though the receiver is moved in. app is
    // captured by reference and must outlive the thread.
    auto carried = std::make_shared<audio::Receiver<machine::Samples>>(std::move(receiver));
    auto started = n->spawn("zidivar-preview", [&app, n, carried, id = o.id] {
      n->preview_engine(app, std::move(*carried), id);
    });
    if (started) {
      // The sender is kept only once its reader is running. Otherwise preview stays empty and the
      // listen worker gets no caption feed.
      preview = std::move(sender);
    } else {
      log::warn(target, "preview: could not start the preview thread ({}); no captions this session",
                started.error().message());
    }
  }

  // 19-20. The meter.
  const auto start_instant = queued ? queued->pressed : std::chrono::steady_clock::now();
  auto [meter_sender, meter_receiver] = audio::make_channel<audio::MeterFrame>(audio::meter_channel_size);
  // The meter thread and the listen worker both use phase and fallback; shared ownership lets
  // either of them finish first.
  auto phase = std::make_shared<audio::PhaseCell>();
  auto fallback = std::make_shared<audio::FallbackCell>();
  {
    auto carried = std::make_shared<audio::Receiver<audio::MeterFrame>>(std::move(meter_receiver));
    auto started = n->spawn("zidivar-vad-meter", [&app, n, carried, fallback, phase, id = o.id] {
      n->vad_meter_thread(app, std::move(*carried), fallback, phase, id);
    });
    if (!started) {
      log::warn(audio_target,
                "audio: could not spawn the VAD meter thread ({}) — pill meter disabled, the pill will not show the "
                "\"Mic open\" phase for this session, and \"Nothing heard yet\" is being lowered to \"Listening…\" "
                "because nothing will be watching for the speech that would clear it",
                started.error().message());
      pill::pill_update(app, pill::MicSignal{o.id, pill::MicSignalKind::listening});
    }
  }

  // 21.
  audio::ListenArgs args;
  args.session_id = o.id;
  args.silence_ms = silence_ms;
  args.live = mode == DictationMode::instant;
  args.long_dictation_hold = hold;
  // This is a plain pointer into the state registry, so that object must outlive the listen
  // worker.
  args.pill_interaction = &pill_interaction;
  args.phase = phase;
  args.fallback = fallback;
  args.chunks = std::move(chunks);
  args.meter = std::move(meter_sender);
  if (preview) {
    args.captions = audio::CaptionFeed{.sender = std::move(*preview)};
    args.captions->batch.reserve(audio::caption_batch_samples);
  }
  // For a queued dictation this is the recorded press time, not the time at which this function
  // ran.
  args.dictation_start = start_instant;
  args.has_target = o.foreground.aim == TargetAim::observed;
  args.neighbours = machine::capture_neighbours(app);
  // The session handle has to be derived here, before args is moved away below.
  auto listen = std::make_shared<ListenSession>(audio::listen_session_for(args));

  // 22. The listen worker: the queued dictation's running thread, or a fresh one.
  bool handed = false;
  if (queued) {
    // args moves into the handover. On success the handle made above is replaced by the one
    // answered here; on failure args comes back inside the error, which lets the fresh start below
    // use it.
    auto taken = audio::hand_over_queued(queued->listener, std::move(args));
    if (taken) {
      *listen = std::move(*taken);
      handed = true;
    } else {
      args = std::move(taken.error());
      log::error(audio_target, "audio: the queued dictation's thread had gone — opening the microphone again");
    }
  }
  if (!handed) {
    auto started = n->start_listen_worker(*listen, std::move(args), audio::OpenMicrophone{mic});
    if (!started) refuse_listen_thread(app, o.id, started.error());
  }

  // 23.
  s.state<AudioSession>().set(std::move(listen));
}

}  // namespace zidivar_lib::session_open
