// The real pill page in the real engine, under a window manager and a
// compositor, fed by the real pill controller through the real dispatcher:
// each face it draws, read back from the page and from the screen. The
// glass around the capsule must show the desktop behind it.
//
// With ZIDIVAR_PILL_SHOTS naming a folder, each face's screen is written
// there as a PPM picture for a person to look at.
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/registration.h"
#include "lib/app_handle.h"
#include "lib/dispatch.h"
#include "lib/runtime.h"
#include "passthrough/state.h"
#include "pill/update.h"
#include "platform/gui/shell_fixture.h"
#include "platform/x_session.h"
#include "shell_config/asset_server.h"
#include "transcribe/transcriber.h"

// Last: Xlib's None and Bool macros would break gtest's templates.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using Json = nlohmann::ordered_json;

// The screen's pixels, 0xRRGGBB.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const Screen&) const = default;
  void save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (std::uint32_t p : pixels) out.put(char(p >> 16)).put(char((p >> 8) & 0xff)).put(char(p & 0xff));
  }
};

class PillPageTest : public ShellFixture {
 protected:
  void SetUp() override {
    if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "run on its own: GTK already holds another display";
    x_ = std::make_unique<XSession>(/*window_manager=*/true);
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    ASSERT_TRUE(x_->window_manager_ready());
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    other_ = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(other_, nullptr);
    compositor_ = x_->start_compositor();
    ShellFixture::SetUp();
    assets = shell_config::serve_asset;
    handlers.setup = [setup = handlers.setup](platform::App& app) {
      app.state().manage_late<AppHandle>(app);
      // The set-up hook registers the transcriber; here it stays without a model.
      app.state().manage_late<transcribe::Transcriber>();
      app.state().manage_late<transcribe::ModelHostState>(
          transcribe::ModelHostState{std::make_shared<transcribe::ModelHost>()});
      // The pill's timers would outlive the test.
      app.state().state<pill::PillController>().spawn =
          [](std::string, std::function<void()>) -> std::expected<void, std::error_code> { return {}; };
      return setup(app);
    };
    handlers.dispatch = [this](platform::App& app, Invocation call) {
      if (!dispatcher_) {
        dispatcher_ = std::make_unique<Dispatcher>(app.state(), runtime_);
        commands::register_commands(*dispatcher_);
      }
      return dispatcher_->dispatch_command(std::move(call));
    };
    start_shell();
    ASSERT_TRUE(app().window("main")->hide());
  }
  void TearDown() override {
    ShellFixture::TearDown();
    dispatcher_.reset();
    if (other_ != nullptr) XCloseDisplay(other_);
    compositor_.stop();
    x_.reset();
  }

