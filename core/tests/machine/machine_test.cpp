// The dictation machine: every change with its effects in order, the trigger
// in every state, the queued dictation, the "Not typed" linger and the
// session's closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/segment_handshake.h"
#include "commands/transform_commands.h"
#include "machine/closing.h"
#include "machine/machine_fixture.h"
#include "machine/trigger.h"
#include "platform/fake_foreground.h"
#include "platform/foreground.h"
#include "platform/log_capture.h"
#include "platform/x_session.h"
#include "powermode/recent_apps.h"
#include "session_open/foreground.h"
#include "session_open/session_id.h"
#include "settings/state.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "verdict/verdict.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using machine::AppState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers build on one another: reach_typing calls reach_thinking, which calls start_one. A
// failed ASSERT in a helper leaves only that helper, so the test body goes on after it.
class DictationMachine : public MachineTest {
 public:
  using MachineTest::app;
  using MachineTest::state;
  // The overlay finish of an overtaken session ends without posting.
  void wait_threads_idle_for_finish() {
    // Down to the new session's meter and listen threads.
    zidivar_test::wait_until([&] { return threads_running.load() <= 2; }, zidivar_test::generous(),
                             std::chrono::milliseconds(5));
  }

  // In flow mode a stop leads to thinking and a transcription of the whole recording; in instant
  // mode, set by live(), it leads straight to idle.
  void polished() { state.state<settings::DictationModeState>().set(DictationMode::flow); }
  void live() { state.state<settings::DictationModeState>().set(DictationMode::instant); }

  // The transcription announces its text and settles the session's last delivery.
  void transcription_delivers() {
    on_transcription = [this](std::uint64_t s) {
      auto& v = state.state<verdict::DeliveryVerdict>();
      v.with([&](verdict::VerdictRecord& r) {
        // The record is marked only while it still belongs to this session, so a late
        // transcription cannot mark a newer one.
        if (r.session_id == s) r.transcribed = true;
      });
      verdict::settle_verdict(v, s);
      // Noted last, so a test that has waited for this line knows the verdict is already settled.
      app.note("transcribed " + std::to_string(s));
    };
  }

  void start_one() {
    machine::trigger_dictation(app);
    ASSERT_EQ(current(), AppState::listening);
    // The worker notes this line from its own thread. Waiting here keeps it from turning up after
    // a later clear().
    ASSERT_TRUE(app.wait_for("listen " + std::to_string(session())));
  }

  // Session 1 transcribing.
  void reach_thinking() {
    polished();
    start_one();
    // With no on_transcription set, the recorded transcription only notes itself, so the machine
    // stays in thinking until the test moves it.
    machine::trigger_dictation(app);
    ASSERT_EQ(current(), AppState::thinking);
  }
  void reach_typing() {
    reach_thinking();
    machine::set_app_state(app, AppState::typing);
  }
};

// Follows session 1 through every state. The list is cleared before each step, so each expectation
// holds just what that step caused.
TEST_F(DictationMachine, APolishedDictationAnnouncesEachChangeWithItsEffectsInOrder) {
  polished();
  transcription_delivers();
  machine::trigger_dictation(app);
  // The filter leaves out "listen 1", which the worker notes at a moment of its own and which
  // could land anywhere among these lines.
  EXPECT_THAT(effects_of({"pill", "recovery", "zidivar://"}), ElementsAre("recovery window hidden", "pill session 1 starting",
                                         state_event("listening", 1)));
  ASSERT_TRUE(app.wait_for("listen 1"));

  app.clear();
  machine::trigger_dictation(app);
  ASSERT_TRUE(app.wait_for("transcribed 1"));
  // The space in "transcribe " keeps the helper's "transcribed 1" out of the list. The 16000 is
  // the sample count the fixture's worker handed back.
  EXPECT_THAT(effects_of({"pill session", "recovery", "zidivar://", "transcribe "}),
              ElementsAre("recovery window hidden", "pill session 1 transcribing", state_event("thinking", 1),
                          "transcribe 1 16000"));

  app.clear();
  machine::set_app_state(app, AppState::typing);
  EXPECT_THAT(app.effects(),
              ElementsAre("recovery window hidden", "pill session 1 typing", state_event("typing", 1)));

  app.clear();
  machine::set_app_state(app, AppState::idle);
  // The whole list can be compared because the finish is posted from another thread and waits in
  // the queue until the next statement runs it.
  EXPECT_THAT(app.effects(), ElementsAre("pill session 1 finalizing", state_event("idle", 1)));
  ASSERT_TRUE(app.run_next_posted());
  // Delivered follows from transcription_delivers, which marked the record as transcribed and
  // settled it.
  EXPECT_TRUE(app.wait_for("finish 1 explicit Delivered"));
  EXPECT_EQ(state.state<LastStopReason>().get(), StopReason::explicit_);
  EXPECT_TRUE(state.state<SessionEnd>().get().has_value());
}

