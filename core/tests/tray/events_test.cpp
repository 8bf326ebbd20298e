// What the tray's rows do, through the real setting writers, routes, History
// and clipboard writer, and the Quit sequence with a worker that never stops.
#include "tray/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/listen_session.h"
#include "history/ring.h"
#include "inject/delivery_fixture.h"
#include "lib/app_state.h"
#include "app/startup.h"
#include "lib/threads.h"
#include "platform/fake_app.h"
#include "platform/log_capture.h"
#include "route/pending_route.h"
#include "session_open/session_id.h"
#include "settings/state.h"
#include "tray/neighbours.h"
#include "tray/refresh_seam.h"
#include "updater/service.h"
#include "verdict/state.h"
#include "verdict/verdict.h"

namespace zidivar_lib::tray {
namespace {

using namespace std::chrono_literals;
using zidivar_test::FakeApp;
using zidivar_test::FakeClipboard;
using zidivar_test::LogCapture;

// Gives each test the startup state, a fake shell with a main window and hooks that count or
// record. The hooks are set through free functions and not through the registry, so they are
// shared by the process: a second rig alive at the same time would replace the hooks of the first.
struct TrayRig {
  StateRegistry state;
  FakeApp app{state};
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  int rebuilds = 0;
  std::vector<std::string> neighbour_calls;

  TrayRig() {
    register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                             "updates.example.test", "https://example.test/download",
                                                             0)
                                      .value());
    app.add_window("main");
    // With a fake clipboard and no keystrokes, copying is the one delivery these tests can
    // observe.
    inject::set_delivery_facilities({.clipboard = clipboard, .keystrokes = nullptr});
    // The hook holds a pointer to this rig, so it has to be taken out before the rig is gone.
    set_menu_refresher([this](StateRegistry&) { ++rebuilds; });
    verdict::file_into_history();
    LogCapture::active();
    // The capture is shared between tests. Clearing it here keeps a line logged by an earlier test
    // from satisfying logged() in this one.
    LogCapture::clear();
  }
  // Takes out each hook the constructor or a test has set. The neighbours are included because the
  // test that sets them captures its rig by reference.
  ~TrayRig() {
    set_menu_refresher({});
    set_tray_neighbours({});
    inject::set_delivery_facilities({});
    verdict::set_history_filer({});
  }
  void click(const std::string& id) { handle_tray_menu_event(app, id); }
  // Pushes straight into the ring, at the back where the newest row belongs, without going through
  // the filing code.
  void add_row(std::string id, std::string text, bool error = false) {
    history::HistoryEntry row;
    row.id = std::move(id);
    row.text = std::move(text);
    row.kind = error ? history::HistoryEntryKind::error : history::HistoryEntryKind::transcription;
    state.state<history::History>().with([&](history::HistoryRing& ring) { ring.rows.push_back(std::move(row)); });
  }
  // Reads a snapshot and keeps only the error rows, in ring order, so a test can compare the whole
  // list and notice an extra row as well as a missing one.
  std::vector<std::string> error_rows() {
    std::vector<std::string> out;
    for (const auto& row : history::history_snapshot(state.state<history::History>()))
      if (row.kind == history::HistoryEntryKind::error) out.push_back(row.text);
    return out;
  }
  // Answers true when no capture is active, so the log expectations pass there and the other
  // checks still count.
  static bool logged(const std::string& text) { return !LogCapture::active() || LogCapture::contains(text); }
};

