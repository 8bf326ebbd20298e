// The delivery decision: which texts may still go out, how they are shaped,
// which method carries them, what each answer becomes, and the report block.
#include <gtest/gtest.h>

#include "deliver/decision.h"

#include "commands/setting_commands.h"
#include "handover/session_handover.h"
#include "inject/delivery_fixture.h"
#include "lib/app_state.h"
#include "platform/fake_app.h"
#include "platform/fake_foreground.h"
#include "platform/log_capture.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using deliver::InjectResult;
using deliver::LineBreak;
using Outcome = inject::InjectOutcome;

// Blanks around the text are trimmed before it is shaped. In these cases a break around the text
// survives only in a paste that is not flattened, and the trailing space is added only where no
// trailing break was kept. A nullopt means there is nothing to send, which inject_for_session
// answers as Typed without touching keys or clipboard.
TEST(DeliveryText, IsTrimmedAndTakesItsBreaksOrItsTrailingSpace) {
  struct Case {
    const char* name;
    std::string text;
    LineBreak leading, trailing;
    deliver::TextOptions options;
    std::optional<std::string> delivered;
  };
  const deliver::TextOptions paste{.method = InjectMode::paste, .flatten = false, .trailing_space = true};
  const deliver::TextOptions type{.method = InjectMode::type, .flatten = false, .trailing_space = true};
  const deliver::TextOptions flat{.method = InjectMode::paste, .flatten = true, .trailing_space = true};
  const deliver::TextOptions bare{.method = InjectMode::paste, .flatten = false, .trailing_space = false};
  // For the pasted word, LineBreak::two puts "\n\n" in front and LineBreak::one puts "\n" behind,
  // and that last break replaces the trailing space although the option is on. Empty text with a
  // kept break still delivers "\n". Blanks that are typed lose both breaks and leave nothing, so
  // no lone trailing space goes out either.
  const std::vector<Case> cases = {
      {"blanks around a typed word", "  word  ", LineBreak::none, LineBreak::none, type, "word "},
      {"breaks around a pasted word", "word", LineBreak::two, LineBreak::one, paste, "\n\nword\n"},
      {"typing drops the breaks", "word", LineBreak::two, LineBreak::one, type, "word "},
      {"flattening drops the breaks", "word", LineBreak::two, LineBreak::one, flat, "word "},
      {"flattening the text's own breaks", "one\ntwo", LineBreak::none, LineBreak::none, flat, "one two "},
      {"no trailing space when off", "word", LineBreak::none, LineBreak::none, bare, "word"},
      {"empty, no break", "", LineBreak::none, LineBreak::none, paste, std::nullopt},
      {"empty, a trailing break", "", LineBreak::none, LineBreak::one, paste, "\n"},
      {"blanks only", " \t ", LineBreak::none, LineBreak::none, paste, std::nullopt},
      {"blanks only when typed, breaks dropped", "  ", LineBreak::one, LineBreak::one, type, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deliver::prepare_text(c.text, c.leading, c.trailing, c.options), c.delivered);
  }
}

