// The notes window in the real program with a 250,000-character note in the
// vault: the note opened from the rail (until its text is in the editor and
// a frame is painted), the editor scrolled through, Preview opened (the
// plain-text path for a note over the renderer's cap) and scrolled, a
// keystroke's commit, and a burst of 500 keys into a short note as a typed
// dictation sends them. Times come from the page's own clock in the real
// engine, through the real dispatcher. Run it under Xvfb, or let it start one.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/early_start.h"
#include "program_pages.h"
#include "app/startup.h"
#include "transcribe/builtin_model.h"

namespace fs = std::filesystem;
using namespace zidivar_lib;

namespace {

// Writes a throwaway home holding one long and one short note, starts the whole program on it in
// this process, and drives its pages with JavaScript from the main loop. A timer polls until both
// pages have loaded. After that run_next sends one script to its page, and on_done prints the
// answer and schedules the next, so two steps never overlap. The chain shares steps, next_step and
// bench_home, which main fills before the loop starts. The process ends inside run_next, not by
// returning from main.
constexpr std::size_t note_chars = 250'000;

// Dictated paragraphs: long lines, a few list items, the odd heading.
std::string big_note() {
  const std::string sentences[] = {
      "Send the quarterly numbers to Priya before the Thursday review and copy the finance team. ",
      "Remind me to call the plumber about the kitchen sink tomorrow morning. ",
      "The draft looks good overall, but the second section repeats the introduction almost word for word. ",
  };
  std::string text;
  // The size is tested before each round, so the text overshoots and is cut afterwards. Round 0
  // gives a heading and a list item, and round 4 a sentence closed by a blank line. Round 14 is a
  // list item, because the test for 7 comes before the one for a paragraph break.
  for (int i = 0; text.size() < note_chars; ++i) {
    if (i % 40 == 0) text += "## Part " + std::to_string(i / 40 + 1) + "\n\n";
    if (i % 7 == 0) text += "- " + sentences[i % 3] + "\n";
    else text += sentences[i % 3] + (i % 5 == 4 ? "\n\n" : "");
  }
  // The cut may fall inside a sentence. The text is plain ASCII, so bytes and characters are the
  // same count.
  text.resize(note_chars);
  return text;
}


using zidivar_bench::view_of;

// Kept outside main because the last run_next, called from a timer, has to delete it.
fs::path bench_home;

struct Step {
  // Matched as a part of the view's address by view_of.
  const char* page;
  // The body of an async function: it may await, and what it returns reaches on_done as a string.
  std::string body;
};
std::vector<Step> steps;
// Already moved past the running step when on_done sees it, so its failure message counts steps
// from 1.
std::size_t next_step = 0;

void run_next();

void on_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    std::printf("step %zu failed: %s\n", next_step, error->message);
    g_error_free(error);
  } else if (value) {
    char* s = jsc_value_to_string(value);
    // A script with nothing to report returns an empty string, which prints no line.
    if (s && *s) std::printf("%s\n", s);
    g_free(s);
    g_object_unref(value);
  }
  // Runs once, 400 ms later, so the page can settle before the next script is timed. A failed step
  // gets here too, and the steps after it still run.
  g_timeout_add(400, [](gpointer) -> gboolean {
    run_next();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void run_next() {
  if (next_step >= steps.size()) {
    // _Exit flushes no stdio buffers, so without this the figures could be lost when output goes
    // to a pipe or a file.
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(bench_home, ignored);
    std::_Exit(0);
  }
  const Step& step = steps[next_step++];
  WebKitWebView* view = view_of(step.page);
  if (!view) {
    std::fprintf(stderr, "no page %s\n", step.page);
    std::_Exit(2);
  }
  webkit_web_view_call_async_javascript_function(view, step.body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_done,
                                                 nullptr);
}

// Put in front of each script, since constants declared in one call are gone in the next. frame
// resolves before its frame is painted; painted adds a zero timeout, which runs after. stats takes
// the sample at floor(p * n), clamped to the last: of 20 keystrokes, p50 is sorted index 10 and
// p95 is index 19, the maximum. It needs at least one sample. scrollThrough moves at least 200 px
// a step, so 6,000 px of travel takes 30 steps and 60,000 px takes 120 steps of 500.
const char* const helpers = R"JS(
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = async (test, ms = 20000) => {
    const end = performance.now() + ms;
    while (!test()) { if (performance.now() > end) throw new Error("timed out"); await new Promise((r) => setTimeout(r, 2)); }
  };
  const stats = (xs) => { const s = [...xs].sort((a, b) => a - b);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { n: s.length, p50_ms: +q(0.5).toFixed(2), p95_ms: +q(0.95).toFixed(2), max_ms: +s[s.length - 1].toFixed(2) }; };
  const scrollThrough = async (el) => {
    const frames = [];
    const step = Math.max(200, Math.floor((el.scrollHeight - el.clientHeight) / 120));
    for (let i = 0; i < 120 && el.scrollTop + el.clientHeight < el.scrollHeight; i += 1) {
      const s = performance.now(); el.scrollTop += step; await frame(); frames.push(performance.now() - s);
    }
    return { ...stats(frames), scrolled_px: el.scrollTop, height_px: el.scrollHeight };
  };
)JS";

void bench_steps() {
  // The window brought forward from the main window, as its RoroVer page does.
  steps.push_back({"index.html", std::string(helpers) + R"JS(
    await until(() => document.readyState === "complete");
    await window.__ZIDIVAR__.core.invoke("open_notes_window", {});
    return "";
  )JS"});
  // The order matters: both rows must be listed before one is clicked, and Preview is switched off
  // again before the burst, which types into the editor. Keystrokes are timed one by one up to the
  // next frame, the burst as a whole. The burst yields after every tenth key, 50 times in all, so
  // the page's own timers get a turn between keys.
  steps.push_back({"notes.html", std::string(helpers) + R"JS(
    await until(() => document.querySelectorAll(".note-row").length >= 2);
    const body = document.getElementById("note-body");
    const row = [...document.querySelectorAll(".note-row")].find((r) => r.dataset.id === "Long dictation.md");
    // Open: from the click to the frame that shows the note.
    const t0 = performance.now();
    row.click();
    const t1 = performance.now();
    await painted();
    const open = { click_ms: +(t1 - t0).toFixed(2), shown_ms: +(performance.now() - t0).toFixed(2), chars: body.value.length };
    body.scrollTop = 0; await frame();
    const editScroll = await scrollThrough(body);
    // A keystroke's commit on the whole note, and the frame after it.
    body.focus(); body.setSelectionRange(body.value.length, body.value.length);
    const keys = [];
    for (let i = 0; i < 20; i += 1) {
      const a = performance.now();
      document.execCommand("insertText", false, "x");
      await frame();
      keys.push(performance.now() - a);
    }
    // Preview: the note is over the renderer's cap, so it shows as plain text.
    const p0 = performance.now();
    document.getElementById("note-preview-toggle").click();
    const p1 = performance.now();
    await painted();
    const preview = document.getElementById("note-preview");
    const previewOpen = { toggle_ms: +(p1 - p0).toFixed(2), shown_ms: +(performance.now() - p0).toFixed(2),
                          plain_text: preview.querySelector(".md-too-long") !== null };
    const previewScroll = await scrollThrough(preview);
    document.getElementById("note-preview-toggle").click();
    await frame();
    // A dictation typed into the short note: 500 keys in a burst, each its
    // own input event, until the last one is in and a frame is painted.
    [...document.querySelectorAll(".note-row")].find((r) => r.dataset.id === "Short.md").click();
    await painted();
    body.focus(); body.setSelectionRange(body.value.length, body.value.length);
    const b0 = performance.now();
    for (let i = 0; i < 500; i += 1) {
      document.execCommand("insertText", false, "abcdefghij"[i % 10]);
      if (i % 10 === 9) await new Promise((r) => setTimeout(r, 0));
    }
    await painted();
    const burst = { keys: 500, all_in_ms: +(performance.now() - b0).toFixed(2) };
    return JSON.stringify({ open, edit_scroll: editScroll, keystroke: stats(keys), burst, preview_open: previewOpen,
                            preview_scroll: previewScroll }, null, 1);
  )JS"});
}

// Runs every 100 ms and gives up on the 601st failed look, after about a minute. Both pages must
// be loaded before the first step, even though that step is what brings the notes window forward.
gboolean poll_for_pages(gpointer) {
  static int tries = 0;
  if (!view_of("index.html") || !view_of("notes.html")) {
    if (++tries > 600) {
      std::fprintf(stderr, "the pages never loaded\n");
      std::_Exit(2);
    }
    return G_SOURCE_CONTINUE;
  }
  // Lets work that follows the page load die down before anything is timed.
  g_timeout_add(1500, [](gpointer) -> gboolean {
    run_next();
    return G_SOURCE_REMOVE;
  }, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any folder is made, because without a display this replaces the process and main
  // starts over under the virtual one.
  if (const int failed = zidivar_bench::bring_a_display(argc, argv, "notes_window_bench")) return failed;
  const fs::path home = fs::temp_directory_path() / ("zidivar-notes-bench-" + std::to_string(::getpid()));
  bench_home = home;
  const fs::path data = home / ".local/share";
  const fs::path notes = data / "in.tovu.zidivar" / "notes";
  fs::create_directories(notes);
  // The vault must be complete before the program starts. The added newline makes the file 250,001
  // bytes.
  std::ofstream(notes / "Long dictation.md", std::ios::binary) << big_note() << "\n";
  std::ofstream(notes / "Short.md", std::ios::binary) << "A short note.\n";
  std::ofstream(data / "in.tovu.zidivar" / "settings.json") << R"({"onboarding_seen": true, "update_auto_check": false})";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  std::printf("a note of %zu characters in %s\n", note_chars, notes.c_str());
  bench_steps();
  // Only queued here: the timer first fires once run has the main loop going.
  g_timeout_add(100, poll_for_pages, nullptr);
  run(begin_early_start(transcribe::builtin_model_image()));
}
