#pragma once
// The application shell as the core sees it: the running application, its
// windows by label, events to the pages, work posted to the main thread, the
// tray and the dialogs. The GTK/WebKitGTK backend implements it; tests use a
// fake. Nothing here names a toolkit type.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/invocation.h"
#include "lib/state_registry.h"
#include "shell_config/shell_config.h"

namespace zidivar_lib::platform {

// A shell operation's failure, as the shell words it.
using ShellError = std::string;
template <class T = void>
using ShellResult = std::expected<T, ShellError>;

// Physical pixels throughout: logical pixels times the window's scale.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Monitor {
  std::string name;
  Position position;
  Size size;
  Position work_position;  // the part where windows may be placed
  Size work_size;
  double scale = 1.0;
};

// A window's outer top-left and scale as the system last reported them, kept
// by the main thread and read from any thread without a round trip.
class GeometryWatch {
 public:
  struct Geometry {
    Position outer;
    double scale = 1.0;
  };
  std::optional<Geometry> get() const {
    std::lock_guard guard(mutex_);
    return geometry_;
  }
  void set(Geometry geometry) {
    std::lock_guard guard(mutex_);
    geometry_ = geometry;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Geometry> geometry_;
};

nlohmann::ordered_json to_json(const Position& position);
nlohmann::ordered_json to_json(const Size& size);
nlohmann::ordered_json to_json(const Monitor& monitor);

// One window with its web view. Every call runs on the main thread; from
// another thread go through run_on_main.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual ShellResult<> show() = 0;
  virtual ShellResult<> hide() = 0;
  virtual ShellResult<> set_focus() = 0;
  // Asks for the focus with the time of the user's last key or click that
  // this program saw, so a window manager that prevents focus stealing can
  // keep the focus where the user has put it since; the window shows either way.
  virtual ShellResult<> set_focus_as_of_last_user_event() { return set_focus(); }
  virtual ShellResult<> minimize() = 0;
  virtual ShellResult<> unminimize() = 0;
  virtual ShellResult<> maximize() = 0;
  virtual ShellResult<> unmaximize() = 0;
  virtual ShellResult<> center() = 0;
  virtual ShellResult<> set_always_on_top(bool on) = 0;
  virtual ShellResult<> set_position(Position position) = 0;
  virtual ShellResult<> set_size(Size size) = 0;
  // An empty input shape: clicks fall through to whatever lies behind.
  virtual ShellResult<> set_ignore_cursor_events(bool ignore) = 0;
  // Asks to close, as the window manager's close button does: the window-event
  // handler may turn it into hiding.
  virtual ShellResult<> request_close() = 0;

  virtual ShellResult<bool> is_visible() = 0;
  virtual ShellResult<bool> is_minimized() = 0;
  virtual ShellResult<bool> is_maximized() = 0;
  virtual ShellResult<bool> is_focused() = 0;
  virtual ShellResult<Position> outer_position() = 0;
  virtual ShellResult<Position> inner_position() = 0;
  virtual ShellResult<Size> outer_size() = 0;
  virtual ShellResult<Size> inner_size() = 0;
  virtual ShellResult<double> scale_factor() = 0;
  // Nothing when the system cannot say which monitor the window is on.
  virtual ShellResult<std::optional<Monitor>> current_monitor() = 0;
  // The window's geometry for readers on other threads; none where it is not kept.
  virtual std::shared_ptr<const GeometryWatch> geometry_watch() const { return nullptr; }
  // Limits where the window is drawn at all to these rectangles (physical
  // pixels from its top-left); none draws it whole again.
  virtual ShellResult<> set_drawn_region(const std::optional<std::vector<std::pair<Position, Size>>>& region) {
    (void)region;
    return {};
  }
  // Runs a script of the program's own in the window's page, without waiting
  // for it; a window without a page answers the shell's refusal.
  virtual ShellResult<> run_script(std::string_view script) {
    (void)script;
    return std::unexpected(ShellError("this window has no page to run a script in"));
  }
  // The display server's number for the window, which the foreground layer reports.
  virtual ShellResult<std::uint64_t> native_id() { return std::unexpected(ShellError("this window has no number")); }
};

enum class WindowEventKind { resized, moved, close_requested, focus_changed, destroyed };

struct WindowEvent {
  WindowEventKind kind;
  Size size;           // resized
  Position position;   // moved
  bool focused = false;  // focus_changed
  // close_requested: a handler sets this to keep the window.
  bool prevent_close = false;
};

enum class RunEvent { ready, exit, reopen };

// A tray menu as data: the owner rebuilds it whole and sets it again.
struct MenuItem {
  std::string id;  // handed to the menu handler when chosen
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // a check item when set
  bool separator = false;
  std::vector<MenuItem> submenu;
};
using Menu = std::vector<MenuItem>;

