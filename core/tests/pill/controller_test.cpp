// The pill controller: which events it takes, when its revision moves, when
// the overlay window may appear, and the snapshot the page paints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "lib/app_handle.h"
#include "app/startup.h"
#include "lib/threads.h"
#include "machine/machine_fixture.h"
#include "passthrough/state.h"
#include "pill/state.h"
#include "pill/update.h"
#include "platform/fake_app.h"

namespace zidivar_lib::pill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// The builders from here to at_revision set only what they are given and leave the other fields at
// their defaults: unpinned, revision 0, no peek, no renderer. A table row therefore states just
// the fields its event depends on.
PillModel rest(RestExtent extent = RestExtent::collapsed, bool attention = false) {
  PillModel m;
  m.face = RestFace{extent, attention};
  return m;
}
PillModel on_session(std::uint64_t id, SessionPhase phase, bool heard = false) {
  PillModel m;
  m.face = SessionFace{.session_id = id, .phase = phase, .heard = heard};
  return m;
}
// The outcome and reason are fixed because the rows that start from a result depend only on its
// session id and revision. The last snapshot test prints them as "no-sound" and "auto".
PillModel on_result(std::uint64_t id) {
  PillModel m;
  m.face = ResultFace{.session_id = id, .outcome = SessionOutcome::no_sound, .reason = StopReason::auto_};
  return m;
}
// Takes the model by value and returns the changed copy, so a shared starting model can be given
// another revision without affecting the other rows that use it.
PillModel at_revision(PillModel m, std::uint64_t revision) {
  m.revision = revision;
  return m;
}
// std::get throws when the face is not a session, so a check that uses this on the wrong face
// fails loudly instead of reading something else. The result refers into m and lasts only as long
// as m does.
const SessionFace& session_of(const PillModel& m) { return std::get<SessionFace>(m.face); }
// The face is tested through a pointer because the model may hold a session or a result, and that
// must read as false. A highlighted rest does not count either: retiring a result or releasing a
// session has to leave the pill expanded without attention.
bool is_rest_expanded(const PillModel& m) {
  const auto* r = std::get_if<RestFace>(&m.face);
  return r != nullptr && r->extent == RestExtent::expanded && !r->attention;
}

// One row of the table: a model, an event, and whether reduce takes it. Rows are aggregates, so
// the order of the fields is the order of the values in each row.
struct Acceptance {
  const char* name;
  PillModel before;
  PillEvent event;
  bool accepted;
  // Runs only for accepted rows. Refused rows leave it out, since the loop compares their whole
  // model with the one before, which is stricter than a single predicate.
  std::function<bool(const PillModel&)> after = [](const PillModel&) { return true; };
};

