/*
 * Builds the settings record by reading the live state objects one after another. It changes none
 * of them, and most fields are plain copies; the others are narrowed, inverted or chosen between
 * two sources on the way. A new setting must be copied here too, or saves will write its default
 * instead of the live value.
 */
#include "settings/current.h"

#include "pill/state.h"

#include <limits>

#include "history/state.h"
#include "prompts/state.h"
#include "recordings/state.h"
#include "rorover/state.h"

namespace zidivar_lib::settings {

PersistedSettings current_settings(StateRegistry& state) {
  PersistedSettings s;
  s.mic = state.state<SelectedMic>().get();
  auto& inject = state.state<InjectSettings>();
  s.inject_mode = inject.mode.get();
  s.trailing_space = inject.trailing_space.get();
  s.silence_ms = state.state<SilenceMs>().get();
  state.state<history::History>().with([&](const history::HistoryRing& ring) {
    // The ring's capacity may be wider than the record's 32-bit field, so it is capped at the
    // largest 32-bit value instead of wrapping to a small one.
    s.history_size = static_cast<std::uint32_t>(
        std::min<std::size_t>(ring.cap, std::numeric_limits<std::uint32_t>::max()));
    s.history_unlimited = ring.unlimited;
  });
  s.persist_history = state.state<PersistHistory>().load();
  auto& pill = state.state<PillPosition>();
  s.pill_x = pill.x.get();
  s.pill_y = pill.y.get();
  // While start-up's fallback is in force, the user's own chord stays on disk.
  std::optional<std::string> kept;
  if (auto* for_file = state.try_state<ShortcutKeptForFile>()) kept = for_file->get();
  // The kept chord wins when there is one. If that object is not registered or holds nothing, the
  // chord currently in use is written.
  s.shortcut = kept ? *kept : state.state<CurrentShortcut>().get();
  s.transforms = state.state<TransformState>().get();
  auto& stats = state.state<StatsState>();
  s.stats_enabled = stats.enabled.load();
  s.typing_baseline_wpm = stats.typing_baseline_wpm.load();
  const LanguageSettings language = state.state<LanguageState>().get();
  s.language = language.language;
  s.multilingual_enabled = language.multilingual;
  s.model = state.state<ModelSelection>().get();
  s.dictation_mode = state.state<DictationModeState>().get();
  s.onboarding_seen = state.state<OnboardingSeen>().load();
  s.update_auto_check = state.state<UpdateAutoCheck>().load();
  s.sounds_enabled = state.state<SoundsEnabled>().load();
  s.notes_dir = state.state<rorover::NotesDir>().get();
  for (const std::string& name : state.state<rorover::FailedNoteDeletions>().get()) s.failed_note_deletions.push_back(name);
  for (const std::string& name : state.state<rorover::PinnedNotes>().get()) s.pinned_notes.push_back(name);
  s.no_punctuation_apps = state.state<NoPunctuationApps>().get();
  s.punctuation = state.state<Punctuation>().load();
  s.launch_at_login = state.state<LaunchAtLogin>().load();
  // The controller holds the pill's four settings while the program runs.
  state.state<pill::PillController>().with([&](const pill::PillModel& pill) {
    s.pill_always_on = pill.pinned;
    // The controller holds a yes or no, while the record holds an optional action: yes becomes
    // open_zemopad and no becomes an empty value.
    s.pill_slot = pill.slot ? std::optional(SlotAction::open_zemopad) : std::nullopt;
    // The sense is reversed here: the controller stores hidden, the record stores shown.
    s.show_shortcut_on_pill = !pill.keycaps_hidden;
    s.shortcut_on_pill_auto_hidden = pill.keycaps_auto_hidden;
  });
  s.main_window_mode = state.state<MainWindowModeState>().get();
  // Only the saved part of this state goes into the record.
  s.open_window_shortcut = state.state<OpenWindowShortcut>().get().saved;
  s.long_dictation_hold = state.state<LongDictationHold>().load();
  s.show_live_preview = state.state<ShowLivePreview>().load();
  s.save_recordings = state.state<recordings::Recordings>().save.load();
  s.prompts = state.state<prompts::PromptStore>().get();
  s.settings_schema = state.state<SettingsSchema>().load();
  return s;
}

}  // namespace zidivar_lib::settings
