#pragma once
// The application shell on GTK 3 and WebKitGTK: the GLib main loop is the
// event loop, every window is a frameless GtkWindow holding one web view, the
// pages come from our own URI scheme, and the script interface talks to the
// core through a WebKit message handler with replies.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_builder.h"
#include "platform/shell.h"

namespace zidivar_lib::platform {

struct GtkShellOptions {
  // Hands an address to the system; the default asks GIO for the user's handler.
  std::function<ShellResult<>(std::string_view url)> launch_url;
  // Where the web views keep their local storage; nothing keeps it in memory only.
  std::optional<std::filesystem::path> web_data_dir;
  // End the loop cleanly on SIGTERM and SIGINT, so the exit steps run.
  bool exit_on_signals = true;
  // How long the hidden windows' pages wait for the first shown page before
  // they load anyway, so a page that never finishes keeps no other away.
  std::chrono::milliseconds held_loads_limit = std::chrono::seconds(3);
};

class GtkShell final : public ShellBuilder {
 public:
  explicit GtkShell(GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void add_plugin(Plugin plugin) override;
  void set_handlers(ShellHandlers handlers) override;
  std::expected<void, std::string> build(StateRegistry& state, shell_config::ShellConfig config) override;
  int run_event_loop() override;

  // The running application, once built.
  App& app();
  // The steps of a loop that is ready, without running the loop: the set-up
  // hook and the ready event. Tests drive the main context themselves after it.
  void start();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zidivar_lib::platform