// Calls reduce directly, with no application, window or timer, so each row checks the decision
// alone. Events that name a session, a summon, a page or a revision come in pairs, one matching
// the model and one not.
TEST(PillController, EachEventIsTakenOnlyWhereItApplies) {
  const auto phase_is = [](SessionPhase p) { return [p](const PillModel& m) { return session_of(m).phase == p; }; };
  PillModel peeking = rest(RestExtent::expanded);
  // The number identifies the summon: SummonEnded{3} ends it, while SummonEnded{2} comes from an
  // earlier one and must be refused. PinnedSet and SessionOpened clear it whatever its number.
  peeking.peek = 3;
  PillModel queued = on_session(4, SessionPhase::typing);
  // Holds the id of the session the queue waits behind, here the same 4 as the face. That is why
  // clearing with QueuedSet{5, false} is refused and QueuedSet{4, false} is taken.
  queued.queued_behind = 4;
  PillModel pinned = rest();
  pinned.pinned = true;
  PillModel synced = rest();
  synced.renderer = "page-a";
  // The receipt pairs a page id with a revision, and 0 is the model's current revision.
  // Rendered{"page-a", 0} matches both parts; "page-b" fails on the page and revision 1 fails on
  // the revision.
  synced.acked = Receipt{"page-a", 0};
  const std::vector<Acceptance> cases = {
      {"PinnedLoaded", rest(), PinnedLoaded{true}, true, [](const PillModel& m) { return m.pinned; }},
      {"PinnedSet ends a summon", peeking, PinnedSet{false}, true, [](const PillModel& m) { return !m.peek; }},
      {"SlotLoaded", rest(), SlotLoaded{std::nullopt}, true, [](const PillModel& m) { return !m.slot; }},
      {"SlotSet", rest(), SlotSet{std::nullopt}, true, [](const PillModel& m) { return !m.slot; }},
      {"SilenceLoaded", rest(), SilenceLoaded{false}, true, [](const PillModel& m) { return !m.continuous_listening; }},
      {"SilenceSet", rest(), SilenceSet{false}, true, [](const PillModel& m) { return !m.continuous_listening; }},
      {"KeycapsLoaded", rest(), KeycapsLoaded{false, true}, true,
       [](const PillModel& m) { return m.keycaps_hidden && m.keycaps_auto_hidden; }},
      {"KeycapsSet", rest(), KeycapsSet{false}, true, [](const PillModel& m) { return m.keycaps_hidden; }},
      {"SessionOpened on rest", peeking, SessionOpened{1, SessionCutoff::explicit_stop}, true,
       [](const PillModel& m) {
         // The cutoff travels from the event into the new face, and opening a session also ends a
         // running summon, so all three are checked on the peeking model.
         return session_of(m).phase == SessionPhase::starting && session_of(m).cutoff == SessionCutoff::explicit_stop &&
                !m.peek;
       }},
      {"SessionOpened newer than the result", on_result(2), SessionOpened{3}, true,
       [](const PillModel& m) { return session_of(m).session_id == 3; }},
      {"SessionOpened equal", on_session(2, SessionPhase::listening), SessionOpened{2}, false},
      {"SessionOpened older", on_result(5), SessionOpened{4}, false},
      {"SessionPhaseSet transcribing", on_session(1, SessionPhase::listening), SessionPhaseSet{1, SessionPhase::transcribing},
       true, phase_is(SessionPhase::transcribing)},
      {"SessionPhaseSet of a mic phase", on_session(1, SessionPhase::starting), SessionPhaseSet{1, SessionPhase::listening},
       false},
      {"SessionPhaseSet of another session", on_session(1, SessionPhase::listening),
       SessionPhaseSet{2, SessionPhase::typing}, false},
      {"MicSignal listening", on_session(1, SessionPhase::starting), MicSignal{1, MicSignalKind::listening}, true,
       [](const PillModel& m) { return session_of(m).phase == SessionPhase::listening && session_of(m).heard; }},
      {"MicSignal awaiting before speech", on_session(1, SessionPhase::nosignal), MicSignal{1, MicSignalKind::awaiting},
       true, phase_is(SessionPhase::awaiting)},
      {"MicSignal awaiting after speech", on_session(1, SessionPhase::nosignal, true),
       MicSignal{1, MicSignalKind::awaiting}, false},
      {"MicSignal nosignal after listening", on_session(1, SessionPhase::listening, true),
       MicSignal{1, MicSignalKind::nosignal}, true, phase_is(SessionPhase::nosignal)},
      {"MicSignal after disconnected", on_session(1, SessionPhase::disconnected), MicSignal{1, MicSignalKind::listening},
       false},
      {"MicSignal while transcribing", on_session(1, SessionPhase::transcribing), MicSignal{1, MicSignalKind::holding},
       false},
      {"QueuedSet while typing", on_session(4, SessionPhase::typing), QueuedSet{4, true}, true,
       [](const PillModel& m) { return m.queued_behind == 4u; }},
      {"QueuedSet while listening", on_session(4, SessionPhase::listening), QueuedSet{4, true}, false},
      {"QueuedSet cleared", queued, QueuedSet{4, false}, true, [](const PillModel& m) { return !m.queued_behind; }},
      {"QueuedSet cleared for another", queued, QueuedSet{5, false}, false},
      {"MicFallbackSet", on_session(1, SessionPhase::awaiting), MicFallbackSet{{"USB mic", "Built-in"}, 1}, true,
       [](const PillModel& m) { return session_of(m).fallback == MicFallback{"USB mic", "Built-in"}; }},
      {"MicFallbackSet while typing", on_session(1, SessionPhase::typing), MicFallbackSet{{"USB mic", {}}, 1}, false},
      {"IssueRaised in any phase", on_session(1, SessionPhase::finalizing), IssueRaised{"Not typed", 1}, true,
       [](const PillModel& m) { return session_of(m).issue == "Not typed"; }},
      {"IssueRaised for another", on_session(1, SessionPhase::typing), IssueRaised{"Not typed", 2}, false},
      {"SessionResult", on_session(1, SessionPhase::finalizing), SessionResult{1, SessionOutcome::problem}, true,
       [](const PillModel& m) { return std::get<ResultFace>(m.face).outcome == SessionOutcome::problem; }},
      {"SessionResult on rest", rest(), SessionResult{1}, false},
      {"ResultExpired current", at_revision(on_result(1), 7), ResultExpired{1, 7}, true, is_rest_expanded},
      {"ResultExpired stale", at_revision(on_result(1), 7), ResultExpired{1, 6}, false},
      {"SessionReleased of the session", on_session(1, SessionPhase::finalizing), SessionReleased{1}, true,
       is_rest_expanded},
      {"SessionReleased of the result", on_result(1), SessionReleased{1}, true, is_rest_expanded},
      {"SessionReleased of another", on_result(1), SessionReleased{2}, false},
      {"ShortcutPressed on rest", rest(RestExtent::collapsed, true), ShortcutPressed{}, true,
       [](const PillModel& m) { return std::get<RestFace>(m.face) == RestFace{RestExtent::expanded, true}; }},
      {"ShortcutPressed in a session", on_session(1, SessionPhase::listening), ShortcutPressed{}, false},
      {"CollapseDue current", at_revision(rest(RestExtent::expanded), 3), CollapseDue{3}, true,
       [](const PillModel& m) { return std::get<RestFace>(m.face).extent == RestExtent::collapsed; }},
      {"CollapseDue stale", at_revision(rest(RestExtent::expanded), 3), CollapseDue{2}, false},
      {"Summoned pinned", pinned, Summoned{}, true,
       [](const PillModel& m) { return std::get<RestFace>(m.face) == RestFace{RestExtent::expanded, true} && !m.peek; }},
      {"Summoned unpinned", rest(), Summoned{}, true,
       [](const PillModel& m) { return m.peek == 1u && m.summon_counter == 1u; }},
      {"Summoned in a session", on_session(1, SessionPhase::listening), Summoned{}, false},
      {"SummonEnded of this summon", peeking, SummonEnded{3}, true, [](const PillModel& m) { return !m.peek; }},
      {"SummonEnded of an older summon", peeking, SummonEnded{2}, false},
      {"AttentionDue current", at_revision(rest(RestExtent::expanded, true), 2), AttentionDue{2}, true,
       [](const PillModel& m) { return !std::get<RestFace>(m.face).attention; }},
      {"AttentionDue stale", at_revision(rest(RestExtent::expanded, true), 2), AttentionDue{1}, false},
      {"RendererSynced by the same page keeps its receipt", synced, RendererSynced{"page-a"}, true,
       [](const PillModel& m) { return m.acked.has_value(); }},
      {"RendererSynced by a new page forgets it", synced, RendererSynced{"page-b"}, true,
       [](const PillModel& m) { return !m.acked && m.renderer == "page-b"; }},
      {"Rendered current", synced, Rendered{"page-a", 0}, true, [](const PillModel& m) { return m.acked.has_value(); }},
      {"Rendered by another page", synced, Rendered{"page-b", 0}, false},
      {"Rendered of another revision", synced, Rendered{"page-a", 1}, false},
      {"ShortcutChanged", rest(), ShortcutChanged{{{"Ctrl", "Alt", "D"}}}, true,
       [](const PillModel& m) { return m.keys == std::vector<std::string>{"Ctrl", "Alt", "D"}; }},
      {"StartAvailabilitySet", rest(), StartAvailabilitySet{StartAvailability::ready}, true,
       [](const PillModel& m) { return m.start == StartAvailability::ready; }},
      {"WindowRecheck", rest(), WindowRecheck{}, true},
  };
  for (const Acceptance& c : cases) {
    SCOPED_TRACE(c.name);
    // reduce hands back a new model and leaves its input alone, so c.before is still there to
    // compare with when the event is refused.
    const Reduction r = reduce(c.before, c.event);
    EXPECT_EQ(r.accepted, c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(c.after(r.model));
    } else {
      // Compares the entire model, including revision, peek and receipt, so a refused event that
      // altered a field the row never mentions would still be caught.
      EXPECT_EQ(r.model, c.before) << "a refused event changes nothing";
      // A refused event must not ask anything of the window either, or a stale message could show
      // or hide the pill.
      EXPECT_EQ(r.effect, WindowEffect::none);
    }
  }
}

