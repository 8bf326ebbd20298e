/*
 * Stores the delivery settings, finds the routing for a dictation, and decides whether two window
 * descriptions mean the same target. A dictation can use the snapshot kept for it at handover or,
 * without one, the global settings. The comparisons lean towards no: an unknown identity or a
 * missing number is not a match. `flatten_line_breaks` is independent of the rest and works on the
 * text alone.
 */
#include "inject/routing.h"

#include <algorithm>

#include "handover/session_handover.h"
#include "lib/dispatch.h"
#include "lib/json_limits.h"
#include "lib/log.h"
#include "session_open/session_id.h"
#include "settings/persist_seam.h"
#include "transforms/unicode.h"

namespace zidivar_lib::inject {

std::string_view inject_mode_log_word(InjectMode mode) { return mode == InjectMode::type ? "Type" : "Paste"; }

// An unknown word does not keep the old mode: paste is chosen, stored and persisted just like a
// valid choice.
void set_inject_mode(StateRegistry& state, const std::string& mode) {
  InjectMode chosen = InjectMode::paste;
  if (mode == "type") {
    chosen = InjectMode::type;
  } else if (mode != "paste") {
    log::warn(inject_target, "inject: unknown mode '{}' — defaulting to {}", at_most(mode), inject_mode_log_word(chosen));
  }
  log::info(commands_target, "settings: inject mode = {}", inject_mode_log_word(chosen));
  state.state<InjectSettings>().mode.set(chosen);
  settings::persist_settings(state);  // a failure raises its own banner
}

void set_trailing_space(StateRegistry& state, bool enabled) {
  log::info(commands_target, "settings: trailing space = {}", enabled);
  state.state<InjectSettings>().trailing_space.set(enabled);
  settings::persist_settings(state);
}

// Returns a copy and leaves the kept snapshot in place, so asking again for the same session can
// succeed again.
std::optional<CaptureSnapshot> take_capture_snapshot(StateRegistry& state, std::uint64_t session) {
  return state.state<handover::SessionHandover>().with(
      [&](const handover::Handover& kept) -> std::optional<CaptureSnapshot> {
        if (kept.previous && kept.previous->target.session_id == session) return *kept.previous;
        return std::nullopt;
      });
}

DeliveryRouting fallback_routing(StateRegistry& state, std::uint64_t session) {
  InjectSettings& settings = state.state<InjectSettings>();
  // The method's lock, and inside it the switch's, released before anything else.
  auto [method, trailing] = settings.mode.with([&](InjectMode& mode) {
    return std::pair{mode, settings.trailing_space.get()};
  });
  // This choice affects only the log: a missing snapshot is a warning for the current session and
  // expected for a superseded one. Both get the same routing.
  if (auto* current = state.try_state<session_open::SessionId>(); current && current->load() == session) {
    log::warn("zidivar_lib::worker",
              "session {} is the current one and has no capture snapshot — this should be impossible; its text will "
              "be delivered on the global settings, with no per-application profile",
              session);
  } else {
    log::debug("zidivar_lib::worker",
               "session {}: no capture snapshot of its own (superseded) — delivery falls back to the global settings",
               session);
  }
  return DeliveryRouting{.method = method, .trailing_space = trailing, .session_id = session};
}

SameApp same_app_identity(const AppIdentity& a, const AppIdentity& b) {
  using Kind = AppIdentity::Kind;
  // Only another application or one of our own windows identifies something; any other kind on
  // either side gives cannot_tell.
  auto definite = [](Kind k) { return k == Kind::another_app || k == Kind::our_window; };
  if (!definite(a.kind) || !definite(b.kind)) return SameApp::cannot_tell;
  if (a.kind != b.kind) return SameApp::no;
  // Our own windows are told apart by window number, other applications by program name without
  // regard to ASCII case, so "Firefox" equals "firefox".
  if (a.kind == Kind::our_window) return a.window == b.window ? SameApp::yes : SameApp::no;
  const bool same = std::ranges::equal(a.program, b.program, [](char x, char y) {
    return transforms::unicode::ascii_fold(x) == transforms::unicode::ascii_fold(y);
  });
  return same ? SameApp::yes : SameApp::no;
}

bool same_target_window(const WindowTarget& target, const WindowTarget& now, std::optional<std::uint64_t> expected_window) {
  using Kind = AppIdentity::Kind;
  if (target.any_application) return false;
  if (now.app.kind == Kind::our_pill || now.app.kind == Kind::taskbar) return false;
  // One of our own windows is accepted only when the caller named exactly that window; an expected
  // number of zero counts as none.
  if (now.app.kind == Kind::our_window &&
      (!expected_window || *expected_window == 0 || *expected_window != now.app.window)) {
    return false;
  }
  if (same_app_identity(target.app, now.app) != SameApp::yes) return false;
  const std::optional<std::uint64_t> WindowTarget::*numbers[] = {&WindowTarget::window, &WindowTarget::top_level,
                                                                 &WindowTarget::process};
  for (auto number : numbers) {
    const auto& a = target.*number;
    const auto& b = now.*number;
    // All three numbers must be present on both sides and equal. Matching windows with a process
    // number missing on one side still give false.
    if (!a || !b || *a != *b) return false;
  }
  return true;
}

// Turns each run of line breaks, with the white space around it, into one space. "one \r\n  two\n"
// becomes "one two": the break removes the space after "one", the indent is skipped, and the space
// is added only when "two" arrives, so a final break leaves nothing behind.
std::string flatten_line_breaks(bool flatten, std::string_view text) {
  if (!flatten) return std::string(text);
  std::string built;
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = transforms::unicode::decode(text, i);
    const std::string_view bytes = text.substr(i, c.size);
    i += c.size;
    if (c.cp == '\r' || c.cp == '\n') {
      // Steps back by whole characters, not bytes, so multi-byte white space is removed
      // completely.
      while (!built.empty()) {
        const std::size_t start = transforms::unicode::previous_start(built, built.size());
        if (!transforms::unicode::is_white_space(transforms::unicode::decode(built, start).cp)) break;
        built.resize(start);
      }
      pending = true;
      continue;
    }
    if (pending && transforms::unicode::is_white_space(c.cp)) continue;
    // A break at the very start adds no space, because nothing has been built yet.
    if (pending && !built.empty()) built.push_back(' ');
    pending = false;
    built.append(bytes);
  }
  return built;
}

}  // namespace zidivar_lib::inject
