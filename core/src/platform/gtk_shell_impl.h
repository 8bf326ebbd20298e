#pragma once
// Inside the GTK shell: shared by its parts (windows, the script bridge, the
// tray, the dialogs) and by the GUI tests. Everything here belongs to the
// main thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/invocation.h"
#include "platform/gtk_shell.h"
#include "platform/single_instance.h"

namespace zidivar_lib::platform {

class ShellWindow;

// A page's call still waiting for its answer: WebKit's reply and the script
// context it came with, held until answered or released.
struct ScriptReplyHold {
  ScriptReplyHold(WebKitScriptMessageReply* reply, JSCContext* context);
  ScriptReplyHold(const ScriptReplyHold&) = delete;
  ScriptReplyHold& operator=(const ScriptReplyHold&) = delete;
  ~ScriptReplyHold();
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// The document a view shows, as a reply to one of its calls needs to know
// it: a new number for every page load (and for a page whose web process
// ended), and whether the window has closed. Main thread only.
struct PageLife {
  std::uint64_t document = 0;
  bool closed = false;
  // Every call of this view not yet answered. WebKit completes a reply when
  // its last reference goes, against the page it came from: that must happen
  // while the view exists, so a closing window settles what is still held
  // here, and an answer that comes later finds nothing to answer.
  std::map<std::uint64_t, std::unique_ptr<ScriptReplyHold>> replies;
  std::uint64_t replies_made = 0;
  std::uint64_t hold(WebKitScriptMessageReply* reply, JSCContext* context);
  std::unique_ptr<ScriptReplyHold> take(std::uint64_t id);
  // The window is closing: no page of it is answered again.
  void close();
};

// The shell for code that may outlive it (an answer a worker gives after the
// shell was destroyed, a task left on the main context when it ends): work
// reaches the main thread while the shell exists and is dropped afterwards.
// Everything the shell queues goes through here. Any thread.
class ShellLife : public std::enable_shared_from_this<ShellLife> {
 public:
  explicit ShellLife(GtkShell::Impl& shell) : shell_(&shell) {}
  // Runs `task` on the main thread unless the shell is gone by then: at once
  // when called there, else queued while the loop runs.
  bool post(std::function<void()> task);
  // Queues `task` on the main context, from the main thread too; it runs
  // only if the shell still exists by then.
  bool queue(std::function<void()> task, gint priority = G_PRIORITY_DEFAULT);
  // Hands an event to the pages that listen to it (all, or only `label`'s).
  ShellResult<> emit(std::optional<std::string> label, std::string_view event, const nlohmann::ordered_json& payload);
  // Main thread: whether the shell still exists.
  bool alive() const { return shell_ != nullptr; }
  // Calls `wake` once, on the thread that ends it, when the loop ends or the
  // shell goes; at once when that has already happened. A thread waiting for
  // the main thread is woken by it rather than polling. Answers a ticket for
  // forget_end. Any thread.
  std::uint64_t on_end(std::function<void()> wake);
  void forget_end(std::uint64_t ticket);
  // Main thread: the loop has returned; `running` is already false.
  void loop_ended();
  // Main thread; the shell's first act when it is destroyed.
  void end();

 private:
  void attach(std::function<void()> task, gint priority);
  void wake_end_watchers(std::unique_lock<std::mutex> held);
  std::mutex mutex_;
  GtkShell::Impl* shell_;  // written on the main thread only, under the lock
  std::map<std::uint64_t, std::function<void()>> end_watchers_;  // under the lock
  std::uint64_t end_tickets_ = 0;
};

// A GObject reference dropped when the holder goes.
template <class T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* adopted) : ptr(adopted) {}
  GObjectRef(GObjectRef&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (ptr) g_object_unref(ptr);
    ptr = std::exchange(other.ptr, nullptr);
    return *this;
  }
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
};

struct GtkShell::Impl final : App {
  explicit Impl(GtkShellOptions opts);
  ~Impl() override;

  // App
  StateRegistry& state() override { return *registry; }
  const shell_config::ShellConfig& config() const override { return shell_config; }
  bool post(std::function<void()> task) override;
  Poster poster() override {
    return [life = life](std::function<void()> task) { return life->post(std::move(task)); };
  }
  bool loop_running() const override { return running.load(); }
  ShellResult<> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  ShellResult<> emit_to(std::string_view label, std::string_view event,
                        const nlohmann::ordered_json& payload) override;
  void exit(int code) override;
  Window* window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  ShellResult<Window*> create_window(const shell_config::WindowConfig& record, WindowBuild build) override;
  ShellResult<std::vector<Monitor>> available_monitors() override;
  ShellResult<std::optional<Monitor>> primary_monitor() override;
  ShellResult<Position> cursor_position() override;
  ShellResult<Tray*> create_tray(TrayOptions options) override;
  Tray* tray(std::string_view id) override;
  std::optional<std::filesystem::path> save_file_dialog(SaveDialogOptions options) override;
  std::optional<OpenedFile> open_file_dialog(OpenDialogOptions options) override;
  std::optional<std::filesystem::path> folder_dialog(FolderDialogOptions options) override;
  bool message_dialog(MessageDialogOptions options) override;
  ShellResult<> open_url(std::string_view url) override;