  Screen screen() {
    XSync(other_, False);
    const ::Window root = DefaultRootWindow(other_);
    XWindowAttributes attrs{};
    XGetWindowAttributes(other_, root, &attrs);
    XImage* image = XGetImage(other_, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    Screen s{attrs.width, attrs.height, {}};
    if (image == nullptr) return s;
    s.pixels.resize(static_cast<std::size_t>(attrs.width) * attrs.height);
    for (int y = 0; y < attrs.height; ++y)
      for (int x = 0; x < attrs.width; ++x) s.pixels[static_cast<std::size_t>(y) * attrs.width + x] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
    return s;
  }
  // The screen once the compositor has presented the frame a check needs:
  // read again until two reads running agree and `expected` holds of them (a
  // loaded machine composites a page's paint well after the page drew it),
  // or the deadline passes; the last read either way.
  Screen frame(const std::function<bool(const Screen&)>& expected) {
    Screen last;
    pump_until([&] {
      last = pump_settled([&] { return screen(); }, std::chrono::milliseconds(50));
      return expected(last);
    });
    return last;
  }
  void keep(const Screen& s, const std::string& name) {
    if (const char* dir = std::getenv("ZIDIVAR_PILL_SHOTS")) s.save(std::string(dir) + "/pill-" + name + ".ppm");
  }

  // What the page drew: the capsule's attributes and texts.
  Json drawn() {
    return js("overlay", R"(
      const pill = document.getElementById('pill');
      return { face: pill.dataset.face || null, phase: pill.dataset.phase || null,
               label: document.getElementById('label').textContent,
               sub: document.getElementById('label-sub').textContent,
               width: pill.getBoundingClientRect().width,
               bars: Array.from(document.querySelectorAll('#waveform .bar')).map((b) => b.style.height) };)");
  }
  // Waits until the page shows `label`, then until its animations have ended
  // (what it drew stops changing).
  Json showing(const std::string& label) {
    Json last;
    EXPECT_TRUE(pump_until([&] { return (last = drawn())["label"] == label; })) << "never drew " << label << ": " << last.dump();
    return pump_settled([&] { return drawn(); }, std::chrono::milliseconds(200));
  }

  std::unique_ptr<XSession> x_;
  Process compositor_;
  Display* other_ = nullptr;
  Runtime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(PillPageTest, each_face_is_drawn_from_the_controllers_snapshot_on_clear_glass) {
  // The desktop where the pill will be, before it is shown, once the hidden
  // main window has left the screen.
  const Screen desktop = frame([](const Screen&) { return true; });
  pill::pill_update(app(), pill::StartAvailabilitySet{pill::StartAvailability::ready});
  pill::pill_update(app(), pill::ShortcutChanged{std::vector<std::string>{"Ctrl", "Shift", "U"}});
  // Pinned: the controller shows the window once the page acknowledged the revision it drew.
  pill::pill_update(app(), pill::PinnedSet{true});
  ASSERT_TRUE(pump_until([&] { return app().find("overlay")->is_visible().value_or(false); }))
      << "the page's receipt never revealed the window";
  EXPECT_EQ(showing("")["face"], "rest");
  const platform::Position origin = app().find("overlay")->outer_position().value();
  const int cx = origin.x + 289;
  const int cy = origin.y + 78;
  const auto capsule_drawn = [&](const Screen& s) { return s.at(cx + 4, cy + 20) != desktop.at(cx + 4, cy + 20); };
  const Screen rest = frame(capsule_drawn);
  keep(rest, "rest");

  // Outside the capsule (its corners too) the desktop shows through; inside it does not.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {origin.x + 5, origin.y + 5}, {origin.x + 610, origin.y + 245}, {cx + 1, cy + 1}, {cx + 40, cy + 1},
           {cx + 1, cy + 38}, {cx + 40, cy + 38}, {cx + 21, cy - 10}}) {
    EXPECT_EQ(rest.at(x, y), desktop.at(x, y)) << "glass is not clear at " << x << "," << y;
  }
  EXPECT_NE(rest.at(cx + 4, cy + 20), desktop.at(cx + 4, cy + 20)) << "the capsule is not drawn";

  pill::pill_update(app(), pill::SessionOpened{1, pill::SessionCutoff::silence});
  EXPECT_EQ(showing("Starting…")["phase"], "starting");
  pill::pill_update(app(), pill::MicSignal{1, pill::MicSignalKind::listening});
  showing("Listening…");
  // Levels of the session on the pill move the meter.
  for (double level : {0.02, 0.3, 0.8, 0.4, 0.6})
    app().emit("zidivar://vad", Json{{"speech", true}, {"session_id", 1}, {"level", level}});
  Json listening;
  EXPECT_TRUE(pump_until([&] { return (listening = drawn())["bars"][2] != ""; })) << listening.dump();
  const Screen listening_shot = frame([&](const Screen& s) {
    return capsule_drawn(s) && s.at(cx + 10, cy + 55) == desktop.at(cx + 10, cy + 55);
  });
  keep(listening_shot, "listening");
  // The rest face's keycap row is gone from the screen, not only from the page.
  EXPECT_EQ(listening_shot.at(cx + 10, cy + 55), desktop.at(cx + 10, cy + 55)) << "the keycaps were left behind";
  pill::pill_update(app(), pill::SessionPhaseSet{1, pill::SessionPhase::transcribing});
  pill::pill_update(app(), pill::QueuedSet{1, true});
  const Json thinking = showing("Transcribing…");
  EXPECT_EQ(thinking["sub"], "Listening for your next dictation");
  const double widest = thinking["width"].get<double>();
  keep(frame(capsule_drawn), "thinking");

