// A day of use, compressed: the real program (the build whose recogniser
// answers a scripted text) on a display of its own with a PulseAudio daemon
// of its own, N dictations (default 500; short, medium and long texts, typed
// and pasted in turn) spoken into its microphone and delivered into a GTK
// text field of another program, and between them the main window's pages
// walked as a user would (History with a search, Your Voice with its share
// card saved as PNG and copied as an image, RoroVer's notes with a note of
// 52 MB in the folder, Settings), with four busy loops on the machine. It
// prints the crashes (program or web process; must be 0), the memory of the
// main process and of its web processes at the start, after every 50 and at
// the end, what they grew by per 50 dictations, and how many dictations
// arrived exactly (must be all).
//   soak_bench [--dictations N] [--visit-every K] [--program PATH] [--smaps DIR]
// (PATH: a copy of the scripted program, with its lib/ beside it, so the
// build tree can change while a long soak runs. DIR: where each checkpoint
// leaves the /proc smaps of every process of the program, to tell which
// mappings grew.)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/speech_audio.h"
#include "page_driver.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
// Last: Xlib's macros would break json's templates.
#include "platform/x_session.h"
#include "platform/x_keyboard.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using namespace zidivar_test;

namespace {

constexpr const char* entry_title = "soak target";

// SIGINT or SIGTERM ends the soak after the dictation under way, with its figures.
volatile std::sig_atomic_t stop_asked = 0;
// The share card's save dialog, found by its title as a user sees it.
constexpr const char* save_dialog_title = "^Save the statistics card$";

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

// The session that started listening last, and the states a session went through.
std::uint64_t last_listening(EventTap& tap) {
  std::uint64_t id = 0;
  for (const json& p : tap.payloads("zidivar://state"))
    if (p.value("state", "") == "listening") id = p.value("session_id", std::uint64_t{0});
  return id;
}
std::vector<std::string> states_of(EventTap& tap, std::uint64_t session) {
  std::vector<std::string> out;
  for (const json& p : tap.payloads("zidivar://state"))
    if (p.value("session_id", std::uint64_t{0}) == session) out.push_back(p.value("state", ""));
  return out;
}

// A "Key:  N kB" line of a file of /proc/PID, in KiB.
std::uint64_t proc_kib(pid_t pid, std::string_view file, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + std::string(file));
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  return 0;
}
// `field`: "VmRSS", or "RssFile" for the part that is mapped files (the built-in model's image).
std::uint64_t rss_kib(pid_t pid, std::string_view field = "VmRSS") { return proc_kib(pid, "status", field); }
// A field of the process's smaps summary ("Pss", "Private_Dirty", ...).
std::uint64_t rollup_kib(pid_t pid, std::string_view field) { return proc_kib(pid, "smaps_rollup", field); }

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

std::string command_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The kernel keeps 15 bytes of a name: "WebKitWebProces".
bool is_web_process(const std::string& name) { return name.starts_with("WebKitWebProces"); }

struct Memory {
  std::uint64_t main_kib = 0;
  std::uint64_t main_file_kib = 0;  // of main_kib
  std::uint64_t web_kib = 0;    // every web process
  std::uint64_t other_kib = 0;  // the network process and any other helper
  // Resident sizes count WebKit's and GTK's libraries once in every process
  // that maps them, so their sum overstates what the program holds. Private
  // pages are what is its alone (a floor); proportional shares divide each
  // shared page among all its users, other programs on the machine included.
  std::uint64_t pss_kib = 0;
  std::uint64_t private_kib = 0;
  std::uint64_t total() const { return main_kib + web_kib + other_kib; }
};

struct Checkpoint {
  std::string when;
  int dictations;  // run by then
  Memory memory;
};

void add_shares(Memory& m, pid_t pid) {
  m.pss_kib += rollup_kib(pid, "Pss");
  m.private_kib += rollup_kib(pid, "Private_Clean") + rollup_kib(pid, "Private_Dirty");
}

