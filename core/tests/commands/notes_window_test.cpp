// Opening the notes window: the request waits in its one slot, the window
// comes forward, the page is poked only when something waits, and a window
// that could not be shown keeps the request for the page's next load.
#include "commands/notes_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/registration.h"
#include "platform/app_access.h"
#include "platform/fake_app.h"
#include "platform/log_capture.h"
#include "rorover/note_request.h"
#include "support/wait.h"

namespace zidivar_lib::commands {
namespace {

using namespace std::chrono_literals;
using rorover::ExistingNote;
using rorover::NewNote;
using rorover::NoteRequest;
using zidivar_test::FakeApp;
using zidivar_test::FakeWindow;
using zidivar_test::LogCapture;

// What app.events holds after one poke. The request is not part of it: the page has to fetch that
// with take_pending_note.
const std::string poke = "*|zidivar://open-note|null";

// Runs the real commands and the real request slot against a fake app. No window exists until a
// test adds one, so each test decides whether "notes" is there.
class NotesWindow : public testing::Test {
 protected:
  // The commands reach the app through a global pointer, which is set here to this fixture's own
  // member.
  NotesWindow() {
    state.manage<rorover::PendingNote>();
    register_commands(dispatcher);
    set_command_app(&app);
  }
  // Clears the global pointer before the app it points to is destroyed, or the next test's
  // commands could reach a dead object.
  ~NotesWindow() override { set_command_app(nullptr); }

  // Takes the request out as it reads it, so a second call in the same test finds the slot empty.
  std::optional<NoteRequest> pending() { return rorover::take_pending_note(state.state<rorover::PendingNote>()); }

  // Sends a command through the dispatcher as the page would and waits for its answer. The
  // responder shares ownership of the promise, so an answer that comes late still has somewhere to
  // go.
  Reply call(std::string command, Json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    Responder responder([promise](Reply reply) { promise->set_value(std::move(reply)); });
    EXPECT_TRUE(dispatcher.dispatch_command(Invocation{command, std::move(args), "main", std::move(responder)}));
    EXPECT_EQ(answer.wait_for(zidivar_test::scaled(20s)), std::future_status::ready) << command;
    return answer.get();
  }

