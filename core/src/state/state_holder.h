/*
 * Defines the dictation states with their text names, and a holder for the current one that starts
 * out idle.
 */
#pragma once
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::state {

enum class AppState { idle, listening, thinking, typing };

constexpr std::string_view to_string(AppState s) {
  switch (s) {
    case AppState::idle: return "idle";
    case AppState::listening: return "listening";
    case AppState::thinking: return "thinking";
    case AppState::typing: return "typing";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer.
  return "idle";
}

// The dictation machine's current state.
struct StateHolder : Locked<AppState> {
  static constexpr std::string_view type_name = "zidivar_lib::state::StateHolder";
  StateHolder() : Locked(AppState::idle) {}
};

}  // namespace zidivar_lib::state