Memory memory_of(pid_t main) {
  Memory m;
  m.main_kib = rss_kib(main);
  m.main_file_kib = rss_kib(main, "RssFile");
  add_shares(m, main);
  for (pid_t child : children_of(main)) {
    const std::string name = command_of(child);
    (is_web_process(name) ? m.web_kib : m.other_kib) += rss_kib(child);
    add_shares(m, child);
  }
  return m;
}

std::vector<pid_t> web_processes(pid_t main) {
  std::vector<pid_t> out;
  for (pid_t child : children_of(main))
    if (is_web_process(command_of(child))) out.push_back(child);
  return out;
}

// Kernel lines about processes that died of a fault since the program started.
std::vector<std::string> kernel_crash_lines(const std::string& before) {
  FILE* pipe = ::popen("dmesg 2>/dev/null", "r");
  std::vector<std::string> out;
  if (pipe == nullptr) return out;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  std::istringstream lines(text.substr(std::min(before.size(), text.size())));
  for (std::string line; std::getline(lines, line);) {
    const bool fault = line.find("segfault") != std::string::npos || line.find("trap") != std::string::npos;
    const bool ours = line.find("zidivar") != std::string::npos || line.find("webkit") != std::string::npos ||
                      line.find("javascriptcore") != std::string::npos;
    if (fault && ours) out.push_back(line);
  }
  return out;
}

