// The History page in the real program: a History of 2,000 rows written by
// the core's own row builder and file writer, loaded at start-up, and the
// page timed in the real engine through the real dispatcher: its first paint
// after the History page is opened (and again, warm, each time it is shown
// after a change made while it was hidden), and scrolling, which must draw
// only the rows near the view. With --shots DIR it instead leaves a small History and
// photographs the page's states (run it under Xvfb).
#include <glib.h>
#include <nlohmann/json.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "history/file_format.h"
#include "history/ring.h"
#include "app/early_start.h"
#include "program_pages.h"
#include "app/startup.h"
#include "transcribe/builtin_model.h"

namespace fs = std::filesystem;
using namespace zidivar_lib;

namespace {

// Being 64-bit, this makes products with it 64-bit too: 24 * 60 * minute_ms is 86,400,000, one
// day, ready to subtract from a row's timestamp_ms.
constexpr std::uint64_t minute_ms = 60'000;

// bench_rows cycles through these by index modulo std::size, so a sentence can be added or dropped
// without touching the loop, though row heights, and with them the scrolling figures, may then
// differ.
const char* const sentences[] = {
    "Send the quarterly numbers to Priya before the Thursday review and copy the finance team.",
    "Remind me to call the plumber about the kitchen sink tomorrow morning.",
    "The draft looks good overall, but the second section repeats the introduction almost word for word.",
    "Pick up oat milk, two lemons, a loaf of sourdough and something for dinner on Friday.",
    "Let's move the stand-up to ten thirty so the design folks in Lisbon can join.",
    "Honestly I think the onboarding flow needs one screen fewer, not one more.",
};

// Makes a row whose output text equals its input text; callers that want the heard words to differ
// set heard_text afterwards. Rows with the same session number belong to one dictation.
history::HistoryEntry transcription(std::string text, std::uint64_t at, std::uint64_t session) {
  transforms::TransformOutput out;
  // This copy has to come before the move below, which may leave text empty.
  out.text = text;
  history::HistoryEntry row = history::new_history_row(std::move(text), history::u128{420}, out, std::nullopt, session);
  // Replaces whatever time the builder gave the row, so a row can be placed in the past.
  row.timestamp_ms = at;
  return row;
}

// Rows of every tone, a grouped dictation, a named row and heard words that
// differ from what was typed.
std::vector<history::HistoryEntry> showcase_rows(std::uint64_t now) {
  // Rows go in oldest first, from a day ago to ten minutes ago, nine in all counting the two error
  // rows. The scripts in shot_scripts lean on this content: the search for "apples", the row with
  // an outcome, and the 9 typed into the clear-all dialog. Change them together.
  std::vector<history::HistoryEntry> rows;
  auto yesterday = now - 24 * 60 * minute_ms;
  rows.push_back(transcription("Book the dentist for the week after next.", yesterday, 1));
  rows.push_back(transcription("Notes for the offsite: agenda, budget and who books the train.", yesterday + minute_ms, 2));
  rows.back().name = "Offsite planning";
  // Both segments get session 3 and lie a minute apart, which makes them the grouped dictation; a
  // different session number on either would split them.
  auto seg = [&](std::string text, std::uint64_t at) { rows.push_back(transcription(std::move(text), at, 3)); };
  seg("First we ship the search fix to everyone on the beta channel.", now - 50 * minute_ms);
  seg("Then we watch the crash reports for two days before the wider release.", now - 49 * minute_ms);
  rows.push_back(history::new_error_row("The speech model isn't loaded, so part of that dictation was lost. Wait for it to finish loading, then try again.",
                                        history::RowSeverity::problem));
  // new_error_row takes no time, so it is set here to keep the row in its place between the
  // dictation at 49 minutes ago and the one at 30.
  rows.back().timestamp_ms = now - 40 * minute_ms;
  rows.push_back(transcription("so yeah", now - 30 * minute_ms, 4));
  rows.back().unheard = true;
  rows.push_back(history::new_error_row("Your cleanup rules removed everything in that dictation, so there was nothing left to type.",
                                        history::RowSeverity::notice));
  rows.back().timestamp_ms = now - 25 * minute_ms;
  rows.push_back(transcription("Order thirty copies of the poster for the apples campaign.", now - 20 * minute_ms, 5));
  // The one row here with heard_text of its own. The typed text keeps "thirty", while the heard
  // words still hold the filler and the abandoned "twenty", so there is a difference for the page
  // to show.
  rows.back().heard_text = "Um order twenty copies, no wait, order thirty copies of the poster for the apples campaign";
  rows.back().heard_fillers = {"um"};
  rows.back().heard_backtracks = {"no wait"};
  rows.push_back(transcription("Ask Sam whether the apples shipment cleared customs.", now - 10 * minute_ms, 6));
  // The history-notice script takes the first row that has an outcome and uses its id. With no
  // such row it would find undefined and end in an error instead of a notice.
  rows.back().outcome = history::RowOutcome{history::RowTag::not_typed,
                                            "Nothing to type into — click a text box first. The words are saved in History."};
  return rows;
}

// Builds count rows, oldest first, seven minutes apart. With 2,000 rows the first lies 14,000
// minutes back, nearly ten days, and the last seven minutes back, so the list spans several days.
std::vector<history::HistoryEntry> bench_rows(std::uint64_t now, int count) {
  std::vector<history::HistoryEntry> rows;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t at = now - static_cast<std::uint64_t>(count - i) * 7 * minute_ms;
    // Every fifth dictation has three segments; the rest are single rows.
    const std::uint64_t session = static_cast<std::uint64_t>(i / (i % 5 < 3 ? 3 : 1) + 1);
    rows.push_back(transcription(sentences[i % std::size(sentences)], at, session));
    // One row in ten, 200 of 2,000, also carries heard words that differ from its text, so the
    // timings include rows with that extra data.
    if (i % 10 == 0) {
      rows.back().heard_text = "um " + rows.back().text;
      rows.back().heard_fillers = {"um"};
    }
  }
  return rows;
}

