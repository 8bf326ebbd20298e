// The History page in the real engine on the real commands: rows made by the
// core's row builder, drawn per tone, searched, deleted and named through the
// dispatcher, with the History ring as the proof of what happened.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/registration.h"
#include "history/ring.h"
#include "history/state.h"
#include "lib/dispatch.h"
#include "lib/runtime.h"
#include "app/startup.h"
#include "platform/gui/shell_fixture.h"
#include "shell_config/asset_server.h"
#include "support/temp_dir.h"
#include "transcribe/transcriber.h"
#include "updater/service.h"

namespace zidivar_test {
namespace {

using Json = nlohmann::ordered_json;
namespace history = zidivar_lib::history;

// Joins the real page to the real core: a command the page invokes goes through the shell's
// dispatch handler to dispatcher_, which works on state_. The tests file rows straight into the
// ring held by state_, act on the page through script, then read the ring back to see what the
// core did.
class HistoryPageTest : public ShellFixture {
 protected:
  void SetUp() override {
    // The commands save the ring: into a folder of the test's own.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_data_home_ = old;
    ::setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
    // The data folder is already redirected here, so nothing the shell or the commands do later
    // can see the user's own. If the base skips, the variable stays changed until TearDown, which
    // runs after a skip too.
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    assets = zidivar_lib::shell_config::serve_asset;
    auto feed = zidivar_lib::updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                        "updates.example.test", "https://example.test/download", 0);
    zidivar_lib::register_startup_state(state_, std::move(*feed));
    // The set-up hook registers the transcriber; here it stays without a model.
    state_.manage<zidivar_lib::transcribe::Transcriber>();
    // A model host with no data folder: the model card lists the built-in model alone.
    state_.manage<zidivar_lib::transcribe::ModelHostState>(
        zidivar_lib::transcribe::ModelHostState{std::make_shared<zidivar_lib::transcribe::ModelHost>()});
    zidivar_lib::commands::register_commands(dispatcher_);
    // Set before start_shell, as are the assets and the registered state, because the page may
    // invoke commands as soon as it loads.
    handlers.dispatch = [this](zidivar_lib::platform::App&, zidivar_lib::Invocation call) {
      return dispatcher_.dispatch_command(std::move(call));
    };
    start_shell();
  }

