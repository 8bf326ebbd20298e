/*
 * Drives the commands that set, clear and describe the two global shortcuts, one for dictation and
 * one for showing the window, against a fake shortcut facility. A chord is parsed, checked against
 * typing keys and the other shortcut, then registered, stored, saved and shown on the pill, and
 * the tests follow it through those places. When registration fails, the dictation chord is rolled
 * back while the window chord is cleared. Later tests cover how keys are drawn, and desktops that
 * bind chords themselves and may give another key than the one asked for. Settings saver,
 * dictation trigger and event emitter are global hooks, so whoever sets one must clear it.
 */
#include "commands/shortcut_commands.h"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "app/setup.h"
#include "lib/events.h"
#include "settings/global_shortcut.h"
#include "route/pending_route.h"
#include "platform/fake_app.h"
#include "platform/fake_shortcuts.h"
#include "settings/persist_seam.h"
#include "pill/update.h"
#include "settings/settings_fixture.h"

namespace zidivar_lib::commands {
namespace {

// Every state object, the fake facility installed, and counts of what the
// commands told the neighbours.
class ShortcutCommands : public testing::Test {
 protected:
  // State is registered before the facility is installed and the hooks are set, as the steps below
  // look it up. The saver counts and reports success, so nothing is written to disk.
  ShortcutCommands() {
    zidivar_test::register_all_state(state);
    install_shortcut_facility(app, facility);
    settings::set_settings_saver([this](StateRegistry&) {
      ++saves;
      return settings::SaveOutcome::saved;
    });
    // Labels no command would write, so a command that tells the pill nothing shows.
    pill::apply_loaded_settings(state.state<pill::PillController>(), {pill::ShortcutChanged{{{"not", "told"}}}});
    // Counts presses and starts no recording.
    set_dictation_trigger([this](platform::App&) { ++dictations; });
  }
  // Both hooks hold a pointer to this fixture and would outlive it, so they are cleared before it
  // goes.
  ~ShortcutCommands() override {
    settings::set_settings_saver({});
    set_dictation_trigger({});
  }
  // Sets up the chord a test starts from. One that does not parse, such as "" or "Ctrl+Nope", is
  // stored but not registered, which is the state a damaged settings file would leave.
  void current(const std::string& chord) {
    state.state<settings::CurrentShortcut>().set(chord);
    if (platform::parse_accelerator(chord)) ASSERT_TRUE(register_shortcut(state, chord));
  }
  // The stored text in the spelling it was given, not the parsed chord.
  std::string shortcut() { return state.state<settings::CurrentShortcut>().get(); }
  settings::OpenWindowChords window_chords() { return state.state<settings::OpenWindowShortcut>().get(); }