// Taking an event and moving the revision are separate matters. A new page changes the model's
// renderer but nothing the page paints, so the revision stays. This matters because a receipt
// counts only for the current revision, so a needless step would make a good receipt stale.
TEST(PillController, OnlyAChangeTheSnapshotShowsMovesTheRevision) {
  PillModel peeking = rest(RestExtent::expanded);
  // The snapshot carries only a true or false "peeked", not the summon's number, so replacing
  // summon 1 with a later one looks the same to the page.
  peeking.peek = 1;
  // heard is already true here, so a repeated listening signal has nothing left to change, whereas
  // holding changes the phase.
  PillModel listening = on_session(1, SessionPhase::listening, true);
  struct Case {
    const char* name;
    PillModel before;
    PillEvent event;
    bool moves;
  };
  const std::vector<Case> cases = {
      {"the same silence again", rest(), SilenceSet{true}, false},
      {"a new silence policy", rest(), SilenceSet{false}, true},
      {"an unpinned pill collapsing", rest(RestExtent::expanded), CollapseDue{0}, false},
      {"a new page", rest(), RendererSynced{"page"}, false},
      {"the hidden auto-hide flag", rest(), KeycapsLoaded{true, true}, false},
      {"a new summon replacing a peek", peeking, Summoned{}, false},
      {"holding after listening", listening, MicSignal{1, MicSignalKind::holding}, true},
      {"listening again", listening, MicSignal{1, MicSignalKind::listening}, false},
      {"another keycap label", rest(), ShortcutChanged{{{"Ctrl", "U"}}}, true},
      {"a loaded setting", rest(), PinnedLoaded{true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 4 tells one step from several: a visible change must give exactly 5, and an
    // invisible one must leave 4.
    const Reduction r = reduce(at_revision(c.before, 4), c.event);
    EXPECT_EQ(r.model.revision, c.moves ? 5u : 4u);
  }
}

// Compares whole strings, so the order of keys, the absence of spaces and the spelling of each
// word are all part of the contract. Adding, renaming or moving a field in the snapshot needs a
// matching edit here.
TEST(PillController, SnapshotsAreCompactWithTheirKeysInOrder) {
  PillModel resting = rest(RestExtent::collapsed);
  resting.revision = 12;
  resting.keys = {{"Ctrl", "Shift", "U"}};
  // The model is collapsed yet the snapshot says "expanded", because the pill is not pinned. The
  // pinned snapshot below reports "collapsed" from the same face, so the painted extent depends on
  // the pin as well as on the face.
  EXPECT_EQ(serialize_pill_snapshot(current_pill_snapshot(resting)),
            R"({"revision":12,"presence":"summoned","keycaps":"shown","silence":"keep-listening","face":{"face":"rest",)"
            R"("start":"model-loading","shortcut":{"status":"registered","keys":["Ctrl","Shift","U"]},)"
            R"("slot":"open-zemopad","extent":"expanded","attention":false,"peeked":false}})");

  // The same model is reused, so revision 12 carries over. An empty slot is written as null, but
  // empty keys turn the status to "unavailable" and drop the "keys" member altogether.
  resting.pinned = true;
  resting.slot.reset();
  resting.keys.reset();
  resting.start = StartAvailability::ready;
  EXPECT_EQ(serialize_pill_snapshot(current_pill_snapshot(resting)),
            R"({"revision":12,"presence":"pinned","keycaps":"shown","silence":"keep-listening","face":{"face":"rest",)"
            R"("start":"ready","shortcut":{"status":"unavailable"},"slot":null,"extent":"collapsed","attention":false,)"
            R"("peeked":false}})");

  PillModel session = on_session(3, SessionPhase::typing);
  // Equal to the session's own id, which is what makes "queued" true in the output.
  session.queued_behind = 3;
  session.keycaps_hidden = true;
  session.continuous_listening = false;
  // The reference points into the variant inside session, so it holds only until session.face is
  // given another kind of face.
  auto& face = std::get<SessionFace>(session.face);
  face.cutoff = SessionCutoff::explicit_stop;
  face.issue = "ZidiVar couldn't type that";
  // The quotes in the device name check that the text is escaped in the JSON, and the missing
  // second name checks that "using" is written as null rather than left out.
  face.fallback = MicFallback{"USB \"Blue\"", std::nullopt};
  EXPECT_EQ(serialize_pill_snapshot(current_pill_snapshot(session)),
            R"({"revision":0,"presence":"summoned","keycaps":"hidden","silence":"stops-on-silence","face":)"
            R"({"face":"session","session_id":3,"phase":"typing","cutoff":"explicit-stop",)"
            R"("shortcut":{"status":"unavailable"},"issue":{"message":"ZidiVar couldn't type that"},)"
            R"("fallback":{"chosen":"USB \"Blue\"","using":null},"queued":true}})");

  EXPECT_EQ(serialize_pill_snapshot(current_pill_snapshot(on_result(9))),
            R"({"revision":0,"presence":"summoned","keycaps":"shown","silence":"keep-listening","face":)"
            R"({"face":"result","session_id":9,"reason":"auto","outcome":"no-sound"}})");
}