void write_file(const fs::path& path, const std::string& bytes) {
  // Makes missing parent folders as well, and throws if it can't. The stream below is a temporary,
  // closed at the end of its statement, so the bytes have left the process's buffer before the
  // program starts reading.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}


// Null while there is no such page yet; poll_for_page relies on that to know when to keep waiting.
WebKitWebView* main_view() { return zidivar_bench::view_of("index.html"); }

// Photographs the whole X root window, not just the page, with ImageMagick's import. std::system
// blocks the main loop until the picture is written, so no later script can change the page
// meanwhile. A failed picture is reported and the run goes on.
void shot(const fs::path& dir, const std::string& name) {
  const fs::path file = dir / (name + ".png");
  const std::string command = "import -window root '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "screenshot %s failed\n", name.c_str());
  else std::printf("shot %s\n", file.c_str());
}

// Scripts run in the page's own world, one after another.
struct Script {
  // The body of an async function, so it may use await, and what it returns becomes the result.
  std::string body;
  // Gets the result as text, or "error: " and the message when the script threw. It runs on the
  // main loop, before the next script starts.
  std::function<void(const std::string&)> then;
};

// Filled before the main loop starts and then walked once by run_next. These globals are touched
// from the main thread alone, so they need no lock.
std::vector<Script> scripts;
// Set by a script's callback and consumed by the next run_next, which puts the 400 ms pause
// between the script's end and its photograph.
std::function<void()> pending_shot;
fs::path bench_home;
// Index of the script to start next, so while one is running it is already one past it.
std::size_t next_script = 0;

void run_next(WebKitWebView* view);

// Turns the outcome of a script into text, hands it to that script's callback and schedules the
// next step. An error doesn't stop the sequence; it travels as text like a result.
void on_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  if (error) {
    text = std::string("error: ") + error->message;
    g_error_free(error);
  } else if (value) {
    // The converted string and the value both belong to the caller, so each is released once the
    // text has been copied.
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
    g_object_unref(value);
  }
  // run_next has already advanced the index: after the first script starts it is 1, and its
  // callback is scripts[0]. This holds because one script at a time is in flight.
  scripts[next_script - 1].then(text);
  // The UI process draws the web process's last frame on its own loop: give
  // it a moment before the next step (or photograph) reads the screen.
  g_timeout_add(400, [](gpointer v) -> gboolean {
    run_next(static_cast<WebKitWebView*>(v));
    return G_SOURCE_REMOVE;
  }, source);
}

