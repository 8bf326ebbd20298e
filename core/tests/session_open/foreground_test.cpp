// What the session makes of the window in front: which kind of application
// it is, the window record, the reference the target check compares, the
// last external application kept for a session opened from the pill, and the
// text style that follows from the program's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fake_foreground.h"
#include "session_open/capture.h"
#include "session_open/foreground.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using session_open::AppIdentity;
using session_open::WindowIdentity;
using Front = platform::WindowInFront;

constexpr std::uint64_t pill = 0x400001, notes = 0x400050, main_window = 0x400090, card = 0x4000a0;

TEST(ForegroundNow, EachWindowInFrontIsNamedByItsKind) {
  InstalledForeground installed({.pill = pill, .notes = notes, .main = main_window, .recovery = card});
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  // Only front is fed in; the fields after it are what foreground_now must make of it.
  struct Case {
    const char* name;
    FakeForeground::Answer front;
    AppIdentity::Kind app;
    std::string program;
    WindowIdentity::Kind window;
    bool reference;
  };
  // The focus is on another window number inside the pill's top level, which is what separates
  // inside_pill from pill_top_level.
  Front pill_child = app_window("zidivar", pill, own_pid);
  pill_child.focus = pill + 7;
  // This number is none of the four installed windows, so only the process id shows that the
  // window is ours.
  Front help = app_window("zidivar", 0x400120, own_pid);
  Front dock = app_window("tint2", 0x600001);
  dock.role = Front::Role::panel;
  Front desktop = app_window("pcmanfm", 0x600101);
  desktop.role = Front::Role::desktop;
  // No process is given, as with the remote client in the table, but named_without_process lets
  // the window number stand alone, so there is still a reference. The number is wider than 32 bits
  // and must not be cut down.
  Front toplevel = app_window("foot", 0x100000003, std::nullopt);
  toplevel.named_without_process = true;
  Front nameless = app_window("", 0x700001, std::nullopt);
  nameless.program.reset();
  // The application and window columns are judged separately and may disagree: the recovery card
  // counts as the pill for aiming, yet its window is recorded as one of ours. Our own windows, the
  // panel and the desktop leave the program empty. An empty answer means nothing is in front,
  // while an error means the question failed, so the window is not_recorded.
  const std::vector<Case> cases = {
      {"another program", app_window("xterm", 0x800001), AppIdentity::Kind::another_app, "xterm",
       WindowIdentity::Kind::other_app, true},
      {"a remote client, named by its class only", app_window("xterm", 0x800001, std::nullopt),
       AppIdentity::Kind::another_app, "xterm", WindowIdentity::Kind::other_app, false},
      {"a Wayland toplevel, whose number alone names it", toplevel, AppIdentity::Kind::another_app, "foot",
       WindowIdentity::Kind::other_app, true},
      {"the pill", app_window("zidivar", pill, own_pid), AppIdentity::Kind::our_pill, "",
       WindowIdentity::Kind::pill_top_level, true},
      {"inside the pill", pill_child, AppIdentity::Kind::our_pill, "", WindowIdentity::Kind::inside_pill, true},
      {"the main window", app_window("zidivar", main_window, own_pid), AppIdentity::Kind::our_window, "",
       WindowIdentity::Kind::our_window, true},
      {"the recovery card, which aims like the pill", app_window("zidivar", card, own_pid), AppIdentity::Kind::our_pill,
       "", WindowIdentity::Kind::our_window, true},
      {"a window of this process", help, AppIdentity::Kind::our_window, "", WindowIdentity::Kind::our_window, true},
      {"the desktop's panel", dock, AppIdentity::Kind::taskbar, "", WindowIdentity::Kind::other_app, true},
      {"the desktop", desktop, AppIdentity::Kind::taskbar, "", WindowIdentity::Kind::other_app, true},
      {"a window nothing names", nameless, AppIdentity::Kind::unknown, "", WindowIdentity::Kind::other_app, false},
      {"nothing in front", std::optional<Front>(), AppIdentity::Kind::unknown, "", WindowIdentity::Kind::nothing,
       false},
      {"the desktop cannot tell", std::unexpected(std::string("no display")), AppIdentity::Kind::unknown, "",
       WindowIdentity::Kind::not_recorded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed.layer->set(c.front);
    const session_open::SeenForeground seen = session_open::foreground_now();
    EXPECT_EQ(seen.app.kind, c.app);
    EXPECT_EQ(seen.app.program, c.program);
    EXPECT_EQ(seen.window.kind, c.window);
    EXPECT_EQ(seen.reference.has_value(), c.reference);
  }
}

TEST(ForegroundNow, TheRecordsCarryTheServersNumbers) {
  InstalledForeground installed({.pill = pill, .notes = notes, .main = main_window});
  Front xterm = app_window("xterm", 0x800001);
  // The focus is set apart from the top level so that the two numbers in the record cannot be
  // mixed up unnoticed.
  xterm.focus = 0x800009;
  installed.layer->set(xterm);
  const auto seen = session_open::foreground_now();
  EXPECT_EQ(seen.window.window, 0x800009u);
  EXPECT_EQ(seen.window.top_level, 0x800001u);
  EXPECT_FALSE(seen.window.class_name) << "another program's class is not ours to log";
  EXPECT_EQ(session_open::describe_window_identity(seen.window),
            "a window belonging to another application [class withheld — not ours, hwnd 0x00800009, top-level "
            "0x00800001]");
  ASSERT_TRUE(seen.reference);
  // The reference does not follow the focus set above: its second number is 0x800002, not
  // 0x800009.
  EXPECT_EQ(*seen.reference, (session_open::WindowReference{0x800001, 0x800002, 4242}));

  installed.layer->set(app_window("zidivar", notes, static_cast<std::uint32_t>(::getpid())));
  // For one of our own windows the record holds the window number and leaves the program empty,
  // although the layer reported "zidivar".
  EXPECT_EQ(session_open::foreground_now().app, (AppIdentity{AppIdentity::Kind::our_window, "", notes}));
}

// No layer is installed here, so the test also depends on the earlier tests having taken theirs
// away. The result is the same pair of kinds as when the desktop cannot tell.
TEST(ForegroundNow, WithoutALayerEverythingInFrontIsUnknown) {
  const auto seen = session_open::foreground_now();
  EXPECT_EQ(seen.app.kind, AppIdentity::Kind::unknown);
  EXPECT_EQ(seen.window.kind, WindowIdentity::Kind::not_recorded);
  EXPECT_FALSE(session_open::can_tell_foreground());
}

TEST(LastExternalApp, ASessionOpenedFromThePillAimsAtTheProgramSeenBeforeIt) {
  InstalledForeground installed({.pill = pill});
  installed.layer->set(app_window("gedit", 0x900001));
  // This call also remembers gedit for later ones. The memory is kept between calls and not passed
  // in, so the order of the two calls matters.
  const auto before = session_open::last_external_app(session_open::foreground_now().app);
  EXPECT_EQ(before.aim, session_open::TargetAim::observed);

  installed.layer->set(app_window("zidivar", pill, static_cast<std::uint32_t>(::getpid())));
  // The pill is no target for text, so the remembered program is returned and marked as recovered.
  const auto from_pill = session_open::last_external_app(session_open::foreground_now().app);
  EXPECT_EQ(from_pill.aim, session_open::TargetAim::recovered);
  EXPECT_EQ(from_pill.app, (AppIdentity{AppIdentity::Kind::another_app, "gedit", 0}));
  // The count is compared with the earlier result and not with a fixed number, because it lives on
  // between calls.
  EXPECT_EQ(from_pill.observation_count, before.observation_count) << "a recovered aim is no observation";
}

TEST(TextStyle, TerminalsAreTypedAndFlattenedAndTheListTakesPunctuationOut) {
  // The program, the setting and punctuation_on go in; terminal, method and strip are the expected
  // results.
  struct Case {
    std::string program;
    InjectMode setting;
    bool punctuation_on;
    bool terminal;
    InjectMode method;
    bool strip;
  };
  const std::vector<std::string> no_punctuation = {"Slack"};
  // Terminals are typed into even when the setting is paste, and names match whatever their case.
  // A shared prefix is not enough: org.gnome.Terminal is a terminal and org.gnome.TextEditor is
  // not, and "slacker" does not match the listed "Slack". No ending is dropped either, so
  // "xterm.exe" is an ordinary program. In the last row punctuation is off altogether, so it is
  // stripped although gedit is not on the list.
  const std::vector<Case> cases = {
      {"xterm", InjectMode::paste, true, true, InjectMode::type, false},
      {"XTerm", InjectMode::paste, true, true, InjectMode::type, false},
      {"Alacritty", InjectMode::paste, true, true, InjectMode::type, false},
      {"org.gnome.Terminal", InjectMode::paste, true, true, InjectMode::type, false},
      {"org.kde.konsole", InjectMode::paste, true, true, InjectMode::type, false},
      {"org.gnome.TextEditor", InjectMode::paste, true, false, InjectMode::paste, false},
      {"Gnome-Terminal-Server", InjectMode::paste, true, true, InjectMode::type, false},
      {"kitty", InjectMode::type, true, true, InjectMode::type, false},
      {"st", InjectMode::paste, true, true, InjectMode::type, false},
      {"xterm.exe", InjectMode::paste, true, false, InjectMode::paste, false},
      {"gedit", InjectMode::paste, true, false, InjectMode::paste, false},
      {"slack", InjectMode::paste, true, false, InjectMode::paste, true},
      {"slacker", InjectMode::paste, true, false, InjectMode::paste, false},
      {"gedit", InjectMode::paste, false, false, InjectMode::paste, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto styled = session_open::session_text_style({AppIdentity::Kind::another_app, c.program, 0}, c.setting,
                                                         true, c.punctuation_on, no_punctuation);
    EXPECT_EQ(styled.style.terminal, c.terminal);
    EXPECT_EQ(styled.routing.flatten, c.terminal);
    // The profile is present for terminals only; other programs leave it empty.
    EXPECT_EQ(styled.routing.profile, c.terminal ? std::optional<std::string>("Terminals") : std::nullopt);
    EXPECT_EQ(styled.routing.method, c.method);
    EXPECT_EQ(styled.style.typed, c.method == InjectMode::type);
    EXPECT_EQ(styled.style.strip_punctuation, c.strip);
  }
  // An identity with no program matches neither the terminals nor the list, so it gets no profile
  // and keeps its punctuation.
  const auto unknown = session_open::session_text_style({}, InjectMode::paste, true, true, {"xterm"});
  EXPECT_FALSE(unknown.routing.profile);
  EXPECT_FALSE(unknown.style.strip_punctuation);
}

}  // namespace
}  // namespace zidivar_test
