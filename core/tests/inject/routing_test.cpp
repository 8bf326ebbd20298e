// The delivery settings, the snapshot a dictation delivers with, identity
// comparisons and the flattening of line breaks.
#include <gtest/gtest.h>

#include "inject/delivery_fixture.h"
#include "inject/routing.h"
#include "inject/typing.h"
#include "platform/log_capture.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace zidivar_lib::inject;

// The match is exact and case-sensitive: "Type" is as unknown as "toString", and even "Paste"
// reaches paste through the unknown-word branch, with its warning logged.
TEST(DeliverySettings, OnlyTheExactWordsChooseAMethodAndEveryOtherGivesPaste) {
  LogCapture::active();
  DeliveryRegistry registry;
  // A reference into the registry's own state, so each set_inject_mode call below shows through it
  // without another lookup.
  auto& mode = registry.state.state<InjectSettings>().mode;
  set_inject_mode(registry.state, "type");
  EXPECT_EQ(mode.get(), InjectMode::type);
  for (const char* word : {"Paste", "", "Type", "toString"}) {
    SCOPED_TRACE(word);
    // Starting from type proves that the call itself moved the mode to paste. The log is cleared
    // as well, since the "inject mode = Paste" line of the previous word would otherwise satisfy
    // this one's check.
    mode.set(InjectMode::type);
    LogCapture::clear();
    set_inject_mode(registry.state, word);
    EXPECT_EQ(mode.get(), InjectMode::paste);
    EXPECT_TRUE(LogCapture::contains(std::string("inject: unknown mode '") + word + "' — defaulting to Paste"));
    EXPECT_TRUE(LogCapture::contains("settings: inject mode = Paste"));
  }
  set_trailing_space(registry.state, false);
  EXPECT_FALSE(registry.state.state<InjectSettings>().trailing_space.get());
  EXPECT_TRUE(LogCapture::contains("settings: trailing space = false"));
}

// Snapshots are found by session number: the one kept for session 4 answers for 4 and not for 3,
// so a delivery for 3 has to build its routing from the settings.
TEST(DeliverySettings, ADictationWithoutItsOwnSnapshotFallsBackToTheSettings) {
  DeliveryRegistry registry(5);
  auto kept = std::make_shared<CaptureSnapshot>();
  kept->target.session_id = 4;
  kept->routing = DeliveryRouting{.method = InjectMode::type, .flatten = true, .profile = "editor", .session_id = 4};
  registry.state.state<handover::SessionHandover>().set(handover::Handover{.previous = kept});
  ASSERT_TRUE(take_capture_snapshot(registry.state, 4));
  EXPECT_EQ(take_capture_snapshot(registry.state, 4)->routing.profile, "editor") << "asking again finds it again";
  EXPECT_FALSE(take_capture_snapshot(registry.state, 3));

  // Of the fallback's values, trailing_space follows this setting and session_id is the number
  // asked for. Flatten stays off and profile empty although the snapshot kept for session 4 has
  // both, so nothing leaks from one session into another.
  registry.state.state<InjectSettings>().trailing_space.set(false);
  const DeliveryRouting routing = fallback_routing(registry.state, 3);
  EXPECT_EQ(routing.method, InjectMode::paste);
  EXPECT_FALSE(routing.trailing_space);
  EXPECT_FALSE(routing.flatten);
  EXPECT_FALSE(routing.profile);
  EXPECT_EQ(routing.session_id, 3u);
}

