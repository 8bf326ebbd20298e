/*
 * Stamps a recognised press with the steady clock and overwrites the previous one; an unrecognised
 * kind leaves the earlier record untouched.
 */
#include "focus_diag/pill_gesture.h"

#include <string>

namespace zidivar_lib::focus_diag {

void note_pill_gesture(PillGesture& gesture, const std::string& kind) {
  if (kind == "button") {
    gesture.set(Gesture{GestureKind::button, std::chrono::steady_clock::now()});
  } else if (kind == "body") {
    gesture.set(Gesture{GestureKind::body, std::chrono::steady_clock::now()});
  }
}

}  // namespace zidivar_lib::focus_diag
