#pragma once
// The application shell's built-in configuration, built once at start-up on a
// thread with a large stack: identity, the five window records, the default
// window icon, the per-window permissions, the plugin settings and the server
// of the embedded web UI. Nothing in it changes while the program runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell_config/asset_server.h"
#include "shell_config/assets.h"
#include "shell_config/permissions.h"

namespace zidivar_lib::shell_config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

// What the shell hands to the running program about itself.
struct PackageInfo {
  std::string product_name;
  std::string version;  // as text, the same the version command reports
  SemanticVersion semantic_version;
  std::string identifier;  // reverse-domain; names the data folder
  std::string description;
  std::string package_name;
};

// One window as the set-up hook creates it. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string page;  // path into the embedded assets
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  bool centered = false;
  bool visible = false;
  bool resizable = true;
  bool focus_on_show = true;  // takes the keyboard focus when shown
  bool focusable = true;      // can ever take the keyboard focus
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool decorations = false;
  bool maximized = false;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows from the top
};

// Answers a request for a page address; the asset table's serve_asset in the program.
using AssetServer = std::function<AssetResponse(std::string_view uri)>;

struct ShellConfig {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // main, help, notes, overlay, failure
  Icon default_window_icon;
  PermissionTable permissions;
  nlohmann::ordered_json plugins;      // plugin name -> settings document
  const AssetTable* assets = nullptr;  // the embedded web UI the windows load from
  AssetServer serve_pages;             // answers the windows' page requests from it
};

PackageInfo package_info();
std::vector<WindowConfig> window_records();
Icon default_window_icon();

// The whole context. The windows' pages come from the embedded table through
// serve_asset; tests may give a server of their own.
ShellConfig build_shell_config(AssetServer serve_pages = serve_asset);

// The record of `label`, or nothing.
const WindowConfig* find_window(const ShellConfig& config, std::string_view label);

}  // namespace zidivar_lib::shell_config