// The transcription moves the machine on from its own thread, and may do so
// at once; its changes still reach listeners after the thinking they follow,
// however long announcing thinking takes.
TEST_F(DictationMachine, ATranscriptionThatEndsAtOnceIsAnnouncedAfterItsThinking) {
  struct Case {
    const char* name;
    std::vector<AppState> moves;  // what the transcription sets, in order
    std::vector<const char*> announced;
  };
  const std::vector<Case> cases = {
      {"delivered", {AppState::typing, AppState::idle}, {"listening", "thinking", "typing", "idle"}},
      {"nothing to deliver", {AppState::idle}, {"listening", "thinking", "idle"}},
  };
  polished();
  // Read by the transcription's thread, so it is set before each session starts.
  const Case* running = nullptr;
  on_transcription = [&](std::uint64_t s) {
    // Settled before the moves, so the verdict is already decided when the machine reaches idle.
    verdict::settle_verdict(state.state<verdict::DeliveryVerdict>(), s);
    for (AppState to : running->moves) machine::set_app_state(app, to);
    app.note("moved " + std::to_string(s));
  };
  // The pill's update for thinking comes before its announcement: held up
  // until the transcription has made its moves, or a second has passed.
  app.on_pill = [this](const std::string& words) {
    // Runs on the test's thread, inside the press that stops the session. A machine that let the
    // transcription move first would announce typing or idle before thinking. If the machine holds
    // the transcription back until thinking is out, this wait just runs out after its second, so
    // either result is accepted.
    if (words.find("transcribing") != std::string::npos) (void)app.wait_for("moved " + std::to_string(session()), std::chrono::seconds(1));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    running = &c;
    app.clear();
    start_one();
    machine::trigger_dictation(app);
    ASSERT_TRUE(app.wait_for("moved " + std::to_string(session())));
    // "moved" only says the calls were made, so the last announcement is awaited separately before
    // the order is compared.
    ASSERT_TRUE(app.wait_for(state_event("idle", session())));
    std::vector<std::string> expected;
    // For "delivered", the first case, this builds the listening, thinking, typing and idle lines
    // of session 1.
    for (const char* name : c.announced) expected.push_back(state_event(name, session()));
    EXPECT_EQ(effects_of({"zidivar://state"}), expected);
  }
}

TEST_F(DictationMachine, ALiveDictationEndsAtIdleAndClosesItsChunkStream) {
  live();
  start_one();
  app.clear();
  machine::trigger_dictation(app);
  EXPECT_EQ(current(), AppState::idle);
  EXPECT_THAT(app.effects(), ElementsAre("pill session 1 finalizing", state_event("idle", 1)));
  // The test stands in for the chunk worker: the stop puts an end marker on the stream, which
  // tells the worker that no more chunks of session 1 follow.
  auto marker = chunks.recv_for(scaled(std::chrono::seconds(5)));
  ASSERT_TRUE(marker.value);
  EXPECT_TRUE(marker.value->session_end);
  EXPECT_EQ(marker.value->session_id, 1u);
  marker.value.reset();  // the chunk worker is done with it: the session is settled
  ASSERT_TRUE(app.run_next_posted());
  // Nothing marked the record as transcribed, so the finish says NothingHeard although the
  // recording ran.
  EXPECT_TRUE(app.wait_for("finish 1 explicit NothingHeard"));
}

