#pragma once
// A Wayland desktop for the tests: sway on its headless backend, drawing in
// software, with XWayland beside it and a keyboard layout of the test's
// choosing, in a runtime folder of its own. Sway refuses to run as root; as
// root it runs in a user namespace that maps this user to an ordinary one, so
// its sockets and files still belong to this user.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x_session.h"
#include "support/files.h"
#include "support/wait.h"

namespace zidivar_test {

class SwaySession {
 public:
  // `layout` as sway's xkb_layout takes it ("us", "de", "ru,us").
  SwaySession(const std::filesystem::path& folder, const std::filesystem::path& runtime, const std::string& layout)
      : folder_(folder), runtime_(runtime) {
    const auto config = folder_ / "sway.config";
    const auto ready = folder_ / "sway.ready";
    std::filesystem::remove(ready);
    spit(config, "xwayland enable\n"
                 "output HEADLESS-1 resolution 1280x800\n"
                 "input type:keyboard xkb_layout \"" + layout + "\"\n"
                 "exec sh -c 'printf \"%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" > \"$0.part\" && mv \"$0.part\" \"$0\"' " +
                     ready.string() + "\n");
    std::vector<std::string> argv = {"sway", "--config", config.string()};
    if (::geteuid() == 0) argv.insert(argv.begin(), {"unshare", "--user", "--map-user=1000", "--map-group=1000"});
    sway_ = Process(argv, environment_with({{"XDG_RUNTIME_DIR", runtime_.string()},
                                           {"WLR_BACKENDS", "headless"},
                                           {"WLR_RENDERER", "pixman"},
                                           {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"DISPLAY", ""}}));
    if (!sway_.started()) return;
    if (!wait_until([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(30))) return;
    const std::string names = slurp(ready);
    const auto line_end = names.find('\n');
    wayland_display_ = names.substr(0, line_end);
    x_display_ = names.substr(line_end + 1, names.find('\n', line_end + 1) - line_end - 1);
    // The user's keyboard, so the seat has one and its windows get the keyboard focus.
    keyboard_ = start({ZIDIVAR_WAYLAND_KEYBOARD, layout});
    if (!wait_until([&] { return output_of({"swaymsg", "-t", "get_inputs", "-r"}).value_or("").find("\"keyboard\"") != std::string::npos; })) {
      wayland_display_.clear();
    }
  }

  bool ok() const { return !wayland_display_.empty() && !x_display_.empty(); }
  const std::string& wayland_display() const { return wayland_display_; }
  const std::string& x_display() const { return x_display_; }  // XWayland's

  // The variables a client of this desktop runs with.
  std::vector<std::pair<std::string, std::string>> client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()}, {"WAYLAND_DISPLAY", wayland_display_}, {"DISPLAY", x_display_},
            {"SWAYSOCK", ipc_socket()}};
  }
  // A launch environment ("NAME=value" entries) moved onto this desktop: its
  // display variables replace those the environment had.
  std::vector<std::string> on_this_desktop(std::vector<std::string> launch) const {
    return replaced_in(std::move(launch), client_env());
  }
  Process start(const std::vector<std::string>& argv, std::vector<std::pair<std::string, std::string>> more = {}) const {
    auto vars = client_env();
    vars.insert(vars.end(), more.begin(), more.end());
    return Process(argv, environment_with(vars));
  }
  // A command's standard output, once it ended with status 0.
  std::optional<std::string> output_of(const std::vector<std::string>& argv) const {
    const auto out = folder_ / "sway.output";
    std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" > \"" + out.string() + "\"", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    Process p = start(shell);
    if (p.wait_for(scaled(std::chrono::seconds(20))) != 0) return std::nullopt;
    return slurp(out);
  }
  // The title of the window that has the keyboard focus, as sway's tree says.
  std::string focused_title() const {
    const auto tree = nlohmann::json::parse(output_of({"swaymsg", "-t", "get_tree", "-r"}).value_or(""), nullptr, false);
    return focused_in(tree);
  }

 private:
  static std::string focused_in(const nlohmann::json& node) {
    if (!node.is_object()) return {};
    if (node.value("focused", false)) return node.value("name", "");
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (!node.contains(children)) continue;
      for (const auto& child : node[children]) {
        if (auto found = focused_in(child); !found.empty()) return found;
      }
    }
    return {};
  }

  std::string ipc_socket() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_, error)) {
      if (entry.path().filename().string().starts_with("sway-ipc.")) return entry.path().string();
    }
    return {};
  }

  std::filesystem::path folder_;
  std::filesystem::path runtime_;
  Process sway_;
  Process keyboard_;
  std::string wayland_display_;
  std::string x_display_;
};

}  // namespace zidivar_test