// One step of the sequence: take the photograph the last script asked for, then start the next
// script or finish. It returns at once after starting a script; on_done brings control back here.
void run_next(WebKitWebView* view) {
  // Must come before the check for the end: the last script's photograph is taken on the extra
  // call that finds no script left.
  if (pending_shot) {
    pending_shot();
    pending_shot = nullptr;
  }
  // std::_Exit runs no destructors and flushes no streams, so the output is flushed and the
  // temporary home removed by hand first. Status 0 means the sequence reached its end; a script's
  // error shows only in the printed text.
  if (next_script >= scripts.size()) {
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(bench_home, ignored);
    std::_Exit(0);
  }
  // The index moves on before the call, as on_done expects. The reference stays valid because
  // nothing is added to scripts once they are running.
  const Script& s = scripts[next_script++];
  webkit_web_view_call_async_javascript_function(view, s.body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_done,
                                                 nullptr);
}

// frame() resolves inside an animation callback, before that frame is painted, so code timing a
// paint must also wait for a timer. until() checks every 2 ms and throws after 5 seconds, so a
// state that never comes ends the script with an error rather than hanging the run.
const char* const wait_helpers = R"JS(
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const until = async (test, ms = 5000) => {
    const end = performance.now() + ms;
    while (!test()) { if (performance.now() > end) throw new Error("timed out"); await new Promise((r) => setTimeout(r, 2)); }
  };
  const items = () => document.querySelectorAll("#history-list .history-item").length;
)JS";

// Each script is a function of its own and shares no constants with the others, so each needs its
// own copy of the helpers.
std::string with_helpers(const std::string& body) { return std::string(wait_helpers) + body; }

