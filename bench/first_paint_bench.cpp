// How long the main window stays blank: from the moment its window is mapped
// to the first frame that shows Home, for the program started on a new
// profile, against a bare WebKitGTK view that loads the same page from the
// same scheme and the same embedded assets (this program, run with
// --bare-view). Both run on a private Xvfb with no window manager; an
// observer on its own X connection sees the map and reads the window's pixels
// until the page is there. The times from the launch are counted too: to the
// map, to the first frame of any kind (a themed background or the skeleton:
// anything but the black root the server shows through a window that has
// drawn nothing yet), and to Home, which is what the user waits for.
//
// Each iteration starts one of each, one after the other, so a busy machine
// slows them alike.
// ZIDIVAR_FIRST_PAINT_PROGRAM names another executable to measure.
#include <benchmark/benchmark.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics.h"
#include "platform/x_session.h"
#include "shell_config/asset_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using zidivar_test::Process;
using zidivar_test::XSession;

constexpr const char* main_window_title = "ZidiVar — Voice Typing";

// ---- the bare view: the same page, served the same way, nothing else ----

void answer(WebKitURISchemeRequest* request, gpointer) {
  const zidivar_lib::shell_config::AssetResponse asset =
      zidivar_lib::shell_config::serve_asset(webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// With `webkit_default`, WebKit draws as it would by itself; otherwise the
// view draws the way the program's views do on this machine.
int run_bare_view(bool webkit_default) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_new();
  const std::string scheme(zidivar_lib::shell_config::page_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), main_window_title);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1160, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (!webkit_default && zidivar_lib::platform::gl_draws_in_software()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string page = zidivar_lib::shell_config::page_origin() + "/index.html";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- the observer ----

class Observer {
 public:
  explicit Observer(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    if (x_ == nullptr) return;
    // A window can go between its map and the observer's look at it (a
    // short-lived one the program makes): that error is no failure here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    XFlush(x_);
  }
  ~Observer() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }

  // Drops what earlier runs left in the queue.
  void drain() {
    while (XPending(x_) > 0) {
      XEvent event;
      XNextEvent(x_, &event);
    }
  }

  // The main window once it is mapped, and when.
  std::optional<std::pair<Window, Clock::time_point>> wait_for_map(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      while (XPending(x_) > 0) {
        XEvent event;
        XNextEvent(x_, &event);
        if (event.type != MapNotify) continue;
        const Clock::time_point at = Clock::now();
        if (title(event.xmap.window) == main_window_title) return std::pair{event.xmap.window, at};
      }
      pollfd fd{ConnectionNumber(x_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
    return std::nullopt;
  }

  // When the window first shows anything (`first`), and when a page: a
  // sizeable share of its pixels stand out from its commonest colour (text,
  // icons and borders; a blank window or a bare background has none).
  struct Frames {
    Clock::time_point first;
    Clock::time_point page;
  };
  std::optional<Frames> wait_for_page(Window window, Clock::time_point deadline) {
    std::optional<Clock::time_point> first;
    while (Clock::now() < deadline) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(x_, window, &attributes) == 0) return std::nullopt;
      if (XImage* image = XGetImage(x_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                    static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
        const Clock::time_point at = Clock::now();
        if (!first && !all_black(image)) first = at;
        const bool shown = shows_a_page(image);
        XDestroyImage(image);
        if (shown) return Frames{first.value_or(at), at};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // The root behind every window is black, so a window that has drawn nothing shows it.
  void paint_root_black() {
    XSetWindowBackground(x_, DefaultRootWindow(x_), BlackPixel(x_, DefaultScreen(x_)));
    XClearWindow(x_, DefaultRootWindow(x_));
    XSync(x_, False);
  }

 private:
  std::string title(Window window) {
    const Atom name = XInternAtom(x_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(x_, window, name, 0, 256, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return text;
  }

  static bool all_black(XImage* image) {
    constexpr int step = 4;
    for (int y = 0; y < image->height; y += step) {
      for (int x = 0; x < image->width; x += step) {
        if ((XGetPixel(image, x, y) & 0xffffff) != 0) return false;
      }
    }
    return true;
  }

  static bool shows_a_page(XImage* image) {
    constexpr int step = 4;
    std::array<std::size_t, 256> histogram{};
    std::size_t samples = 0;
    for (int y = 0; y < image->height; y += step) {
      for (int x = 0; x < image->width; x += step) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const auto luma = (299 * ((pixel >> 16) & 0xff) + 587 * ((pixel >> 8) & 0xff) + 114 * (pixel & 0xff)) / 1000;
        ++histogram[luma];
        ++samples;
      }
    }
    if (samples == 0) return false;
    const auto base = static_cast<int>(std::ranges::max_element(histogram) - histogram.begin());
    std::size_t standing_out = 0;
    for (int l = 0; l < 256; ++l) standing_out += std::abs(l - base) > 64 ? histogram[l] : 0;
    return standing_out * 1000 >= samples * 3;  // 0.3 %
  }

  Display* x_;
};

// ---- one measured start ----

struct Bench {
  XSession x{/*window_manager=*/false};
  Process bus;
  std::string bus_address;
  std::string program;
  std::string self;

  Bench() {
    const char* other = std::getenv("ZIDIVAR_FIRST_PAINT_PROGRAM");
    program = other != nullptr && other[0] != '\0' ? other : ZIDIVAR_EXECUTABLE;
    self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A session bus of the runs' own, so the tray and portals answer at once.
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    bus = Process({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(fds[1])},
                  zidivar_test::environment_with({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') bus_address.push_back(c);
    ::close(fds[0]);
  }

  // In the order of the counters' totals.
  enum class Start { program, bare_view, bare_view_webkit_default };

  // Milliseconds from the main window's map to its first page, and from the
  // launch to the map, to the first frame and to the first page, on a new profile.
  struct FirstPaint {
    double after_map_ms;
    double after_launch_ms;
    double launch_to_map_ms;
    double launch_to_first_frame_ms;
  };
  std::optional<FirstPaint> first_paint_ms(Start start) {
    zidivar_test::TempDir home;
    const std::filesystem::path runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    Observer observer(x.display());
    if (!observer.ok()) return std::nullopt;
    observer.paint_root_black();
    observer.drain();
    // A profile past the welcome tour, so the program opens on Home as the bare view does.
    const std::filesystem::path data = home.path() / "data" / "in.tovu.zidivar";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0700);
    std::ofstream(data / "settings.json") << R"({"settings_schema": 1, "onboarding_seen": true})";
    std::vector<std::string> argv{program};
    if (start == Start::bare_view) argv = {self, "--bare-view"};
    if (start == Start::bare_view_webkit_default) argv = {self, "--bare-view=webkit-default"};
    // What the runs print would only bury the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const Clock::time_point launched = Clock::now();
    Process child(argv,
                  zidivar_test::environment_with({{"DISPLAY", x.display()},
                                                  {"HOME", home.path().string()},
                                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                                  {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                  {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                                  {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                  {"NO_AT_BRIDGE", "1"}}),
                  &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    auto mapped = observer.wait_for_map(deadline);
    auto painted = mapped ? observer.wait_for_page(mapped->first, deadline) : std::nullopt;
    child.stop();
    // The web processes end once their parent is gone; their files go after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!painted) return std::nullopt;
    using Ms = std::chrono::duration<double, std::milli>;
    return FirstPaint{Ms(painted->page - mapped->second).count(), Ms(painted->page - launched).count(),
                      Ms(mapped->second - launched).count(), Ms(painted->first - launched).count()};
  }
};

// Counters: the mean of each kind of start, and the program's time over the
// bare view's. The bare view draws as the program does on this machine;
// `webkit_default_ms` is the same view left to WebKit's own drawing choice.
void main_window_against_bare_view(benchmark::State& state) {
  static Bench bench;
  if (!bench.x.ok() || bench.bus_address.empty()) {
    state.SkipWithError("no private Xvfb or session bus");
    return;
  }
  using Start = Bench::Start;
  std::array<Start, 3> order{Start::program, Start::bare_view, Start::bare_view_webkit_default};
  std::array<double, 3> total{};
  double launch_total = 0;
  // From the launch, for the program and the bare view: to the map, to the first frame.
  std::array<double, 2> to_map{};
  std::array<double, 2> to_first_frame{};
  for (auto _ : state) {
    std::array<double, 3> ms{};
    for (const Start start : order) {
      const auto measured = bench.first_paint_ms(start);
      if (!measured) {
        state.SkipWithError("a window was not mapped, or showed no page within 60 s");
        return;
      }
      ms[static_cast<std::size_t>(start)] = measured->after_map_ms;
      if (start == Start::program) launch_total += measured->after_launch_ms;
      if (start != Start::bare_view_webkit_default) {
        to_map[static_cast<std::size_t>(start)] += measured->launch_to_map_ms;
        to_first_frame[static_cast<std::size_t>(start)] += measured->launch_to_first_frame_ms;
      }
    }
    // The order turns, so no kind always meets the warmest caches.
    std::rotate(order.begin(), order.begin() + 1, order.end());
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += ms[i];
    state.SetIterationTime(ms[0] / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["program_ms"] = total[0] / n;
  state.counters["bare_ms"] = total[1] / n;
  state.counters["webkit_default_ms"] = total[2] / n;
  state.counters["ratio"] = total[0] / total[1];
  // The program's first page counted from its launch.
  state.counters["program_launch_ms"] = launch_total / n;
  // Where the launch goes before the page: the bare view links WebKit at its
  // start, the program when it loads its library, so the difference is ours.
  state.counters["program_launch_map_ms"] = to_map[0] / n;
  state.counters["bare_launch_map_ms"] = to_map[1] / n;
  state.counters["program_launch_first_frame_ms"] = to_first_frame[0] / n;
  state.counters["bare_launch_first_frame_ms"] = to_first_frame[1] / n;
}
BENCHMARK(main_window_against_bare_view)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-view") == 0) return run_bare_view(false);
  if (argc > 1 && std::strcmp(argv[1], "--bare-view=webkit-default") == 0) return run_bare_view(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
