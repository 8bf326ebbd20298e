#pragma once
// The last press on the pill, kept only for the report the delivery logs when
// a dictation's text is withheld. It decides nothing.
#include <chrono>
#include <optional>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::focus_diag {

enum class GestureKind { button, body };

struct Gesture {
  GestureKind kind = GestureKind::button;
  std::chrono::steady_clock::time_point at;
};

struct PillGesture : Locked<std::optional<Gesture>> {
  static constexpr std::string_view type_name = "zidivar_lib::focus_diag::PillGesture";
};

// "button" or "body" (exactly) records a press now; anything else is dropped.
void note_pill_gesture(PillGesture& gesture, const std::string& kind);

}  // namespace zidivar_lib::focus_diag