  void TearDown() override {
    // The shell goes first, while the variable still names the test's folder; the old value, or
    // its absence, comes back after that.
    ShellFixture::TearDown();
    if (saved_data_home_) ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

  void file(history::HistoryEntry row) { history::history_push(state_.state<history::History>(), std::move(row)); }
  // The same words serve as the input text and as the transform's output, so a row differs from
  // what was heard only where a test sets heard_text itself.
  history::HistoryEntry transcription(const std::string& text, std::uint64_t session) {
    zidivar_lib::transforms::TransformOutput out;
    out.text = text;
    return history::new_history_row(text, history::u128{300}, out, std::nullopt, session);
  }
  std::size_t rows() {
    return state_.state<history::History>().with([](const history::HistoryRing& ring) { return ring.rows.size(); });
  }
  // Compares the whole name, so stray spaces around a stored name make this false.
  bool some_row_named(const std::string& name) {
    return state_.state<history::History>().with([&](const history::HistoryRing& ring) {
      return std::any_of(ring.rows.begin(), ring.rows.end(), [&](const auto& r) { return r.name == name; });
    });
  }

  // Opens the History page and waits for its rows.
  void open_history(int expected_rows) {
    // Clicking the tab again is also how a test waits for the page to catch up with a ring that
    // has just changed. On a timeout the failure prints the list's text.
    js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click();");
    ASSERT_TRUE(pump_until([&] {
      return js("main", "return document.querySelectorAll('#history-list .history-item').length;") == expected_rows;
    })) << js("main", "return document.getElementById('history-list').textContent;").dump();
  }

  // Declared first and so destroyed last among these members: the folder outlives the state and
  // the dispatcher.
  TempDir data_home_;
  std::optional<std::string> saved_data_home_;
  zidivar_lib::StateRegistry state_;
  zidivar_lib::Runtime runtime_;
  // Built from the two members above, which must stay declared before it.
  zidivar_lib::Dispatcher dispatcher_{state_, runtime_};
};

TEST_F(HistoryPageTest, rows_of_every_tone_are_drawn_searched_deleted_and_named_through_the_core) {
  file(transcription("Book the dentist for next week", 1));
  auto unheard = transcription("so yeah", 2);
  unheard.unheard = true;
  file(unheard);
  file(history::new_error_row("The speech model isn't loaded.", history::RowSeverity::problem));
  auto heard = transcription("Send the deck to Priya.", 3);
  // Differs from the final text in four places: the dropped "um", the capitals of "Send" and
  // "Priya", and the closing full stop. The chip is expected to show that number.
  heard.heard_text = "um send the deck to priya";
  heard.heard_fillers = {"um"};
  file(heard);
  open_history(4);

  const auto drawn = js("main", R"(
    const rows = Array.from(document.querySelectorAll('#history-list .history-item'));
    return { classes: rows.map((li) => li.className),
             chip: document.querySelector('.changes-chip')?.textContent ?? null,
             meta: document.getElementById('history-meta').textContent,
             day: document.querySelector('.history-day').textContent };)");
  // Newest first, the reverse of the filing order: the row with the filler, the error, the unheard
  // one, then the dentist. Only the newest carries is-latest.
  EXPECT_EQ(drawn["classes"], Json({"history-item history-transcription is-latest", "history-item history-error",
                                    "history-item history-absence", "history-item history-transcription"}));
  EXPECT_EQ(drawn["chip"], "4 changes \u25b9");
  EXPECT_EQ(drawn["meta"], "4 of 200 entries");
  EXPECT_EQ(drawn["day"], "Today");

  // The search runs once the typing pauses: each read waits until it has.
  const auto search = [&](const char* text) {
    // The text lands inside a single-quoted script string, so it must hold no quote or backslash.
    // Setting the value by script fires no event, hence the explicit input event.
    js("main", std::string("const box = document.getElementById('history-search'); box.value = '") + text +
                   "'; box.dispatchEvent(new Event('input'));");
  };
  const auto drawn_rows = [&] { return js("main", "return document.querySelectorAll('#history-list .history-item').length;"); };
  // Typed in capitals while the row has "dentist": the match ignores case, and the highlighted hit
  // keeps the row's own spelling.
  search("DENTIST");
  pump_until([&] { return drawn_rows() == 1; });
  const auto found = js("main", R"(
    return { rows: document.querySelectorAll('#history-list .history-item').length,
             hit: document.querySelector('mark.search-hit')?.textContent,
             count: document.getElementById('history-search-count').textContent };)");
  EXPECT_EQ(found, Json({{"rows", 1}, {"hit", "dentist"}, {"count", "1 dictation matches"}}));
  search("");
  ASSERT_TRUE(pump_until([&] { return drawn_rows() == 4; })) << "clearing the search did not bring the rows back";

  // The error row goes on one press; a transcription needs two.
  js("main", "document.querySelector('.history-error .history-delete').click();");
  ASSERT_TRUE(pump_until([&] { return rows() == 3; }));
  // The ring shrinks before the page is known to have redrawn; waiting for three drawn rows keeps
  // the next selector off a stale list.
  open_history(3);
  // The selector takes the first match in the list, which is the newest transcription, "Send the
  // deck to Priya."; the unheard row has the class history-absence and is not matched.
  js("main", "document.querySelector('.history-transcription .history-delete').click();");
  // The first press only arms the button; once it says so, no row went.
  EXPECT_TRUE(pump_until([&] {
    return js("main", "return document.querySelector('.history-transcription .history-delete').textContent;") == "Delete?";
  })) << "the first press did not arm the delete";
  EXPECT_EQ(rows(), 3u);
  js("main", "document.querySelector('.history-transcription .history-delete').click();");
  ASSERT_TRUE(pump_until([&] { return rows() == 2; }));
  // With the newest gone, the dentist row is the only transcription left, so it is the one named
  // below. The page has to show two rows first, or the click could hit the deleted one.
  ASSERT_TRUE(pump_until([&] { return js("main", "return document.querySelectorAll('#history-list .history-item').length;") == 2; }));

  // A name typed on the page is stored by the core, cut and cleaned there.
  js("main", "document.querySelector('.history-transcription .history-add-name').click();");
  ASSERT_TRUE(pump_until([&] { return js("main", "return document.querySelector('.history-name-input') !== null;") == true; }))
      << "the name field never opened";
  // The padding spaces are there to be trimmed: the ring must end up with "Deck for Priya"
  // exactly. Enter is what submits the field.
  js("main", R"(
    const field = document.querySelector('.history-name-input');
    field.value = '  Deck for Priya  ';
    field.dispatchEvent(new Event('input'));
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));)");
  ASSERT_TRUE(pump_until([&] { return some_row_named("Deck for Priya"); }));
  ASSERT_TRUE(pump_until([&] { return js("main", "return document.querySelector('.history-name')?.textContent ?? '';") == "Deck for Priya"; }));
}