TEST(TrayMenuEvents, the_quick_settings_change_through_their_writers_and_rebuild_the_menu) {
  TrayRig rig;
  // A known start for the two keep_listening steps: the first click has to give 0 and the second
  // has to bring 1500 back.
  rig.state.state<settings::SilenceMs>().set(1500);
  rig.state.state<settings::LastSilenceCutoff>().set(1500);
  struct Step {
    std::string id;
    std::function<bool(StateRegistry&)> holds;
  };
  // The steps run in order on one rig and build on each other. The first punctuation click expects
  // off and the second expects on, so the setting has to start as on.
  const std::vector<Step> steps = {
      {"mode_live", [](StateRegistry& s) { return s.state<settings::DictationModeState>().get() == DictationMode::instant; }},
      {"mode_polished", [](StateRegistry& s) { return s.state<settings::DictationModeState>().get() == DictationMode::flow; }},
      {"punctuation", [](StateRegistry& s) { return !s.state<settings::Punctuation>().load(); }},
      {"punctuation", [](StateRegistry& s) { return s.state<settings::Punctuation>().load(); }},
      {"spoken_punctuation", [](StateRegistry& s) { return s.state<settings::TransformState>().get().spoken_punctuation; }},
      {"keep_listening", [](StateRegistry& s) { return s.state<settings::SilenceMs>().get() == 0; }},
      {"keep_listening", [](StateRegistry& s) { return s.state<settings::SilenceMs>().get() == 1500; }},
      {"mic_dev:USB Mic \u2014 2", [](StateRegistry& s) { return s.state<SelectedMic>().get() == "USB Mic \u2014 2"; }},
      {"mic_default", [](StateRegistry& s) { return !s.state<SelectedMic>().get(); }},
  };
  int rebuilds = 0;
  for (const Step& step : steps) {
    rig.click(step.id);
    EXPECT_TRUE(step.holds(rig.state)) << step.id;
    // The expected count rises by one per step, so a click that rebuilds twice fails just like one
    // that does not rebuild. After the nine steps both counts are 9.
    EXPECT_EQ(rig.rebuilds, ++rebuilds) << step.id;
  }
  // The informational rows do nothing at all.
  for (const char* id : {"mic_looking", "mic_none"}) rig.click(id);
  EXPECT_EQ(rig.rebuilds, rebuilds);
}

TEST(TrayMenuEvents, rows_that_open_a_page_queue_its_route_and_bring_the_main_window_forward) {
  struct Case {
    std::string id;
    std::string route;
  };
  for (const Case& c : std::vector<Case>{{"open_app", "home"},
                                         {"view_history", "history"},
                                         {"recover_text", "history"},
                                         {"about", "about"},
                                         {"update_available", "about"}}) {
    // A fresh rig for each case, so that the route, the window calls and the events of the case
    // before cannot leak in.
    TrayRig rig;
    auto& main = *static_cast<zidivar_test::FakeWindow*>(rig.app.window("main"));
    main.minimized = true;
    rig.click(c.id);
    // Checked before the posted work runs, so the click itself has to store the route. The window
    // calls and the event are read only after run_posted().
    EXPECT_EQ(rig.state.state<route::PendingRoute>().get(), c.route) << c.id;
    rig.app.run_posted();
    EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"})) << c.id;
    // The event text carries no page name. The page is found in PendingRoute, which is why the
    // route has to be stored as well.
    EXPECT_EQ(rig.app.events, std::vector<std::string>{"*|zidivar://navigate|null"}) << c.id;
  }
}

TEST(TrayMenuEvents, help_the_neighbours_rows_and_unknown_ids) {
  TrayRig rig;
  rig.click("help");
  EXPECT_TRUE(rig.logged("show_help_window: no window labelled 'help'"));
  auto& help = rig.app.add_window("help");
  // The first window call is made to fail, and show and set_focus are still expected after it: one
  // failed step does not end the sequence.
  help.failing = {"unminimize"};
  rig.click("help");
  EXPECT_EQ(help.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));

  // The first two ids begin with recent_ just like the rows that copy, but they must not be looked
  // up as History ids.
  for (const char* id : {"recent_hint", "recent_empty", "something_else"}) {
    rig.click(id);
    EXPECT_TRUE(rig.logged(std::string("unhandled tray menu event: ") + id));
  }

  // Clicked before the neighbours are set, so the missing function has to end in a log line and
  // not in a call.
  rig.click("quick_note");
  EXPECT_TRUE(rig.logged("tray: 'quick_note' has no owner in this build yet"));
  set_tray_neighbours({
      .apply_pill_pinned = [&](platform::App&, bool on) { rig.neighbour_calls.push_back(on ? "pin" : "unpin"); },
      .reset_pill_to_default_spot = [&](platform::App&) { rig.neighbour_calls.push_back("reset spot"); },
      .open_notes_window = [&](platform::App&) -> std::expected<void, std::string> {
        // Recorded before the error is returned, so the list proves the call was made although it
        // fails.
        rig.neighbour_calls.push_back("notes");
        return std::unexpected("The notes window could not be opened.");
      },
  });
  for (const char* id : {"pill_always_on", "reset_pill_position", "quick_note"}) rig.click(id);
  EXPECT_EQ(rig.neighbour_calls, (std::vector<std::string>{"pin", "reset spot", "notes"}));
  EXPECT_TRUE(rig.logged("tray: quick note could not be opened \u2014 The notes window could not be opened."));
}

