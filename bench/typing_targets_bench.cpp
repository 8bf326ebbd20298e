// Typed delivery into the program's own notes editor against a GTK entry of
// another process: the same 500 characters (a few of them off the layout, so
// spare keys are bound too) typed through the real keystroke backend, timed
// from the first key until the target holds the whole text: the editor's
// value for the notes window, the entry's text (written out on every change)
// for the GTK entry. Three rounds each, alternating; it prints each time, the
// medians and the notes/entry ratio (the goal is at most 1.5). The program
// runs in this process; run it under Xvfb, or let it start one.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/early_start.h"
#include "program_pages.h"
#include "app/startup.h"
#include "inject/typing.h"
#include "platform/x_session.h"
#include "transcribe/builtin_model.h"

namespace fs = std::filesystem;
using namespace zidivar_lib;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* entry_title = "typing bench entry";
constexpr int rounds = 3;
constexpr std::size_t text_chars = 500;

// A dictated paragraph of 500 characters, Latin-1 and a euro sign among them.
std::string dictated() {
  const std::string sentences =
      "Send the quarterly numbers to Priya before the Thursday review and copy the finance team. "
      "The café on the corner charges 5 € for a crème brûlée, which is naïve pricing. "
      "Remind me to call the plumber about the kitchen sink tomorrow morning, before nine. "
      "The draft looks good overall, but the second section repeats the introduction almost word for word. "
      "Grüße an alle, and thanks for the quick answers on Friday. ";
  std::string text;
  std::size_t chars = 0;
  for (std::size_t i = 0;; i = (i + 1) % sentences.size()) {
    const bool starts_a_character = (static_cast<unsigned char>(sentences[i]) & 0xC0) != 0x80;
    if (starts_a_character && chars++ == text_chars) break;
    text.push_back(sentences[i]);
  }
  return text;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the notes page, reached from the worker thread through the main loop ----


using zidivar_bench::view_of;

// One script run in a page: posted to the main thread, its answer (a string,
// or nothing when the page is not there or the script threw) waited for.
struct Script {
  const char* page;
  std::string body;
  std::mutex mutex;
  bool done = false;
  std::optional<std::string> answer;
};

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* script = static_cast<Script*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<std::string> answer;
  if (error) {
    g_error_free(error);
  } else if (value) {
    char* s = jsc_value_to_string(value);
    answer = s ? s : "";
    g_free(s);
    g_object_unref(value);
  }
  std::lock_guard guard(script->mutex);
  script->answer = std::move(answer);
  script->done = true;
}

