/*
 * Reads the settings file once and spreads its values over the state objects the program runs on.
 * The data goes from the file to a record, through a one-time migration, and then value by value
 * into the registry, with cleaning done on copies along the way. Problems with the file end in
 * defaults and a log line rather than an error to the caller. The order matters at both ends: the
 * save protocol learns what was read before anything can be saved, and a migrated record is saved
 * only after the state objects are filled.
 */
#include "app/persisted_state.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "commands/transform_commands.h"
#include "history/ring.h"
#include "history/state.h"
#include "language/validate.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/read_file.h"
#include "recordings/state.h"
#include "redact/redact.h"
#include "rorover/state.h"
#include "settings/file.h"
#include "settings/persist_seam.h"
#include "settings/pill_link.h"
#include "settings/state.h"

namespace zidivar_lib {
namespace {

constexpr std::string_view target = "zidivar_lib";
constexpr std::string_view settings_target = "zidivar_lib::settings";
constexpr std::size_t least_history_cap = 5;

// Without rules of their own, the recogniser's usual mishearings of the
// notes window's name become its name.
std::vector<transforms::DictionaryRule> seeded_dictionary() {
  // Used only when the stored dictionary is empty, so a user's single rule of their own keeps both
  // of these out.
  return {{"Rollover", "RoroVer"}, {"Roll over", "RoroVer"}};
}

// The result has settings in it on every path, which the caller relies on when it dereferences
// them unchecked. The load state beside them still tells real settings from defaults.
settings::LoadedSettings load_file(const std::optional<std::filesystem::path>& path) {
  if (!path) {
    log::warn(settings_target, "settings: could not resolve app_local_data_dir; using defaults");
    settings::LoadedSettings none;
    none.settings = settings::settings_default();
    // A missing data folder is recorded as unreadable, not absent, so it is not mistaken for a
    // first run.
    none.state = {settings::LoadState::Kind::unreadable};
    return none;
  }
  const auto bytes = read_file(*path, settings::settings_file_cap);
  const settings::SettingsRead read = settings::classify_settings_read(*path, bytes);
  settings::LoadedSettings loaded = settings::settings_load(read);
  const std::string shown = redact::elided_path(*path);
  switch (read.kind) {
    case settings::SettingsRead::Kind::absent:
      log::info(settings_target, "settings: no saved {} \u2014 first run, using defaults", shown);
      break;
    case settings::SettingsRead::Kind::unreadable:
      log::error(settings_target,
                 "settings: could not read {} ({}); using defaults, and saves are guarded until a read succeeds",
                 shown, read.error.text());
      break;
    default:
      // Empty settings here mean the file was read but not understood. The defaults must therefore
      // be filled in after this switch, or the warning could not be told from a normal load.
      if (loaded.settings) {
        log::info(settings_target, "settings: loaded from {}", shown);
      } else {
        log::warn(settings_target,
                  "settings: {} is not settings this build can read; using defaults. It will be copied aside before "
                  "anything overwrites it",
                  shown);
      }
  }
  // 3. From now on a save may overwrite only a file that still matches.
  settings::save_protocol().seen.set(loaded.seen);
  if (!loaded.settings) loaded.settings = settings::settings_default();
  return loaded;
}

// Tells whether a launch-at-login choice was really read. Only a file that was read gives a stored
// choice; an absent file gives unsupported, and a missing folder or any other state counts as a
// profile that was not read.
AutostartFirstRun first_run_state(const std::optional<std::filesystem::path>& path, const settings::LoadState& state) {
  if (!path) return AutostartFirstRun::profile_not_read;
  switch (state.kind) {
    case settings::LoadState::Kind::absent: return AutostartFirstRun::unsupported;
    case settings::LoadState::Kind::populated:
    case settings::LoadState::Kind::defaults: return AutostartFirstRun::stored_choice;
    default: return AutostartFirstRun::profile_not_read;
  }
}

void apply_history(StateRegistry& state, const settings::PersistedSettings& s) {
  // The ring's own eviction, so a dropped row hands its name on as it does at any other time.
  const auto trim = history::trim_to_bound;
  auto& history = state.state<history::History>();
  history.with([&](history::HistoryRing& ring) {
    // The unlimited switch goes in before the cap. The other way round, the trim after the new cap
    // would still run under the old switch and could drop rows that an unlimited history keeps.
    ring.unlimited = s.history_unlimited;
    trim(ring);
  });
  history.with([&](history::HistoryRing& ring) {
    // A stored size below the least is raised, so 3 becomes 5 while 20 stays 20.
    ring.cap = std::max<std::size_t>(s.history_size, least_history_cap);
    trim(ring);
  });
}

// Admits the custom prompts one at a time, each checked together with those already accepted. When
// two clash, the earlier one stays and the later one is set aside instead of being lost: if B of
// A, B, C is refused, the store gets A and C, and B joins the prompts already set aside.
void apply_prompts(StateRegistry& state, const settings::PersistedSettings& s, const PersistedStateNeighbours& n) {
  prompts::PromptLibrary library = s.prompts;
  std::vector<prompts::Prompt> accepted;
  for (const prompts::Prompt& prompt : s.prompts.custom) {
    accepted.push_back(prompt);
    // Without a validator the test is skipped and the prompt stays accepted.
    if (n.validate_prompt_library && !n.validate_prompt_library(accepted)) {
      accepted.pop_back();
      library.set_aside.push_back(prompt);
    }
  }
  library.custom = std::move(accepted);
  state.state<prompts::PromptStore>().set(std::move(library));
}

// The quotes keep a stored text that reads None apart from no value at all in the log.
std::string quoted_or_none(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : std::string("None");
}

}  // namespace

std::string_view autostart_first_run_name(AutostartFirstRun state) {
  switch (state) {
    case AutostartFirstRun::profile_not_read: return "ProfileNotRead";
    case AutostartFirstRun::unsupported: return "Unsupported";
    case AutostartFirstRun::stored_choice: return "StoredChoice";
  }
  return "ProfileNotRead";
}

PersistedState load_persisted_state(StateRegistry& state, const std::optional<std::filesystem::path>& settings_file,
                                    const PersistedStateNeighbours& neighbours) {
  // 1 - 4. The file, what it held, and launch at login's first-run state.
  const settings::LoadedSettings loaded = load_file(settings_file);
  // The record is a copy that only the migration below changes. Later steps clean their own
  // copies, so the caller gets the values as they were stored.
  PersistedState out{*loaded.settings, first_run_state(settings_file, loaded.state)};
  settings::PersistedSettings& s = out.record;

  // 5. One-time migrations.
  const bool migrated = s.settings_schema == 0;
  // Schema 0 turns the launch-time check on even over a stored false. Once schema 1 has been saved
  // this block is skipped, and the user's own choice stands from then on.
  if (migrated) {
    s.update_auto_check = true;
    s.settings_schema = 1;
    log::info(settings_target, "settings: schema {} to {}, {}", 0, 1, "update check on launch turned on");
  }

  // 6 - 13. Each value into its state object.
  state.state<SettingsSchema>().store(s.settings_schema);
  state.state<SelectedMic>().set(s.mic);
  auto& inject = state.state<InjectSettings>();
  inject.mode.set(s.inject_mode);
  inject.trailing_space.set(s.trailing_space);
  const std::uint32_t silence = settings::silence_in_force(s.silence_ms);
  state.state<settings::SilenceMs>().set(silence);
  // A cutoff of 0 means keep listening and is no length to return to, so the last cutoff is left
  // as it was instead of being overwritten with 0.
  if (silence != 0) state.state<settings::LastSilenceCutoff>().set(silence);
  auto& pill = state.state<settings::PillPosition>();
  pill.x.set(s.pill_x);
  pill.y.set(s.pill_y);
  state.state<settings::CurrentShortcut>().set(s.shortcut);
  state.state<settings::OpenWindowShortcut>().with(
      [&](settings::OpenWindowChords& chords) { chords.saved = s.open_window_shortcut; });
  state.state<settings::MainWindowModeState>().set(s.main_window_mode);
  // With multilingual use off the stored language is ignored: a stored "de" gives "en" in the
  // running state. The validation covers both cases.
  const std::string language = language::validate_stored_language(s.multilingual_enabled ? s.language : "en");
  state.state<settings::LanguageState>().set({language, s.multilingual_enabled});
  state.state<settings::ModelSelection>().set(s.model);
  state.state<settings::DictationModeState>().set(s.dictation_mode);

  // 14 - 16. Transforms, cleaned on the way in.
  transforms::TransformConfig transforms = s.transforms;
  // Seeding comes before the move into the state, and touches the copy only, so the record keeps
  // its empty dictionary.
  if (transforms.dictionary.empty()) transforms.dictionary = seeded_dictionary();
  transforms.vocabulary = commands::clamp_vocabulary(transforms.vocabulary);
  state.state<settings::TransformState>().set(std::move(transforms));
  state.state<settings::NoPunctuationApps>().set(commands::clamp_app_list(s.no_punctuation_apps));
  state.state<settings::Punctuation>().store(s.punctuation);

  // 17, 18. History limits and the switches.
  apply_history(state, s);
  state.state<PersistHistory>().store(s.persist_history);
  state.state<OnboardingSeen>().store(s.onboarding_seen);
  state.state<UpdateAutoCheck>().store(s.update_auto_check);
  // This platform cannot start the program at sign-in, so the setting never
  // shows "On": a stored true reads off too, and the next save records it.
  if (out.first_run == AutostartFirstRun::stored_choice && s.launch_at_login) {
    log::info(target, "launch_at_login: this copy cannot register itself to start at sign-in; the stored choice reads off");
  }
  state.state<LaunchAtLogin>().store(false);
  state.state<settings::SoundsEnabled>().store(s.sounds_enabled);
  state.state<settings::LongDictationHold>().store(s.long_dictation_hold);
  state.state<settings::ShowLivePreview>().store(s.show_live_preview);
  state.state<recordings::Recordings>().save.store(s.save_recordings);

  // 19. The pill, without publishing: no window exists yet.
  settings::apply_startup_pill(
      state, {s.pill_always_on, s.pill_slot, s.show_shortcut_on_pill, s.shortcut_on_pill_auto_hidden},
      silence == 0 ? settings::SilencePolicy::keep_listening : settings::SilencePolicy::stop_on_silence);

  // 20. Statistics: the data through their owner, the switches from the record.
  if (neighbours.load_stats) neighbours.load_stats(state);
  // Set after the owner's load, so the record's switches win over whatever that load leaves in
  // these fields.
  auto& stats = state.state<settings::StatsState>();
  stats.enabled.store(s.stats_enabled);
  stats.typing_baseline_wpm.store(s.typing_baseline_wpm);

  // 21 - 23. Notes and prompts.
  state.state<rorover::NotesDir>().set(s.notes_dir);
  // Becoming a set removes duplicates, so a name stored twice is held once.
  state.state<rorover::FailedNoteDeletions>().set(
      std::set<std::string>(s.failed_note_deletions.begin(), s.failed_note_deletions.end()));
  state.state<rorover::PinnedNotes>().set(std::set<std::string>(s.pinned_notes.begin(), s.pinned_notes.end()));
  apply_prompts(state, s, neighbours);

  // 24. What is in force now.
  const std::string pill_pos = s.pill_x && s.pill_y ? fmt::format("Some(({}, {}))", *s.pill_x, *s.pill_y) : "None";
  log::info(target,
            "settings: applied \u2192 mic={}, inject_mode={}, trailing_space={}, silence_ms={}, history_size={} "
            "(unlimited={}), persist_history={}, shortcut={}, pill_pos={}",
            quoted_or_none(s.mic), s.inject_mode == InjectMode::type ? "Type" : "Paste", s.trailing_space,
            s.silence_ms, s.history_size, s.history_unlimited, s.persist_history, s.shortcut, pill_pos);
  log::info(target, "settings: transforms \u2192 remove_fillers={}, enable_backtrack={}, dictionary={} rules, snippets={}",
            s.transforms.remove_fillers, s.transforms.enable_backtrack, s.transforms.dictionary.size(),
            s.transforms.snippets.size());

  // 25. A migrated record is stored now; a failure shows on the banner and
  // the migration runs again at the next start.
  if (migrated) settings::persist_settings(state);
  return out;
}

}  // namespace zidivar_lib