std::string load_average() {
  // The first field is the one-minute average. It is read when the summary is printed, so it
  // includes the load of the benchmark itself.
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

// A line a reader can take in at once, then the whole measurement as JSON.
void print_summary(const std::string& out) {
  // Parsing with exceptions off gives a discarded value for text that isn't JSON, such as "error:
  // timed out". That is not an object, so the summary is skipped and the raw text is still printed
  // below.
  const auto m = nlohmann::json::parse(out, nullptr, false);
  if (m.is_object() && m.contains("first_paint_ms")) {
    // A missing or non-numeric figure prints as -1, which no real timing can be. The contains
    // check must come first, since indexing a const object with an absent key is undefined.
    auto ms = [&](const char* key) { return m.contains(key) && m[key].is_number() ? m[key].get<double>() : -1.0; };
    std::printf(
        "first paint %.0f ms (target under 150), rows in after %.0f ms, first window of %d rows drawn after %.0f ms; "
        "shown again (median of %zu): first paint %.0f ms, window %.0f ms; scrolling: frame p50 %.0f ms, "
        "%d rows drawn after %.0f px; load average %s\n",
        ms("first_paint_ms"), ms("rows_in_ms"), m.value("drawn", 0), ms("window_drawn_ms"),
        m.contains("reshown") ? m["reshown"].size() : 0, ms("reshown_first_paint_median_ms"),
        ms("reshown_window_drawn_median_ms"), ms("frame_p50_ms"), m.value("drawn_after_scroll", 0), ms("scroll_px"),
        load_average().c_str());
  }
  std::printf("%s\n", out.c_str());
}

// Everything is measured in one script because the order counts: the first paint needs a History
// page not yet opened, scrolling needs the list it leaves, and the repaints, loads and repeat
// showings run on a warm engine. An error in any part loses the whole result, as the JSON is built
// at the end.
void bench_scripts() {
  // Scrolling takes 120 steps of 300 px, at most 36,000 px; scroll_px reports how far the pane
  // really went. Of the 120 sorted frame times, p50 is index 60 and p95 index 114; the median of
  // seven showings is index 3. get_history is asked twice under one key, so its second time is the
  // one kept. A call that fails is still timed.
  scripts.push_back({with_helpers(R"JS(
    await until(() => document.readyState === "complete");
    await frame();
    // What the load asks the core, each on its own, through the real dispatcher.
    const core = window.__ZIDIVAR__.core;
    const ask = async (cmd) => { const s = performance.now(); try { await core.invoke(cmd); } catch (e) {} return performance.now() - s; };
    const calls = {};
    for (const cmd of ["get_history", "get_pending_notice", "get_history_recordings", "get_history_heard", "get_history"]) calls[cmd] = await ask(cmd);
    // The rows go in during one task; the frame that shows them is painted
    // after that frame's animation callbacks, before the timer queued there.
    // The frame is asked for in the task that put the rows in: asked for
    // later, it would be the frame after.
    const list = document.getElementById("history-list");
    let inserted = null;
    const painted = new Promise((resolve) => new MutationObserver((_, o) => {
      if (items() === 0) return;
      inserted = performance.now();
      o.disconnect();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
    }).observe(list, { childList: true }));
    const t0 = performance.now();
    document.querySelector('.sidebar-link[data-target-tab="history"]').click();
    const t1 = await painted;
    // Rows past the first screen are laid out a frame later: when the last of
    // them is, the whole first window is drawn.
    await until(() => !list.querySelector(".history-later"));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const t2 = performance.now();
    const pane = document.querySelector(".content-pane");
    const first = { calls, rows_in_ms: inserted - t0, first_paint_ms: t1 - t0, window_drawn_ms: t2 - t0, drawn: items(),
                    meta: document.getElementById("history-meta").textContent };
    const frames = [];
    const drawnAt = [];
    for (let i = 0; i < 120; i += 1) {
      const s = performance.now();
      pane.scrollTop += 300;
      await frame();
      frames.push(performance.now() - s);
      drawnAt.push(items());
    }
    frames.sort((a, b) => a - b);
    // The repaint alone (what a new dictation or a search keystroke costs),
    // and the layout it leaves for the engine.
    const scrolled = pane.scrollTop;
    const afterScroll = items();
    const onScreen = Array.from(document.querySelectorAll("#history-list .history-item")).filter((li) => {
      const r = li.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).length;
    const { historyPage } = await import("./dist/history-page.js");
    pane.scrollTop = 0;
    await frame();

    const repaints = [];
    for (let i = 0; i < 5; i += 1) {
      const a = performance.now();
      historyPage().paintHistory(true);
      const b = performance.now();
      void document.body.offsetHeight;
      const c = performance.now();
      await frame();
      repaints.push({ script_ms: b - a, layout_ms: c - b, frame_ms: performance.now() - c });
    }
    // A whole load as a new dictation makes one: the four reads, the repaint
    // and the frame that shows it.
    const loads = [];
    for (let i = 0; i < 5; i += 1) {
      const a = performance.now();
      await historyPage().loadHistory();
      const b = performance.now();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      loads.push({ load_ms: b - a, shown_ms: performance.now() - a });
    }
    // The page shown again after a change while it was hidden: the same path
    // as the first paint with the engine warm, repeated for a steadier figure.
    const reshown = [];
    for (let i = 0; i < 7; i += 1) {
      document.querySelector('.sidebar-link[data-target-tab="home"]').click();
      await frame();
      await historyPage().loadHistory();
      if (!historyPage().isStale()) throw new Error("the hidden page did not mark itself stale");
      await frame();
      const painted = new Promise((resolve) => new MutationObserver((_, o) => {
        if (items() === 0) return;
        o.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      }).observe(list, { childList: true }));
      const a = performance.now();
      document.querySelector('.sidebar-link[data-target-tab="history"]').click();
      const b = await painted;
      await until(() => !list.querySelector(".history-later"));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      reshown.push({ first_paint_ms: b - a, window_drawn_ms: performance.now() - a });
    }
    const median = (xs) => xs.slice().sort((x, y) => x - y)[Math.floor(xs.length / 2)];
    const q = (p) => frames[Math.min(frames.length - 1, Math.floor(p * frames.length))];
    return JSON.stringify({ ...first, scroll_frames: frames.length, scroll_px: scrolled,
      frame_p50_ms: q(0.5), frame_p95_ms: q(0.95), frame_max_ms: frames[frames.length - 1],
      drawn_after_scroll: afterScroll, repaints, loads, drawn_steps: [...new Set(drawnAt)], rows_on_screen: onScreen,
      reshown_first_paint_median_ms: median(reshown.map((r) => r.first_paint_ms)),
      reshown_window_drawn_median_ms: median(reshown.map((r) => r.window_drawn_ms)), reshown });
  )JS"),
                     [](const std::string& out) { print_summary(out); }});
}

// Queues the states in an order that matters, as each script starts from the page the previous one
// left: the chip step empties the search box, the dialog step presses a button in the strip opened
// before it, and the last step closes that dialog.
void shot_scripts(const fs::path& dir) {
  // dir is captured by value here and in the inner lambdas, because they run from the main loop
  // long after this function and its argument are gone.
  auto take = [dir](std::string name) {
    return [dir, name](const std::string& out) {
      std::printf("%s: %s\n", name.c_str(), out.c_str());
      // Only asks for the photograph. Taken here, it could show the screen before the script's
      // last change was drawn.
      pending_shot = [dir, name] { shot(dir, name); };
    };
  };
  scripts.push_back({with_helpers(R"JS(
    await until(() => document.readyState === "complete");
    document.querySelector('.sidebar-link[data-target-tab="history"]').click();
    await until(() => items() > 0);
    await new Promise((r) => setTimeout(r, 400));
    return document.getElementById("history-meta").textContent;
  )JS"),
                     take("history-day")});
  // Setting value from a script fires no event, so the input event is sent by hand to make the
  // page search. Two showcase rows contain "apples".
  scripts.push_back({with_helpers(R"JS(
    const box = document.getElementById("history-search");
    box.value = "apples"; box.dispatchEvent(new Event("input"));
    await new Promise((r) => setTimeout(r, 400));
    return document.getElementById("history-search-count").textContent;
  )JS"),
                     take("history-search")});
  scripts.push_back({with_helpers(R"JS(
    const box = document.getElementById("history-search");
    box.value = ""; box.dispatchEvent(new Event("input"));
    await new Promise((r) => setTimeout(r, 300));
    document.querySelector(".changes-chip").click();
    await new Promise((r) => setTimeout(r, 300));
    return document.querySelector(".said-typed-detail .sub").textContent;
  )JS"),
                     take("history-chip")});
  // The notice row: the core's pending-notice commands are not in this build
  // yet, so the page's own painter draws a notice for the row whose words
  // were not typed, in place, with the page's styles.
  scripts.push_back({with_helpers(R"JS(
    document.querySelector(".said-typed-close")?.click();
    const { renderDeliveryNotice } = await import("./dist/delivery-notice.js");
    const rows = await window.__ZIDIVAR__.core.invoke("get_history");
    const row = rows.filter((r) => r.outcome)[0];
    const notice = { message: "Nothing to type into — click a text box first. The words are saved in History.",
                     headline: "Not typed — there was no text box to type into", detail: null, fault: false, row: row.id };
    const li = renderDeliveryNotice(document, notice, { copy() {}, show() {} });
    document.getElementById("history-list").prepend(li);
    document.querySelector(".content-pane").scrollTop = 0;
    await frame();
    return li.textContent;
  )JS"),
                     take("history-notice")});
  // Clicks once and prints the button's label a frame later, so the photograph shows the state
  // between the first click and any second one.
  scripts.push_back({with_helpers(R"JS(
    const del = document.querySelector(".history-transcription .history-delete");
    del.click();
    await frame();
    return del.textContent;
  )JS"),
                     take("history-armed")});
  scripts.push_back({with_helpers(R"JS(
    document.getElementById("history-clear-all").click();
    await frame();
    return document.querySelector(".history-clear-strip")?.textContent ?? "no strip";
  )JS"),
                     take("history-clear-strip")});
  // Types 9, the number of rows from showcase_rows, and prints whether the dialog's danger button
  // is then enabled. It never presses that button, so the rows remain for the last step.
  scripts.push_back({with_helpers(R"JS(
    document.querySelector(".history-clear-strip .btn-danger").click();
    await frame();
    const f = document.getElementById("clear-all-typed"); f.value = "9"; f.dispatchEvent(new Event("input"));
    await frame();
    return document.querySelector(".clear-all-dialog .btn-danger").disabled ? "locked" : "unlocked";
  )JS"),
                     take("history-clear-dialog")});
  scripts.push_back({with_helpers(R"JS(
    document.querySelector(".clear-all-dialog .btn-secondary").click();
    const s = document.getElementById("history-storage"); s.open = true;
    s.scrollIntoView();
    await new Promise((r) => setTimeout(r, 300));
    return document.getElementById("history-storage-summary").textContent;
  )JS"),
                     take("history-settings")});
}

// Runs every 100 ms until the page exists. The 601st empty try, after about a minute, ends the
// process with status 2, so an unattended run can't wait forever.
gboolean poll_for_page(gpointer) {
  static int tries = 0;
  WebKitWebView* view = main_view();
  if (!view) {
    if (++tries > 600) {
      std::fprintf(stderr, "the main window's page never loaded\n");
      std::_Exit(2);
    }
    return G_SOURCE_CONTINUE;
  }
  // Let the page's start-up reads settle first.
  g_timeout_add(1500, [](gpointer v) -> gboolean {
    run_next(static_cast<WebKitWebView*>(v));
    return G_SOURCE_REMOVE;
  }, view);
  // Ends the polling once the page is found; another round would start a second run of the scripts
  // alongside the first.
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display, the benchmark brings its own: a virtual screen and a
  // session bus, as the program's tests do.
  if (const int failed = zidivar_bench::bring_a_display(argc, argv, "history_page_bench")) return failed;
  // Without a folder after it, --shots is not recognised and the benchmark runs instead.
  const bool shots = argc >= 3 && std::string(argv[1]) == "--shots";
  // The process id keeps runs at the same time out of each other's files, and the whole folder is
  // removed at the end.
  const fs::path home = fs::temp_directory_path() / ("zidivar-history-bench-" + std::to_string(::getpid()));
  bench_home = home;
  const fs::path data = home / ".local/share";
  const fs::path folder = data / "in.tovu.zidivar";
  // Wall-clock time, since rows carry times since the epoch; a steady clock has no fixed starting
  // point.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const auto rows = shots ? showcase_rows(now) : bench_rows(now, 2000);
  // The files must be in place, and the environment variables below set, before the program
  // starts, because it loads its History at start-up. Pointing HOME and the XDG folders here also
  // keeps the user's own History out of the run.
  write_file(folder / "history.json", history::serialize_history(rows));
  write_file(folder / "settings.json", R"({"history_unlimited": true, "onboarding_seen": true})");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  std::printf("history of %zu rows in %s\n", rows.size(), folder.c_str());

  // The queue has to be filled before the main loop runs: run_next takes an empty queue for a
  // finished run and exits.
  if (shots) shot_scripts(argv[2]);
  else bench_scripts();
  // Set up before run() takes over the thread; the timer first fires once the main loop is
  // turning. From there run_next or poll_for_page ends the process.
  g_timeout_add(100, poll_for_page, nullptr);
  run(begin_early_start(transcribe::builtin_model_image()));
}