  // The app, the dispatching context and the facility's callbacks refer to this registry, so it is
  // declared first and destroyed last.
  StateRegistry state;
  zidivar_test::FakeApp app{state};
  std::shared_ptr<zidivar_test::FakeShortcuts> facility = std::make_shared<zidivar_test::FakeShortcuts>();
  Runtime runtime;
  CommandContext context{state, runtime, "main"};
  int saves = 0;
  int dictations = 0;
  // The keycaps the pill controller holds now.
  std::string pill_keys() {
    // The model's keys are optional: none at all means that no shortcut is bound, which is given
    // here as "unavailable".
    const auto keys = state.state<pill::PillController>().with([](const pill::PillModel& m) { return m.keys; });
    return keys ? fmt::format("{}", fmt::join(*keys, " ")) : "unavailable";
  }
};

TEST_F(ShortcutCommands, ANewChordReplacesTheOldOneAndIsSaved) {
  current("CmdOrCtrl+Shift+U");
  ASSERT_TRUE(set_shortcut(context, "Alt+Super+D"));
  EXPECT_EQ(shortcut(), "Alt+Super+D");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(pill_keys(), "Alt Super D");
  // The facility writes down each call, so the last entry shows what was really asked of the
  // system.
  EXPECT_EQ(facility->calls.back(), "register Alt+Super+D");
  // The same text again changes nothing at all.
  facility->calls.clear();
  // Identical text ends the command early, with no release, registration or save.
  ASSERT_TRUE(set_shortcut(context, "Alt+Super+D"));
  EXPECT_TRUE(facility->calls.empty());
  EXPECT_EQ(saves, 1);
  // A different spelling of the same chord is registered again under it.
  ASSERT_TRUE(set_shortcut(context, "super+alt+d"));
  // The facility names a chord by its parsed form, so both entries read the same although the
  // spelling changed. The stored text below keeps what the user typed.
  EXPECT_EQ(facility->calls, (std::vector<std::string>{"unregister Alt+Super+D", "register Alt+Super+D"}));
  EXPECT_EQ(shortcut(), "super+alt+d");
}

// One way for a new chord to fail: what was bound before, whether it can be bound again, and what
// the user then reads and sees.
struct Rollback {
  std::string old;
  // True when another program takes the old chord between its release and the attempt to restore
  // it.
  bool old_taken_after_release;
  std::string sentence;
  // The keycaps expected afterwards, or "unavailable" when the app ends up with no shortcut.
  std::string pill;
};

// The old chord is released before the new one is tried, so a refusal means trying to get the old
// one back. The rows cover a restore that works, one that fails, no old chord at all, and an old
// chord that does not parse.
TEST_F(ShortcutCommands, ARefusedChordRollsBackWithTheSentenceThatSaysWhatIsBound) {
  const std::string e(platform::chord_taken_text);
  const std::vector<Rollback> cases = {
      {"CmdOrCtrl+Shift+U", false,
       "could not register 'Alt+J': " + e + ". The previous shortcut 'CmdOrCtrl+Shift+U' is still active.",
       "Ctrl Shift U"},
      {"CmdOrCtrl+Shift+U", true,
       "could not register 'Alt+J': " + e + ". The previous shortcut 'CmdOrCtrl+Shift+U' also could not be restored (" +
           e + "), so the app now has no global shortcut.",
       "unavailable"},
      {"", false,
       "could not register 'Alt+J': " + e + ". No previous shortcut is configured, so the app now has no global shortcut.",
       "unavailable"},
      {"Ctrl+Nope", false,
       "could not register 'Alt+J': " + e +
           ". The previous shortcut 'Ctrl+Nope' is not valid and could not be restored, so the app now has no global "
           "shortcut.",
       "unavailable"},
  };
  for (const Rollback& c : cases) {
    // The rows share one fixture, so what the last one registered is forgotten here. Assigning
    // `taken` also drops the old chord the second row adds to it.
    facility->registered.clear();
    facility->taken = {"Alt+J"};
    pill::apply_loaded_settings(state.state<pill::PillController>(), {pill::ShortcutChanged{{{"not", "told"}}}});
    current(c.old);
    // Something grabs the old chord the moment it is released.
    if (c.old_taken_after_release) facility->taken.insert("Ctrl+Shift+U");
    const auto refused = set_shortcut(context, "Alt+J");
    ASSERT_FALSE(refused) << c.old;
    EXPECT_EQ(refused.error(), c.sentence);
    // Kept even when nothing is bound any more, so the user's choice is not lost to a clash that
    // may pass.
    EXPECT_EQ(shortcut(), c.old) << "the stored chord is kept";
    EXPECT_EQ(pill_keys(), c.pill) << c.old;
  }
  // Every row failed, and a failed change must not reach the disk.
  EXPECT_EQ(saves, 0);
}

TEST_F(ShortcutCommands, DictationAndShowWindowChordsStayApart) {
  current("CmdOrCtrl+Shift+U");
  ASSERT_TRUE(set_open_window_shortcut(context, "Alt+W"));
  EXPECT_EQ(window_chords().saved, "Alt+W");
  EXPECT_TRUE(get_open_window_shortcut_active(state.state<settings::OpenWindowShortcut>()));
  // The clash is found although the case differs, and the sentence quotes the chord as it was
  // typed this time.
  EXPECT_EQ(set_shortcut(context, "alt+w").error(),
            "'alt+w' is already the shortcut that opens the ZidiVar window. Pick a different combination, or clear that "
            "one first.");
  // Equal to the dictation chord "CmdOrCtrl+Shift+U": case is ignored and CmdOrCtrl means Ctrl
  // here.
  const auto same = set_open_window_shortcut(context, "ctrl+SHIFT+u");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message, "That is already your dictation shortcut. Pick a different combination.");
  // The error also carries the chord that is still bound, so the page can go on showing the true
  // state.
  EXPECT_EQ(same.error().bound, "Alt+W");
  EXPECT_EQ(set_open_window_shortcut(context, "Ctrl+").error().message,
            "That is not a key combination ZidiVar can register.");
  // Unlike the window command, the dictation command names the part it could not read.
  EXPECT_EQ(set_shortcut(context, "Ctrl+Nope").error(), "invalid shortcut 'Ctrl+Nope': unknown key 'Nope'");
}

// A grab swallows its key in every application, so a chord of Shift and a
// typing key would eat that capital letter or space everywhere.
TEST_F(ShortcutCommands, AChordThatWouldTakeTypingIsRefusedByBothCommandsAndAtStart) {
  const std::string shift(shift_alone_text);
  const std::string bare(key_alone_text);
  struct Case {
    std::string chord;
    std::string refusal;  // empty: accepted
  };
  // Shift with a letter, digit or space is refused, and so is a letter alone. Function keys type
  // nothing, so they pass alone or with Shift, and Ctrl, Alt or Super makes any of the other keys
  // here acceptable.
  const Case cases[] = {
      {"Shift+A", shift},          {"Shift+Space", shift},  {"shift+5", shift}, {"Q", bare},
      {"Ctrl+Shift+U", ""},        {"Shift+F9", ""},        {"F12", ""},        {"Alt+Shift+Space", ""},
      {"Super+Shift+BracketLeft", ""},
  };
  EXPECT_EQ(shift, "Add Ctrl, Alt or Super \u2014 Shift alone would take that key from your typing.");
  for (const Case& c : cases) {
    facility->registered.clear();
    // Puts the starting chord back for every row, since an accepted row has replaced it.
    current("Alt+Super+D");
    ASSERT_TRUE(set_open_window_shortcut(context, "Alt+Super+W"));
    // Emptied after the setup, so that any call found later comes from one of the three attempts.
    facility->calls.clear();
    const auto dictation = set_shortcut(context, c.chord);
    const auto window = set_open_window_shortcut(context, c.chord);
    // The start-up path registers a chord straight from the settings and must apply the same rule
    // as the two commands.
    const auto at_start = register_shortcut(state, c.chord);
    if (c.refusal.empty()) {
      EXPECT_TRUE(dictation) << c.chord;
      // The window command then meets the chord the dictation one just took.
      EXPECT_EQ(window.error().message, "That is already your dictation shortcut. Pick a different combination.");
      continue;
    }
    ASSERT_FALSE(dictation) << c.chord;
    EXPECT_EQ(dictation.error(), c.refusal) << c.chord;
    EXPECT_EQ(shortcut(), "Alt+Super+D") << "the dictation chord is kept";
    ASSERT_FALSE(window) << c.chord;
    EXPECT_EQ(window.error().message, c.refusal) << c.chord;
    EXPECT_EQ(window.error().bound, "Alt+Super+W") << "the show-window chord is kept";
    EXPECT_EQ(window_chords().saved, "Alt+Super+W");
    // Unusable, like a chord that does not parse: start-up falls back and
    // replaces it on disk.
    ASSERT_FALSE(at_start) << c.chord;
    // The flag sets a chord that can never work apart from one that is merely taken at the moment.
    EXPECT_TRUE(at_start.error().invalid) << c.chord;
    EXPECT_EQ(at_start.error().message, c.refusal);
    // The check comes before the facility is involved, so the working chords are not released even
    // for an instant.
    EXPECT_EQ(facility->calls, std::vector<std::string>{}) << "nothing was grabbed or released for " << c.chord;
  }
}

// Unlike the dictation chord, this one is not rolled back: the tray icon still opens the window,
// so going without is acceptable.
TEST_F(ShortcutCommands, AShowWindowChordThatIsTakenIsClearedAndSavedSo) {
  current("CmdOrCtrl+Shift+U");
  ASSERT_TRUE(set_open_window_shortcut(context, "Alt+W"));
  facility->taken = {"Alt+Q"};
  const int before = saves;
  const auto refused = set_open_window_shortcut(context, "Alt+Q");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Something else is already using that combination, so no show-window shortcut is set. The tray icon still "
            "opens ZidiVar.");
  EXPECT_FALSE(refused.error().bound);
  EXPECT_FALSE(window_chords().saved);
  // Alt+W was released to make room for Alt+Q and is not taken again.
  EXPECT_FALSE(facility->is_registered(platform::parse_accelerator("Alt+W").value()));
  // The cleared state is saved once, so the next start does not try a chord the user was told is
  // gone.
  EXPECT_EQ(saves, before + 1);
  // Clearing, with spaces only, when nothing is bound: nothing to do.
  ASSERT_TRUE(set_open_window_shortcut(context, "   "));
  EXPECT_EQ(saves, before + 1);
}