// Real windows of other programs under a real window manager, read by the
// program's own foreground layer.
TEST_F(DictationMachine, EachSessionAimsAtTheProgramInFrontAndTheChooseAppsListNamesThem) {
  // Several checks below read the log, so the test cannot say anything without the capture.
  ASSERT_TRUE(LogCapture::active());
  LogCapture::clear();
  XSession x(/*window_manager=*/true);
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.window_manager_ready()) << "openbox did not start";
  TempDir folder;
  const std::string entry_out = (folder.path() / "entry.txt").string();
  Process xterm = x.start({"xterm", "-title", "terminal target"});
  Process entry = x.start({ZIDIVAR_GTK_ENTRY, "--title", "entry target", "--out", entry_out},
                          {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});
  // Both windows up, and the entry past taking the keyboard as it starts: a
  // window that maps late takes the focus from the one brought forward.
  ASSERT_TRUE(wait_until([&] { return !x.windows_of("terminal target").empty(); })) << "xterm never showed";
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(entry_out + ".focused"); }))
      << "the entry never had the keyboard";
  // The foreground layer is process-wide. As a local declared after the X session, this removes
  // the layer before the display closes, also when an ASSERT leaves the test early.
  struct Installed {
    explicit Installed(const std::string& display) {
      session_open::install_foreground(platform::make_x11_foreground(display));
    }
    ~Installed() { session_open::install_foreground(nullptr); }
  } installed(x.display());
  // Written in another case than the "gtk_entry" the window reports; the match below shows that
  // case does not matter.
  state.state<settings::NoPunctuationApps>().set({"GTK_Entry"});
  auto bring_forward = [&](const std::string& title, const std::string& program) {
    ASSERT_TRUE(x.activate(title));
    // Waits for the program's own foreground layer to report the window, since that is what a new
    // session reads. Activating a window only asks the window manager for it.
    ASSERT_TRUE(wait_until([&] { return session_open::foreground_now().app.program == program; }))
        << title << " never came to the front";
  };
  live();

  bring_forward("terminal target", "xterm");
  start_one();
  auto terminal = state.state<CaptureApp>().get();
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->target.app, (session_open::AppIdentity{session_open::AppIdentity::Kind::another_app, "xterm", 0}));
  EXPECT_EQ(terminal->target.aim, session_open::TargetAim::observed);
  EXPECT_TRUE(terminal->target.platform_window) << "the target check gets the window to compare";
  EXPECT_EQ(terminal->target.window.kind, session_open::WindowIdentity::Kind::other_app);
  // The terminal rule decides three things at once: the profile name, typing instead of pasting,
  // and flattened line breaks.
  EXPECT_EQ(terminal->routing.profile, "Terminals");
  EXPECT_EQ(terminal->routing.method, InjectMode::type) << "Ctrl+V is no paste in a terminal";
  EXPECT_TRUE(terminal->routing.flatten);
  EXPECT_FALSE(terminal->style.strip_punctuation);
  EXPECT_TRUE(LogCapture::contains("session 1 starting (mode = Live (instant), foreground = another-app — a window "
                                   "belonging to another application [class withheld — not ours, hwnd 0x"));
  EXPECT_TRUE(LogCapture::contains(
      "session 1: the Terminals rule matched the application in front — typed, line breaks flattened"));
  // Ends session 1 before the windows change places, so that the next press starts session 2
  // instead of stopping this one.
  machine::cancel_listening(app, machine::source_pill, machine::SessionCheck::named(1));

  bring_forward("entry target", "gtk_entry");
  start_one();
  auto gtk = state.state<CaptureApp>().get();
  ASSERT_TRUE(gtk);
  EXPECT_EQ(gtk->target.app.program, "gtk_entry");
  // No rule matches this program, so the routing carries no profile and the method is paste.
  EXPECT_FALSE(gtk->routing.profile);
  EXPECT_EQ(gtk->routing.method, InjectMode::paste);
  EXPECT_TRUE(gtk->style.strip_punctuation) << "on the no-punctuation list";
  EXPECT_TRUE(LogCapture::contains(
      "session 2: the application in front is on the no-punctuation list — punctuation left out"));
  machine::cancel_listening(app, machine::source_pill, machine::SessionCheck::named(2));

  // Brings xterm back for a third session. The programs seen are then xterm, gtk_entry, xterm, and
  // the list has to move xterm to the front instead of holding it twice.
  bring_forward("terminal target", "xterm");
  start_one();
  machine::cancel_listening(app, machine::source_pill, machine::SessionCheck::named(3));
  const commands::AppChoices choices = commands::get_app_choices(state.state<powermode::RecentApps>());
  EXPECT_TRUE(choices.can_detect);
  EXPECT_EQ(choices.recent, (std::vector<std::string>{"xterm", "gtk_entry"})) << "newest first, each once";
}

TEST_F(DictationMachine, ACancelDiscardsTheSessionAndListsItAsCancelled) {
  // In polished mode a stop would go to thinking, so the missing thinking line at the end shows
  // that the cancel took the other path.
  polished();
  start_one();
  machine::cancel_listening(app, machine::source_pill, machine::SessionCheck::named(1));
  EXPECT_EQ(current(), AppState::idle);
  EXPECT_EQ(state.state<LastStopReason>().get(), StopReason::cancel);
  EXPECT_TRUE(machine::is_session_cancelled(app, 1));
  // A cancelled session closes its chunk stream too, with the same kind of marker as a stop.
  auto marker = chunks.recv_for(scaled(std::chrono::seconds(5)));
  ASSERT_TRUE(marker.value);
  EXPECT_TRUE(marker.value->session_end);
  EXPECT_THAT(effects_of({"zidivar://state"}), ElementsAre(state_event("listening", 1), state_event("idle", 1)));
}