// Typed and cancelled results give no failure; unanswered, engine-error and withheld ones do. For
// a withheld result the kind of its outcome picks the failure, so a new outcome kind needs a row
// here as well.
TEST(DeliveryResult, EachAnswerMapsToItsFailure) {
  using verdict::FailureKind;
  struct Case {
    InjectResult result;
    std::optional<FailureKind> failure;
  };
  // The outcome is built with designated initialisers, so the kind and the repeat flag are the
  // only parts a case sets and the rest keep their defaults.
  auto withheld = [](Outcome::Kind kind, bool repeat = false) {
    return InjectResult::withheld_for(Outcome{.kind = kind, .repeat = repeat});
  };
  // Yes, YesUnverified and YesLate must still give a failure when the result was withheld: they
  // fall to TooLateToInject, the same as a superseded session, so a text that was held back never
  // goes unreported.
  const std::vector<Case> cases = {
      {InjectResult::typed(), std::nullopt},
      {InjectResult::cancelled(), std::nullopt},
      {InjectResult::unanswered(), FailureKind::DeliveryUnanswered},
      {InjectResult::engine_error("refused"), FailureKind::InjectFailed},
      {withheld(Outcome::Kind::SupersededBySession), FailureKind::TooLateToInject},
      {withheld(Outcome::Kind::TargetMoved), FailureKind::TargetMoved},
      {withheld(Outcome::Kind::PillHasFocus), FailureKind::PillInTheWay},
      {withheld(Outcome::Kind::OurWindowHasFocus), FailureKind::OurWindowInTheWay},
      {withheld(Outcome::Kind::ShellHasFocus), FailureKind::ShellInTheWay},
      {withheld(Outcome::Kind::NoTextField), FailureKind::NoTextField},
      {withheld(Outcome::Kind::ClipboardBusy, true), FailureKind::ClipboardBusy},
      {withheld(Outcome::Kind::Yes), FailureKind::TooLateToInject},
      {withheld(Outcome::Kind::YesUnverified), FailureKind::TooLateToInject},
      {withheld(Outcome::Kind::YesLate), FailureKind::TooLateToInject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(deliver::result_word(c.result.kind)) + " " +
                 std::string(inject::inject_outcome_word(c.result.outcome.kind)));
    const auto failure = deliver::dictation_failure(c.result);
    // This has to be an ASSERT, because the comparison below dereferences c.failure whenever the
    // result has a failure; a mismatch must end the test first.
    ASSERT_EQ(failure.has_value(), c.failure.has_value());
    if (failure) EXPECT_EQ(failure->kind, *c.failure);
  }
  // The kind alone cannot carry these two, so the engine's own message and the repeat flag must
  // come through the mapping unchanged.
  EXPECT_EQ(deliver::dictation_failure(InjectResult::engine_error("refused"))->text, "refused");
  EXPECT_TRUE(deliver::dictation_failure(withheld(Outcome::Kind::ClipboardBusy, true))->repeat);
}

// Runs real deliveries against a fake clipboard and fake keystrokes, with the application state
// the decision reads held in a registry for session 5. A test arranges the state, calls deliver,
// and then looks at the result, the recorded calls and the captured log. The facilities are
// installed through a free function, so the constructor and destructor must put them in and take
// them out around each test.
struct DeliveryDecision : ::testing::Test {
  DeliveryDecision() {
    // These four states are registered before any test runs, since the helpers and tests fetch
    // them with state<>() and fill them in place.
    state.manage<SessionGate>();
    state.manage<CancelledSessions>();
    state.manage<CaptureApp>();
    state.manage<SessionEnd>();
    inject::set_delivery_facilities({clipboard, keys});
    // The fake paste has no target program to read the clipboard, so the callback reports the text
    // as fetched at the moment the paste keys are sent.
    keys->on_paste = [this] { clipboard->fetched(); };
    // Many tests judge a delivery by its log lines, which would mean nothing if capturing were
    // off. The clearing keeps lines of an earlier test from satisfying a later contains().
    EXPECT_TRUE(LogCapture::active());
    LogCapture::clear();
  }
  ~DeliveryDecision() override {
    // Paste state is settled while the fakes are still installed; only then are the facilities
    // replaced by empty ones, so unfinished paste work does not outlive the clipboard it belongs
    // to.
    DeliveryRegistry::settle_paste_state();
    inject::set_delivery_facilities({});
  }
  // Session `session` opened with its own snapshot: this method, a profile.
  void snapshot(std::uint64_t session, InjectMode method) {
    auto s = std::make_shared<CaptureSnapshot>();
    s->target.session_id = session;
    // The session number is written to the target and to the routing, so both halves of the
    // snapshot name the same session.
    s->routing = {.method = method, .trailing_space = true, .profile = "Terminals", .session_id = session};
    state.state<CaptureApp>().set(std::move(s));
  }
  // Takes the same route as a real delivery, inject_for_session, with no breaks unless a test asks
  // for them.
  InjectResult deliver(std::uint64_t session, const std::string& text, LineBreak leading = LineBreak::none,
                       LineBreak trailing = LineBreak::none) {
    return deliver::inject_for_session(app, session, text, leading, trailing);
  }
  // Keeps only the "text " entries of the keystroke record and cuts off that five-character
  // prefix, so "text h" becomes "h". Typing sends one entry for each character, which lets a test
  // see exactly how far the text got.
  std::vector<std::string> typed_keys() {
    std::vector<std::string> out;
    for (const std::string& k : keys->taken())
      if (k.starts_with("text ")) out.push_back(k.substr(5));
    return out;
  }

  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeystrokes> keys = std::make_shared<FakeKeystrokes>();
  // Session 5 is the current one here, as the "(current 5)" log lines show. The order of these
  // members matters: state refers into registry, and app is built from state, so each must be
  // declared after the one it uses.
  DeliveryRegistry registry{5};
  StateRegistry& state = registry.state;
  FakeApp app{state};
};