TEST_F(ShortcutCommands, AChordThatCannotBeReleasedChangesNothing) {
  current("CmdOrCtrl+Shift+U");
  ASSERT_TRUE(set_open_window_shortcut(context, "Alt+W"));
  // Makes the facility refuse each release from here on.
  facility->refuse_unregister = true;
  // No chord at all means clear the shortcut, which needs a release first.
  const auto refused = set_open_window_shortcut(context, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().bound, "Alt+W");
  // The record must match what the system still holds. Forgetting the chord here would leave a
  // grab that nobody could undo.
  EXPECT_EQ(window_chords().registered, "Alt+W");
}

TEST_F(ShortcutCommands, PressesGoToDictationFirstAndTheWindowSecond) {
  current("CmdOrCtrl+Shift+U");
  ASSERT_TRUE(set_open_window_shortcut(context, "Alt+W"));
  app.add_window("main");
  // Connects the window chord to the step that leads to the home page.
  install_home_navigator();
  const auto chord = [](std::string_view t) { return platform::parse_accelerator(t).value(); };
  facility->press(chord("Ctrl+Shift+U"), platform::ShortcutState::pressed);
  facility->press(chord("Ctrl+Shift+U"), platform::ShortcutState::released);
  // One press and one release make one dictation, so letting go of the keys does not start a
  // second.
  EXPECT_EQ(dictations, 1);
  facility->press(chord("Alt+W"), platform::ShortcutState::pressed);
  // The press does not touch the window itself but posts one piece of work, which runs here. The
  // route it leaves waiting is the home page.
  EXPECT_EQ(app.run_posted(), 1);
  EXPECT_EQ(state.state<route::PendingRoute>().get(), "home");
  EXPECT_TRUE(app.window("main") != nullptr);
  // A chord that is neither counts as dictation.
  facility->press(chord("Alt+F9"), platform::ShortcutState::pressed);
  // Falling back to dictation means that a chord the app cannot match still does the main job.
  EXPECT_EQ(dictations, 2);
}

