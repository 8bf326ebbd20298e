/*
 * Pins down the registry that holds the program's shared objects, one per type. The first tests
 * run the real start-up registration and compare its order and the initial values; the rest
 * register one or two types by hand to check lookup and duplicates. The registry has a strict and
 * a lenient form of both operations. `manage` and `state` end the process with status 101 on a
 * duplicate or a missing type, while `manage_late` and `try_state` report it to the caller.
 */
#include "lib/state_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/app_state.h"
#include "app/startup.h"
#include "settings/state.h"
#include "state/state_holder.h"
#include "history/state.h"
#include "updater/service.h"

namespace zidivar_lib {
namespace {

// Gives start-up registration a feed that passes the checks of `from_values`. The `.value()`
// throws if those checks ever refuse these values, so the tests stop here rather than with a
// half-made registry.
updater::Feed test_feed() {
  return updater::Feed::from_values("https://updates.example.test/stable/latest.json", "updates.example.test",
                                    "https://example.test/download", 0)
      .value();
}

// The full type names in registration order. An object added to start-up, renamed, moved to
// another namespace or registered at another point needs the same change here, and an added or
// removed one also changes the count in the test below.
const std::vector<std::string> expected_order = {
    "zidivar_lib::state::StateHolder",
    "zidivar_lib::AudioSession",
    "zidivar_lib::SelectedMic",
    "zidivar_lib::InjectSettings",
    "zidivar_lib::settings::SilenceMs",
    "zidivar_lib::settings::LastSilenceCutoff",
    "zidivar_lib::settings::CurrentShortcut",
    "zidivar_lib::settings::OpenWindowShortcut",
    "zidivar_lib::settings::MainWindowModeState",
    "zidivar_lib::settings::LastWindowShape",
    "zidivar_lib::route::PendingRoute",
    "zidivar_lib::notice::PendingNotice",
    "zidivar_lib::failwin::Presented",
    "zidivar_lib::failwin::ReportedCardHeight",
    "zidivar_lib::failwin::MeasuredCard",
    "zidivar_lib::failwin::Shown",
    "zidivar_lib::rorover::PendingNote",
    "zidivar_lib::settings::LanguageState",
    "zidivar_lib::language::KeptLanguage",
    "zidivar_lib::SessionDictationMode",
    "zidivar_lib::session_open::SessionId",
    "zidivar_lib::SessionRoutingState",
    "zidivar_lib::SessionEnd",
    "zidivar_lib::SessionTrailingSilenceMs",
    "zidivar_lib::SessionGate",
    "zidivar_lib::CaptureApp",
    "zidivar_lib::settings::NoPunctuationApps",
    "zidivar_lib::settings::Punctuation",
    "zidivar_lib::powermode::RecentApps",
    "zidivar_lib::handover::SessionHandover",
    "zidivar_lib::ContinuationState",
    "zidivar_lib::SeamSilence",
    "zidivar_lib::TrailingBreak",
    "zidivar_lib::settings::ModelSelection",
    "zidivar_lib::settings::DictationModeState",
    "zidivar_lib::settings::TransformState",
    "zidivar_lib::commands::WholeListTokenStore",
    "zidivar_lib::settings::StatsState",
    "zidivar_lib::settings::PillPosition",
    "zidivar_lib::audio::PillInteraction",
    "zidivar_lib::audio::MicTest",
    "zidivar_lib::LastStopReason",
    "zidivar_lib::CancelledSessions",
    "zidivar_lib::verdict::DeliveryVerdict",
    "zidivar_lib::verdict::PendingReports",
    "zidivar_lib::history::History",
    "zidivar_lib::PersistHistory",
    "zidivar_lib::HistoryOnDisk",
    "zidivar_lib::HistoryUnreadable",
    "zidivar_lib::DiskLeftovers",
    "zidivar_lib::recordings::Recordings",
    "zidivar_lib::OnboardingSeen",
    "zidivar_lib::rorover::Rorover",
    "zidivar_lib::rorover::NotesDir",
    "zidivar_lib::rorover::NotesIndex",
    "zidivar_lib::rorover::FailedNoteDeletions",
    "zidivar_lib::rorover::PinnedNotes",
    "zidivar_lib::prompts::PromptStore",
    "zidivar_lib::UpdateAutoCheck",
    "zidivar_lib::SettingsSchema",
    "zidivar_lib::LaunchAtLogin",
    "zidivar_lib::settings::SoundsEnabled",
    "zidivar_lib::settings::LongDictationHold",
    "zidivar_lib::settings::ShowLivePreview",
    "zidivar_lib::preview_download::PreviewDownload",
    "zidivar_lib::preview::PreviewRecognizerSlot",
    "zidivar_lib::pill::PillController",
    "zidivar_lib::passthrough::PillHitRegion",
    "zidivar_lib::passthrough::HoverWatch",
    "zidivar_lib::summon::TrayClickState",
    "zidivar_lib::focus_diag::PillGesture",
    "zidivar_lib::tray::TrayMics",
    "zidivar_lib::StartGate",
    "zidivar_lib::machine::QueuedDictation",
    "zidivar_lib::machine::TypingLinger",
    "zidivar_lib::updater::UpdaterService",
    "zidivar_lib::updater::InstallLease",
};

TEST(StateRegistry, StartUpRegistersTheSeventySevenObjectsInTheirOrder) {
  StateRegistry state;
  register_startup_state(state, test_feed());
  // Compares names and positions together, so swapping two registrations fails even though the set
  // of objects is the same.
  EXPECT_EQ(state.registration_order(), expected_order);
  EXPECT_EQ(state.size(), 77u);
}

// These are the values in force after registration alone, before any saved settings are applied.
// Code that runs that early sees, for example, a silence cutoff of 0 and history not being kept.
TEST(StateRegistry, ObjectsHoldTheirInitialValuesBeforeSetUp) {
  StateRegistry state;
  register_startup_state(state, test_feed());
  EXPECT_EQ(state.state<state::StateHolder>().get(), state::AppState::idle);
  EXPECT_EQ(state.state<settings::CurrentShortcut>().get(), "CmdOrCtrl+Shift+U");
  // Both silence values start at 0, but they are separate types and so separate entries: the type
  // is the key, not the value inside.
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 0u);
  EXPECT_EQ(state.state<settings::LastSilenceCutoff>().get(), 0u);
  EXPECT_TRUE(state.state<settings::ShowLivePreview>().load());
  EXPECT_TRUE(state.state<settings::Punctuation>().load());
  EXPECT_FALSE(state.state<PersistHistory>().load());
  EXPECT_FALSE(state.state<OnboardingSeen>().load());
  EXPECT_EQ(state.state<settings::DictationModeState>().get(), DictationMode::flow);
  EXPECT_EQ(state.state<LastStopReason>().get(), StopReason::explicit_);
  EXPECT_EQ(state.state<SettingsSchema>().load(), 1u);
  EXPECT_EQ(state.state<settings::StatsState>().typing_baseline_wpm.load(), 40u);
  EXPECT_EQ(state.state<InjectSettings>().mode.get(), InjectMode::paste);
  EXPECT_TRUE(state.state<InjectSettings>().trailing_space.get());
  const auto& service = state.state<updater::UpdaterService>();
  // The updater's fields are read inside a callback passed to `with`, not through a plain getter.
  // The revision starts at 0 while both id counters start at 1.
  service.state.with([](const updater::UpdateLocked& u) {
    EXPECT_EQ(u.revision, 0u);
    EXPECT_EQ(u.next_candidate_id, 1u);
    EXPECT_EQ(u.next_operation_id, 1u);
  });
  // The lease starts free; a lease that began as taken would make the dictation start decline with
  // `Updating`.
  EXPECT_FALSE(state.state<updater::InstallLease>().load());
}

TEST(StateRegistry, ALookupReturnsTheSameObjectEveryTime) {
  StateRegistry state;
  state.manage<settings::CurrentShortcut>();
  auto& first = state.state<settings::CurrentShortcut>();
  // Changes the object through the first reference and reads it through a new lookup. Equal
  // addresses and the new text together show that `state` hands out the stored object, not a copy.
  first.set("Ctrl+Alt+D");
  EXPECT_EQ(&first, &state.state<settings::CurrentShortcut>());
  EXPECT_EQ(state.state<settings::CurrentShortcut>().get(), "Ctrl+Alt+D");
}

TEST(StateRegistry, LateRegistrationKeepsTheFirstObject) {
  StateRegistry state;
  // Arguments to `manage` go to the new object, so this one starts at 1500 rather than at its
  // usual 0.
  state.manage<settings::SilenceMs>(1500u);
  // A second late registration is no error: it returns false, the 9 is dropped and 1500 stays.
  // References already given out therefore go on naming the object in use. True, as for the cutoff
  // below, means the object was added.
  EXPECT_FALSE(state.manage_late<settings::SilenceMs>(9u));
  EXPECT_EQ(state.state<settings::SilenceMs>().get(), 1500u);
  EXPECT_TRUE(state.manage_late<settings::LastSilenceCutoff>());
}

TEST(StateRegistry, OptionalLookupOfAnUnregisteredTypeFindsNothing) {
  StateRegistry state;
  // A null pointer is the answer for a missing type, so callers have to test it before use.
  EXPECT_EQ(state.try_state<settings::SilenceMs>(), nullptr);
}

TEST(StateRegistryDeathTest, LookingUpAnUnregisteredTypeStopsTheProgram) {
  StateRegistry state;
  // The parentheses are escaped because the expected text is a regular expression matched against
  // what the child process writes to stderr. The message names the missing type, which is what
  // leads a maintainer to the registration that was left out.
  EXPECT_EXIT(state.state<history::History>(), testing::ExitedWithCode(101),
              "state\\(\\) called before manage\\(\\) for zidivar_lib::history::History");
}

TEST(StateRegistryDeathTest, RegisteringATypeTwiceAtStartUpIsFatal) {
  StateRegistry state;
  state.manage<settings::CurrentShortcut>();
  // The first `manage` runs in the parent, so just the second is expected to end the child.
  // Replacing the object silently would leave earlier references behind, hence the difference from
  // `manage_late`.
  EXPECT_EXIT(state.manage<settings::CurrentShortcut>(), testing::ExitedWithCode(101),
              "zidivar_lib::settings::CurrentShortcut");
}

}  // namespace
}  // namespace zidivar_lib