  ShellWindow* find(std::string_view label);
  ShellWindow* find(WebKitWebView* view);
  // Delivers an event to the pages that listen to it: all, or only `label`'s.
  void deliver_event(const std::string* label, const std::string& event, const std::string& payload_json);
  void window_destroyed(ShellWindow* window);
  // Hidden windows' pages wait while the first window shown is loading its own
  // (a few seconds at most), then load.
  bool hold_hidden_loads() const { return first_shown_loading != nullptr; }
  void hold_hidden_loads_behind(ShellWindow* shown);
  void release_held_loads();
  ShellWindow* first_shown_loading = nullptr;
  std::vector<ShellWindow*> held_loads;
  guint held_loads_timer = 0;

  GtkShellOptions options;
  std::vector<Plugin> plugins;
  ShellHandlers handlers;
  StateRegistry* registry = nullptr;
  shell_config::ShellConfig shell_config;
  std::unique_ptr<InstanceGuard> instance_guard;

  // Raw byte replies waiting for the page that asked to fetch them, once,
  // from our own scheme; main thread only.
  struct HeldReply {
    std::shared_ptr<Bytes> bytes;
    std::chrono::steady_clock::time_point held_at;
  };
  std::map<std::string, HeldReply, std::less<>> held_replies;
  // Keeps `bytes` under a fresh unguessable path and answers the path.
  std::string hold_reply(Bytes bytes);
  // The held bytes of that path, handed out once; none for an unknown path.
  std::shared_ptr<Bytes> take_reply(std::string_view path);

  std::shared_ptr<ShellLife> life = std::make_shared<ShellLife>(*this);
  WebKitWebContext* web_context = nullptr;
  WebKitSettings* web_settings = nullptr;
  // Whether the themed pages open dark: their windows are painted in the
  // page's own background from the first frame, before the page has run.
  bool pages_dark = false;
  std::vector<std::unique_ptr<ShellWindow>> windows;  // in creation order
  std::vector<std::unique_ptr<Tray>> trays;

  GMainLoop* loop = nullptr;
  std::vector<guint> signal_sources;
  std::atomic<bool> running{false};
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
  // Set when build() found another copy running: the loop never starts, and
  // the process ends through the program's own end, not a static teardown
  // under the model load that began before the check.
  std::optional<int> ended_before_start;
  bool built = false;
  bool started = false;
};

// One window and its web view.
class ShellWindow final : public Window {
 public:
  ShellWindow(GtkShell::Impl& shell, shell_config::WindowConfig record);
  ~ShellWindow() override;

  // Builds the GTK window and its web view and starts loading the page, or
  // queues the load behind the page of a window on screen.
  ShellResult<> build(App::WindowBuild options);
  // Loads the page if it has not been loaded yet.
  void start_load();

  const std::string& label() const override { return record_.label; }
  ShellResult<> show() override;
  ShellResult<> hide() override;
  ShellResult<> set_focus() override;
  ShellResult<> set_focus_as_of_last_user_event() override;
  ShellResult<> minimize() override;
  ShellResult<> unminimize() override;
  ShellResult<> maximize() override;
  ShellResult<> unmaximize() override;
  ShellResult<> center() override;
  ShellResult<> set_always_on_top(bool on) override;
  ShellResult<> set_position(Position position) override;
  ShellResult<> set_size(Size size) override;
  ShellResult<> set_ignore_cursor_events(bool ignore) override;
  ShellResult<> request_close() override;
  ShellResult<bool> is_visible() override;
  ShellResult<bool> is_minimized() override;
  ShellResult<bool> is_maximized() override;
  ShellResult<bool> is_focused() override;
  ShellResult<Position> outer_position() override;
  ShellResult<Position> inner_position() override;
  ShellResult<Size> outer_size() override;
  ShellResult<Size> inner_size() override;
  ShellResult<double> scale_factor() override;
  ShellResult<std::optional<Monitor>> current_monitor() override;
  ShellResult<> run_script(std::string_view script) override;
  std::shared_ptr<const GeometryWatch> geometry_watch() const override { return geometry_; }
  ShellResult<> set_drawn_region(const std::optional<std::vector<std::pair<Position, Size>>>& region) override;
  ShellResult<std::uint64_t> native_id() override;

