// The first frames a user sees of the program: with the Dark theme chosen in
// an earlier run, the main window is dark from the moment it is mapped, never
// a light frame before its page has painted.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "launch_fixture.h"
#include "platform/web_storage.h"
// Last: Xlib's None and Bool macros would break gtest's templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

// How much of a frame is light: a light window background (GTK's or WebKit's
// default) fills nearly all of it, a dark page shows only its text light.
struct Frame {
  int pixels = 0;
  int light = 0;
  double light_share() const { return pixels == 0 ? 0 : static_cast<double>(light) / pixels; }
  bool operator==(const Frame&) const = default;
};

class FirstFrameTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    introduced_profile();
    const auto web_data = home_.path() / "data" / "in.tovu.zidivar" / "webview";
    ASSERT_TRUE(store_page_value(web_data, "zemo-theme", "dark"));
    display_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(display_, nullptr);
    // A window unmapped between two reads must not end the test through Xlib's default handler.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Told of every top-level window as it is made and mapped, from before the program starts.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::optional<std::string> title_of(::Window w) {
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, name, 0, 256, False, utf8, &type, &format, &count, &after, &data) != Success ||
        data == nullptr)
      return std::nullopt;
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }

  // The main window, once the X server says it is mapped; from the events,
  // so the read that follows is of its first frames.
  ::Window mapped_main_window() {
    ::Window found = 0;
    wait_until(
        [&] {
          while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != MapNotify) continue;
            const auto title = title_of(event.xmap.window);
            if (title && title->find("Voice Typing") != std::string::npos) found = event.xmap.window;
          }
          return found != 0;
        },
        generous(), 2ms);
    return found;
  }

  // The window's pixels as the screen shows them, read through the root so a
  // window that went away gives an empty frame rather than an error.
  Frame frame_of(::Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    const ::Window root = DefaultRootWindow(display_);
    XTranslateCoordinates(display_, w, root, 0, 0, &x, &y, &child);
    XImage* image = XGetImage(display_, root, x, y, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    Frame f;
    for (int row = 0; row < a.height; row += 2)
      for (int col = 0; col < a.width; col += 2, ++f.pixels) {
        const unsigned long p = XGetPixel(image, col, row);
        const int lowest = std::min({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
        if (lowest > 180) ++f.light;
      }
    XDestroyImage(image);
    return f;
  }

  Display* display_ = nullptr;
};

TEST_F(FirstFrameTest, with_dark_chosen_no_frame_from_the_mapping_to_the_drawn_page_is_light) {
  Process program = launch();
  const ::Window main = mapped_main_window();
  ASSERT_NE(main, 0u) << "the main window was never mapped";

  // Every frame from the mapping on, until the page has drawn its text and
  // the frame has stopped changing for a while.
  std::vector<Frame> frames;
  bool page_drawn = false;
  int unchanged = 0;
  wait_until(
      [&] {
        const Frame now = frame_of(main);
        unchanged = !frames.empty() && now == frames.back() ? unchanged + 1 : 0;
        frames.push_back(now);
        page_drawn = page_drawn || now.light > 0;
        return page_drawn && unchanged >= 20;
      },
      generous(), 10ms);
  ASSERT_TRUE(page_drawn) << "the page never drew its text";
  ASSERT_FALSE(frames.empty());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_LT(frames[i].light_share(), 0.2) << "frame " << i << " of " << frames.size() << " is light ("
                                            << frames[i].light << " of " << frames[i].pixels << " pixels)";
  }
  program.stop();
}

}  // namespace
}  // namespace zidivar_test
