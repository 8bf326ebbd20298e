// The chords through the desktop portal's global shortcuts, against a fake
// portal on a private session bus: the session and the binding with the
// user's chord offered, the desktop's presses and releases, the trigger it
// says it gave, and a press sent by anyone but the portal ignored.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/fake_portal.h"
#include "platform/global_shortcuts.h"
#include "support/test_bus.h"
#include "support/wait.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using platform::Chord;
using platform::ShortcutState;

struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::string, ShortcutState>> presses;
  std::vector<std::pair<std::string, std::string>> assigned;
  auto snapshot_presses() {
    std::lock_guard guard(mutex);
    return presses;
  }
  auto snapshot_assigned() {
    std::lock_guard guard(mutex);
    return assigned;
  }
};

Chord chord(const char* text) { return *platform::parse_accelerator(text); }

TEST(PortalShortcuts, the_trigger_offered_is_the_users_chord_in_the_portals_spelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+U", "CTRL+SHIFT+u"},
      {"Ctrl+Alt+Super+K", "CTRL+ALT+LOGO+k"},
      {"Shift+F9", "SHIFT+F9"},
      {"Alt+Space", "ALT+space"},
      {"Ctrl+BracketLeft", "CTRL+bracketleft"},
      {"Super+5", "LOGO+5"},
  };
  for (const auto& [accelerator, trigger] : cases) EXPECT_EQ(platform::portal_trigger(chord(accelerator)), trigger);
}

TEST(PortalShortcuts, without_a_portal_on_the_bus_the_facility_is_refused) {
  PrivateBus bus;
  auto opened = platform::open_portal_shortcuts({.bus_address = bus.address(), .answer_ms = 2000, .on_assigned = {}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no desktop portal offers global shortcuts");
}

TEST(PortalShortcuts, the_desktops_presses_reach_the_chord_and_its_trigger_is_heard_whichever_path_it_answers_on) {
  for (const bool answer_on_own_path : {false, true}) {
    SCOPED_TRACE(answer_on_own_path ? "an older portal's own request path" : "the request path worked out beforehand");
    PrivateBus bus;
    FakePortal portal(bus.address(), {.answer_on_own_path = answer_on_own_path});
    ASSERT_TRUE(portal.ok());
    Heard heard;
    auto opened = platform::open_portal_shortcuts(
        {.bus_address = bus.address(), .answer_ms = 20000, .on_assigned = [&](const Chord& c, const std::string& t) {
           std::lock_guard guard(heard.mutex);
           heard.assigned.emplace_back(platform::chord_text(c), t);
         }});
    ASSERT_TRUE(opened) << opened.error();
    auto& shortcuts = **opened;
    shortcuts.set_handler([&](const Chord& c, ShortcutState state) {
      std::lock_guard guard(heard.mutex);
      heard.presses.emplace_back(platform::chord_text(c), state);
    });
    EXPECT_FALSE(portal.session().empty());

    portal.assign("chord:Ctrl+Alt+O", "Meta+O");  // the desktop gives the show-window shortcut a key of its own
    ASSERT_TRUE(shortcuts.register_chord(chord("CmdOrCtrl+Shift+U")));
    ASSERT_TRUE(wait_until([&] { return portal.binds().size() == 1; }));
    ASSERT_TRUE(shortcuts.register_chord(chord("Ctrl+Alt+O")));
    ASSERT_TRUE(wait_until([&] { return portal.binds().size() == 2; }));
    EXPECT_EQ(shortcuts.register_chord(chord("Ctrl+Shift+U")).error(), platform::chord_already_registered_text);
    const auto last = portal.binds().back();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].id, "chord:Ctrl+Shift+U");
    EXPECT_EQ(last[0].preferred_trigger, "CTRL+SHIFT+u");
    EXPECT_EQ(last[1].preferred_trigger, "CTRL+ALT+o");
    EXPECT_FALSE(last[0].description.empty());
    ASSERT_TRUE(wait_until([&] { return heard.snapshot_assigned().size() == 3; }));
    EXPECT_EQ(heard.snapshot_assigned().back(), (std::pair<std::string, std::string>{"Ctrl+Alt+O", "Meta+O"}));

    // A press, the desktop's repeat of it, and the release: one press, one release.
    portal.press("chord:Ctrl+Shift+U");
    portal.press("chord:Ctrl+Shift+U");
    portal.release("chord:Ctrl+Shift+U");
    const std::vector<std::pair<std::string, ShortcutState>> one_press = {
        {"Ctrl+Shift+U", ShortcutState::pressed}, {"Ctrl+Shift+U", ShortcutState::released}};
    ASSERT_TRUE(wait_until([&] { return heard.snapshot_presses().size() >= 2; }));
    // Another program sending the portal's signal presses nothing; the portal's next press comes after it.
    FakePortal::impostor_press(bus.address(), portal.session(), "chord:Ctrl+Shift+U");
    portal.press("chord:Ctrl+Alt+O");
    ASSERT_TRUE(wait_until([&] { return heard.snapshot_presses().size() >= 3; }));
    auto presses = heard.snapshot_presses();
    EXPECT_EQ(std::vector(presses.begin(), presses.begin() + 2), one_press);
    EXPECT_EQ(presses[2], (std::pair<std::string, ShortcutState>{"Ctrl+Alt+O", ShortcutState::pressed}));
    EXPECT_EQ(presses.size(), 3u);

    // The user changes the trigger in the desktop's settings.
    portal.change("chord:Ctrl+Shift+U", "F8");
    ASSERT_TRUE(wait_until([&] { return heard.snapshot_assigned().size() == 4; }));
    EXPECT_EQ(heard.snapshot_assigned().back(), (std::pair<std::string, std::string>{"Ctrl+Shift+U", "F8"}));

    // A chord let go is bound no more, and its presses reach nothing.
    ASSERT_TRUE(shortcuts.unregister_chord(chord("Ctrl+Alt+O")));
    ASSERT_TRUE(wait_until([&] { return portal.binds().size() == 3; }));
    EXPECT_EQ(portal.binds().back().size(), 1u);
    EXPECT_FALSE(shortcuts.is_registered(chord("Ctrl+Alt+O")));
    EXPECT_EQ(shortcuts.unregister_chord(chord("Ctrl+Alt+O")).error(), platform::chord_not_registered_text);
  }
}

}  // namespace
}  // namespace zidivar_test