TEST_F(DeliveryDecision, ACancelledSessionIsNotTypedAndNothingIsReported) {
  // Being in the cancelled ring is enough to stop the delivery, even though session 5 is still the
  // current session.
  state.state<CancelledSessions>().with([](auto& ring) { ring.push_back(5); });
  const InjectResult result = deliver(5, "hello");
  EXPECT_EQ(result.kind, InjectResult::Kind::Cancelled);
  EXPECT_TRUE(LogCapture::contains("inject (session 5): the session was cancelled — not typed"));
  EXPECT_TRUE(keys->taken().empty());
  EXPECT_TRUE(clipboard->calls.empty());
}

TEST_F(DeliveryDecision, ALateTextOfAnOlderSessionIsWithheldAsTooLate) {
  // Raising the current session to 6 makes 5 an older one, so its text arrives too late.
  state.state<session_open::SessionId>().store(6);
  const InjectResult result = deliver(5, "hello");
  ASSERT_EQ(result.kind, InjectResult::Kind::Withheld);
  EXPECT_EQ(result.outcome.kind, Outcome::Kind::SupersededBySession);
  EXPECT_EQ(deliver::dictation_failure(result)->kind, verdict::FailureKind::TooLateToInject);
  // No foreground is installed in this fixture, so the log has to admit that the window is unknown
  // rather than name one.
  EXPECT_TRUE(LogCapture::contains("session 5: late text not typed — in front is cannot tell which window"));
  EXPECT_TRUE(LogCapture::contains(
      "session 5 (current 6): text not typed — SupersededBySession (captured unknown — not recorded, focused unknown — "
      "not recorded)"));
  EXPECT_TRUE(keys->taken().empty());
  EXPECT_FALSE(state.state<handover::SessionHandover>().get().newest_delivery) << "a refusal delivers nothing";
}

// The blanks are trimmed and the snapshot's trailing space is added, so "  hi  " becomes "hi " and
// the log reports len=3. The delivery also records 5 as the newest delivered session in the
// handover.
TEST_F(DeliveryDecision, TheSessionsOwnSnapshotChoosesTheMethod) {
  snapshot(5, InjectMode::type);
  EXPECT_EQ(deliver(5, "  hi  ").kind, InjectResult::Kind::Typed);
  EXPECT_EQ(typed_keys(), (std::vector<std::string>{"h", "i", " "}));
  EXPECT_TRUE(clipboard->calls.empty()) << "typing never touches the clipboard";
  EXPECT_TRUE(LogCapture::contains("inject: mode=Type, len=3, profile=matched"));
  EXPECT_EQ(state.state<handover::SessionHandover>().get().newest_delivery, 5u);
}

TEST_F(DeliveryDecision, ALateDeliveryOfTheCurrentSessionUsesTheSnapshotKeptForIt) {
  // Session 5's snapshot moved to the handover; the current snapshot is another session's.
  auto kept = std::make_shared<CaptureSnapshot>();
  kept->target.session_id = 5;
  // With the trailing space off, "ok" must arrive as exactly two keys. That tells this routing
  // apart from the global settings, which would paste, and from session 4's snapshot, which would
  // paste too.
  kept->routing = {.method = InjectMode::type, .trailing_space = false, .session_id = 5};
  state.state<handover::SessionHandover>().with([&](handover::Handover& h) {
    h.previous = kept;
    // A newer delivery is already on record, so delivering session 5 must leave the 9 in place
    // instead of lowering it to 5.
    h.newest_delivery = 9;
  });
  // The current snapshot belongs to session 4, so its paste routing must not be used for session
  // 5.
  snapshot(4, InjectMode::paste);
  EXPECT_EQ(deliver(5, "ok").kind, InjectResult::Kind::Typed);
  EXPECT_EQ(typed_keys(), (std::vector<std::string>{"o", "k"}));
  EXPECT_EQ(state.state<handover::SessionHandover>().get().newest_delivery, 9u) << "only ever raised";
}

