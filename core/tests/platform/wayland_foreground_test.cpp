// The window in front on a real Wayland desktop (sway, headless, with
// XWayland), read from the compositor's list of toplevels: native Wayland
// windows of other processes by their app ids, XWayland windows by their X11
// class, this program's own XWayland window by its X11 number and process, as
// on X11, and a compositor that went away said in the facility's words.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/foreground.h"
#include "platform/sway_session.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_test {
namespace {

using zidivar_lib::platform::Foreground;
using zidivar_lib::platform::WindowInFront;

// Every test gets a fresh desktop. The constructor only starts it, so a sway that fails to start
// becomes a skip in SetUp and the test body never runs. Member order matters: runtime is built
// from dir, and destruction runs backwards, so the layer goes before the compositor and the folder
// goes last.
struct ForegroundOnSway : ::testing::Test {
  ForegroundOnSway() {
    // The folder has to exist with its final mode before sway starts in it. XDG asks for a runtime
    // folder only its owner can enter, and create_directory leaves a mode shaped by the umask.
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    sway.emplace(dir.path(), runtime, "us");
  }
  void SetUp() override {
    if (!sway->ok()) GTEST_SKIP() << "sway with XWayland did not start (is sway installed?)";
    auto opened = zidivar_lib::platform::open_wayland_foreground(
        (runtime / sway->wayland_display()).string(),
        zidivar_lib::platform::make_xwayland_foreground(sway->x_display()));
    ASSERT_TRUE(opened) << opened.error();
    layer = *opened;
  }

  // What is in front once `holds` says it is what the test waits for; the last reading otherwise.
  std::optional<WindowInFront> front_when(const std::function<bool(const std::optional<WindowInFront>&)>& holds) {
    // Stays empty until a read succeeds, so an empty result means either that nothing was in front
    // or that no read worked. A timeout still returns the last reading, which is why callers check
    // the condition again on what they get.
    std::optional<WindowInFront> last;
    wait_until([&] {
      auto read = layer->in_front();
      // A failed read counts as not yet, keeps the earlier reading and lets the polling go on.
      if (!read) return false;
      last = *read;
      return holds(last);
    });
    return last;
  }
  std::optional<WindowInFront> front_named(const std::string& program) {
    return front_when([&](const auto& front) { return front && front->program == program; });
  }

  Process wayland_entry(const std::string& title) {
    // The title also names the output file, so titles must differ within a test: a second "first
    // entry" would find the old "first entry.txt.focused" and not wait for its own focus.
    const auto out = dir.path() / (title + ".txt");
    Process entry = sway->start({ZIDIVAR_GTK_ENTRY, "--title", title, "--out", out.string(), "--backend", "wayland"},
                                {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "wayland"}});
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(out.string() + ".focused"); }))
        << "the Wayland entry never had the keyboard focus";
    return entry;
  }
  bool focus(const std::string& criteria) { return sway->output_of({"swaymsg", criteria + " focus"}).has_value(); }

  TempDir dir;
  std::filesystem::path runtime = dir.path() / "runtime";
  std::optional<SwaySession> sway;
  std::shared_ptr<Foreground> layer;
};