  const shell_config::WindowConfig& record() const { return record_; }
  // Known only to the script interface of this window's top frame, which
  // sends it with every call: a frame inside the page, of whatever origin,
  // reaches the message handler too but cannot read it.
  const std::string& bridge_token() const { return bridge_token_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  // Starts a window move with the button press the page is answering.
  ShellResult<> start_dragging();
  ShellResult<> toggle_maximize();

  const std::shared_ptr<PageLife>& page_life() const { return page_life_; }

  // The events this window's page listens to, by listener id.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listening;
  bool listens_to(std::string_view event) const;

  // The shell's notifications for this page only (moved, resized, close requested).
  void notify_page(const char* event, const nlohmann::ordered_json& payload);
  void dispatch_event(WindowEvent& event);
  void schedule_resized();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  GdkWindow* gdk_window() const;
  double scale() const;
  // Runs `change` on the GTK window, or fails when the window is gone.
  template <class F>
  ShellResult<> act(F&& change);

  GtkShell::Impl& shell_;
  shell_config::WindowConfig record_;
  std::string bridge_token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool destroyed_ = false;
  std::shared_ptr<PageLife> page_life_ = std::make_shared<PageLife>();
  // A transparent window drawn see-through: only with a compositor when it was
  // built. Without one it is drawn opaque in the page's own dark and shaped
  // to what the page draws.
  bool see_through_ = false;
  GdkScreen* screen_ = nullptr;  // the display's screen outlives every window
  gulong composited_changed_ = 0;
  static void on_composited_changed(GdkScreen* screen, gpointer self);
  void draw_opaque();
  std::string pending_address_;  // the page still to load
  int reloads_ = 0;
  guint resize_pending_ = 0;

  struct Press {
    bool held = false;
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
  } press_;
  // Kept for readers on other threads (the pill's hit-test keeper).
  std::shared_ptr<GeometryWatch> geometry_ = std::make_shared<GeometryWatch>();
  void keep_geometry();
  // No tooltip from a click until the pointer moves again.
  struct TooltipHold {
    bool held = false;
    double x_root = 0;
    double y_root = 0;
  } tooltip_hold_;
  Size last_size_{};
  Position last_position_{};
  GdkWindowState last_state_ = GdkWindowState(0);
};

// The largest reply a page is handed: a longer one is refused with
// reply_too_large_text. Replies above `inline_reply_bytes` reach the page
// through a fetch from our own scheme rather than as a script value.
inline constexpr std::size_t max_reply_bytes = std::size_t{32} << 20;
inline constexpr std::size_t inline_reply_bytes = std::size_t{256} << 10;
std::string reply_too_large_text(std::size_t bytes);

// The script bridge: one call of a page, on the main thread.
void handle_page_message(GtkShell::Impl& shell, ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
// The five injected scripts, for the window `label`.
std::vector<std::string> interface_scripts(std::string_view label, std::string_view bridge_token);

// 128 bits from the system's randomness, as 32 hex digits: names no page can guess.
std::string random_hex_token();
// "zidivar://localhost": the one origin of the program's pages.
std::string own_origin();
// Addresses under that origin, and nothing else, are the program's own pages.
bool is_own_page(const char* uri);
// Where a page fetches a raw byte reply from our own scheme.
inline constexpr std::string_view held_reply_prefix = "/.reply/";

// Dialogs on the main thread, answered through `done` (also on the main thread).
void show_save_dialog(SaveDialogOptions options, GtkWindow* parent,
                      std::function<void(std::optional<std::filesystem::path>)> done);
void show_open_dialog(OpenDialogOptions options, GtkWindow* parent, std::function<void(std::optional<OpenedFile>)> done);
void show_folder_dialog(FolderDialogOptions options, GtkWindow* parent,
                        std::function<void(std::optional<std::filesystem::path>)> done);
void show_message_dialog(MessageDialogOptions options, GtkWindow* parent, std::function<void(bool)> done);

ShellResult<std::unique_ptr<Tray>> make_tray(TrayOptions options);

GdkPixbuf* pixbuf_from_icon(const shell_config::Icon& icon);
Monitor monitor_from_gdk(GdkMonitor* monitor);

// The end-to-end tests' hooks (gtk_shell_test_hooks.cpp), which do nothing
// outside the scripted program: every event sent to a page is copied to the
// test's tap, and once the windows are up the test's page driver is read.
void tap_event(const std::string* label, std::string_view event, const std::string& payload_json);
void watch_page_driver(GtkShell::Impl& shell);

}  // namespace zidivar_lib::platform