TEST_F(DictationMachine, TheCancelledRingKeepsTheNewestSixteen) {
  live();
  // Sessions 1 to 17 are all cancelled. With room for sixteen, 17 pushes out 1, and 2 becomes the
  // oldest one kept.
  for (int i = 0; i < 17; ++i) {
    start_one();
    machine::cancel_listening(app, machine::source_tray, machine::SessionCheck::unchecked());
    (void)chunks.recv_for(scaled(std::chrono::seconds(5)));
  }
  EXPECT_FALSE(machine::is_session_cancelled(app, 1));
  EXPECT_TRUE(machine::is_session_cancelled(app, 2));
  EXPECT_TRUE(machine::is_session_cancelled(app, 17));
}

TEST_F(DictationMachine, StopsAndCancelsOnlyEndTheSessionTheyName) {
  polished();
  start_one();
  struct Case {
    const char* name;
    machine::SessionCheck check;
  };
  // A check that names no session is not the same as an unchecked one: named(nullopt) matches
  // nothing and leaves session 1 listening.
  for (const Case& c : {Case{"another session", machine::SessionCheck::named(5)},
                        Case{"no session (null)", machine::SessionCheck::named(std::nullopt)}}) {
    SCOPED_TRACE(c.name);
    // Both calls run with each wrong check, so neither the stop nor the cancel may act on it.
    machine::stop_listening(app, machine::source_pill, c.check);
    machine::cancel_listening(app, machine::source_pill, c.check);
    EXPECT_EQ(current(), AppState::listening);
  }
  machine::stop_listening(app, machine::source_pill, machine::SessionCheck::named(1));
  EXPECT_EQ(current(), AppState::thinking);
}

TEST_F(DictationMachine, AnAutoStopForASessionThatIsNoLongerCurrentIsSkipped) {
  live();
  start_one();
  machine::trigger_dictation(app);
  start_one();
  ASSERT_EQ(session(), 2u);
  // Posted from the worker's side, as "zidivar-transition" does.
  const auto post_from_worker = [&](machine::AutoStopRequest request) {
    // Posting from the test's own thread would run the request at once. The join makes sure that
    // the post is in before the queue is run.
    std::thread([&] { ASSERT_TRUE(machine::post_auto_stop(app, request)); }).join();
    ASSERT_TRUE(app.run_next_posted());
  };
  // Session 1 has already been stopped and session 2 is listening, so the request must change
  // nothing.
  post_from_worker({1, AppState::idle, 900});
  EXPECT_EQ(current(), AppState::listening);

  post_from_worker({2, AppState::idle, 900});
  // The first request has already moved session 2 to idle, so this one must not announce idle
  // again; the count at the end checks that.
  post_from_worker({2, AppState::idle, 900});  // a second stop of the same session
  EXPECT_EQ(current(), AppState::idle);
  EXPECT_EQ(state.state<LastStopReason>().get(), StopReason::auto_);
  // The 900 from the request is kept for the session as its trailing silence.
  EXPECT_EQ(state.state<SessionTrailingSilenceMs>().get(), 900u);
  EXPECT_EQ(effects_of({"zidivar://state {\"state\":\"idle\",\"session_id\":2"}).size(), 1u);
}

TEST_F(DictationMachine, TheStopTargetFollowsTheSegmentHandshake) {
  polished();
  start_one();
  // A Flow segment went out first: the stop leads to idle, no transcription.
  ASSERT_TRUE(audio::segment_handshake().claim_segment(1));
  // The segment claimed the handshake first. Had the stop gone to thinking as well, speech already
  // sent as a segment would be transcribed a second time.
  EXPECT_EQ(machine::explicit_stop_target(app), AppState::idle);

  machine::cancel_listening(app, machine::source_tray, machine::SessionCheck::unchecked());
  // Claims are kept per session: the segment claimed in session 1 does not decide the stop of
  // session 2.
  start_one();
  // The stop claimed first: the whole recording goes to thinking, no segment after it.
  EXPECT_EQ(machine::explicit_stop_target(app), AppState::thinking);
  // Asking for the target is itself the stop's claim, so calling explicit_stop_target changes what
  // later segments may do.
  EXPECT_FALSE(audio::segment_handshake().claim_segment(2));
}

TEST_F(DictationMachine, ARefusedTranscriptionThreadFilesTheFailureAndReturnsToIdle) {
  polished();
  start_one();
  // Refused only after the session has started, so the recording exists and just its transcription
  // cannot run.
  refused_thread = "zidivar-stt";
  reinstall();
  machine::trigger_dictation(app);
  EXPECT_EQ(current(), AppState::idle);
  // Thinking is never announced, because the thread is refused before the change would be
  // published.
  EXPECT_THAT(effects_of({"zidivar://state"}), ElementsAre(state_event("listening", 1), state_event("idle", 1)));
  EXPECT_TRUE(app.wait_for(
      "problem row: The system refused a new thread, so that recording couldn't be transcribed."));
  // The verdict is settled right here as a problem, since no transcription will come to settle it.
  state.state<verdict::DeliveryVerdict>().with([](verdict::VerdictRecord& v) {
    EXPECT_TRUE(v.settled);
    EXPECT_EQ(v.outcome, verdict::SessionOutcome::problem);
  });
}