TEST_F(ForegroundOnSway, the_activated_toplevel_is_in_front_by_its_app_id_and_keeps_its_number) {
  EXPECT_TRUE(layer->can_tell());
  // The result has two levels: the outer one fails with an error, the inner one is empty when no
  // window is in front.
  auto nothing = layer->in_front();
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing) << "an empty desktop has a window in front";

  Process entry = wayland_entry("first entry");
  const auto in_entry = front_named("gtk_entry");
  ASSERT_TRUE(in_entry && in_entry->program == "gtk_entry") << "the entry never came in front";
  EXPECT_EQ(in_entry->window_class, "gtk_entry");
  EXPECT_FALSE(in_entry->process) << "the protocol names no process";
  EXPECT_TRUE(in_entry->named_without_process);
  EXPECT_EQ(in_entry->focus, in_entry->window);
  EXPECT_EQ(in_entry->frame, in_entry->window);

  // Native Wayland and XWayland terminals, as the terminal rule reads their names.
  Process foot = sway->start({"foot", "--title", "a terminal", "sleep", "600"});
  const auto in_foot = front_named("foot");
  ASSERT_TRUE(in_foot && in_foot->program == "foot") << "foot never came in front";
  EXPECT_NE(in_foot->window, in_entry->window);
  Process xterm = sway->start({"xterm", "-title", "an x terminal"});
  const auto in_xterm = front_named("XTerm");
  ASSERT_TRUE(in_xterm && in_xterm->program == "XTerm") << "xterm never came in front";
  EXPECT_FALSE(in_xterm->process) << "another program's XWayland window is read as a toplevel";

  // The focus moves; each window is known again by the number it had.
  struct Move {
    const char* criteria;
    std::uint64_t window;
  };
  // XTerm is in front when the loop starts, so each of these moves changes the window in front and
  // a stale reading cannot pass. The last one returns to the first entry to check its number after
  // a full round.
  const std::vector<Move> moves = {{"[title=\"first entry\"]", in_entry->window},
                                   {"[app_id=\"foot\"]", in_foot->window},
                                   {"[class=\"XTerm\"]", in_xterm->window},
                                   {"[title=\"first entry\"]", in_entry->window}};
  for (const Move& move : moves) {
    SCOPED_TRACE(move.criteria);
    ASSERT_TRUE(focus(move.criteria)) << "sway did not take the focus command";
    const auto front = front_when([&](const auto& f) { return f && f->window == move.window; });
    EXPECT_TRUE(front && front->window == move.window) << "the window in front did not follow the focus";
  }

  // A second window of the same program is another window.
  Process second = wayland_entry("second entry");
  // The first entry is in front after the last move and has the same program name, so waiting for
  // the name would succeed at once. Only a different number shows that the new window came.
  const auto in_second = front_when([&](const auto& f) { return f && f->window != in_entry->window; });
  ASSERT_TRUE(in_second);
  EXPECT_EQ(in_second->program, "gtk_entry");

  for (Process* p : {&entry, &foot, &xterm, &second}) p->signal(SIGTERM);
  const auto none = front_when([](const auto& f) { return !f; });
  EXPECT_FALSE(none) << "a window is in front after every window closed";
}

TEST_F(ForegroundOnSway, this_programs_own_xwayland_window_is_named_as_on_x11) {
  Display* x = XOpenDisplay(sway->x_display().c_str());
  ASSERT_NE(x, nullptr);
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 300, 200, 0, 0, 0);
  // WM_CLASS holds two null-terminated strings, instance then class. The sizeof takes in the
  // closing null: 8 + 8 = 16 bytes. The class read back below is the second string.
  constexpr char wm_class[] = "zidivar\0Zidivar";
  XChangeProperty(x, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(wm_class), sizeof wm_class);
  // Xlib reads format 32 property data as an array of longs, even where a long has 64 bits, so a
  // pid_t must not be passed directly.
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // Class and process id are set before mapping, so they are there when the window first appears.
  // The flush is needed because Xlib buffers requests and nothing later in the wait reads from
  // this connection.
  XMapWindow(x, window);
  XFlush(x);

  const auto ours = front_when([&](const auto& f) { return f && f->window == window; });
  ASSERT_TRUE(ours && ours->window == window) << "our window was not named by its X11 number";
  EXPECT_EQ(ours->process, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(ours->window_class, "Zidivar");

  // Another program's window in front is the compositor's toplevel again.
  Process entry = wayland_entry("an entry");
  const auto theirs = front_named("gtk_entry");
  ASSERT_TRUE(theirs && theirs->program == "gtk_entry");
  EXPECT_FALSE(theirs->process);
  XDestroyWindow(x, window);
  XCloseDisplay(x);
}

TEST_F(ForegroundOnSway, a_compositor_that_went_away_is_said_in_the_facilitys_words) {
  Process entry = wayland_entry("an entry");
  // Proves the layer was reading this desktop before the compositor is ended.
  ASSERT_TRUE(front_named("gtk_entry"));
  sway.reset();
  std::string error;
  // The loss may not show on the first read, so reads that still succeed are passed over and the
  // text of the first failure is kept.
  EXPECT_TRUE(wait_until([&] {
    auto read = layer->in_front();
    if (read) return false;
    error = read.error();
    return true;
  }));
  EXPECT_EQ(error, "the Wayland connection failed");
  EXPECT_FALSE(layer->can_tell());
}

}  // namespace
}  // namespace zidivar_test
