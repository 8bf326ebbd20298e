/*
 * Brings the process up in one fixed sequence and then stays in the event loop. run_startup drives
 * it: the early steps and the model load come first, then plugins, shared state and handlers, and
 * last the configuration, the build and the loop. The StateRegistry filled on the way is handed to
 * shell.build, so registration has to be finished by then. Failures go through panic or an exit
 * status, which leaves the returned number to the event loop alone.
 */
#include "app/startup.h"
#include "app/early_start.h"
#include "updater/test_feed.h"
#include "diag/diag.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "audio/state.h"
#include "commands/whole_list_token_store.h"
#include "failwin/card.h"
#include "failwin/presented.h"
#include "handover/session_handover.h"
#include "history/state.h"
#include "language/kept_language.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/logger.h"
#include "lib/panic.h"
#include "lib/threads.h"
#include "machine/state.h"
#include "notice/pending_notice.h"
#include "passthrough/state.h"
#include "focus_diag/pill_gesture.h"
#include "pill/state.h"
#include "powermode/recent_apps.h"
#include "preview/slot.h"
#include "preview_download/state.h"
#include "prompts/state.h"
#include "recordings/state.h"
#include "rorover/state.h"
#include "rosetta/rosetta.h"
#include "route/pending_route.h"
#include "session_open/session_id.h"
#include "settings/record.h"
#include "settings/state.h"
#include "state/state_holder.h"
#include "summon/state.h"
#include "transcribe/builtin_model.h"
#include "tray/state.h"
#include "verdict/state.h"