  struct Result {
    pill::SessionOutcome outcome;
    StopReason reason;
    const char* label;
    const char* name;
  };
  const std::vector<Result> results = {
      {pill::SessionOutcome::delivered, StopReason::explicit_, "Done!", "done"},
      {pill::SessionOutcome::delivered, StopReason::auto_, "Got it", "got-it"},
      {pill::SessionOutcome::problem, StopReason::explicit_, "Not typed", "not-typed"},
      {pill::SessionOutcome::unconfirmed, StopReason::explicit_, "Check History", "check-history"},
      {pill::SessionOutcome::nothing_heard, StopReason::auto_, "Nothing heard", "nothing-heard"},
      {pill::SessionOutcome::no_sound, StopReason::explicit_, "No sound from your microphone", "no-sound"},
      {pill::SessionOutcome::unconfirmed, StopReason::cancel, "Cancelled", "cancelled"},
  };
  std::uint64_t session = 1;
  for (const Result& r : results) {
    SCOPED_TRACE(r.label);
    if (session > 1) pill::pill_update(app(), pill::SessionOpened{session, pill::SessionCutoff::silence});
    pill::pill_update(app(), pill::SessionResult{session, r.outcome, r.reason});
    EXPECT_EQ(showing(r.label)["face"], "result");
    // Where the wider capsule before it was, the glass is clear again: nothing of the old face is left.
    const double width = drawn()["width"].get<double>();
    const int beside = cx + static_cast<int>(width) + 6;
    const Screen shot = frame([&](const Screen& s) {
      return capsule_drawn(s) && (beside >= cx + static_cast<int>(widest) - 2 ||
                                  s.at(beside, cy + 20) == desktop.at(beside, cy + 20));
    });
    keep(shot, std::string("result-") + r.name);
    if (beside < cx + static_cast<int>(widest) - 2)
      EXPECT_EQ(shot.at(beside, cy + 20), desktop.at(beside, cy + 20)) << "a trail of the earlier face at " << beside;
    EXPECT_EQ(shot.at(origin.x + 5, origin.y + 5), desktop.at(origin.x + 5, origin.y + 5));
    EXPECT_NE(shot.at(cx + 4, cy + 20), desktop.at(cx + 4, cy + 20));
    ++session;
  }
  // Every receipt named what was painted, so the controller holds the last revision as acknowledged.
  EXPECT_TRUE(app().state().state<pill::PillController>().with([](const pill::PillModel& m) {
    return m.acked && m.acked->revision == m.revision && m.renderer == m.acked->renderer_id;
  }));
}

std::string describe(const std::vector<passthrough::HitBox>& boxes) {
  std::string out = "[";
  for (const auto& b : boxes)
    out += " (" + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" + std::to_string(b.height) + ")";
  return out + " ]";
}

TEST_F(PillPageTest, the_page_reports_the_capsule_and_a_wide_sentence_as_separate_click_boxes) {
  auto& region = app().state().state<passthrough::PillHitRegion>();
  const auto boxes = [&] {
    return region.with([](std::deque<passthrough::HitRecord>& records) {
      return records.empty() ? std::vector<passthrough::HitBox>{} : records.back().rects;
    });
  };
  pill::pill_update(app(), pill::StartAvailabilitySet{pill::StartAvailability::ready});
  pill::pill_update(app(), pill::PinnedSet{true});
  // Measured again when the arrival animation's scale ends, as below: on a
  // loaded machine the first report can come while the capsule still grows.
  ASSERT_TRUE(pump_until([&] {
    const auto now = boxes();
    return now.size() == 1 && now[0].height == 40;
  })) << "the page never reported where it draws at rest";
  const auto rest = boxes();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_DOUBLE_EQ(rest[0].x, 289);
  EXPECT_DOUBLE_EQ(rest[0].y, 78);
  EXPECT_DOUBLE_EQ(rest[0].width, 42);
  EXPECT_DOUBLE_EQ(rest[0].height, 40);

  // A problem sentence wider than the typing capsule is a second box, under it.
  pill::pill_update(app(), pill::SessionOpened{4, pill::SessionCutoff::silence});
  pill::pill_update(app(), pill::SessionPhaseSet{4, pill::SessionPhase::transcribing});
  pill::pill_update(app(), pill::IssueRaised{"ZidiVar couldn't type into that window, so your words are waiting — it's saved in History.", 4});
  // Measured again when the arrival animation's scale ends, so the last report is the capsule at rest.
  ASSERT_TRUE(pump_until([&] {
    const auto now = boxes();
    return now.size() == 2 && now[0].height == 40;
  })) << "no separate box for the sentence, or the capsule was not measured after its animation: "
      << describe(boxes());
  const auto two = boxes();
  EXPECT_DOUBLE_EQ(two[0].y, 78);
  EXPECT_DOUBLE_EQ(two[0].height, 40);
  EXPECT_GE(two[1].y, 78 + 40 + 6);
  EXPECT_LE(two[1].width, 260);
}

}  // namespace
}  // namespace zidivar_test