// The controller on a fake application with an overlay window, on the
// test's thread playing the main thread.
class PillOnScreen : public ::testing::Test {
 protected:
  // The members are all built before this body runs, with state ahead of the app that refers to
  // it. Registration comes before the first call to controller(), which looks the controller up in
  // the registry.
  PillOnScreen() : app(state) {
    mark_main_thread();
    register_startup_state(state, zidivar_test::machine_test_feed());
    state.manage<AppHandle>(app);
    zidivar_test::hold_pill_timers(state);
    // Records the timer's name, drops its body and reports success. The controller takes the timer
    // as armed, but it never runs, so tests that keep this spawner see only which timers were
    // asked for.
    controller().spawn = [this](std::string name, std::function<void()>) -> std::expected<void, std::error_code> {
      spawned.push_back(std::move(name));
      return {};
    };
    app.primary = platform::Monitor{.position = {0, 0}, .size = {1280, 800}, .scale = 1.0};
    app.monitors = {*app.primary};
  }
  // The timers the controller armed, each waiting only once the test fires
  // it: which one runs out first is the test's choice, not the scheduler's,
  // so a loaded machine can only make a timer late, never reorder them.
  PillSpawner held_timers() {
    // Keeps the bodies too, for fire to run later. A test has to install this before its first
    // update, or the timers armed until then are dropped by the spawner from the constructor. The
    // returned function refers to the fixture.
    return [this](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
      held.push_back({std::move(name), std::move(body)});
      return {};
    };
  }
  // Runs out the oldest armed timer of `name`: its whole wait on a thread of
  // its own, then what it posted, on this thread as on the main one. Answers
  // how long the wait took.
  std::chrono::milliseconds fire(std::string_view name) {
    // Searches in arming order and skips fired entries instead of erasing them, so repeated calls
    // with one name walk from the oldest timer to the newest.
    const auto timer = std::ranges::find_if(held, [&](const HeldTimer& t) { return !t.fired && t.name == name; });
    if (timer == held.end()) {
      ADD_FAILURE() << "no " << name << " timer is armed";
      return {};
    }
    // Marked before anything runs, because run_posted below can arm new timers and so append to
    // held. Appending to a deque invalidates its iterators, so timer must not be used after that
    // point.
    timer->fired = true;
    const auto start = std::chrono::steady_clock::now();
    // The thread gets its own copy of the body. Joining at once makes the measured time cover the
    // whole real wait, and everything the body posted is there before run_posted looks for it.
    std::thread(timer->body).join();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // This call is also the step that applies the event: without it the timer's event would stay
    // in the queue and the model would not change.
    EXPECT_GE(app.run_posted(), 1) << "the " << name << " timer posted nothing";
    return waited;
  }
  PillController& controller() { return state.state<PillController>(); }
  // Copies the model out from inside with(), so a test can look at it after later updates without
  // holding a reference into the controller.
  PillModel model() { return controller().with([](const PillModel& m) { return m; }); }
  std::vector<std::string> snapshots() {
    std::vector<std::string> out;
    for (const auto& e : app.events)
      if (e.starts_with("*|zidivar://pill|")) out.push_back(e.substr(17));
    return out;
  }
  PillUpdate update(const PillEvent& event) { return pill_update(app, event); }