gboolean run_script(gpointer data) {
  auto* script = static_cast<Script*>(data);
  WebKitWebView* view = view_of(script->page);
  if (!view) {
    std::lock_guard guard(script->mutex);
    script->done = true;
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_call_async_javascript_function(view, script->body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 script_done, script);
  return G_SOURCE_REMOVE;
}

std::optional<std::string> in_page(const char* page, std::string body) {
  Script script{page, std::move(body)};
  g_main_context_invoke(nullptr, run_script, &script);
  for (;;) {
    {
      std::lock_guard guard(script.mutex);
      if (script.done) return script.answer;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Runs a script until it answers "yes", at most `limit`.
bool page_says_yes(const char* page, const std::string& body, std::chrono::milliseconds limit,
                   std::chrono::milliseconds every = 20ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (in_page(page, body) == "yes") return true;
    std::this_thread::sleep_for(every);
  }
  return false;
}

// ---- the X side ----

bool focus(const std::string& title) {
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    zidivar_test::Process xdotool(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync"},
        zidivar_test::environment_with({}));
    if (xdotool.wait_for(10s) == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The time from the first key until `arrived` holds, or nothing when it never did.
template <class Arrived>
std::optional<double> typed_in(const std::string& text, Arrived arrived) {
  const auto t0 = Clock::now();
  const auto step = inject::type_text(text, {});
  if (step.kind != inject::DeliveryStep::Kind::done) {
    std::fprintf(stderr, "typing failed: %s\n", step.error.c_str());
    return std::nullopt;
  }
  const double typed_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!arrived(Clock::now() + 300s)) return std::nullopt;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("  keys sent in %.0f ms, all in after %.0f ms\n", typed_ms, ms);
  return ms;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

fs::path bench_home;

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(bench_home, ignored);
  std::_Exit(status);
}

void bench() {
  const std::string text = dictated();
  const fs::path entry_out = bench_home / "entry.txt";
  zidivar_test::Process entry({ZIDIVAR_GTK_ENTRY, "--title", entry_title, "--out", entry_out.string()},
                              zidivar_test::environment_with({{"GDK_BACKEND", "x11"}}));

  // The notes window brought forward with the short note open and the caret at its end.
  const auto end = Clock::now() + 120s;
  while (Clock::now() < end && in_page("index.html", R"JS(
      if (document.readyState !== "complete") return "no";
      await window.__ZIDIVAR__.core.invoke("open_notes_window", {});
      return "yes";)JS") != "yes")
    std::this_thread::sleep_for(200ms);
  const std::string open_short = R"JS(
      const row = [...document.querySelectorAll(".note-row")].find((r) => r.dataset.id === "Short.md");
      if (!row) return "no";
      row.click();
      const body = document.getElementById("note-body");
      body.focus(); body.setSelectionRange(body.value.length, body.value.length);
      return document.activeElement === body ? "yes" : "no";)JS";
  if (!page_says_yes("notes.html", open_short, 60s, 200ms)) {
    std::fprintf(stderr, "the notes window never showed the short note\n");
    finish(2);
  }

  std::vector<double> entry_ms, notes_ms;
  std::string in_entry;
  std::string in_notes = in_page("notes.html", "return document.getElementById(\"note-body\").value;").value_or("");
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d, GTK entry:\n", round);
    if (!focus(entry_title)) finish(2);
    in_entry += text;
    auto e = typed_in(text, [&](Clock::time_point by) {
      while (Clock::now() < by) {
        if (slurp(entry_out) == in_entry) return true;
        std::this_thread::sleep_for(10ms);
      }
      return false;
    });
    if (!e) {
      std::printf("the GTK entry holds \"%s\"\n", slurp(entry_out).c_str());
      finish(1);
    }
    entry_ms.push_back(*e);

    std::printf("round %d, notes window:\n", round);
    if (!focus("^RoroVer$")) finish(2);
    in_notes += text;
    const std::string holds = R"JS(
        const body = document.getElementById("note-body");
        return body.value.length === )JS" + std::to_string(g_utf8_strlen(in_notes.c_str(), -1)) +
                              R"JS( ? "yes" : "no";)JS";
    auto n = typed_in(text, [&](Clock::time_point by) {
      // Asked every 100 ms: a script run in the page competes with the keys it waits for.
      return page_says_yes("notes.html", holds, std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()),
                           100ms);
    });
    const auto value = in_page("notes.html", "return document.getElementById(\"note-body\").value;");
    if (!n || value != in_notes) {
      std::printf("the note holds \"%s\"\n", value.value_or("(no page)").c_str());
      finish(1);
    }
    notes_ms.push_back(*n);
  }
  const double e = median(entry_ms), n = median(notes_ms);
  std::printf("typing_targets: %zu characters; GTK entry median %.0f ms, notes window median %.0f ms, "
              "ratio %.2f (goal at most 1.50)\n",
              text_chars, e, n, n / e);
  entry.stop();
  finish(0);
}

gboolean pages_ready(gpointer) {
  static int tries = 0;
  if (!view_of("index.html") || !view_of("notes.html")) {
    if (++tries > 600) {
      std::fprintf(stderr, "the pages never loaded\n");
      finish(2);
    }
    return G_SOURCE_CONTINUE;
  }
  std::thread(bench).detach();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int failed = zidivar_bench::bring_a_display(argc, argv, "typing_targets_bench")) return failed;
  const fs::path home = fs::temp_directory_path() / ("zidivar-typing-bench-" + std::to_string(::getpid()));
  bench_home = home;
  const fs::path data = home / ".local/share";
  const fs::path notes = data / "in.tovu.zidivar" / "notes";
  fs::create_directories(notes);
  std::ofstream(notes / "Short.md", std::ios::binary) << "A short note.\n";
  std::ofstream(data / "in.tovu.zidivar" / "settings.json") << R"({"onboarding_seen": true, "update_auto_check": false})";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // A program of its own: another copy running on this machine must not take the start.
  const fs::path runtime = home / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  g_timeout_add(100, pages_ready, nullptr);
  run(begin_early_start(transcribe::builtin_model_image()));
}
