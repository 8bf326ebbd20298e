#pragma once
// The settings palette as a user drives it, with keys from another X client:
// Ctrl+K, a query, Return, and from the control it landed on, Tab to the
// next. Each step waits for the page to show it took the last: on a loaded
// machine a chord sent before the page's scripts run, a Return before the
// query is in the field, or a space before the focus reached its button is
// lost without a trace. The page is read over the accessibility bus, or in
// the test build through its page driver, which needs no accessibility bus:
// on a machine loaded enough a program can fail to register with that bus.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "accessibility.h"
#include "page_driver.h"
#include "platform/x_session.h"
#include "support/wait.h"

namespace zidivar_test {

class SettingsPalette {
 public:
  // Reads the page over the accessibility bus; `application` is the name the bus gives the program.
  SettingsPalette(XSession& x, Accessibility& page, const std::string& application) : x_(x) {
    using namespace std::chrono_literals;
    open_ = [&page, application](std::chrono::milliseconds limit) {
      return page.shows(application, "dialog", "Search settings", limit);
    };
    holds_ = [&page, application](const std::string& query) {
      return page.holds_text(application, "Search settings", query, 20s);
    };
    closed_ = [&page, application] {
      return wait_until([&] { return !page.shows(application, "dialog", "Search settings", 0ms); });
    };
    focus_ = [&page, application](const std::string& name, std::chrono::milliseconds limit) {
      return page.focuses(application, name, limit);
    };
    focused_ = [&page, application] { return page.focused_name(application, 0ms).value_or("nothing"); };
  }

  // Reads the main window's page through the test build's page driver.
  SettingsPalette(XSession& x, PageDriver& driver) : x_(x) {
    using namespace std::chrono_literals;
    const std::string overlay = "document.getElementById('settings-search')";
    const std::string focus_name =
        "(document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent || '').trim()";
    open_ = [&driver, overlay](std::chrono::milliseconds limit) {
      return driver.becomes("main", "!" + overlay + ".hidden", limit);
    };
    holds_ = [&driver](const std::string& query) {
      return driver.becomes("main", "document.getElementById('settings-search-input').value === " +
                                        nlohmann::json(query).dump(), 20s);
    };
    closed_ = [&driver, overlay] { return driver.becomes("main", overlay + ".hidden"); };
    focus_ = [&driver, focus_name](const std::string& name, std::chrono::milliseconds limit) {
      return driver.becomes("main", focus_name + ".startsWith(" + nlohmann::json(name).dump() + ")", limit);
    };
    focused_ = [&driver, focus_name] {
      const auto now = driver.call("main", "return " + focus_name + ";", 5s);
      return now && now->is_string() ? now->get<std::string>() : std::string("nothing");
    };
  }

  // Opens the palette, types `query` and takes the focus to the setting it
  // finds; true once the palette has closed on it.
  bool land_on(const std::string& query) {
    using namespace std::chrono_literals;
    const bool opened = wait_until([&] {
      key("ctrl+k");
      return open_(2s);
    }, 2 * generous(), 100ms);
    if (!opened) return false;
    if (x_.run({"xdotool", "type", "--delay", "60", query}, generous()) != 0) return false;
    if (!holds_(query)) return false;
    key("Return");
    return closed_();
  }

  // Moves the focus on with Tab to the control whose name starts with
  // `name`, then presses it with the space bar. While that control is not
  // shown yet Tab reaches another: Shift+Tab goes back and Tab tries again.
  bool tab_to_and_press(const std::string& name) {
    using namespace std::chrono_literals;
    const bool there = wait_until([&] {
      key("Tab");
      if (focus_(name, 3s)) return true;
      key("shift+Tab");
      return false;
    }, 2 * generous(), 100ms);
    if (!there) return false;
    key("space");
    return true;
  }

  // Presses the focused control with the space bar once its name starts with `name`.
  bool press_focused(const std::string& name) {
    if (!focus_(name, generous())) return false;
    key("space");
    return true;
  }

  // The focused control's name, for a failure's message.
  std::string focused() { return focused_(); }

 private:
  void key(const std::string& chord) { x_.run({"xdotool", "key", "--clearmodifiers", chord}); }

  XSession& x_;
  std::function<bool(std::chrono::milliseconds)> open_;
  std::function<bool(const std::string&)> holds_;
  std::function<bool()> closed_;
  std::function<bool(const std::string&, std::chrono::milliseconds)> focus_;
  std::function<std::string()> focused_;
};

}  // namespace zidivar_test