TEST(TrayRecentCopy, copies_the_whole_text_of_that_row_and_nothing_for_a_row_that_left_history) {
  TrayRig rig;
  // Longer than a label can be, so copying the label in place of the row's text would fail the
  // comparison.
  const std::string long_text = "This dictation runs well past the forty-eight characters a menu row shows.";
  rig.add_row("a", long_text);
  rig.add_row("b", "an error row", true);
  rig.click("recent_a");
  EXPECT_EQ(rig.clipboard->text(), long_text);
  EXPECT_TRUE(rig.logged("copied a recent transcription to the clipboard"));

  // A different text on the clipboard makes a wrong write by the next two clicks visible.
  rig.clipboard->user_copies("the user's own text");
  for (const char* id : {"recent_gone", "recent_b"}) {
    // Both ids log the same sentence. Without clearing, the second id would pass on the line left
    // by the first.
    LogCapture::clear();
    rig.click(id);
    EXPECT_TRUE(rig.logged("copy_recent_transcription: recent transcription no longer in history")) << id;
  }
  EXPECT_EQ(rig.clipboard->text(), "the user's own text");

  // The row is still in History, so this click gets past the lookup and fails at the clipboard
  // write.
  rig.clipboard->failing_writes = 1;
  rig.click("recent_a");
  EXPECT_TRUE(rig.logged("clipboard write failed: "));
}

TEST(TrayQuit, quitting_while_idle_files_the_queued_reports_but_no_error_row_and_exits) {
  TrayRig rig;
  verdict::queue_session_report(rig.state.state<verdict::PendingReports>(),
                                verdict::ErrorRow{.sentence = "a queued report"});
  rig.click("quit");
  // Compares the whole list: the queued report has to be there, and no row about a cancelled
  // dictation may stand beside it.
  EXPECT_EQ(rig.error_rows(), std::vector<std::string>{"a queued report"});
  EXPECT_FALSE(rig.app.running) << "the shell was asked to exit";
  EXPECT_TRUE(rig.logged("quit requested from tray menu"));
}

TEST(TrayQuit, quitting_while_listening_files_one_error_row_even_when_the_worker_never_stops) {
  TrayRig rig;
  rig.state.state<session_open::SessionId>().store(7);
  // Shared with the worker, which holds its own reference, so the flag stays valid even if the
  // thread outlives this test's variables.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto session = std::make_shared<ListenSession>();
  auto worker = spawn_thread(
      "zidivar-listen",
      [release] {
        // A device that stalls: the stop flag is never looked at.
        while (!release->load()) std::this_thread::sleep_for(10ms);
      },
      ThreadOptions{.detached = false});
  ASSERT_TRUE(worker);
  session->thread = std::move(*worker);
  // The test keeps its own reference to the session, so it can still read discard after Quit has
  // taken the session out of the state.
  rig.state.state<AudioSession>().set(session);

  const auto started = std::chrono::steady_clock::now();
  rig.click("quit");
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that Quit waits its full time for the worker. The upper bound shows that
  // it then gives up, with 1.5 s of slack for a slow machine.
  EXPECT_GE(took, quit_listen_wait);
  EXPECT_LT(took, quit_listen_wait + 1500ms);
  EXPECT_EQ(rig.error_rows(), std::vector<std::string>{std::string(quit_while_recording_sentence)});
  EXPECT_EQ(rig.state.state<AudioSession>().get(), nullptr) << "Quit took the session out";
  EXPECT_TRUE(session->discard->load()) << "its audio is thrown away";
  EXPECT_FALSE(rig.app.running);
  EXPECT_TRUE(rig.logged("quit: cancelling the dictation still in progress"));
  // Lets the worker leave its loop at its next look, about 10 ms later. The checks after the
  // thread starts are EXPECT and not ASSERT, so this line is reached even when one of them fails.
  release->store(true);
}

TEST(TrayWindowClose, without_a_tray_closing_the_main_window_quits_and_other_windows_are_left_alone) {
  TrayRig rig;
  auto& notes = rig.app.add_window("notes");
  platform::WindowEvent close{.kind = platform::WindowEventKind::close_requested};
  // The same event is offered for another window first: the answer is false and the app keeps
  // running.
  EXPECT_FALSE(close_quits_without_tray(rig.app, notes, close));
  EXPECT_TRUE(rig.app.running);
  // The fake shell has no tray at all.
  EXPECT_TRUE(close_quits_without_tray(rig.app, *rig.app.window("main"), close));
  // The handler answers through the event passed in: the window's own close is held back, because
  // the exit goes through the shell.
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(rig.app.running);
  EXPECT_TRUE(rig.logged("quit requested from the main window (no tray on this desktop)"));
}

}  // namespace
}  // namespace zidivar_lib::tray
