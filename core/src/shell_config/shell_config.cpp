/*
 * Assembles the shell's start-up configuration from the build identity, a fixed set of window
 * records, an icon computed pixel by pixel, the permission table, the plugin settings and the page
 * server. build_shell_config() gathers these parts into one value, and find_window() looks up a
 * record in it by label. The package version is kept both as text and as numbers parsed from that
 * text.
 */
#include "shell_config/shell_config.h"

#include <cmath>

#include "lib/build_identity.h"
#include "platform/paths.h"
#include "shell_config/plugin_settings.h"

namespace zidivar_lib::shell_config {
namespace {

// Reads up to three numbers: "1.4.2-rc1" gives 1, 4 and 2, and "1.4" leaves patch at 0.
SemanticVersion parse_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t part = 0;
  for (char c : text) {
    if (c == '.') {
      // A third dot stops the loop before `part` could index past the three entries.
      if (++part == 3) break;
    } else if (c >= '0' && c <= '9') {
      *parts[part] = *parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
    } else {
      break;  // a pre-release or build suffix ends the numeric part
    }
  }
  return version;
}

// The capsule of a microphone inside a round badge, drawn once so no image
// file has to be read.
bool in_microphone(double x, double y) {
  // A rectangle 7 units wide, closed by a circle of radius 3.5 at each end, so the capsule runs
  // from y 6 to y 20.
  const bool capsule = (x >= 12.5 && x <= 19.5 && y >= 9.5 && y <= 16.5) ||
                       std::hypot(x - 16, y - 9.5) <= 3.5 || std::hypot(x - 16, y - 16.5) <= 3.5;
  const double ring = std::hypot(x - 16, y - 16);
  // Only the lower half of the ring counts, which gives an open cradle below the capsule. The stem
  // starts at y 22, the ring's inner edge, so the two join without a gap.
  const bool cradle = y >= 16 && ring >= 6 && ring <= 7.5;
  const bool stem = x >= 15 && x <= 17 && y >= 22 && y <= 25.5;
  const bool foot = x >= 12 && x <= 20 && y >= 24.5 && y <= 25.5;
  return capsule || cradle || stem || foot;
}

}  // namespace

PackageInfo package_info() {
  const std::string version = build_identity().version;
  return PackageInfo{
      .product_name = "ZidiVar",
      .version = version,
      .semantic_version = parse_version(version),
      .identifier = std::string(platform::bundle_identifier),
      .description = "ZidiVar — standalone offline voice-typing utility for Linux desktops (X11)",
      .package_name = "zidivar",
  };
}

// These labels must agree with `window_labels` in permissions.cpp, or a permission file naming a
// new window is refused. Only the main window starts visible; the others keep the default of
// false.
std::vector<WindowConfig> window_records() {
  return {
      WindowConfig{.label = "main", .page = "index.html", .title = "ZidiVar — Voice Typing", .width = 1160,
                   .height = 800, .min_width = 820, .min_height = 600, .centered = true, .visible = true},
      WindowConfig{.label = "help", .page = "help.html", .title = "ZidiVar Help", .width = 760, .height = 580,
                   .min_width = 560, .min_height = 400, .centered = true},
      WindowConfig{.label = "notes", .page = "notes.html", .title = "RoroVer", .width = 920, .height = 680,
                   .min_width = 460, .min_height = 380, .centered = true},
      WindowConfig{.label = "overlay", .page = "overlay.html", .title = "ZidiVar", .width = 620, .height = 252,
                   .resizable = false, .focus_on_show = false, .focusable = false, .transparent = true,
                   .always_on_top = true, .skip_taskbar = true, .shadow = false},
      WindowConfig{.label = "failure", .page = "failure.html", .title = "ZidiVar", .width = 360, .height = 88,
                   .resizable = false, .transparent = true, .always_on_top = true, .skip_taskbar = true,
                   .shadow = false},
  };
}

Icon default_window_icon() {
  Icon icon{.width = 32, .height = 32, .rgba = {}};
  icon.rgba.reserve(32 * 32 * 4);
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) {
      // Shapes are tested at the pixel's centre. The corner pixel at (0.5, 0.5) lies about 21.9
      // from the middle, beyond the radius of 15.5, and stays transparent.
      const double x = col + 0.5;
      const double y = row + 0.5;
      const bool badge = std::hypot(x - 16, y - 16) <= 15.5;
      std::uint8_t px[4] = {0, 0, 0, 0};
      if (badge && in_microphone(x, y)) {
        px[0] = px[1] = px[2] = px[3] = 255;
      } else if (badge) {
        px[0] = 0x3b, px[1] = 0x5b, px[2] = 0xdb, px[3] = 255;
      }
      icon.rgba.insert(icon.rgba.end(), px, px + 4);
    }
  }
  return icon;
}

ShellConfig build_shell_config(AssetServer serve_pages) {
  ShellConfig config;
  config.package = package_info();
  config.windows = window_records();
  config.default_window_icon = default_window_icon();
  config.permissions = PermissionTable::built_in();
  config.plugins = plugin_settings();
  config.assets = &embedded_assets();
  config.serve_pages = std::move(serve_pages);
  return config;
}

// The pointer refers into `config.windows`, so it holds only while that vector lives and is not
// changed.
const WindowConfig* find_window(const ShellConfig& config, std::string_view label) {
  for (const WindowConfig& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace zidivar_lib::shell_config