// What happens on the icon itself. Desktop trays on this platform report no
// double-click, and the nearest they come to the pointer entering the icon is
// the menu (or one of its submenus) about to open.
enum class TrayIconEventKind { click, double_click, pointer_entered };
enum class MouseButton { left, middle, right };
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  MouseButton button = MouseButton::left;
};

struct TrayOptions {
  std::string id;
  shell_config::Icon icon;
  std::string tooltip;
  Menu menu;
  std::function<void(const std::string& item_id)> on_menu_event;    // main thread
  std::function<void(const TrayIconEvent& event)> on_icon_event;    // main thread
  bool left_click_opens_menu = true;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // Rows whose place, kind and contents are unchanged stay as they are, so
  // an open menu stays open.
  virtual ShellResult<> set_menu(Menu menu) = 0;
  virtual ShellResult<> set_tooltip(std::string text) = 0;
  // Whether the desktop shows the icon anywhere (a StatusNotifier host or a
  // system tray); without either nothing on screen reaches the menu.
  virtual bool shown() const { return true; }
};

struct FileFilter {
  std::string name;                     // "WAV audio"
  std::vector<std::string> extensions;  // "wav"
};
struct SaveDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string proposed_name;
  std::optional<std::filesystem::path> start_folder;
};
struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;
};
// The entry picked in an open dialog: its local path, or none when it is not
// a file on this machine (a remote location, say).
struct OpenedFile {
  std::optional<std::filesystem::path> local_path;
};
struct FolderDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
};
enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };
struct MessageDialogOptions {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
};

// The running application. Unless a call says otherwise it belongs to the
// main thread.
class App {
 public:
  virtual ~App() = default;

  // Any thread.
  virtual StateRegistry& state() = 0;
  virtual const shell_config::ShellConfig& config() const = 0;
  // Queues `task` for the main thread; from the main thread itself it runs at
  // once. False when the event loop is no longer running.
  virtual bool post(std::function<void()> task) = 0;
  // `post` for a thread that may outlive the application (a timer): the
  // returned function may be kept and called after the App is gone, and then
  // answers false without touching it. Any thread.
  using Poster = std::function<bool(std::function<void()>)>;
  virtual Poster poster() = 0;
  virtual bool loop_running() const = 0;
  // Sends `event` to every page that listens to it, or only to the window
  // `label`'s page. The payload is copied as JSON before this returns.
  virtual ShellResult<> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual ShellResult<> emit_to(std::string_view label, std::string_view event,
                                const nlohmann::ordered_json& payload) = 0;
  // Ends the event loop; the exit run event follows on the main thread.
  virtual void exit(int code) = 0;

  // Main thread.
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  struct WindowBuild {
    bool maximized = false;
    bool visible = false;
  };
  virtual ShellResult<Window*> create_window(const shell_config::WindowConfig& record, WindowBuild build) = 0;
  virtual ShellResult<std::vector<Monitor>> available_monitors() = 0;
  virtual ShellResult<std::optional<Monitor>> primary_monitor() = 0;
  virtual ShellResult<Position> cursor_position() = 0;
  virtual ShellResult<Tray*> create_tray(TrayOptions options) = 0;
  virtual Tray* tray(std::string_view id) = 0;

  // Dialogs: any thread but the main one waits for the user's answer; on the
  // main thread the dialog runs in a nested loop. Nothing means cancelled.
  virtual std::optional<std::filesystem::path> save_file_dialog(SaveDialogOptions options) = 0;
  virtual std::optional<OpenedFile> open_file_dialog(OpenDialogOptions options) = 0;
  virtual std::optional<std::filesystem::path> folder_dialog(FolderDialogOptions options) = 0;
  virtual bool message_dialog(MessageDialogOptions options) = 0;  // true for OK / Yes

  // Hands an address to the user's browser or mail client. Any thread.
  virtual ShellResult<> open_url(std::string_view url) = 0;
};

// Runs `work` on the main thread and answers what it returns: inline when
// called there, else posted and waited for. Never call it while holding a
// lock the main thread may take. Fails when the event loop has ended.
ShellResult<> run_on_main(App& app, std::function<void()> work);

template <class F>
auto call_on_main(App& app, F&& work) -> ShellResult<decltype(work())> {
  using R = decltype(work());
  if constexpr (std::is_void_v<R>) {
    return run_on_main(app, std::forward<F>(work));
  } else {
    std::optional<R> result;
    auto ran = run_on_main(app, [&] { result.emplace(work()); });
    if (!ran) return std::unexpected(ran.error());
    return std::move(*result);
  }
}

}  // namespace zidivar_lib::platform