TEST_F(DictationMachine, ARefusedListenThreadFilesAProblemAndStopsTheSessionAsAnAutoStop) {
  live();
  app.clear();
  // The session's listen thread is refused.
  refused_thread = "zidivar-listen";
  reinstall();
  machine::trigger_dictation(app);
  // The press itself still reaches listening. The stop comes as a posted request, so it takes
  // effect only when the queue is run below.
  EXPECT_EQ(current(), AppState::listening);
  EXPECT_TRUE(app.wait_for("problem row: The system refused a new thread, so this dictation couldn't start "
                           "recording. Close a few things and try again."));
  ASSERT_TRUE(app.run_next_posted());
  EXPECT_EQ(current(), AppState::idle);
}

// The trigger in every state: what one press does.
struct PressCase {
  const char* name;
  // A plain function pointer, so the arranging lambdas capture nothing and work through the
  // fixture they are given.
  void (*arrange)(DictationMachine&);
  AppState after;
  std::uint64_t session_after;
  const char* effect;  // a line that must follow the press, or ""
  const char* log;     // an information line the press writes, or ""
};

class PressInEveryState : public DictationMachine, public ::testing::WithParamInterface<PressCase> {};

const PressCase press_cases[] = {
    {"IdleStarts", [](DictationMachine&) {}, AppState::listening, 1, "pill session 1 starting", ""},
    {"IdleWhileTheModelLoadsIsRefused",
     [](DictationMachine& m) { m.state.state<transcribe::Transcriber>().loaded->set(std::nullopt); }, AppState::idle,
     0, "", "trigger ignored — Whisper model still loading"},
    {"IdleWhileAnUpdateInstallsIsRefused",
     [](DictationMachine& m) { m.state.state<updater::InstallLease>().store(true); }, AppState::idle, 0, "",
     "trigger ignored — an update is being installed"},
    {"ListeningInPolishedStopsToThinking",
     [](DictationMachine& m) {
       // The recorded transcription never moves the machine on, so thinking is still the state
       // when the press is checked.
       m.polished();
       m.start_one();
     },
     AppState::thinking, 1, "pill session 1 transcribing", ""},
    {"ListeningInLiveStopsToIdle",
     [](DictationMachine& m) {
       m.live();
       m.start_one();
     },
     AppState::idle, 1, "pill session 1 finalizing", ""},
    {"ThinkingQueuesTheNextDictation", [](DictationMachine& m) { m.reach_thinking(); }, AppState::thinking, 1,
     "queued microphone open", "press while session 1 is thinking — next dictation queued, its microphone is open"},
    {"TypingWithoutANoticeQueuesAndLeavesTheDelivery", [](DictationMachine& m) { m.reach_typing(); },
     AppState::typing, 1, "pill session 1 typing queued",
     "press while session 1 is typing — next dictation queued, its microphone is open"},
    {"TypingDuringTheNotTypedNoticeEndsItAndStarts",
     [](DictationMachine& m) {
       m.reach_typing();
       // The notice is what separates this from the plain typing case: there a press queues behind
       // session 1, here it ends session 1 and opens session 2.
       machine::begin_not_typed_linger(m.app, 1, "ZidiVar couldn't type that.");
     },
     AppState::listening, 2, "pill session 2 starting",
     "press during the \"Not typed\" sentence — ending it and starting a new dictation"},
    {"APressWhileQueuedCancelsTheQueuedDictationOnly",
     [](DictationMachine& m) {
       m.reach_thinking();
       machine::trigger_dictation(m.app);
       // Waits for the microphone line before the clear in OnePress, so that only the second
       // press's effects are left to check.
       ASSERT_TRUE(m.app.wait_for("queued microphone open"));
     },
     AppState::thinking, 1, "queued audio discarded", "second press while queued — the queued dictation is cancelled"},
};

TEST_P(PressInEveryState, OnePress) {
  const PressCase& c = GetParam();
  c.arrange(*this);
  const bool capturing = LogCapture::active();
  // Cleared after arranging, so a line left over from the preparation cannot pass for the press's
  // own effect.
  app.clear();
  LogCapture::clear();
  machine::trigger_dictation(app);
  EXPECT_EQ(current(), c.after);
  // A refused press opens no session, so the number stays 0 in those cases.
  EXPECT_EQ(session(), c.session_after);
  if (*c.effect) EXPECT_TRUE(app.wait_for(c.effect));
  // The log is checked only where the capture runs; the state and effect checks hold without it.
  if (*c.log && capturing) EXPECT_TRUE(LogCapture::contains(c.log));
}

