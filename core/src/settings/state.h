#pragma once
// The per-setting shared state objects, filled from the settings file at set-up.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.h"
#include "lib/state_registry.h"
#include "transforms/config.h"

namespace zidivar_lib::settings {

inline constexpr std::string_view default_shortcut = "CmdOrCtrl+Shift+U";

// The cutoff in force for a stored or requested one: 0 keeps listening, any
// other value is held to 500..5000 ms.
inline constexpr std::uint32_t silence_in_force(std::uint32_t ms) {
  if (ms == 0) return 0;
  return ms < 500 ? 500 : ms > 5000 ? 5000 : ms;
}

struct SilenceMs : Locked<std::uint32_t> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::SilenceMs";
  explicit SilenceMs(std::uint32_t ms) : Locked(ms) {}
};

// The last non-zero cutoff, restored when continuous listening is turned off.
struct LastSilenceCutoff : Locked<std::uint32_t> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::LastSilenceCutoff";
  LastSilenceCutoff() : Locked(0) {}  // none remembered
};

struct CurrentShortcut : Locked<std::string> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::CurrentShortcut";
  CurrentShortcut() : Locked(std::string(default_shortcut)) {}
};

// The user's saved dictation chord while start-up had to fall back to the
// default because the saved one was taken: saves keep writing the user's
// chord, so the next start tries it again. Registered when that happens.
struct ShortcutKeptForFile : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::ShortcutKeptForFile";
};

// The key the desktop says it gave a chord it binds for the program, as it
// describes it ("Ctrl+Alt+D", "Press <Super>d") and as keycaps.
struct DesktopTrigger {
  std::string description;
  std::vector<std::string> keys;
  bool operator==(const DesktopTrigger&) const = default;
};
// By the chord's own text (platform::chord_text). Registered only while the
// desktop binds the chords: its presence says the chord works from any window.
struct DesktopShortcuts : Locked<std::map<std::string, DesktopTrigger>> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::DesktopShortcuts";
};

// The show-window chord as stored, and as registered now; they differ only
// when the stored one could not be registered.
struct OpenWindowChords {
  std::optional<std::string> saved;
  std::optional<std::string> registered;
};
struct OpenWindowShortcut : Locked<OpenWindowChords> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::OpenWindowShortcut";
};

enum class MainWindowMode { auto_, normal, maximized };
struct MainWindowModeState : Locked<MainWindowMode> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::MainWindowModeState";
  MainWindowModeState() : Locked(MainWindowMode::auto_) {}
};

enum class WindowShape { normal, maximized };
struct LastWindowShape : Locked<std::optional<WindowShape>> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::LastWindowShape";
};

struct LanguageSettings {
  std::string language = "en";
  bool multilingual = false;
};
struct LanguageState : Locked<LanguageSettings> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::LanguageState";
};

struct NoPunctuationApps : Locked<std::vector<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::NoPunctuationApps";
};

struct Punctuation : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::Punctuation";
  Punctuation() : Atomic(true) {}
};

// The chosen model file; none means the built-in model.
struct ModelSelection : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::ModelSelection";
};

struct DictationModeState : Locked<DictationMode> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::DictationModeState";
  DictationModeState() : Locked(DictationMode::flow) {}
};

struct TransformState : Locked<transforms::TransformConfig> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::TransformState";
};

}  // namespace zidivar_lib::settings
namespace zidivar_lib::stats {
struct StatsData;
}  // namespace zidivar_lib::stats
namespace zidivar_lib::settings {

struct StatsRecord {
  std::shared_ptr<stats::StatsData> data;  // zero statistics until loaded
  std::optional<std::uint64_t> last_session_counted;
  // Grows with every change, so a copy can tell whether it is still the newest.
  std::uint64_t generation = 0;
};
// The statistics under a lock; the collection switch and the baseline atomic.
// `written` is the generation "stats.json" holds, and its lock orders the saves.
struct StatsState {
  static constexpr std::string_view type_name = "zidivar_lib::settings::StatsState";
  Locked<StatsRecord> stats;
  Atomic<bool> enabled{true};
  Atomic<std::uint32_t> typing_baseline_wpm{40};
  Locked<std::uint64_t> written;
};

// The pill's remembered screen spot, each coordinate under its own lock.
struct PillPosition {
  static constexpr std::string_view type_name = "zidivar_lib::settings::PillPosition";
  Locked<std::optional<std::int32_t>> x;
  Locked<std::optional<std::int32_t>> y;
};

struct SoundsEnabled : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::SoundsEnabled";
  SoundsEnabled() : Atomic(false) {}
};

struct LongDictationHold : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::LongDictationHold";
  LongDictationHold() : Atomic(true) {}
};

struct ShowLivePreview : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::settings::ShowLivePreview";
  explicit ShowLivePreview(bool on) : Atomic(on) {}
};

}  // namespace zidivar_lib::settings
