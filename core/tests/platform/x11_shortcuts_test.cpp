// The X11 hot-key layer on a private Xvfb, driven by XTest key presses from a
// second client, which also holds chords of its own to provoke BadAccess.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commands/shortcut_commands.h"
#include "settings/global_shortcut.h"
#include "platform/fake_app.h"
#include "platform/global_shortcuts.h"
#include "platform/x_keyboard.h"
#include "platform/x_session.h"
#include "settings/settings_fixture.h"
#include "support/wait.h"

namespace zidivar_lib::platform {
namespace {

using namespace std::chrono_literals;

// What the facility reported, in order, with a wait for a count.
class Seen {
 public:
  void add(const Chord& chord, ShortcutState state) {
    std::lock_guard guard(mutex_);
    events_.push_back(chord_text(chord) + (state == ShortcutState::pressed ? " down" : " up"));
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, zidivar_test::scaled(20s), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class X11Shortcuts : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    auto opened = open_x11_shortcuts(x.display());
    ASSERT_TRUE(opened) << opened.error();
    facility = std::move(*opened);
    facility->set_handler([this](const Chord& chord, ShortcutState state) { seen.add(chord, state); });
    ASSERT_TRUE(other.ok());
  }
  Chord chord(std::string_view text) { return parse_accelerator(text).value(); }

  zidivar_test::XSession x{false};
  std::unique_ptr<GlobalShortcuts> facility;
  Seen seen;
  zidivar_test::OtherClient other{x.display()};
};

TEST_F(X11Shortcuts, ARegisteredChordFiresOncePerPressAndItsReleaseIsSeen) {
  ASSERT_TRUE(facility->register_chord(chord("CmdOrCtrl+Shift+K")));
  EXPECT_TRUE(facility->is_registered(chord("ctrl+shift+k")));
  other.press_chord({XK_Control_L, XK_Shift_L}, XK_k);
  EXPECT_EQ(seen.wait_for(2), (std::vector<std::string>{"Ctrl+Shift+K down", "Ctrl+Shift+K up"}));
  // With Caps Lock on, the same chord still arrives.
  other.key(XK_Caps_Lock, true);
  other.key(XK_Caps_Lock, false);
  other.press_chord({XK_Control_L, XK_Shift_L}, XK_k);
  EXPECT_EQ(seen.wait_for(4).size(), 4u);
  // Released, the chord no longer arrives; a press of another registered chord proves the order.
  ASSERT_TRUE(facility->unregister_chord(chord("Ctrl+Shift+K")));
  ASSERT_TRUE(facility->register_chord(chord("Alt+F5")));
  other.press_chord({XK_Control_L, XK_Shift_L}, XK_k);
  other.press_chord({XK_Alt_L}, XK_F5);
  const auto events = seen.wait_for(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4], "Alt+F5 down");
}

TEST_F(X11Shortcuts, AChordAnotherClientHoldsIsRefusedAsTaken) {
  other.hold(XK_j, Mod1Mask);
  const auto refused = facility->register_chord(chord("Alt+J"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), chord_taken_text);
  EXPECT_FALSE(facility->is_registered(chord("Alt+J")));
  // The refusal left nothing half-grabbed, and a free chord still registers.
  EXPECT_TRUE(facility->register_chord(chord("Alt+Shift+J")));
  EXPECT_EQ(facility->register_chord(chord("Alt+Shift+J")).error(), chord_already_registered_text);
}

TEST_F(X11Shortcuts, SetShortcutRollsBackToTheChordThatStillWorks) {
  StateRegistry state;
  zidivar_test::register_all_state(state);
  zidivar_test::FakeApp app(state);
  std::atomic<int> triggered{0};
  set_dictation_trigger([&](App&) { ++triggered; });
  install_shortcut_facility(app, std::shared_ptr<GlobalShortcuts>(std::move(facility)));
  // The program's own handler, and a record of each event after it ran.
  state.state<ShortcutFacility>().get()->set_handler([&](const Chord& c, ShortcutState s) {
    on_global_shortcut(app, c, s);
    seen.add(c, s);
  });
  ASSERT_TRUE(register_shortcut(state, "CmdOrCtrl+Shift+U"));
  other.hold(XK_j, Mod1Mask);

  Runtime runtime;
  CommandContext context{state, runtime, "main"};
  const auto refused = commands::set_shortcut(context, "Alt+J");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "could not register 'Alt+J': another program already uses this combination. The previous shortcut "
            "'CmdOrCtrl+Shift+U' is still active.");
  EXPECT_EQ(state.state<settings::CurrentShortcut>().get(), "CmdOrCtrl+Shift+U");

  // The old chord was released and taken again: a press still reaches dictation, once.
  other.press_chord({XK_Control_L, XK_Shift_L}, XK_u);
  EXPECT_EQ(seen.wait_for(2), (std::vector<std::string>{"Ctrl+Shift+U down", "Ctrl+Shift+U up"}));
  EXPECT_EQ(triggered.load(), 1);
  set_dictation_trigger({});
}

// The chord belongs to the key that types its letter: after a live switch to
// Dvorak the key in QWERTY's U place types G and starts nothing, and the key
// that types U now does; the same on switching back.
TEST_F(X11Shortcuts, AfterALiveLayoutSwitchTheChordFollowsTheKeyThatTypesItsLetter) {
  ASSERT_TRUE(facility->register_chord(chord("Ctrl+Shift+U")));
  struct Switch {
    std::vector<std::string> layout;
    KeySym other_key_in_the_old_place;
  };
  const std::vector<Switch> switches = {{{"-layout", "us", "-variant", "dvorak"}, XK_g}, {{"-layout", "us"}, XK_f}};
  std::size_t events = 0;
  int marker = 6;
  for (const auto& [layout, displaced] : switches) {
    SCOPED_TRACE(layout.back());
    std::vector<std::string> argv = {"setxkbmap"};
    argv.insert(argv.end(), layout.begin(), layout.end());
    ASSERT_EQ(x.run(argv, 20s), 0);
    // A request made after the switch is answered once the facility's thread
    // has read the keyboard change the switch announced before it; the chord
    // it registers marks where in the events the displaced key was pressed.
    const std::string marker_chord = "Alt+F" + std::to_string(marker);
    const KeySym marker_key = XK_F1 + static_cast<KeySym>(marker - 1);
    ++marker;
    ASSERT_TRUE(facility->register_chord(chord(marker_chord)));
    // A new connection, which reads the new layout (the old one's keymap is cached).
    zidivar_test::OtherClient typist{x.display()};
    typist.press_chord({XK_Control_L, XK_Shift_L}, displaced);
    typist.press_chord({XK_Alt_L}, marker_key);
    typist.press_chord({XK_Control_L, XK_Shift_L}, XK_u);
    const auto seen_now = seen.wait_for(events + 4);
    ASSERT_EQ(seen_now.size(), events + 4);
    EXPECT_EQ(std::vector<std::string>(seen_now.begin() + static_cast<long>(events), seen_now.end()),
              (std::vector<std::string>{marker_chord + " down", marker_chord + " up", "Ctrl+Shift+U down",
                                        "Ctrl+Shift+U up"}));
    events += 4;
  }
}

}  // namespace
}  // namespace zidivar_lib::platform