INSTANTIATE_TEST_SUITE_P(DictationMachine, PressInEveryState, ::testing::ValuesIn(press_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationMachine, ThreePressesWhileTranscribingQueueCancelAndQueueAgain) {
  reach_thinking();
  app.clear();
  machine::trigger_dictation(app);
  machine::trigger_dictation(app);
  machine::trigger_dictation(app);
  // The middle line is the pill going back to plain transcribing, which shows that the second
  // press took away only the queued dictation.
  EXPECT_THAT(effects_of({"pill session"}), ElementsAre("pill session 1 transcribing queued",
                                                      "pill session 1 transcribing", "pill session 1 transcribing queued"));
  EXPECT_TRUE(app.wait_for("queued audio discarded"));
  // Presses alternate between queuing and cancelling, so an odd number leaves one dictation
  // waiting.
  EXPECT_TRUE(state.state<machine::QueuedDictation>().with([](auto& q) { return q != nullptr; }));
}

TEST_F(DictationMachine, AQueuedDictationStartsWhenItsSessionEndsAndKeepsItsOpenMicrophone) {
  // Without sounds on, the check for a missing cue further down would pass whatever the code did.
  state.state<settings::SoundsEnabled>().store(true);
  reach_thinking();
  machine::trigger_dictation(app);
  ASSERT_TRUE(app.wait_for("queued microphone open"));
  machine::set_app_state(app, AppState::typing);
  // Drops what the press and the typing change produced, so the cue check covers only the opening
  // of the queued session.
  app.clear();
  machine::set_app_state(app, AppState::idle);
  // The queued start is posted from its own thread; the overlay finish may post too.
  for (int i = 0; i < 3 && current() != AppState::listening; ++i) ASSERT_TRUE(app.run_next_posted());
  ASSERT_EQ(current(), AppState::listening);
  EXPECT_EQ(session(), 2u);
  EXPECT_TRUE(app.wait_for("queued listen 2"));
  // The user has been speaking since the press, so a start cue at the opening would come too late
  // and sound into an open microphone.
  EXPECT_THAT(effects_of({"zidivar://sound-cue"}), IsEmpty());
  EXPECT_TRUE(state.state<machine::QueuedDictation>().with([](auto& q) { return q == nullptr; }));

  // Its recording includes what the queued thread kept since the press.
  machine::trigger_dictation(app);
  // The 32000 samples come only from the fixture's queued listener. The ordinary worker would have
  // given 16000, so this shows the session took over the open thread.
  EXPECT_TRUE(app.wait_for("transcribe 2 32000"));
}

TEST_F(DictationMachine, AQueuedDictationAimsAtTheWindowInFrontAtItsPressNotAtItsOpening) {
  InstalledForeground installed;
  // Three windows mark three moments: gedit at the start of session 1, xterm at the queued press,
  // firefox when session 2 opens. Only xterm may show up in the snapshot.
  installed.layer->set(app_window("gedit", 0x200001));
  reach_thinking();
  installed.layer->set(app_window("xterm", 0x300001, 5151));
  machine::trigger_dictation(app);
  ASSERT_TRUE(app.wait_for("queued microphone open"));
  installed.layer->set(app_window("firefox", 0x500001, 6161));
  machine::set_app_state(app, AppState::typing);
  machine::set_app_state(app, AppState::idle);
  for (int i = 0; i < 3 && current() != AppState::listening; ++i) ASSERT_TRUE(app.run_next_posted());
  ASSERT_EQ(session(), 2u);
  const auto snapshot = state.state<CaptureApp>().get();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->target.app.program, "xterm");
  // The routing follows the window of the press as well, so the text is typed as a terminal needs
  // it, although firefox is in front by then.
  EXPECT_EQ(snapshot->routing.profile, "Terminals");
  EXPECT_EQ(snapshot->target.window.top_level, 0x300001u);
  ASSERT_TRUE(snapshot->target.platform_window);
  EXPECT_EQ(snapshot->target.platform_window->process, 5151u);
}

TEST_F(DictationMachine, AQueuedDictationWaitingBehindAnotherSessionStaysQueued) {
  reach_thinking();
  machine::trigger_dictation(app);
  // The dictation waits behind session 1, so the end of a session 7 must not start it.
  machine::start_queued_dictation(app, 7);
  EXPECT_EQ(current(), AppState::thinking);
  machine::start_queued_dictation(app, 1);  // still busy: left for the user
  EXPECT_TRUE(state.state<machine::QueuedDictation>().with([](auto& q) { return q != nullptr; }));
}