TEST(Keycaps, EachTokenIsDrawnAsThisPlatformNamesItsKey) {
  EXPECT_EQ(shortcut_keycaps("CmdOrCtrl+Shift+U"), (std::vector<std::string>{"Ctrl", "Shift", "U"}));
  // Spaces are trimmed, the empty part between two plus signs is skipped, and "option" becomes
  // Alt. The key itself keeps its spelling, so "f5" stays lower case.
  EXPECT_EQ(shortcut_keycaps(" super + option +  + f5"), (std::vector<std::string>{"Super", "Alt", "f5"}));
  // Command and Meta are both drawn as Super. Repeats are not merged, so it appears twice.
  EXPECT_EQ(shortcut_keycaps("Command+CONTROL+Meta"), (std::vector<std::string>{"Super", "Ctrl", "Super"}));
}

TEST(Keycaps, TheDesktopsDescriptionOfATriggerIsReadLenientlyOrShownAsItIs) {
  // A text is split when it amounts to known modifiers followed by one key, after an optional
  // "Press". "Press <Super>d" gives Super and D, while "Press <Super>" has no key and comes back
  // whole, "Press" included. The key gets a capital first letter.
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      // The portal's own spelling, KDE's, GNOME's, and loose spacing.
      {"CTRL+SHIFT+u", {"Ctrl", "Shift", "U"}},
      {"Ctrl+Alt+D", {"Ctrl", "Alt", "D"}},
      {"Meta+O", {"Super", "O"}},
      {"Press <Super>d", {"Super", "D"}},
      {"<Control><Alt>space", {"Ctrl", "Alt", "Space"}},
      {"press <Primary><Shift>F9", {"Ctrl", "Shift", "F9"}},
      {"  Shift + Ctrl + Return ", {"Shift", "Ctrl", "Return"}},
      {"LOGO+bracketleft", {"Super", "Bracketleft"}},
      {"F8", {"F8"}},
      // What is not modifiers and one key is shown as the desktop wrote it.
      {"Two-finger tap", {"Two-finger tap"}},
      {"Ctrl+Alt+D, F8", {"Ctrl+Alt+D, F8"}},
      {"Hyper+D", {"Hyper+D"}},
      {"Ctrl+Alt", {"Ctrl+Alt"}},
      {"Ctrl+", {"Ctrl+"}},
      {"<Super", {"<Super"}},
      {"Press <Super>", {"Press <Super>"}},
      // Nothing said is no key at all.
      {"", {}},
      {"  ", {}},
  };
  for (const auto& [description, keys] : cases) EXPECT_EQ(trigger_keycaps(description), keys) << description;
}