namespace zidivar_lib {
namespace {

constexpr std::string_view target = "zidivar_lib";

// The list is walked from left to right, so its order is the registration order, with
// single_instance first.
void add_plugins(ShellBuilder& shell) {
  for (Plugin p : {Plugin::single_instance, Plugin::dialog, Plugin::opener, Plugin::updater, Plugin::global_shortcut})
    shell.add_plugin(p);
}

// Rows 1 to 70; two take their first value from the default settings record.
void register_rows_before_updater(StateRegistry& s) {
  const settings::PersistedSettings defaults = settings::settings_default();
  s.manage<state::StateHolder>();
  s.manage<AudioSession>();
  s.manage<SelectedMic>();
  s.manage<InjectSettings>();
  s.manage<settings::SilenceMs>(defaults.silence_ms);
  s.manage<settings::LastSilenceCutoff>();
  s.manage<settings::CurrentShortcut>();
  s.manage<settings::OpenWindowShortcut>();
  s.manage<settings::MainWindowModeState>();
  s.manage<settings::LastWindowShape>();
  s.manage<route::PendingRoute>();
  s.manage<notice::PendingNotice>();
  s.manage<failwin::Presented>();
  s.manage<failwin::ReportedCardHeight>();
  s.manage<failwin::MeasuredCard>();
  s.manage<failwin::Shown>();
  s.manage<rorover::PendingNote>();
  s.manage<settings::LanguageState>();
  s.manage<language::KeptLanguage>();
  s.manage<SessionDictationMode>();
  s.manage<session_open::SessionId>();
  s.manage<SessionRoutingState>();
  s.manage<SessionEnd>();
  s.manage<SessionTrailingSilenceMs>();
  s.manage<SessionGate>();
  s.manage<CaptureApp>();
  s.manage<settings::NoPunctuationApps>();
  s.manage<settings::Punctuation>();
  s.manage<powermode::RecentApps>();
  s.manage<handover::SessionHandover>();
  s.manage<ContinuationState>();
  s.manage<SeamSilence>();
  s.manage<TrailingBreak>();
  s.manage<settings::ModelSelection>();
  s.manage<settings::DictationModeState>();
  s.manage<settings::TransformState>();
  s.manage<commands::WholeListTokenStore>();
  s.manage<settings::StatsState>();
  s.manage<settings::PillPosition>();
  s.manage<audio::PillInteraction>();
  s.manage<audio::MicTest>();
  s.manage<LastStopReason>();
  s.manage<CancelledSessions>();
  s.manage<verdict::DeliveryVerdict>();
  s.manage<verdict::PendingReports>();
  s.manage<history::History>();
  s.manage<PersistHistory>();
  s.manage<HistoryOnDisk>();
  s.manage<HistoryUnreadable>();
  s.manage<DiskLeftovers>();
  s.manage<recordings::Recordings>();
  s.manage<OnboardingSeen>();
  s.manage<rorover::Rorover>();
  s.manage<rorover::NotesDir>();
  s.manage<rorover::NotesIndex>();
  s.manage<rorover::FailedNoteDeletions>();
  s.manage<rorover::PinnedNotes>();
  s.manage<prompts::PromptStore>();
  s.manage<UpdateAutoCheck>();
  s.manage<SettingsSchema>();
  s.manage<LaunchAtLogin>();
  s.manage<settings::SoundsEnabled>();
  s.manage<settings::LongDictationHold>();
  s.manage<settings::ShowLivePreview>(defaults.show_live_preview);
  s.manage<preview_download::PreviewDownload>();
  s.manage<preview::PreviewRecognizerSlot>();
  s.manage<pill::PillController>();
  s.manage<passthrough::PillHitRegion>();
  s.manage<passthrough::HoverWatch>();
  s.manage<summon::TrayClickState>();
  s.manage<focus_diag::PillGesture>();
  s.manage<tray::TrayMics>();
  s.manage<StartGate>();
  s.manage<machine::QueuedDictation>();
  s.manage<machine::TypingLinger>();
}

// Runs env.build_config on a thread of its own and waits for the result. The thread's body borrows
// config, failed and env by reference; that holds because the thread is not detached and is joined
// before they are read or go out of scope.
shell_config::ShellConfig build_config_on_large_stack(const StartupEnvironment& env) {
  shell_config::ShellConfig config;
  bool failed = false;
  auto handle = spawn_thread(
      "zidivar-shell-config",
      [&] {
        // Whatever the builder throws is turned into a flag here, so the waiting thread decides
        // how the process ends.
        try {
          config = env.build_config();
        } catch (...) {
          // A plain bool is enough: the join orders this write before the read below.
          failed = true;
        }
      },
      ThreadOptions{.stack_size = config_thread_stack, .detached = false});
  // The size in the message is config_thread_stack written out (8388608 / 1048576 = 8), so the two
  // change together.
  if (!handle) panic("unable to create thread with 8MiB stack");
  handle->join();
  // Checked before the return, so a configuration left half assigned by a throw does not reach the
  // shell.
  if (failed) {
    std::fputs("the generated shell configuration panicked during creation\n", stderr);
    std::exit(panic_exit_status);
  }
  return config;
}

}  // namespace

// Takes a finished feed, so neither the translation state nor the test feed setting is consulted
// here. run_startup makes the same registrations itself because it works out its feed between the
// rows and the update service; a row added after the feed has to be added in both places.
void register_startup_state(StateRegistry& state, updater::Feed feed) {
  register_rows_before_updater(state);
  state.manage<updater::UpdaterService>(std::move(feed));
  state.manage<updater::InstallLease>();
}

// The shell and the registry are borrowed until the event loop ends, so the caller keeps both
// alive for the whole call; the handlers are taken over.
int run_startup(ShellBuilder& shell, StateRegistry& state, ShellHandlers handlers, const StartupEnvironment& env) {
  // One function answers both the early steps and the choice of feed, so a test that gives its own
  // steers both.
  auto translated = env.translated != nullptr ? env.translated : rosetta::proc_translated;

  // 1, 2, 3.
  if (!env.early_steps_done) run_early_steps(env.features, translated);
  // The longest step of start-up runs beside all the others.
  if (env.begin_model_load) env.begin_model_load();

  // 4. The shell and its plugins, in the order they must register.
  add_plugins(shell);

  // 5, 6. Shared state, ending with the update service and its lease.
  register_rows_before_updater(state);
  // The feed is chosen by what the translation check answers, and a failure here ends start-up.
  auto feed = updater::Feed::production(translated());
  if (!feed) panic("distribution.json is checked when the program is built, yet: " + feed.error());
  // A test feed is built from the production feed and replaces it. If it cannot be made, start-up
  // ends instead of going on with the production feed.
  if (auto test = updater::test_feed_setting()) {
    feed = updater::with_test_feed(*feed, *test);
    if (!feed) panic(feed.error());
  }
  // The dereference counts on panic not returning: past the checks above, the feed holds a value.
  state.manage<updater::UpdaterService>(std::move(*feed));
  state.manage<updater::InstallLease>();

  // 7.
  shell.set_handlers(std::move(handlers));

  // 8, 9, 10.
  shell_config::ShellConfig config = build_config_on_large_stack(env);
  // The shell gets the registry by reference and the configuration by move. On failure the error
  // text joins the panic message and the event loop is not entered.
  if (auto built = shell.build(state, std::move(config)); !built) {
    panic("error while building ZidiVar: " + built.error());
  }
  return shell.run_event_loop();
}

}  // namespace zidivar_lib