TEST_F(DictationMachine, AQueuedStartRefusedByAnUpdateCancelsTheQueuedDictation) {
  reach_thinking();
  machine::trigger_dictation(app);
  // Set after queuing, so the press was accepted and only the later start is refused.
  state.state<updater::InstallLease>().store(true);
  machine::set_app_state(app, AppState::idle);
  // Stops once the queue slot is empty; another posted task, such as the overlay finish, may come
  // before the refused start.
  for (int i = 0; i < 3 && state.state<machine::QueuedDictation>().with([](auto& q) { return q != nullptr; }); ++i)
    ASSERT_TRUE(app.run_next_posted());
  EXPECT_EQ(current(), AppState::idle);
  // Dropping the queued dictation closes its hand-over channel, which is how its listen thread
  // learns to discard the audio.
  EXPECT_TRUE(app.wait_for("queued audio discarded"));
  EXPECT_TRUE(state.state<machine::QueuedDictation>().with([](auto& q) { return q == nullptr; }));
}

TEST_F(DictationMachine, TheTrayCancelEndsAQueuedDictationThePillCancelDoesNot) {
  reach_thinking();
  machine::trigger_dictation(app);
  // Session 1 is only transcribing by now, so the pill's cancel has no recording to end, and the
  // queued dictation stays although the number matches.
  machine::cancel_listening(app, machine::source_pill, machine::SessionCheck::named(1));
  EXPECT_TRUE(state.state<machine::QueuedDictation>().with([](auto& q) { return q != nullptr; }));
  machine::cancel_listening(app, machine::source_tray, machine::SessionCheck::unchecked());
  EXPECT_TRUE(state.state<machine::QueuedDictation>().with([](auto& q) { return q == nullptr; }));
  // Neither cancel interrupts the transcription in progress.
  EXPECT_EQ(current(), AppState::thinking);
}

TEST_F(DictationMachine, TheNotTypedNoticeHoldsTypingThenReturnsToIdle) {
  // Short enough to run out within the test; the fixture's 4000 ms would hold typing for that
  // long. It is copied into the neighbours, hence the reinstall.
  linger = std::chrono::milliseconds(50);
  reinstall();
  reach_typing();
  machine::begin_not_typed_linger(app, 1, "ZidiVar couldn't type that.");
  EXPECT_EQ(current(), AppState::typing);
  // Holds the number of the session whose notice is showing, and is empty again once the machine
  // has returned to idle.
  EXPECT_EQ(state.state<machine::TypingLinger>().get(), 1u);
  EXPECT_TRUE(app.wait_for("zidivar://inject-error {\"session_id\":1,\"error\":\"ZidiVar couldn't type that.\"}"));
  for (int i = 0; i < 3 && current() != AppState::idle; ++i) ASSERT_TRUE(app.run_next_posted());
  EXPECT_EQ(current(), AppState::idle);
  EXPECT_EQ(state.state<machine::TypingLinger>().get(), std::nullopt);
}

TEST_F(DictationMachine, ARefusedDeliveryWithADictationQueuedSkipsTheNoticeAndStartsIt) {
  reach_typing();
  machine::trigger_dictation(app);  // queues
  machine::begin_not_typed_linger(app, 1, "ZidiVar couldn't type that.");
  // Idle is reached inside the call although the linger is still the fixture's 4000 ms, so the
  // notice was skipped and not merely cut short.
  EXPECT_EQ(current(), AppState::idle);
  for (int i = 0; i < 3 && current() != AppState::listening; ++i) ASSERT_TRUE(app.run_next_posted());
  EXPECT_EQ(session(), 2u);
}

