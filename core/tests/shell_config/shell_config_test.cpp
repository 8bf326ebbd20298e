/*
 * Checks the configuration the shell starts from: the program's identity and version, the windows
 * with their order and flags, the icon, and the links to the page server and the embedded files.
 * The values are read from the finished ShellConfig, from package_info and from window_records.
 */
#include "shell_config/shell_config.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/build_identity.h"

namespace zidivar_lib::shell_config {
namespace {

TEST(ShellConfig, the_context_holds_the_identity_the_five_windows_in_order_and_the_icon) {
  // The handler returns an empty response because it only has to be present; the test never asks
  // it for a page.
  const ShellConfig config = build_shell_config([](std::string_view) { return AssetResponse{}; });
  EXPECT_EQ(config.package.product_name, "ZidiVar");
  EXPECT_EQ(config.package.version, build_identity().version) << "the version command and the shell agree";
  EXPECT_EQ(config.package.identifier, "in.tovu.zidivar");
  EXPECT_EQ(config.package.package_name, "zidivar");
  // The description says what this build runs on.
  EXPECT_NE(config.package.description.find("Linux"), std::string::npos) << config.package.description;
  EXPECT_EQ(config.package.description.find("Windows"), std::string::npos) << config.package.description;
  EXPECT_EQ(config.package.description.find("macOS"), std::string::npos) << config.package.description;
  std::vector<std::string> labels;
  for (const auto& window : config.windows) labels.push_back(window.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "help", "notes", "overlay", "failure"}));
  EXPECT_EQ(config.default_window_icon.width, 32u);
  EXPECT_EQ(config.default_window_icon.height, 32u);
  // 32 x 32 pixels with 4 bytes each make 4096.
  EXPECT_EQ(config.default_window_icon.rgba.size(), 4096u);
  EXPECT_TRUE(config.plugins.contains("updater"));
  EXPECT_TRUE(config.serve_pages);
  // The addresses are compared: the shell must point to the one built-in table.
  EXPECT_EQ(config.assets, &embedded_assets());
}

TEST(ShellConfig, the_version_is_kept_parsed_as_well) {
  const PackageInfo package = package_info();
  const std::string text = fmt::format("{}.{}.{}", package.semantic_version.major, package.semantic_version.minor,
                                       package.semantic_version.patch);
  // Only the beginning is compared, so the full version may carry a suffix after its three
  // numbers, as "1.2.3-beta" does.
  EXPECT_TRUE(package.version.starts_with(text)) << package.version;
}

TEST(ShellConfig, only_main_is_shown_at_creation_and_only_the_pill_never_takes_focus) {
  for (const WindowConfig& window : window_records()) {
    SCOPED_TRACE(window.label);
    EXPECT_EQ(window.visible, window.label == "main");
    EXPECT_EQ(window.focusable, window.label != "overlay");
    EXPECT_EQ(window.transparent, window.label == "overlay" || window.label == "failure");
    // A transparent window has no shadow, so of the five only the overlay and failure windows go
    // without.
    EXPECT_EQ(window.shadow, !window.transparent);
    EXPECT_FALSE(window.decorations);
    // The main window is the exception to the naming rule: it loads "index.html", whereas "notes"
    // loads "notes.html".
    EXPECT_EQ(window.page, (window.label == "main" ? std::string("index") : window.label) + ".html");
  }
}

}  // namespace
}  // namespace zidivar_lib::shell_config
