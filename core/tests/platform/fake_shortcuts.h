/*
 * Registering, unregistering and looking up share one list, which a chord joins only after passing
 * both refusal checks. Each attempt is logged before it is judged, so refused ones appear in the
 * log too. Presses bypass the list and go straight to the stored handler.
 */
#pragma once
// A global-shortcut facility that keeps its grabs in memory: chords listed in
// `taken` are held by "another program", and the test presses chords itself.
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace zidivar_test {

class FakeShortcuts final : public zidivar_lib::platform::GlobalShortcuts {
 public:
  using Chord = zidivar_lib::platform::Chord;

  std::set<std::string> taken;  // chord_text of chords others hold
  bool refuse_unregister = false;
  std::vector<std::string> calls;  // "register Ctrl+Shift+U", "unregister ..."

  std::expected<void, std::string> register_chord(const Chord& chord) override {
    calls.push_back("register " + zidivar_lib::platform::chord_text(chord));
    // Checked before the duplicate test, so a registered chord later added here is refused as
    // taken, while its existing grab stays.
    if (taken.contains(zidivar_lib::platform::chord_text(chord)))
      return std::unexpected(std::string(zidivar_lib::platform::chord_taken_text));
    if (is_registered(chord)) return std::unexpected(std::string(zidivar_lib::platform::chord_already_registered_text));
    registered.push_back(chord);
    return {};
  }
  std::expected<void, std::string> unregister_chord(const Chord& chord) override {
    calls.push_back("unregister " + zidivar_lib::platform::chord_text(chord));
    // Returns before the list is touched, so the chord stays registered.
    if (refuse_unregister) return std::unexpected(std::string("the server said no"));
    for (auto it = registered.begin(); it != registered.end(); ++it) {
      if (*it == chord) {
        // Erasing invalidates the iterator, so the loop must end here.
        registered.erase(it);
        return {};
      }
    }
    return std::unexpected(std::string(zidivar_lib::platform::chord_not_registered_text));
  }
  bool is_registered(const Chord& chord) override {
    for (const Chord& c : registered) {
      if (c == chord) return true;
    }
    return false;
  }
  void set_handler(Handler h) override { handler = std::move(h); }

  void press(const Chord& chord, zidivar_lib::platform::ShortcutState state) {
    // Without a handler the press is dropped, not queued.
    if (handler) handler(chord, state);
  }

  std::vector<Chord> registered;
  Handler handler;
};

}  // namespace zidivar_test