TEST_F(DictationMachine, TheOverlayFinishSettlesWhatTheVerdictSays) {
  // Keeps a finish that has to wait out its limit from taking the fixture's 3000 ms.
  finish_wait = std::chrono::milliseconds(100);
  reinstall();
  live();
  struct Case {
    const char* name;
    void (*shape)(verdict::VerdictRecord&);
    const char* finish;
    const char* row;
  };
  // Lost speech counts as a problem only when nothing was transcribed. If some text came through
  // as well, the result is merely unconfirmed.
  const Case cases[] = {
      {"nothing transcribed", [](verdict::VerdictRecord&) {}, "NothingHeard", ""},
      {"cleanup emptied a text", [](verdict::VerdictRecord& v) { v.cleanup_emptied = true; }, "NothingHeard",
       "notice row: Your cleanup rules removed everything in that dictation, so there was nothing left to type."},
      {"a paste still undecided", [](verdict::VerdictRecord& v) { v.undecided = 1; v.transcribed = true; },
       "Unconfirmed", ""},
      {"speech lost, nothing transcribed", [](verdict::VerdictRecord& v) { v.speech_lost = true; }, "Problem", ""},
      {"speech lost, something transcribed",
       [](verdict::VerdictRecord& v) { v.speech_lost = true; v.transcribed = true; }, "Unconfirmed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_one();
    const std::uint64_t id = session();
    state.state<verdict::DeliveryVerdict>().with([&](verdict::VerdictRecord& v) {
      c.shape(v);
      // Set under the same lock as the shape and before the stop, so the finish thread cannot read
      // a half-made record.
      v.settled = true;
    });
    app.clear();
    machine::trigger_dictation(app);
    (void)chunks.recv_for(scaled(std::chrono::seconds(5)));
    // The chunk received above was a temporary and is gone by now, so the finish no longer waits
    // for the worker and can post its result.
    ASSERT_TRUE(app.run_next_posted());
    EXPECT_TRUE(app.wait_for("finish " + std::to_string(id) + " explicit " + c.finish));
    if (*c.row) EXPECT_TRUE(app.wait_for(c.row));
  }
}

TEST_F(DictationMachine, AnOverlayFinishOvertakenByANewSessionGivesItNoResult) {
  live();
  start_one();
  machine::trigger_dictation(app);  // session 1 ends; its finish waits for the end marker
  // Started without taking the end marker of session 1 from the stream, so the first finish is
  // still waiting when the verdict changes hands.
  start_one();                      // session 2 resets the verdict
  (void)chunks.recv_for(scaled(std::chrono::seconds(5)));
  // Session 2 stays open, so its threads keep the count above zero and the fixture's full wait
  // would only run out.
  wait_threads_idle_for_finish();
  EXPECT_EQ(app.posted_count(), 0u);
  // A zero limit only looks at what is already noted; the finish thread has ended, so nothing more
  // can come from it.
  EXPECT_FALSE(app.wait_for("finish 1", std::chrono::seconds(0)));
}

// The settled result on the main thread: the pill's result face, the "done"
// cue when the pill shows it, and the recovery window unless a newer session
// or a queued dictation has taken over.
TEST_F(DictationMachine, TheSettledResultFacesThePillAndReconsidersTheRecoveryWindow) {
  struct Case {
    const char* name;
    // A marker, not a session number: 1 means the result's own session is still the current one, 2
    // that a newer one has opened.
    std::uint64_t current;
    bool queued_behind;
    bool pill_changed;
    bool cue;
    bool reconsidered;
  };
  // The cue and the recovery window follow different rules. A newer session holds back only the
  // window, an unchanged pill holds back only the cue, and a queued dictation holds back both.
  const Case cases[] = {
      {"the current session", 1, false, true, true, true},
      {"a pill that did not change", 1, false, false, false, true},
      {"a dictation queued behind it", 1, true, true, false, false},
      {"a newer session opened", 2, false, true, true, false},
  };
  state.state<settings::SoundsEnabled>().store(true);
  std::uint64_t session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Steps of ten leave room for the neighbouring numbers. In the second case the result is for
    // session 20 while the pill shows 25; in the last one it is for 40 while 41 is current.
    session += 10;
    // The pill shows this session when its result can change it, a newer one otherwise.
    pill::pill_update(app, pill::SessionOpened{c.pill_changed ? session : session + 5, pill::SessionCutoff::silence});
    state.state<session_open::SessionId>().store(c.current == 1 ? session : session + 1);
    if (c.queued_behind) {
      auto queued = std::make_unique<machine::QueuedStart>();
      queued->behind_session = session;
      state.state<machine::QueuedDictation>().set(std::move(queued));
    }
    app.clear();
    // Called directly on the test's thread, which plays the main thread, so all effects are noted
    // by the time it returns.
    machine::finish_session_result(app, session, StopReason::auto_, verdict::SessionOutcome::unconfirmed);
    // Comparing the whole list also shows that an unaffected pill publishes nothing at all.
    EXPECT_EQ(effects_of({"pill"}),
              c.pill_changed ? std::vector<std::string>{"pill result " + std::to_string(session) + " auto unconfirmed"}
                             : std::vector<std::string>{});
    const std::string done = "zidivar://sound-cue {\"cue\":\"done\",\"session_id\":" + std::to_string(session) + "}";
    EXPECT_EQ(!effects_of({done}).empty(), c.cue);
    EXPECT_EQ(!effects_of({"recovery window reconsidered"}).empty(), c.reconsidered);
    // Empties the slot, so a dictation queued in one case does not hold back the cue and the
    // window in the next.
    state.state<machine::QueuedDictation>().set(nullptr);
  }
}

}  // namespace
}  // namespace zidivar_test
