#pragma once
// The settings palette as a user drives it, with keys from another X client:
// Ctrl+K, a query, Return, and from the control it landed on, Tab to the
// next. Each step waits for the page to show it took the last: on a loaded
// machine a chord sent before the page's scripts run, a Return before the
// query is in the field, or a space before the focus reached its button is
// lost without a trace.
#include <chrono>
#include <string>

#include "accessibility.h"
#include "platform/x_session.h"
#include "support/wait.h"

namespace zidivar_test {

class SettingsPalette {
 public:
  // `application`: the name the accessibility bus gives the program.
  SettingsPalette(XSession& x, Accessibility& page, std::string application)
      : x_(x), page_(page), app_(std::move(application)) {}

  // Opens the palette, types `query` and takes the focus to the setting it
  // finds; true once the palette has closed on it.
  bool land_on(const std::string& query) {
    using namespace std::chrono_literals;
    const bool opened = wait_until([&] {
      key("ctrl+k");
      return page_.shows(app_, "dialog", "Search settings", 2s);
    }, 2 * generous(), 100ms);
    if (!opened) return false;
    if (x_.run({"xdotool", "type", "--delay", "60", query}, generous()) != 0) return false;
    if (!page_.holds_text(app_, "Search settings", query, 20s)) return false;
    key("Return");
    return wait_until([&] { return !page_.shows(app_, "dialog", "Search settings", 0ms); });
  }

  // Moves the focus on with Tab to the control whose name starts with
  // `name`, then presses it with the space bar. While that control is not
  // shown yet Tab reaches another: Shift+Tab goes back and Tab tries again.
  bool tab_to_and_press(const std::string& name) {
    using namespace std::chrono_literals;
    const bool there = wait_until([&] {
      key("Tab");
      if (wait_until([&] { return focus_starts_with(name); }, 3s, 100ms)) return true;
      key("shift+Tab");
      return false;
    }, 2 * generous(), 100ms);
    if (!there) return false;
    key("space");
    return true;
  }

  // Presses the focused control with the space bar once its name starts with `name`.
  bool press_focused(const std::string& name) {
    if (!wait_until([&] { return focus_starts_with(name); })) return false;
    key("space");
    return true;
  }

  // The focused control's name, for a failure's message.
  std::string focused() { return page_.focused_name(app_, std::chrono::milliseconds(0)).value_or("nothing"); }

 private:
  void key(const std::string& chord) { x_.run({"xdotool", "key", "--clearmodifiers", chord}); }
  bool focus_starts_with(const std::string& name) {
    const auto now = page_.focused_name(app_, std::chrono::milliseconds(0));
    return now && now->starts_with(name);
  }

  XSession& x_;
  Accessibility& page_;
  std::string app_;
};

}  // namespace zidivar_test