  // Order matters: app is built from state and overlay is a window of app. Members are destroyed
  // in reverse, so the registry outlives the application.
  StateRegistry state;
  zidivar_test::FakeApp app;
  zidivar_test::FakeWindow& overlay = app.add_window("overlay");
  std::vector<std::string> spawned;
  struct HeldTimer {
    std::string name;
    std::function<void()> body;
    bool fired = false;
  };
  std::deque<HeldTimer> held;
};

TEST_F(PillOnScreen, AHiddenPillAppearsOnlyForTheCurrentPagesReceiptOfTheCurrentRevision) {
  update(RendererSynced{"page-1"});
  EXPECT_EQ(update(SessionOpened{1}).change, PillChange::changed);
  EXPECT_FALSE(overlay.visible) << "no receipt for the new revision yet";
  // Stays valid to the end of the test's page reload, since a new page does not move the revision.
  // now - 1 is the revision from before the session opened.
  const std::uint64_t now = model().revision;

  EXPECT_EQ(update(Rendered{"page-1", now - 1}).change, PillChange::resend) << "a stale receipt asks for the snapshot again";
  EXPECT_EQ(update(Rendered{"page-old", now}).change, PillChange::none) << "another page's receipt asks for nothing";
  EXPECT_FALSE(overlay.visible);

  EXPECT_EQ(update(Rendered{"page-1", now}).change, PillChange::none);
  EXPECT_TRUE(overlay.visible);
  EXPECT_TRUE(model().shown);
  // Position and stacking are set before the show, so the window is already in its place when it
  // becomes visible.
  EXPECT_THAT(overlay.calls, ElementsAre("set_position", "set_always_on_top", "show"));

  // The page reloads: its new id forgets the receipt, and every event asks for a resend until it answers.
  EXPECT_EQ(update(RendererSynced{"page-2"}).change, PillChange::resend);
  EXPECT_EQ(update(WindowRecheck{}).change, PillChange::resend);
  EXPECT_EQ(update(Rendered{"page-2", now}).change, PillChange::none);
  EXPECT_EQ(update(WindowRecheck{}).change, PillChange::none);

  // Releasing the session returns an unpinned pill to rest with no summon, which gives it no
  // reason to stay on screen.
  update(SessionReleased{1});
  EXPECT_FALSE(overlay.visible);
  EXPECT_FALSE(model().shown);
}