// With no snapshot for the session, the defaults paste and keep the breaks: two before, four
// letters and one after make the logged len=7. The user's own text is put on the clipboard first
// so that its return can be seen.
TEST_F(DeliveryDecision, WithoutASnapshotTheGlobalSettingsPasteTheText) {
  clipboard->user_copies("mine");
  EXPECT_EQ(deliver(5, "word", LineBreak::two, LineBreak::one).kind, InjectResult::Kind::Typed);
  EXPECT_EQ(clipboard->calls.front(), "write \n\nword\n");
  EXPECT_TRUE(LogCapture::contains("inject: mode=Paste, len=7, profile=none"));
  // The clipboard is given back some time after the paste, so the test polls for it instead of
  // looking once.
  ASSERT_TRUE(eventually([&] { return clipboard->text() == "mine"; })) << "the user's clipboard comes back";
}

TEST_F(DeliveryDecision, NothingLeftToDeliverIsTypedWithoutTouchingAnything) {
  snapshot(5, InjectMode::paste);
  // Trimming leaves nothing, and although the routing asks for a trailing space, a lone space is
  // not pasted. The answer is Typed, so the user is told of no failure.
  EXPECT_EQ(deliver(5, "   ").kind, InjectResult::Kind::Typed);
  EXPECT_TRUE(keys->taken().empty());
  EXPECT_TRUE(clipboard->calls.empty());
}

