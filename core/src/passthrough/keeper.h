#pragma once
// The hit-test keeper: a thread that, every 50 ms while the pill is shown,
// compares the cursor with the rectangles the page reported and lets clicks
// through the overlay window everywhere else; it also counts hover polls for
// the result timer and ends a summon nobody used.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "passthrough/state.h"
#include "platform/shell.h"

namespace zidivar_lib::passthrough {

inline constexpr double HOVER_PAD = 24;
inline constexpr double ENTER_PAD = 12;
inline constexpr std::chrono::milliseconds SHOWN_CYCLE{50};
inline constexpr std::chrono::milliseconds HIDDEN_CYCLE{150};
inline constexpr std::chrono::seconds SUMMON_TIMEOUT{8};

enum class Mode : std::uint8_t { unknown, takes_clicks, click_through };
enum class Verdict : std::uint8_t { yes, no, unknown };

// What one cycle knows; a fact that could not be read is none.
struct Facts {
  std::optional<HitRecord> record;
  std::optional<std::pair<double, double>> cursor;  // physical pixels
  std::optional<platform::Position> origin;          // the window's outer top-left
  std::optional<double> scale;
  bool dragging = false;
};

bool scale_usable(const std::optional<double>& scale);
// The cursor within some rectangle widened by `pad` × scale; none when a fact is missing.
std::optional<bool> within(const Facts& facts, double pad);
Verdict hover_verdict(const Facts& facts);
// Click-through or takes clicks, with the pad that makes the switch sticky.
Mode decide_mode(const Facts& facts, Mode applied);
// The union of the rectangles widened by the hover pad, when it can be had.
std::optional<PillBox> pill_box(const Facts& facts);
// The whole physical pixels a page rectangle touches at `scale`.
std::pair<platform::Position, platform::Size> covering_pixels(const HitBox& box, double scale);

// The world the keeper sees: the display, the pill's state, the clock.
class KeeperWorld {
 public:
  virtual ~KeeperWorld() = default;
  virtual bool shown() = 0;                       // the controller's `shown`
  virtual bool overlay_exists() = 0;
  virtual std::optional<std::string> renderer() = 0;
  virtual std::optional<std::uint64_t> peek() = 0;
  virtual bool dictation_idle() = 0;
  virtual std::optional<std::pair<double, double>> cursor() = 0;
  virtual std::optional<platform::Position> origin() = 0;
  virtual std::optional<double> scale() = 0;
  virtual bool dragging() = 0;
  virtual platform::ShellResult<> set_click_through(bool through) = 0;
  virtual void end_summon(std::uint64_t token) = 0;  // SummonEnded through pill_update
  // Where the window is drawn at all when nothing composites it: the page's
  // rectangles. False when they could not be applied yet (the window not
  // built), so the keeper applies them again on its next cycle.
  virtual bool draw_only(const HitRecord& record) {
    (void)record;
    return true;
  }
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The keeper's own memory between cycles.
struct KeeperState {
  Mode applied = Mode::unknown;
  bool was_shown = false;
  struct SummonWatch {
    std::uint64_t token = 0;
    std::chrono::steady_clock::time_point since;
    bool dictation_ran = false;
  };
  std::optional<SummonWatch> summon;
  std::optional<HitRecord> drawn;
};

// One cycle; answers how long to sleep before the next.
std::chrono::milliseconds keeper_cycle(KeeperState& keeper, KeeperWorld& world, PillHitRegion& region,
                                       HoverWatch& hover);

// The running program's world: the registry's pill and capture flag, the
// cursor on a display connection of the keeper's own, the overlay window.
std::unique_ptr<KeeperWorld> live_world(platform::App& app);

// The body of "zidivar-pill-hittest": never ends.
void pill_hittest_loop(platform::App& app);

}  // namespace zidivar_lib::passthrough