TEST_F(PillOnScreen, ARefusedWindowChangeIsRecordedAsItIsAndRetried) {
  update(RendererSynced{"page"});
  update(PinnedSet{true});
  overlay.failing = {"show"};
  // The receipt would normally reveal the window, but the fake refuses "show". The model must keep
  // shown false, because a later recheck has to see that the work is still undone.
  EXPECT_EQ(update(Rendered{"page", model().revision}).retry, RetryFlag::retry);
  EXPECT_FALSE(model().shown);
  EXPECT_THAT(spawned, ElementsAre("zidivar-pill-retry"));

  overlay.failing.clear();
  // Stands in for the retry timer, whose body the fixture drops. A recheck alone, with no new
  // receipt, is enough to show the window once it cooperates.
  EXPECT_EQ(apply_pill_event(controller(), app, WindowRecheck{}).retry, RetryFlag::none);
  EXPECT_TRUE(overlay.visible);

  overlay.failing = {"hide"};
  update(PinnedSet{false});
  EXPECT_TRUE(model().shown) << "the window is still on screen";
  // One retry for the refused show and one for the refused hide; the recheck that succeeded in
  // between armed none.
  EXPECT_EQ(std::ranges::count(spawned, "zidivar-pill-retry"), 2);
}

TEST_F(PillOnScreen, ARevealDecidedOffTheMainThreadIsPostedThere) {
  update(RendererSynced{"page"});
  update(PinnedSet{true});
  PillUpdate off_main;
  // The join makes the thread's write to off_main visible before it is read below.
  std::thread([&] { off_main = update(Rendered{"page", model().revision}); }).join();
  EXPECT_EQ(off_main.retry, RetryFlag::posted);
  EXPECT_FALSE(overlay.visible);
  EXPECT_EQ(app.run_posted(), 1);
  EXPECT_TRUE(overlay.visible);
  EXPECT_TRUE(model().shown);

  // A hide from another thread is posted too, and skipped if a show won meanwhile.
  std::thread([&] { update(PinnedSet{false}); }).join();
  EXPECT_TRUE(overlay.visible) << "not hidden yet";
  // The posted hide is still waiting in the queue here. Pinning again moves the revision, so the
  // page needs a new receipt before run_posted reaches the old hide, which must then find that the
  // pill is wanted.
  update(PinnedSet{true});
  update(Rendered{"page", model().revision});
  app.run_posted();
  EXPECT_TRUE(overlay.visible);
  EXPECT_TRUE(model().shown);
}