// Each method has its own wording, with the technical reason in brackets and the promise that the
// words are in History. The error is shown as it stands, so internal terms must not slip into it.
TEST_F(DeliveryDecision, AFailingFacilityIsToldInPlainWordsWithItsReason) {
  struct Case {
    InjectMode mode;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {InjectMode::type,
       "ZidiVar could not type your words (no keystrokes can be sent: the X server does not offer the XTEST "
       "extension), so nothing was typed — they're saved in History."},
      {InjectMode::paste,
       "ZidiVar could not paste your words (no keystrokes can be sent: the X server does not offer the XTEST "
       "extension), so nothing was pasted — they're saved in History."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // Both cases share one fixture, so paste state left by the previous case is settled before the
    // next delivery starts.
    DeliveryRegistry::settle_paste_state();
    snapshot(5, c.mode);
    // The fake now refuses to start sending keys, which must stop typing and pasting alike, as
    // both depend on keystrokes.
    keys->refuse_start = true;
    const InjectResult result = deliver(5, "hi");
    ASSERT_EQ(result.kind, InjectResult::Kind::EngineError);
    EXPECT_EQ(result.error, c.sentence);
    EXPECT_EQ(result.error.find("facility"), std::string::npos);
  }
}

// A session may not open in the middle of a delivery, so SessionGate must stay locked from the
// first key to the last. The delivery runs on its own thread while this one tries to take the
// gate.
TEST_F(DeliveryDecision, TheGateIsHeldForTheWholeAttempt) {
  snapshot(5, InjectMode::type);
  std::atomic<bool> gate_free_while_typing{false};
  keys->on_paste = nullptr;
  std::thread typist([&] { (void)deliver(5, "abcdefgh"); });
  // Until typing finishes, the opening of a session cannot take the gate.
  ASSERT_TRUE(eventually([&] { return !keys->taken().empty(); }));
  // The gate is tried first and the keys are counted afterwards. The text gives nine keys with its
  // trailing space, and the count only grows, so a count still below eight proves that typing was
  // under way when the gate was taken. If typing had already ended, getting the gate would be
  // correct and is not counted.
  if (state.state<SessionGate>().try_hold().owns_lock() && typed_keys().size() < 8) gate_free_while_typing = true;
  // The join must come before the flag and the gate are checked, because only then has the
  // delivery surely let go.
  typist.join();
  EXPECT_FALSE(gate_free_while_typing.load());
  EXPECT_TRUE(state.state<SessionGate>().try_hold().owns_lock()) << "released at the end";
}

// Sessions that opened on a window the desktop named, delivered with what is
// in front at delivery.
struct DeliveryInFront : DeliveryDecision {
  // These are the handles of the program's own three windows. Delivery tells pill, notes and main
  // window apart by them, and each of the three is treated differently.
  static constexpr std::uint64_t pill = 0x100001, notes = 0x100050, main_window = 0x100090;
  InstalledForeground installed{{.pill = pill, .notes = notes, .main = main_window}};
  // Refers into installed, which therefore has to be declared first.
  FakeForeground& layer = *installed.layer;

  // Session 5 opened, by `method`, with `front` in front.
  void opened_on(const platform::WindowInFront& front, InjectMode method) {
    layer.set(front);
    // The opening is replayed in its real order: read what is in front, then ask which external
    // program the session should aim at. The two differ when one of our own windows is in front.
    const auto seen = session_open::foreground_now();
    const auto aim = session_open::last_external_app(seen.app);
    snapshot(5, method);
    // The published snapshot is copied, changed and set again instead of being edited in place,
    // which keeps the routing that snapshot() just wrote while the target is replaced.
    auto s = std::make_shared<CaptureSnapshot>(*state.state<CaptureApp>().get());
    // The whole target is replaced, so the session number has to be given again. A platform window
    // is recorded only when the aim was observed; for a recovered aim, the window in front at
    // opening was not the target and must not be matched later.
    s->target = {.window = seen.window,
                 .app = aim.app,
                 .session_id = 5,
                 .observation_count = aim.observation_count,
                 .aim = aim.aim,
                 .platform_window = aim.aim == session_open::TargetAim::observed ? seen.reference : std::nullopt};
    state.state<CaptureApp>().set(std::move(s));
  }
  // The window carries this process's id, which marks it as ours; the handle then says which of
  // our windows it is.
  static platform::WindowInFront ours(std::uint64_t window) {
    return app_window("zidivar", window, static_cast<std::uint32_t>(::getpid()));
  }
};

// The session always opens on the same gedit window, and only what is in front at delivery varies.
// The match is by window and not by program: 0x200101 belongs to gedit as well, yet the text for
// 0x200001 is withheld from it.
TEST_F(DeliveryInFront, OnlyTheWindowTheSessionOpenedOnTakesTheText) {
  using Kind = Outcome::Kind;
  platform::WindowInFront panel = app_window("tint2", 0x300001);
  panel.role = platform::WindowInFront::Role::panel;
  struct Case {
    const char* name;
    // An answer may also be an empty optional, which stands for a desktop where no window has the
    // keyboard.
    FakeForeground::Answer at_delivery;
    std::optional<Kind> withheld;  // none: typed
  };
  const std::vector<Case> cases = {
      {"the same window", app_window("gedit", 0x200001), std::nullopt},
      {"another program", app_window("firefox", 0x500001, 777), Kind::TargetMoved},
      {"another window of the same program", app_window("gedit", 0x200101), Kind::TargetMoved},
      {"the pill", ours(pill), Kind::PillHasFocus},
      {"the main window", ours(main_window), Kind::OurWindowHasFocus},
      {"the notes window", ours(notes), Kind::OurWindowHasFocus},
      {"the desktop's panel", panel, Kind::ShellHasFocus},
      {"no window has the keyboard", std::optional<platform::WindowInFront>(), Kind::NoTextField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys and log are emptied for each case, since leftovers from the case before could satisfy
    // or break the checks below.
    keys->keys.clear();
    LogCapture::clear();
    opened_on(app_window("gedit", 0x200001), InjectMode::type);
    // The switch comes after the session has opened, so the snapshot holds gedit while the
    // delivery finds something else.
    layer.set(c.at_delivery);
    const InjectResult result = deliver(5, "hi");
    if (!c.withheld) {
      EXPECT_EQ(result.kind, InjectResult::Kind::Typed);
      EXPECT_EQ(typed_keys(), (std::vector<std::string>{"h", "i", " "}));
      EXPECT_FALSE(LogCapture::contains("no foreground identity")) << "the target was confirmed";
      continue;
    }
    ASSERT_EQ(result.kind, InjectResult::Kind::Withheld);
    EXPECT_EQ(result.outcome.kind, *c.withheld);
    EXPECT_TRUE(keys->taken().empty()) << "nothing is typed into the wrong window";
    EXPECT_TRUE(LogCapture::contains("session 5 (current 5): text not typed — " +
                                     std::string(inject::inject_outcome_word(*c.withheld)) +
                                     " (captured another-app — a window belonging to another application"));
  }
}

// The window is checked again between characters, so a change of focus stops the rest. "abcdef"
// with its trailing space makes seven characters; "a" and "b" go out, and the five in "cdef " are
// kept as the rest for the notice.
TEST_F(DeliveryInFront, AFocusMovedWhileTypingStopsTheTextAndReportsIt) {
  opened_on(app_window("xterm", 0x200001), InjectMode::type);
  // Read before anything is typed, then before each character.
  layer.change_after(4, app_window("firefox", 0x500001, 777));
  const InjectResult result = deliver(5, "abcdef");
  ASSERT_EQ(result.kind, InjectResult::Kind::Withheld);
  EXPECT_EQ(result.outcome.kind, Outcome::Kind::TargetMoved);
  EXPECT_EQ(typed_keys(), (std::vector<std::string>{"a", "b"}));
  // How much arrived, and the rest, reach the failure the notice is made from.
  const verdict::PartlyTyped partly{.typed = 2, .total = 7, .rest = "cdef "};
  EXPECT_EQ(result.partly, partly);
  EXPECT_EQ(dictation_failure(result)->partly, partly);
  EXPECT_TRUE(LogCapture::contains("inject: stopped after 2 of 7 character(s)"));
  EXPECT_TRUE(LogCapture::contains(
      "session 5: foreground changed mid-injection — text withheld (TargetMoved; now another-app — a window belonging "
      "to another application [class withheld — not ours, hwnd 0x00500001]"));
}

// The notes window is a valid target when the session opened on it. The second half shows that
// this does not extend to the main window, which is refused even though it was in front at opening
// and at delivery.
TEST_F(DeliveryInFront, TheNotesWindowTakesTheTextOfASessionThatOpenedOnIt) {
  opened_on(ours(notes), InjectMode::type);
  EXPECT_EQ(deliver(5, "ok").kind, InjectResult::Kind::Typed);
  EXPECT_EQ(typed_keys(), (std::vector<std::string>{"o", "k", " "}));

  keys->keys.clear();
  opened_on(ours(main_window), InjectMode::type);
  const InjectResult into_main = deliver(5, "ok");
  ASSERT_EQ(into_main.kind, InjectResult::Kind::Withheld);
  EXPECT_EQ(into_main.outcome.kind, Outcome::Kind::OurWindowHasFocus);
}

// The main window takes a dictation only into a text field of its own, which
// its page reports (the welcome tour's try-it box).
TEST_F(DeliveryInFront, TheMainWindowTakesTheTextOnlyWhileItsPageReportsAFocusedField) {
  commands::set_main_window_text_focus(true);
  opened_on(ours(main_window), InjectMode::type);
  EXPECT_EQ(deliver(5, "ok").kind, InjectResult::Kind::Typed);
  EXPECT_EQ(typed_keys(), (std::vector<std::string>{"o", "k", " "}));
  // Only the reported focus changes between the two deliveries, and the session's snapshot stays
  // as it was, so the refusal comes from the flag alone. The flag is set through a free function
  // and not the fixture's registry, so it is also turned off here for the tests that follow.
  commands::set_main_window_text_focus(false);
  keys->keys.clear();
  const InjectResult without_field = deliver(5, "ok");
  ASSERT_EQ(without_field.kind, InjectResult::Kind::Withheld);
  EXPECT_EQ(without_field.outcome.kind, Outcome::Kind::OurWindowHasFocus);
  EXPECT_TRUE(typed_keys().empty());
}

TEST_F(DeliveryInFront, ASessionOpenedFromThePillGoesToTheProgramUsedBeforeIt) {
  // The program has to be seen in front once before the pill is, because reading the foreground is
  // what makes it known as the last external one.
  layer.set(app_window("gedit", 0x200001));
  (void)session_open::foreground_now();
  opened_on(ours(pill), InjectMode::type);
  // Recovered means that the target was not in front at opening but was taken from the program
  // seen before.
  EXPECT_EQ(state.state<CaptureApp>().get()->target.aim, session_open::TargetAim::recovered);
  layer.set(app_window("gedit", 0x200001));
  EXPECT_EQ(deliver(5, "ok").kind, InjectResult::Kind::Typed);
  EXPECT_EQ(typed_keys(), (std::vector<std::string>{"o", "k", " "}));
}

TEST_F(DeliveryInFront, ALateTextNamesTheWindowInFront) {
  opened_on(app_window("gedit", 0x200001), InjectMode::type);
  // The window in front is still the one the session opened on, so being superseded is reason
  // enough to withhold. The log gives the handle but not the class, because the window is another
  // program's.
  state.state<session_open::SessionId>().store(6);
  const InjectResult result = deliver(5, "hello");
  ASSERT_EQ(result.kind, InjectResult::Kind::Withheld);
  EXPECT_EQ(result.outcome.kind, Outcome::Kind::SupersededBySession);
  EXPECT_TRUE(LogCapture::contains(
      "session 5: late text not typed — in front is a window belonging to another application [class withheld — not "
      "ours, hwnd 0x00200001]"));
}

TEST(DeliveryReport, TheBlockNamesTheGestureTheTargetAndTheAim) {
  std::tm fixed{};
  // Years count from 1900 and months from 0, so 126 and 11 give December 2026. With tm_isdst at
  // -1, mktime works out daylight saving itself, and the report prints the same local time in
  // whatever zone the test runs.
  fixed.tm_year = 126;
  fixed.tm_mon = 11;
  fixed.tm_mday = 16;
  fixed.tm_hour = 9;
  fixed.tm_min = 5;
  fixed.tm_sec = 7;
  fixed.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&fixed));
  // Gesture, windows and aim are left out, so each line of the block must say that its fact is
  // missing instead of leaving a gap.
  deliver::ReportFacts facts{.headline = "text NOT typed", .detail = "SupersededBySession", .session = 5, .at = at};
  EXPECT_EQ(deliver::format_session_report(facts),
            "[2026-12-16 09:05:07] session 5: text NOT typed — SupersededBySession\n"
            "    last pill gesture : the pill has not been pressed since ZidiVar started\n"
            "    in front NOW      : unknown — not recorded\n"
            "    at session open   : not recorded\n"
            "    aimed at          : unknown  (not recorded — this session had no capture snapshot of its own)\n"
            "    reading this      : NO WINDOW NAMED — the foreground could not be identified, so this entry cannot "
            "settle anything\n");

  // The age is printed in seconds with one decimal, so 1500 ms reads as 1.5 s.
  facts.gesture = deliver::PillGestureSeen{.kind = deliver::PillGestureSeen::Kind::button,
                                           .age = std::chrono::milliseconds(1500)};
  facts.aim = session_open::TargetAim::observed;
  const std::string block = deliver::format_session_report(facts);
  EXPECT_NE(block.find("    last pill gesture : a pill BUTTON was pressed 1.5 s before this\n"), std::string::npos);
  EXPECT_NE(block.find("(observed — the window in front when the session opened WAS the target)"), std::string::npos);

  using Kind = session_open::WindowIdentity::Kind;
  struct Reading {
    Kind now, at_open;
    std::uint64_t now_top, open_top;
    const char* starts;
  };
  // The kind of the window in front is what decides when it is the pill, one of ours or nothing.
  // For two windows of other programs the top-level handles are compared: 2 and 2 is the same
  // window, 1 and 2 a different one.
  for (const Reading& r : std::vector<Reading>{
           {Kind::pill_top_level, Kind::other_app, 1, 2, "THE PILL WAS IN FRONT"},
           {Kind::our_window, Kind::other_app, 1, 2, "A ZIDIVAR WINDOW WAS IN FRONT"},
           {Kind::other_app, Kind::other_app, 2, 2, "SAME WINDOW AS AT OPEN"},
           {Kind::other_app, Kind::other_app, 1, 2, "A DIFFERENT WINDOW"},
           {Kind::nothing, Kind::other_app, 0, 2, "NOTHING IN FRONT"},
       }) {
    facts.front_window = {.kind = r.now, .class_name = {}, .window = r.now_top, .top_level = r.now_top};
    facts.window_at_open = {.kind = r.at_open, .class_name = {}, .window = r.open_top, .top_level = r.open_top};
    EXPECT_NE(deliver::format_session_report(facts).find(std::string("    reading this      : ") + r.starts),
              std::string::npos)
        << r.starts;
  }
}

// FakeApp records an event as one string, so this compares the JSON text itself, in which
// session_id has to come before error.
TEST(DeliveryReport, TheInjectErrorPayloadKeepsItsKeyOrder) {
  StateRegistry state;
  FakeApp app(state);
  EXPECT_TRUE(deliver::emit_inject_error(app, {.session_id = 3, .error = "Typing failed"}));
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0], R"(*|zidivar://inject-error|{"session_id":3,"error":"Typing failed"})");
}

}  // namespace
}  // namespace zidivar_test