// Where the desktop binds the chords: what it says it gave each one.
class DesktopBoundChords : public ShortcutCommands {
 protected:
  // Having this state registered is what tells the code that the desktop binds the chords. The
  // emitter keeps the payloads of the one event these tests are about and reports success for all
  // of them.
  DesktopBoundChords() {
    state.manage_late<settings::DesktopShortcuts>();
    events::set_emitter([this](std::string_view event, const nlohmann::ordered_json& payload)
                            -> std::expected<void, std::string> {
      if (event == events::shortcut_assigned) announced.push_back(payload);
      return {};
    });
  }
  // Runs before the base fixture's destructor, while the list the emitter writes to is still
  // alive.
  ~DesktopBoundChords() override { events::set_emitter({}); }
  // Plays the desktop reporting which trigger it gave a chord; an empty trigger means it gave
  // none. The chord must parse, as the result is used unchecked.
  void gave(const char* chord, const std::string& trigger) {
    desktop_assigned(state, *platform::parse_accelerator(chord), trigger);
  }
  std::vector<nlohmann::ordered_json> announced;
};

// The desktop may bind another key than the app asked for, and then its key is the one that works.
// This follows one dictation chord through being given a key, changed, changed back and stripped
// of it.
TEST_F(DesktopBoundChords, TheKeyTheDesktopGaveIsWhatThePillAndThePagesAreShown) {
  current("CmdOrCtrl+Shift+U");
  ASSERT_TRUE(set_open_window_shortcut(context, "Ctrl+Alt+O"));
  const nlohmann::ordered_json super_d{{"trigger", "Press <Super>d"}, {"keys", {"Super", "D"}}};
  gave("Ctrl+Shift+U", "Press <Super>d");
  EXPECT_EQ(pill_keys(), "Super D");
  // Setting the window chord above announced nothing, so this is the first event.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced.back(), super_d);
  EXPECT_EQ(assigned_trigger_json(state), super_d);
  // The same word again tells nobody anything; the show-window chord's key is not the dictation key.
  gave("Ctrl+Shift+U", "Press <Super>d");
  gave("Ctrl+Alt+O", "Meta+O");
  EXPECT_EQ(pill_keys(), "Super D");
  EXPECT_EQ(announced.back(), super_d);

  // A new chord has no key of the desktop's until it says one, then shows it.
  ASSERT_TRUE(set_shortcut(context, "Alt+Super+J"));
  // Until the desktop answers, the pill shows the keys the app asked for, and the pages get null
  // to forget the old trigger.
  EXPECT_EQ(pill_keys(), "Alt Super J");
  EXPECT_EQ(announced.back(), nullptr);
  gave("Alt+Super+J", "F8");
  EXPECT_EQ(pill_keys(), "F8");
  EXPECT_EQ(announced.back(), (nlohmann::ordered_json{{"trigger", "F8"}, {"keys", {"F8"}}}));
  // Back to the first chord: the desktop's key for it is still known.
  ASSERT_TRUE(set_shortcut(context, "Ctrl+Shift+U"));
  // The chord was first written with CmdOrCtrl, so the trigger is remembered by the chord's
  // meaning and not by its spelling.
  EXPECT_EQ(pill_keys(), "Super D");
  EXPECT_EQ(announced.back(), super_d);

  // The desktop takes its key away: the chord's own keys again.
  gave("Ctrl+Shift+U", "");
  // Shows the way back: pill, event and query all agree that there is no trigger any more.
  EXPECT_EQ(pill_keys(), "Ctrl Shift U");
  EXPECT_EQ(announced.back(), nullptr);
  EXPECT_EQ(assigned_trigger_json(state), nullptr);

  // A key heard for the dictation chord while it is not registered leaves the pill without keys.
  ASSERT_TRUE(unregister_shortcut(state, "Ctrl+Shift+U"));
  // Puts the pill in the state it has when no shortcut is bound.
  pill::pill_update(state, pill::ShortcutChanged{std::nullopt});
  gave("Ctrl+Shift+U", "F9");
  // The desktop's F9 would promise a key that does nothing, as the app no longer holds the chord.
  EXPECT_EQ(pill_keys(), "unavailable");
}