std::string dmesg_now() {
  FILE* pipe = ::popen("dmesg 2>/dev/null", "r");
  std::string text;
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// The texts the recogniser hears, short to long; each is numbered so no two
// dictations deliver the same text.
std::string dictated_text(int n) {
  static const char* words[] = {"amber", "birch", "cedar", "dune", "ember", "fjord", "grove", "heath",
                                "inlet", "jetty", "knoll", "ledge", "marsh", "north", "orchard", "prairie"};
  const int lengths[] = {3, 12, 40, 7, 90};
  const int length = lengths[n % 5];
  std::string text = "Check";
  for (int i = 0; i < length; ++i) text += std::string(" ") + words[(n * 7 + i * 3) % 16];
  text += " number ";
  for (int v = n; ; v /= 16) {
    text += words[v % 16];
    if (v < 16) break;
    text += ' ';
  }
  return text + ".";
}

#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
class Soak {
 public:
  Soak(int dictations, int visit_every, std::string program, fs::path smaps)
      : dictations_(dictations), visit_every_(visit_every), program_(std::move(program)), smaps_(std::move(smaps)) {}

  int run() {
    if (!x_.ok()) return fail("Xvfb did not start");
    auto daemon = PulseDaemon::start();
    if (!daemon) return fail(daemon.error());
    pulse_ = std::move(*daemon);
    auto clip = spoken_clip("Check the report.", 0.2, 0.4);
    if (!clip) return fail("espeak-ng or sox is missing");
    write_wav16(speech_, clip->samples);
    prepare_profile();
    if (!start_program()) return 1;
    entry_ = x_.start({ZIDIVAR_GTK_ENTRY, "--title", entry_title, "--out", entry_out_.string()},
                      {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});

    std::vector<std::thread> busy;
    std::atomic<bool> stop{false};
    for (int i = 0; i < 4; ++i)
      busy.emplace_back([&stop] {
        volatile std::uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
      });

    report_memory("start", 0);
    int exact = 0;
    int failed = 0;
    const auto began = std::chrono::steady_clock::now();
    for (int n = 0; n < dictations_ && alive() && !stop_asked; ++n) {
      if (visit_every_ > 0 && n % visit_every_ == visit_every_ - 1) visit_pages(n / visit_every_);
      set_mode(n % 2 == 0 ? "paste" : "type");
      if (const std::string missed = dictate(n); missed.empty()) {
        ++exact;
      } else if (++failed <= 10) {
        std::printf("dictation %d did not arrive exactly: %s\n", n + 1, missed.c_str());
      }
      if ((n + 1) % 50 == 0) report_memory(checkpoint_name(n + 1), n + 1);
      if ((n + 1) % 25 == 0) {
        std::printf("  %d dictations, %lld s\n", n + 1,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now() - began).count()));
        std::fflush(stdout);
      }
      done_ = n + 1;
    }
    if (alive()) report_memory("end", done_);
    stop = true;
    for (auto& t : busy) t.join();

    const std::vector<std::string> kernel = kernel_crash_lines(dmesg_before_);
    // The kernel names a crashed thread, not its process, and other programs
    // on the machine crash too: its lines are shown, the count is our own.
    const int crashes = (alive() ? 0 : 1) + web_process_ends();
    std::printf("\ndictations: %d of %d run, %d delivered exactly\n", done_, dictations_, exact);
    std::printf("crashes: %d (program %s, web processes ended %d)\n", crashes,
                alive() ? "running" : ("ended with " + std::to_string(*app_.poll())).c_str(), web_process_ends());
    for (const std::string& line : kernel) std::printf("  kernel, any process: %s\n", line.c_str());
    for (const Checkpoint& c : checkpoints_) {
      const Memory& m = c.memory;
      std::printf("rss %-9s main %6.1f MB (files %5.1f)  web %6.1f MB  other %6.1f MB  total %6.1f MB"
                  "  (together: shares %6.1f MB, private %6.1f MB)\n",
                  c.when.c_str(), m.main_kib / 1024.0, m.main_file_kib / 1024.0, m.web_kib / 1024.0,
                  m.other_kib / 1024.0, m.total() / 1024.0, m.pss_kib / 1024.0, m.private_kib / 1024.0);
    }
    // Per 50 dictations between checkpoints that far apart, from the 50th on:
    // the first 50 also carry what the pages take on their first visit.
    std::printf("growth per 50 dictations:\n");
    for (std::size_t i = 1; i < checkpoints_.size(); ++i) {
      const Checkpoint& from = checkpoints_[i - 1];
      const Checkpoint& to = checkpoints_[i];
      if (from.dictations < 50 || to.dictations - from.dictations != 50) continue;
      const auto mb = [&](std::uint64_t Memory::*of) { return (double(to.memory.*of) - double(from.memory.*of)) / 1024.0; };
      std::printf("  %3d to %3d: main %+5.1f MB  web %+5.1f MB  shares %+5.1f MB  private %+5.1f MB\n",
                  from.dictations, to.dictations, mb(&Memory::main_kib), mb(&Memory::web_kib), mb(&Memory::pss_kib),
                  mb(&Memory::private_kib));
    }
    const Checkpoint* at_250 = checkpoint("at 250");
    const Checkpoint* end = checkpoint("end");
    if (at_250 != nullptr && end != nullptr) {
      const auto grown = [&](std::uint64_t Memory::*of) {
        return 100.0 * (double(end->memory.*of) / double(at_250->memory.*of) - 1.0);
      };
      const double resident = 100.0 * (double(end->memory.total()) / double(at_250->memory.total()) - 1.0);
      std::printf("growth from 250 to the end: %+.1f %% resident, %+.1f %% shares, %+.1f %% private\n", resident,
                  grown(&Memory::pss_kib), grown(&Memory::private_kib));
    }
    std::fflush(stdout);
    app_.stop();
    const bool clean = crashes == 0 && exact == done_;
    if (!clean) {
      const fs::path kept = fs::temp_directory_path() / ("soak-program-" + std::to_string(::getpid()) + ".log");
      std::error_code ignored;
      fs::copy_file(home_.path() / "program.log", kept, fs::copy_options::overwrite_existing, ignored);
      std::printf("the program's log is kept in %s\n", kept.c_str());
    }
    return clean && done_ == dictations_ ? 0 : 1;
  }

 private:
  int fail(const std::string& why) {
    std::fprintf(stderr, "soak_bench: %s\n", why.c_str());
    return 2;
  }
  fs::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  bool alive() { return !app_.poll(); }
  int web_process_ends() const {
    const std::string log = diagnostic_log();
    int n = 0;
    for (auto at = log.find("web process of the"); at != std::string::npos; at = log.find("web process of the", at + 1)) ++n;
    return n;
  }

  void prepare_profile() {
    fs::create_directories(data_folder() / "notes");
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},     {"mic", "Virtual Microphone"}, {"shortcut", "Ctrl+Alt+D"},
                        {"dictation_mode", "flow"}, {"silence_ms", 1000},          {"inject_mode", "paste"},
                        {"trailing_space", false},  {"onboarding_seen", true},     {"update_auto_check", false},
                        {"sounds_enabled", false}};
    spit(data_folder() / "settings.json", settings.dump(2));
    for (int i = 0; i < 20; ++i)
      spit(data_folder() / "notes" / ("Note " + std::to_string(i) + ".md"),
           "A note of the soak, number " + std::to_string(i) + ".\n\n" + std::string(2000, 'n') + "\n");
    // A note far larger than any listing carries.
    std::ofstream(data_folder() / "notes" / "Enormous.md", std::ios::binary) << std::string(52'428'630, 'e');
  }

  bool start_program() {
    std::vector<std::string> vars =
        environment_with({{"DISPLAY", x_.display()},
                          {"HOME", home_.path().string()},
                          {"XDG_DATA_HOME", (home_.path() / "data").string()},
                          {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                          {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                          {"XDG_RUNTIME_DIR", runtime_.string()},
                          {"NO_AT_BRIDGE", "1"},
                          {"https_proxy", "http://127.0.0.1:9"},
                          {"HTTPS_PROXY", "http://127.0.0.1:9"},
                          {"PULSE_SERVER", pulse_->server()},
                          {"ZIDIVAR_SCRIPTED_TRANSCRIPT", transcript_.string()},
                          {"ZIDIVAR_EVENT_TAP", tap_path_.string()},
                          {"ZIDIVAR_TEST_PAGE_DRIVER", (home_.path() / "driver.fifo").string()}});
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    spit(transcript_, "Check.");
    dmesg_before_ = dmesg_now();
    // A crash leaves a core to read.
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    // The program's log goes to a file beside its profile, not over the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    const std::string log = (home_.path() / "program.log").string();
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    app_ = Process({program_, "--silent"}, vars, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    if (!app_.started()) return fail("the program did not start") == 0;
    if (!eventually([&] { return diagnostic_log().find("registered global shortcut: Ctrl+Alt+D") != std::string::npos; }, 90s))
      return fail("the dictation chord was never registered") == 0;
    if (!eventually([&] { return diagnostic_log().find("transcribe: model ready in ") != std::string::npos; }, 120s))
      return fail("the speech model never finished loading") == 0;
    // The main window's page is loaded once its script answers.
    if (!eventually([&] { return page("main", "return !!window.__ZIDIVAR__ && document.readyState === 'complete';", 5s) == json(true); }, 60s))
      return fail("the main window's page never answered") == 0;
    return true;
  }

  std::optional<json> page(const std::string& window, const std::string& script, std::chrono::milliseconds limit = 60s) {
    std::string failure;
    auto result = driver_.call(window, script, limit, &failure);
    if (!result && !failure.empty()) std::printf("  a page call in %s failed: %s\n", window.c_str(), failure.c_str());
    return result;
  }

  void set_mode(const std::string& mode) {
    page("main", "await window.__ZIDIVAR__.core.invoke('set_inject_mode', { mode: " + json(mode).dump() +
                     " }); return true;");
  }

  // Empty when the text arrived exactly; otherwise what went wrong.
  std::string dictate(int n) {
    const std::string text = dictated_text(n);
    spit(transcript_, text);
    if (!x_.focus(entry_title, 30s)) return "the entry could not be focused";
    x_.run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    if (!eventually([&] { return slurp(entry_out_).empty(); }, 10s)) return "the entry could not be cleared";
    const std::uint64_t before = last_listening(tap_);
    OtherClient keyboard(x_.display());
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    std::uint64_t session = 0;
    const std::size_t heard = tap_.count("zidivar://vad");
    if (!eventually([&] { return (session = last_listening(tap_)) != before && session != 0; }, 30s))
      return "the chord did not start listening";
    // Spoken once the microphone delivers: on a loaded machine its stream can
    // start after a short clip would already have ended.
    if (!eventually([&] { return tap_.count("zidivar://vad") > heard; }, 30s)) return "the microphone never delivered";
    PulseDaemon::wait(pulse_->start_paplay(speech_));
    // The silence after the words ends the session.
    if (!eventually([&] {
          const auto states = states_of(tap_, session);
          return states.size() >= 3 && states.back() == "idle";
        }, 60s))
      return "the session did not end";
    std::string got;
    if (eventually([&] { return (got = slurp(entry_out_)) == text; }, 30s)) return {};
    return "the entry holds " + std::to_string(got.size()) + " bytes, not " + std::to_string(text.size()) +
           (got.size() < 80 ? ": \"" + got + "\"" : "");
  }

  // One walk through the main window's pages, as a user between dictations.
  void visit_pages(int round) {
    const std::string helpers = R"JS(
      const until = async (test, ms = 20000) => {
        const end = performance.now() + ms;
        while (!test()) { if (performance.now() > end) throw new Error('timed out'); await new Promise((r) => setTimeout(r, 20)); }
      };
      const go = async (tab) => {
        document.querySelector(`a[data-target-tab="${tab}"]`).click();
        await until(() => document.querySelector('.tab-page.active')?.id === `${tab}-page`);
        await new Promise((r) => setTimeout(r, 300));
      };
    )JS";
    page("main", helpers + "await window.__ZIDIVAR__.window.getCurrentWindow().show(); return true;");
    page("main", helpers + R"JS(
      await go('history');
      const search = document.getElementById('history-search');
      search.value = 'cedar'; search.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 500));
      search.value = ''; search.dispatchEvent(new Event('input', { bubbles: true }));
      await go('rorover');
      await go('general');
      await go('stats');
      document.getElementById('stat-share').click();
      await until(() => document.querySelector('.share-modal'));
      return true;)JS");
    // Save PNG through the real save dialog, answered as a user would.
    const fs::path png = home_.path() / ("card-" + std::to_string(round) + ".png");
    page("main", R"JS(
      const save = [...document.querySelectorAll('.share-actions button')].find((b) => b.textContent === 'Save PNG');
      save.click(); return true;)JS");
    if (x_.focus(save_dialog_title, 20s)) {
      x_.run({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
      x_.run({"xdotool", "type", "--delay", "2", png.string()}, 30s);
      x_.run({"xdotool", "key", "Return"});
    }
    if (!eventually([&] { return fs::exists(png); }, 20s)) {
      std::printf("  round %d: the card was not saved\n", round);
      // A dialog left open would take the next dictation's keys.
      if (x_.focus(save_dialog_title, 2s)) x_.run({"xdotool", "key", "Escape"});
    }
    fs::remove(png);
    page("main", helpers + R"JS(
      const copy = [...document.querySelectorAll('.share-actions button')].find((b) => b.textContent === 'Copy image');
      copy.click();
      await until(() => copy.textContent !== 'Copy image', 10000).catch(() => {});
      const said = copy.textContent;
      [...document.querySelectorAll('.share-actions button')].find((b) => b.textContent === 'Close').click();
      return said;)JS");
    // The notes window asks for its listing twice at once, with the enormous note in the folder.
    if (round % 5 == 0) {
      page("main", "await window.__ZIDIVAR__.core.invoke('open_notes_window', { open: null }); return true;");
      page("notes", R"JS(
        const invoke = window.__ZIDIVAR__.core.invoke;
        const [a, b] = await Promise.all([invoke('get_notes'), invoke('get_notes')]);
        return [a.notes.length, b.notes.length, a.skipped];)JS");
      page("notes", "await window.__ZIDIVAR__.window.getCurrentWindow().hide(); return true;");
    }
    page("main", "await window.__ZIDIVAR__.window.getCurrentWindow().hide(); return true;");
  }

  static std::string checkpoint_name(int dictations) {
    return (dictations == 50 ? "after " : "at ") + std::to_string(dictations);
  }
  const Checkpoint* checkpoint(const std::string& when) const {
    for (const Checkpoint& c : checkpoints_)
      if (c.when == when) return &c;
    return nullptr;
  }

  void report_memory(const std::string& when, int dictations) {
    // Settled first: what a page drops is freed by the next collection.
    std::this_thread::sleep_for(3s);
    checkpoints_.push_back({when, dictations, memory_of(app_.pid())});
    const Memory& m = checkpoints_.back().memory;
    std::printf("rss %-9s main %6.1f MB (files %5.1f)  web %6.1f MB (%zu)  total %6.1f MB  (shares %6.1f MB)\n",
                when.c_str(), m.main_kib / 1024.0, m.main_file_kib / 1024.0, m.web_kib / 1024.0,
                web_processes(app_.pid()).size(), m.total() / 1024.0, m.pss_kib / 1024.0);
    std::fflush(stdout);
    if (!smaps_.empty()) keep_smaps(when);
  }

  // Every process's mappings at this checkpoint, for telling afterwards which grew.
  void keep_smaps(const std::string& when) {
    std::string stem = when;
    std::replace(stem.begin(), stem.end(), ' ', '-');
    std::error_code ignored;
    fs::create_directories(smaps_, ignored);
    // Read as a stream: a /proc file says it is empty, so a file copy copies nothing.
    const auto keep = [&](pid_t pid, const std::string& who) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
      std::ofstream(smaps_ / (stem + "-" + who + ".smaps")) << in.rdbuf();
    };
    keep(app_.pid(), "main");
    for (pid_t child : children_of(app_.pid()))
      keep(child, (is_web_process(command_of(child)) ? "web-" : "other-") + std::to_string(child));
  }

  int dictations_;
  int visit_every_;
  std::string program_;
  fs::path smaps_;
  int done_ = 0;
  XSession x_{true};
  TempDir home_;
  fs::path runtime_ = home_.path() / "runtime";
  fs::path speech_ = home_.path() / "speech.wav";
  fs::path transcript_ = home_.path() / "heard.txt";
  fs::path tap_path_ = home_.path() / "events.jsonl";
  fs::path entry_out_ = home_.path() / "entry.txt";
  EventTap tap_{tap_path_, {"zidivar://vad", "zidivar://pill", "zidivar://level"}};
  PageDriver driver_{home_.path() / "driver.fifo", tap_};
  std::unique_ptr<PulseDaemon> pulse_;
  Process app_;
  Process entry_;
  std::string dmesg_before_;
  std::vector<Checkpoint> checkpoints_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
  (void)argc;
  (void)argv;
  std::printf("soak: configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON, so there is no program to soak\n");
  return 0;
#else
  int dictations = 500;
  int visit_every = 10;
  std::string program = ZIDIVAR_SCRIPTED_EXECUTABLE;
  fs::path smaps;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--dictations") dictations = std::atoi(argv[i + 1]);
    if (flag == "--visit-every") visit_every = std::atoi(argv[i + 1]);
    if (flag == "--program") program = argv[i + 1];
    if (flag == "--smaps") smaps = fs::absolute(argv[i + 1]);
  }
  // The program's tray wants a session bus of its own.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    std::perror("soak_bench: dbus-run-session");
    return 2;
  }
  std::signal(SIGINT, [](int) { stop_asked = 1; });
  std::signal(SIGTERM, [](int) { stop_asked = 1; });
  std::printf("soak: %d dictations, the pages walked every %d, four busy loops\n", dictations, visit_every);
  std::fflush(stdout);
  return Soak(dictations, visit_every, program, smaps).run();
#endif
}