// A side that is unknown, our pill or the taskbar makes the answer cannot_tell, even for pill
// against pill. Otherwise differing kinds give no, programs compare by name, and our own windows
// by their number: 3 with 3 is yes, 3 with 4 is no.
TEST(Identity, SameAppIdentityAnswersByTheKindsOfBothSides) {
  using K = AppIdentity::Kind;
  struct Case {
    AppIdentity a, b;
    SameApp answer;
  };
  const std::vector<Case> cases = {
      {{K::another_app, "Firefox"}, {K::another_app, "firefox"}, SameApp::yes},
      {{K::another_app, "Éditeur"}, {K::another_app, "éditeur"}, SameApp::no},  // only ASCII folds
      {{K::another_app, "Code"}, {K::another_app, "Codes"}, SameApp::no},
      {{K::another_app, "Code"}, {K::our_window, "", 3}, SameApp::no},
      {{K::our_window, "", 3}, {K::our_window, "", 3}, SameApp::yes},
      {{K::our_window, "", 3}, {K::our_window, "", 4}, SameApp::no},
      {{K::another_app, "Code"}, {K::unknown}, SameApp::cannot_tell},
      {{K::our_pill}, {K::our_pill}, SameApp::cannot_tell},
      {{K::taskbar}, {K::another_app, "Code"}, SameApp::cannot_tell},
  };
  for (const Case& c : cases) EXPECT_EQ(same_app_identity(c.a, c.b), c.answer) << c.a.program << " / " << c.b.program;
}

TEST(Identity, TheTargetWindowIsTheSameOnlyWhenEveryPartAgrees) {
  using K = AppIdentity::Kind;
  const WindowTarget target{.app = {K::another_app, "Code"}, .window = 1, .top_level = 2, .process = 3};
  WindowTarget now = target;
  EXPECT_TRUE(same_target_window(target, now, std::nullopt));
  WindowTarget any = target;
  // Every other part still equals `now`, so this flag alone rules out a match.
  any.any_application = true;
  EXPECT_FALSE(same_target_window(any, now, std::nullopt));
  // A part missing on one side counts as a difference, not as a wildcard.
  now.top_level.reset();
  EXPECT_FALSE(same_target_window(target, now, std::nullopt));
  // What this platform reads in front: unknown, so never the target.
  EXPECT_FALSE(same_target_window(target, WindowTarget{}, std::nullopt));
  // For a window of our own, equal parts are not enough: the last argument must also carry its
  // number, 7 here. Another application's window matched above with nullopt.
  const WindowTarget ours{.app = {K::our_window, "", 7}, .window = 1, .top_level = 2, .process = 3};
  EXPECT_TRUE(same_target_window(ours, ours, 7));
  EXPECT_FALSE(same_target_window(ours, ours, 0));
  EXPECT_FALSE(same_target_window(ours, ours, std::nullopt));
}

TEST(Flatten, LineBreaksBecomeOneSpaceAndVanishAtTheEnds) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"word\r\n\n  second", "word second"},
      {"a \n\n b\n", "a b"},
      {"\nstarts", "starts"},
      {"ends  \n", "ends"},
      {"no\u00a0\nbreak\u2003", "no break\u2003"},  // Unicode white space before the break goes too
      {"one line", "one line"},
  };
  for (const Case& c : cases) EXPECT_EQ(flatten_line_breaks(true, c.in), c.out) << c.in;
  // With the switch off the text comes back byte for byte, final break included.
  EXPECT_EQ(flatten_line_breaks(false, "a \n\n b\n"), "a \n\n b\n");
}

TEST(Identity, WindowDescriptionsNameTheKindAndItsNumbers) {
  using K = WindowIdentity::Kind;
  EXPECT_EQ(describe_window_identity({K::not_recorded}), "not recorded");
  // The class "Secret" must not appear in the description of a foreign window. Numbers are padded
  // to eight hex digits, and the top-level is left out when it equals the window, as here.
  EXPECT_EQ(describe_window_identity({K::other_app, "Secret", 0x1a2b, 0x1a2b}),
            "a window belonging to another application [class withheld — not ours, hwnd 0x00001a2b]");
  // 0x10 and 0x20 differ, so the top-level is named too.
  EXPECT_EQ(describe_window_identity({K::our_window, "zidivar", 0x10, 0x20}),
            "another ZidiVar window (main, help or a note) [class zidivar, hwnd 0x00000010, top-level 0x00000020]");
  EXPECT_EQ(describe_window_identity({K::pill_top_level, std::nullopt, 1, 1}),
            "the pill's own top-level window [class unavailable, hwnd 0x00000001]");
}

}  // namespace
}  // namespace zidivar_test
