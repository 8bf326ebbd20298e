#pragma once
// What the recovery window paints and decides by: its card, the height its
// page last asked for, whether it is on screen, and the pure decisions of
// whether it may show and where it goes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/state_registry.h"
#include "platform/shell.h"

namespace zidivar_lib::failwin {

inline constexpr std::string_view label = "failure";
inline constexpr std::string_view target = "zidivar_lib::failwin";

inline constexpr double WIDTH = 360;
inline constexpr double MIN_HEIGHT = 88;
inline constexpr double MAX_HEIGHT = 320;
inline constexpr double GAP = 28;
inline constexpr double MARGIN = 16;
inline constexpr double SCALE_TOLERANCE = 0.01;

// The pending notice without its long sentence.
struct Card {
  std::string headline;
  std::optional<std::string> detail;
  bool fault = false;
  std::string row;
};
nlohmann::ordered_json to_json(const Card& card);

// The last height the page reported, already clamped; none before the first.
struct ReportedCardHeight : Locked<std::optional<double>> {
  static constexpr std::string_view type_name = "zidivar_lib::failwin::ReportedCardHeight";
};

// The window is mapped at the height its words need, never first at the
// smallest with its buttons cut off: a raised card stays off screen until its
// page has reported the height of that card (its row), or MEASURE_WAIT has
// passed. `measured_row` is the card the last report measured; `awaited_row`
// the card placed and waiting for its report. Main thread.
struct CardMeasure {
  std::optional<std::string> measured_row;
  std::optional<std::string> awaited_row;
};
struct MeasuredCard : Locked<CardMeasure> {
  static constexpr std::string_view type_name = "zidivar_lib::failwin::MeasuredCard";
};
// Long enough for a page busy loading behind another window; a page that
// never reports still gets its card on screen.
inline constexpr std::chrono::milliseconds MEASURE_WAIT{3000};

// Whether the core put the window on screen. Kept here rather than asked of
// the window, so no reader waits on the main thread for it.
struct Shown : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::failwin::Shown";
};

// clamp(height, 88, 320); a height that is not finite counts as 88.
double clamp_height(double height);

// ---- whether the window may show ----

struct DecideFacts {
  bool idle = true;
  std::optional<std::string> notice_row;  // the pending notice's row, when one is pending
  bool visible = false;
  std::optional<std::string> presented;
  bool hide_only = false;
};
enum class Decision { leave, hide, raise };
Decision decide(const DecideFacts& facts);

// ---- where it goes ----

// A rectangle in physical pixels.
struct Rect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The bounding box of the pill page's reported rectangles, logical pixels
// from the overlay window's top-left.
struct LogicalBox {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The pill's rectangle on screen: the reported box when it is usable and
// lies on the window, else the resting capsule, else the whole window.
Rect pill_rect(platform::Position window, platform::Size size, double scale, const std::optional<LogicalBox>& box);

enum class Side { above, below, right, left, corner };
std::string_view side_words(Side side);

struct Plan {
  Side side = Side::corner;
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  double scale = 1.0;
  std::size_t screen = 0;
  std::size_t screens = 0;
  bool operator==(const Plan&) const = default;
};

// Where a card of `height` logical pixels goes; none when there is no screen
// with any area to put it on.
std::optional<Plan> plan(const std::vector<platform::Monitor>& screens, std::optional<std::size_t> primary,
                         const std::optional<Rect>& pill, double height);

}  // namespace zidivar_lib::failwin