// Deleting a transcription deletes its recording with it, as Settings says,
// and Storage then counts what the rows still hold; a recording two rows
// share stays while one of them is left.
TEST_F(HistoryPageTest, a_row_delete_takes_its_own_recording_and_storage_counts_agree) {
  // Lies under the folder that SetUp put in XDG_DATA_HOME, so the core looks for its recordings
  // here.
  const std::filesystem::path store = data_home_.path() / "in.tovu.zidivar" / "recordings" / "history";
  std::filesystem::create_directories(store);
  const std::string own = "0000000000001-00000001";
  const std::string shared = "0000000000002-00000002";
  for (const std::string& clip : {own, shared}) {
    // The temporary stream closes at the end of the statement, so each file is complete before a
    // row refers to it. The content is filler, not audio.
    std::ofstream(store / (clip + ".wav"), std::ios::binary) << std::string(4096, 'x');
  }
  auto first = transcription("The first of two on one recording", 1);
  first.audio = shared;
  file(first);
  auto second = transcription("The second on that recording", 1);
  second.audio = shared;
  file(second);
  auto alone = transcription("A recording of its own", 2);
  alone.audio = own;
  file(alone);
  open_history(3);
  const auto usage_count = [&] {
    const auto usage = js("main", "return await window.__ZIDIVAR__.core.invoke('get_recordings_usage', {});");
    return usage["usage"]["count"].get<int>();
  };
  // Three rows but two recordings: the shared one counts once.
  ASSERT_EQ(usage_count(), 2);

  const auto delete_row = [&](const std::string& words) {
    // An expression, not a stored element: every use searches the list afresh, so a redraw between
    // the presses does no harm. The words must occur in one row only, since find takes the first
    // match.
    const std::string row = "Array.from(document.querySelectorAll('#history-list .history-item')).find((li) => "
                            "li.textContent.includes(" + Json(words).dump() + ")).querySelector('.history-delete')";
    js("main", row + ".click();");
    ASSERT_TRUE(pump_until([&] { return js("main", "return " + row + ".textContent;") == "Delete?"; }));
    // Returns without waiting for the deletion; the caller waits on the ring.
    js("main", row + ".click();");
  };
  delete_row("A recording of its own");
  ASSERT_TRUE(pump_until([&] { return rows() == 2; }));
  // Looked up with no further wait, so the recording has to be gone by the time the row is.
  EXPECT_FALSE(std::filesystem::exists(store / (own + ".wav"))) << "the row's recording stayed behind";
  EXPECT_EQ(usage_count(), 1);

  delete_row("The second on that recording");
  ASSERT_TRUE(pump_until([&] { return rows() == 1; }));
  EXPECT_TRUE(std::filesystem::exists(store / (shared + ".wav"))) << "the other row still plays it";
  // Still one, as before this delete: the first row keeps the shared recording.
  EXPECT_EQ(usage_count(), 1);
}

}  // namespace
}  // namespace zidivar_test
