// Delivery on a Wayland desktop whose compositor lends no virtual keyboard
// (GNOME, KDE Plasma), where only XTest through XWayland is left: keys reach
// an XWayland window, and a delivery while a native Wayland window has the
// keyboard fails with its sentence instead of being told as done. Sway stands
// in for that desktop here, its virtual keyboard left unused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "inject/delivery_fixture.h"
#include "inject/paste.h"
#include "inject/typing.h"
#include "platform/sway_session.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using inject::DeliveryStep;

// A keystroke facility that counts its starts, for the gate's own rule.
struct CountingKeystrokes final : platform::Keystrokes {
  std::expected<std::unique_ptr<platform::KeystrokeSession>, std::string> start() override {
    ++starts;
    return std::unexpected(std::string("counted"));
  }
  void put_back_bindings(bool) override { ++put_backs; }
  int starts = 0;
  int put_backs = 0;
};

TEST(XWaylandOnlyKeystrokes, start_the_keys_only_while_an_xwayland_window_is_in_front) {
  for (const bool in_front : {true, false}) {
    SCOPED_TRACE(in_front);
    auto counted = std::make_shared<CountingKeystrokes>();
    auto keys = platform::make_xwayland_only_keystrokes(counted, [&] { return in_front; });
    const auto started = keys->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), in_front ? "counted" : std::string(platform::xwayland_only_text));
    EXPECT_EQ(counted->starts, in_front ? 1 : 0);
    // Keys a killed run left bound are put back whatever is in front.
    keys->put_back_bindings(false);
    EXPECT_EQ(counted->put_backs, 1);
  }
}

struct XWaylandDelivery : ::testing::Test {
  XWaylandDelivery() {
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    sway.emplace(dir.path(), runtime, "us");
    if (!sway->ok()) return;
    inject::set_delivery_facilities(
        {platform::make_x11_clipboard(sway->x_display()), platform::make_xwayland_only_keystrokes(platform::make_xtest_keystrokes(sway->x_display()),
                                                          platform::xwayland_window_in_front(sway->x_display()))});
  }
  ~XWaylandDelivery() override {
    DeliveryRegistry::settle_paste_state();
    inject::set_delivery_facilities({});
  }
  void SetUp() override {
    if (!sway->ok()) GTEST_SKIP() << "sway with XWayland did not start (is sway installed?)";
  }

  // A GTK entry of another process, on Wayland itself or through XWayland,
  // focused by sway as it maps.
  std::pair<Process, std::filesystem::path> entry(const std::string& backend) {
    const auto out = dir.path() / ("entry-" + backend + ".txt");
    Process target = sway->start({ZIDIVAR_GTK_ENTRY, "--title", backend + " target", "--out", out.string(), "--backend",
                                  backend},
                                 {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", backend}});
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(out.string() + ".focused"); }));
    EXPECT_TRUE(wait_until([&] { return sway->focused_title() == backend + " target"; }));
    return {std::move(target), out};
  }

  TempDir dir;
  std::filesystem::path runtime = dir.path() / "runtime";
  std::optional<SwaySession> sway;
  DeliveryRegistry registry;
};

TEST_F(XWaylandDelivery, words_reach_an_xwayland_window_and_a_wayland_window_is_told_as_failed) {
  auto [x11, x11_out] = entry("x11");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(platform::xwayland_window_in_front(sway->x_display())());
  ASSERT_EQ(inject::type_text("typed through XWayland", {}), DeliveryStep::done());
  EXPECT_TRUE(wait_until([&] { return slurp(x11_out) == "typed through XWayland"; }))
      << "the XWayland entry holds \"" << slurp(x11_out) << "\"";

  auto [wayland, wayland_out] = entry("wayland");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(platform::xwayland_window_in_front(sway->x_display())());
  const DeliveryStep typed = inject::type_text("lost if told as typed", {});
  EXPECT_EQ(typed.kind, DeliveryStep::Kind::error);
  EXPECT_NE(typed.error.find(platform::xwayland_only_text), std::string::npos) << typed.error;
  EXPECT_NE(typed.error.find("nothing was typed — they're saved in History"), std::string::npos) << typed.error;
  const DeliveryStep pasted = inject::paste_via_clipboard(registry.state, 1, "lost if told as pasted", {});
  EXPECT_EQ(pasted.kind, DeliveryStep::Kind::error);
  EXPECT_NE(pasted.error.find("nothing was pasted — they're saved in History"), std::string::npos) << pasted.error;
  EXPECT_EQ(slurp(wayland_out), "") << "keys reached the Wayland entry after all";
  EXPECT_EQ(slurp(x11_out), "typed through XWayland") << "the keys went to the window behind";
}

}  // namespace
}  // namespace zidivar_test