TEST_F(PillOnScreen, OnlyChangesArePublishedAndEachArmsItsTimers) {
  update(SilenceSet{true});
  update(SilenceSet{true});
  EXPECT_THAT(snapshots(), IsEmpty()) << "the pill already keeps listening";

  // Pinned first because a summon of an unpinned pill starts a peek, while a pinned one is
  // expanded and highlighted. That highlight and extent are what the two timers later undo.
  update(PinnedSet{true});
  update(Summoned{});
  EXPECT_EQ(snapshots().size(), 2u);
  EXPECT_THAT(spawned, ElementsAre("zidivar-pill-attention", "zidivar-pill-collapse"));

  spawned.clear();
  update(SessionOpened{1});
  update(SessionResult{1, SessionOutcome::delivered, StopReason::explicit_});
  EXPECT_THAT(spawned, ElementsAre("zidivar-pill-result"));
}

TEST_F(PillOnScreen, ATimerThatCannotStartAppliesItsEventAtOnce) {
  // Each timer fails to start. If the controller only dropped the event, the highlight, the
  // expanded extent and the result would stay up with nothing left to end them.
  controller().spawn = [](std::string, std::function<void()>) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  update(PinnedSet{true});
  update(Summoned{});
  const auto face = std::get<RestFace>(model().face);
  EXPECT_FALSE(face.attention);
  EXPECT_EQ(face.extent, RestExtent::collapsed);

  update(SessionOpened{2});
  update(SessionResult{2});
  EXPECT_TRUE(std::holds_alternative<RestFace>(model().face)) << "the result retired at once";
}

TEST_F(PillOnScreen, TimersFireOnlyWhileTheirRevisionIsCurrent) {
  controller().spawn = held_timers();
  const auto attention = [this] { return std::get<RestFace>(model().face).attention; };
  update(PinnedSet{true});
  update(Summoned{});  // pinned: highlighted for 1.2 s
  ASSERT_TRUE(attention());
  // Hiding the keycaps is visible in the snapshot, so the revision moves and the event of the
  // first highlight timer no longer matches.
  update(KeycapsSet{false});  // a change in between arms a new highlight timer
  fire("zidivar-pill-attention");
  EXPECT_TRUE(attention()) << "the first timer's revision is stale";
  EXPECT_GE(fire("zidivar-pill-attention"), 1200ms);
  EXPECT_FALSE(attention());

  // A result held for "delivered", and a new dictation during the hold makes its expiry stale.
  update(SessionOpened{5});
  update(SessionResult{5, SessionOutcome::delivered});
  // Opening session 6 moves the revision past the one that the timer of session 5 carries, so its
  // expiry is refused and the new session stays.
  update(SessionOpened{6});
  fire("zidivar-pill-result");
  ASSERT_TRUE(std::holds_alternative<SessionFace>(model().face)) << "the stale expiry retired the new dictation";
  EXPECT_EQ(std::get<SessionFace>(model().face).session_id, 6u);

  update(SessionResult{6, SessionOutcome::delivered});
  EXPECT_TRUE(std::holds_alternative<ResultFace>(model().face));
  EXPECT_GE(fire("zidivar-pill-result"), 1250ms) << "held at least 1.25 s";
  EXPECT_TRUE(std::holds_alternative<RestFace>(model().face));
}