TEST_F(ShortcutCommands, WithoutADesktopBindingTheChordsTheDesktopsWordChangesNothing) {
  std::vector<std::string> events_sent;
  // Notes the name of each event sent. It refers to a local list, so it must be cleared before the
  // test ends.
  events::set_emitter([&](std::string_view event, const nlohmann::ordered_json&) -> std::expected<void, std::string> {
    events_sent.emplace_back(event);
    return {};
  });
  current("CmdOrCtrl+Shift+U");
  // The same kind of report as in the tests above, but the DesktopShortcuts state is not
  // registered, so there is nowhere to keep it and it must be ignored.
  desktop_assigned(state, *platform::parse_accelerator("Ctrl+Shift+U"), "F8");
  ASSERT_TRUE(set_shortcut(context, "Ctrl+Alt+J"));
  EXPECT_EQ(pill_keys(), "Ctrl Alt J");
  EXPECT_EQ(assigned_trigger_json(state), nullptr);
  events::set_emitter({});
  // Other events may well be sent when the chord changes, so just this one is counted.
  EXPECT_EQ(std::ranges::count(events_sent, std::string(events::shortcut_assigned)), 0);
}

TEST(ShortcutBinding, TheAnswerSaysWhereTheChordWorksAndWhichKeyTheDesktopGave) {
  StateRegistry state;
  zidivar_test::register_all_state(state);
  Runtime runtime;
  CommandContext context{state, runtime, "main"};
  const char* was = std::getenv("WAYLAND_DISPLAY");
  // Copied at once, because the text getenv points to may change or vanish when the variable is
  // set again below.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(get_shortcut_binding(context), nullptr) << "on X11 the chord is the key";
  ::setenv("WAYLAND_DISPLAY", "wayland-9", 1);
  // On Wayland with no desktop binding, the app cannot grab the chord itself. The answer is then a
  // command the user can bind by hand, which ends in --toggle.
  const Json command = get_shortcut_binding(context);
  EXPECT_TRUE(command.contains("command") && command["command"].get<std::string>().ends_with(" --toggle"))
      << command.dump();
  state.manage_late<settings::DesktopShortcuts>();
  // The desktop binds chords but has not named a key yet, which differs from both answers above:
  // the object is there and its value is null.
  EXPECT_EQ(get_shortcut_binding(context), (Json{{"assigned", nullptr}}));
  // Entries are found by chord. This test sets no dictation chord, so it relies on Ctrl+Shift+U
  // being the one that register_all_state leaves in place.
  state.state<settings::DesktopShortcuts>().set({{"Ctrl+Shift+U", {"Ctrl+Alt+D", {"Ctrl", "Alt", "D"}}}});
  EXPECT_EQ(get_shortcut_binding(context),
            (Json{{"assigned", {{"trigger", "Ctrl+Alt+D"}, {"keys", {"Ctrl", "Alt", "D"}}}}}));
  // The environment belongs to the whole process, so later tests must find it as it was, including
  // not set at all.
  if (saved) ::setenv("WAYLAND_DISPLAY", saved->c_str(), 1);
  else ::unsetenv("WAYLAND_DISPLAY");
}

TEST(Accelerator, ChordsCompareByModifiersAndKeyNotBySpelling) {
  using platform::parse_accelerator;
  // Neither the order of the modifiers, their case nor their alias matters once a chord is parsed.
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift+U").value(), parse_accelerator("shift+control+u").value());
  // "KeyU" and "U" name the same key, so both spellings must clash with each other.
  EXPECT_EQ(parse_accelerator("Ctrl+KeyU").value(), parse_accelerator("Ctrl+U").value());
  EXPECT_NE(parse_accelerator("Super+U").value(), parse_accelerator("Ctrl+U").value());
  for (std::string_view ok : {"Alt+F5", "Ctrl+Shift+Alt+Super+BracketLeft", "Ctrl+Space", "Shift+Backquote",
                              "Ctrl+Digit5", "Ctrl+Quote", "Alt+Enter", "Ctrl+F24"}) {
    EXPECT_TRUE(parse_accelerator(ok)) << ok;
  }
  // Refused are an empty text, modifiers without a key, an unknown key, a key before its modifier,
  // two keys, a function key past F24, and an empty first part. Drawing keycaps skips an empty
  // part, but parsing does not.
  for (std::string_view bad : {"", "Ctrl+", "Ctrl+Shift", "Ctrl+Nope", "U+Ctrl", "Ctrl+A+B", "Ctrl+F25", "+U"}) {
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
  }
}

}  // namespace
}  // namespace zidivar_lib::commands