  StateRegistry state;
  Runtime runtime;
  Dispatcher dispatcher{state, runtime};
  FakeApp app{state};
};

TEST_F(NotesWindow, a_request_waits_for_the_page_the_window_comes_forward_and_the_page_is_poked_once) {
  FakeWindow& notes = app.add_window("notes");
  // Starting minimized makes all three window steps necessary, so their order can be checked.
  notes.minimized = true;
  ASSERT_TRUE(open_notes_window(app, NoteRequest{ExistingNote{"Shopping.md"}}));
  EXPECT_FALSE(notes.minimized);
  EXPECT_TRUE(notes.visible && notes.focused);
  // The window must be restored before it is shown, and shown before it is given the focus.
  EXPECT_EQ(notes.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_EQ(app.events, std::vector<std::string>{poke});
  EXPECT_EQ(pending(), (NoteRequest{ExistingNote{"Shopping.md"}}));
  // The first take emptied the slot, so a page that asks twice does not open the same note again.
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(NotesWindow, without_a_request_the_window_only_comes_forward_and_a_waiting_request_is_left_alone) {
  FakeWindow& notes = app.add_window("notes");
  ASSERT_TRUE(open_notes_window(app, NoteRequest{NewNote{}}));
  // Drops the poke of the first opening, so what is counted below belongs to the second one alone.
  app.events.clear();
  ASSERT_TRUE(open_notes_window(app, std::nullopt));
  EXPECT_TRUE(notes.visible);
  EXPECT_TRUE(app.events.empty());
  // The request from the first opening is still there: opening without one neither clears nor
  // replaces it.
  EXPECT_EQ(pending(), (NoteRequest{NewNote{}}));
}

// The slot holds one request and not a queue, so A.md is overwritten before the page ever sees it.
TEST_F(NotesWindow, two_requests_before_the_page_collects_leave_only_the_second) {
  app.add_window("notes");
  ASSERT_TRUE(open_notes_window(app, NoteRequest{ExistingNote{"A.md"}}));
  ASSERT_TRUE(open_notes_window(app, NoteRequest{NewNote{}}));
  EXPECT_EQ(pending(), (NoteRequest{NewNote{}}));
}

TEST_F(NotesWindow, each_window_failure_ends_as_its_row_says) {
  struct Case {
    std::string failing;   // the window operation that fails
    bool still_minimized;  // the window stays minimized after show
    // Whether the call reports success. A failed show or a window still minimized afterwards
    // counts as not opened; failing to restore, focus or query it is logged and tolerated.
    bool opened;
    // Text the log must contain. Rows that end in "#" leave open what follows it.
    std::string log;
  };
  const std::vector<Case> cases = {
      {"unminimize", false, true, "open_notes_window: unminimize failed #"},
      {"show", false, false, "open_notes_window: show failed #"},
      {"set_focus", false, true, "open_notes_window: set_focus failed #"},
      {"is_minimized", false, true, "open_notes_window: could not confirm the window is on screen #"},
      {"", true, false, "open_notes_window: the note window is still minimized after show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing.empty() ? "still minimized" : c.failing);
    LogCapture::active();
    LogCapture::clear();
    // Each row gets its own slot, app and window, since a request or an event left by the row
    // before would spoil the checks.
    StateRegistry fresh;
    fresh.manage<rorover::PendingNote>();
    FakeApp shell(fresh);
    FakeWindow& notes = shell.add_window("notes");
    if (!c.failing.empty()) notes.failing.insert(c.failing);
    // This row has no failing operation named, so unminimize is made to fail here too. That keeps
    // the window minimized through show, and the check after show is what ends the call.
    if (c.still_minimized) {
      notes.failing.insert("unminimize");
      notes.minimized = true;
    }
    const auto opened = open_notes_window(shell, NoteRequest{ExistingNote{"A.md"}});
    EXPECT_EQ(opened.has_value(), c.opened);
    // The caller gets one fixed sentence for both kinds of failure; the cause goes to the log.
    if (!c.opened) EXPECT_EQ(opened.error(), notes_window_not_opened);
    // Shown or not, the request waits for the page; only an opened window is poked.
    EXPECT_EQ(rorover::take_pending_note(fresh.state<rorover::PendingNote>()), (NoteRequest{ExistingNote{"A.md"}}));
    // A poke for a window that never opened would be pointless, as the waiting request is found at
    // the page's next load.
    EXPECT_EQ(shell.events, c.opened ? std::vector<std::string>{poke} : std::vector<std::string>{});
    if (LogCapture::active()) {
      EXPECT_TRUE(LogCapture::contains(c.log));
      EXPECT_FALSE(LogCapture::contains("refused")) << "a window error reached the log in the clear";
    }
  }
}

// No window was added. With no page to collect it, the request must not linger and surprise a
// window opened later.
TEST_F(NotesWindow, no_notes_window_drops_the_request_with_the_sentence) {
  const auto opened = open_notes_window(app, NoteRequest{NewNote{}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The note window isn't available.");
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_TRUE(app.events.empty());
}

TEST_F(NotesWindow, the_commands_take_every_valid_form_and_refuse_a_malformed_one_before_the_window_moves) {
  FakeWindow& notes = app.add_window("notes");
  EXPECT_EQ(call("open_notes_window", Json::object()).kind, Reply::Kind::value);
  EXPECT_EQ(call("open_notes_window", {{"open", nullptr}}).kind, Reply::Kind::value);
  // Neither a missing "open" nor a null one is a request, so both calls leave the slot empty.
  EXPECT_EQ(call("take_pending_note", Json::object()).json, Json(nullptr));

  // In turn: an existing note without its id, an unknown kind, an id without a kind, an id that is
  // not text, and a value that is not an object.
  for (const Json& bad : {Json{{"note", "existing"}}, Json{{"note", "other"}}, Json{{"id", "A.md"}},
                          Json{{"note", "existing"}, {"id", 5}}, Json("new")}) {
    SCOPED_TRACE(bad.dump());
    notes.calls.clear();
    const Reply reply = call("open_notes_window", {{"open", bad}});
    EXPECT_EQ(reply.kind, Reply::Kind::refusal);
    // Arguments are checked before any window operation, so a refused call leaves the screen as it
    // was.
    EXPECT_TRUE(notes.calls.empty());
  }

  EXPECT_EQ(call("open_notes_window", {{"open", {{"note", "existing"}, {"id", "A.md"}}}}).json, Json(nullptr));
  // Compared as text, so the order of the keys counts as well: note first, then id.
  EXPECT_EQ(call("take_pending_note", Json::object()).json.dump(), R"({"note":"existing","id":"A.md"})");
  EXPECT_EQ(call("take_pending_note", Json::object()).json, Json(nullptr));
  EXPECT_EQ(call("open_notes_window", {{"open", {{"note", "new"}}}}).json, Json(nullptr));
  EXPECT_EQ(call("take_pending_note", Json::object()).json.dump(), R"({"note":"new"})");

  // With no app set, the command still answers, with the sentence as its refusal, and does not
  // touch a null pointer.
  set_command_app(nullptr);
  EXPECT_EQ(call("open_notes_window", Json::object()).json, Json("The note window isn't available."));
}

}  // namespace
}  // namespace zidivar_lib::commands