TEST_F(PillOnScreen, ACursorRestingOnTheResultKeepsItUp) {
  controller().spawn = held_timers();
  auto& hover = state.state<zidivar_lib::passthrough::HoverWatch>();
  update(SessionOpened{1});
  update(SessionResult{1, SessionOutcome::delivered});
  // The keeper's latest sighting of the cursor on the pill, stamped ahead of
  // the clock so it stays fresh however slowly this test runs.
  hover.last_over.set(std::chrono::steady_clock::now() + std::chrono::hours(1));
  // The expiry finds a fresh sighting, so the result stays and another timer of the same name is
  // armed. The next fire picks up that one, and would fail if none had been armed.
  fire("zidivar-pill-result");  // the hold is over
  EXPECT_TRUE(std::holds_alternative<ResultFace>(model().face)) << "the cursor is over the pill";
  for (int look = 0; look < 3; ++look) {
    fire("zidivar-pill-result");  // looked at again
    EXPECT_TRUE(std::holds_alternative<ResultFace>(model().face)) << "the cursor is still over the pill";
  }
  // The cursor moved off: the next look retires the result.
  hover.last_over.set(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  fire("zidivar-pill-result");
  EXPECT_TRUE(std::holds_alternative<RestFace>(model().face));
}

// Timer threads only wait: their events reach the application on its main
// thread, and nothing at all once the application was destroyed, as the
// program destroys it before the process ends while timers still sleep.
TEST(PillTimers, ReachTheirApplicationOnlyThroughTheMainThreadAndNothingOnceItIsGone) {
  mark_main_thread();
  StateRegistry state;
  register_startup_state(state, zidivar_test::machine_test_feed());
  // Held by pointer so the test can destroy the application while state, and the controller inside
  // it, live on.
  auto app = std::make_unique<zidivar_test::FakeApp>(state);
  app->add_window("overlay");
  state.manage<AppHandle>(*app);
  // The result's timer runs for real; the rest's timers would only add waits.
  std::vector<std::thread> timers;
  auto& controller = state.state<PillController>();
  controller.spawn = [&timers](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
    // Other timers are reported as started but never run. A kept body starts on its own thread at
    // once and sleeps for its real hold.
    if (name.ends_with("-result")) timers.emplace_back(std::move(body));
    return {};
  };
  // Each thread must be joined before its object goes, or the program terminates. Clearing the
  // list lets the second half expect exactly one timer.
  auto join_timers = [&timers] {
    for (auto& t : timers) t.join();
    timers.clear();
  };
  auto on_result = [&controller] {
    return controller.with([](const PillModel& m) { return std::holds_alternative<ResultFace>(m.face); });
  };

  pill_update(*app, SessionOpened{1});
  pill_update(*app, SessionResult{1, SessionOutcome::delivered});
  ASSERT_TRUE(on_result());
  // After the join the wait is over and the event posted but not applied, so the result must still
  // be up until run_posted runs on this thread.
  join_timers();
  EXPECT_TRUE(on_result()) << "a timer's thread changed the pill itself";
  EXPECT_GE(app->run_posted(), 1);
  EXPECT_FALSE(on_result()) << "the result was not retired on the main thread";

  pill_update(*app, SessionOpened{2});
  pill_update(*app, SessionResult{2, SessionOutcome::delivered});
  ASSERT_TRUE(on_result());
  ASSERT_EQ(timers.size(), 1u);
  // The timer is still within its hold of at least 1.25 s, so its wait ends after the application
  // has gone. The check after the join reads the model through the controller, which belongs to
  // state and is still alive.
  app.reset();
  join_timers();
  EXPECT_TRUE(on_result()) << "the retire timer reached a destroyed application";
}

}  // namespace
}  // namespace zidivar_lib::pill
