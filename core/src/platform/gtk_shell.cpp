#include "platform/gtk_shell.h"

#include <sys/random.h>

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "lib/events.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/threads.h"
#include "platform/command_line.h"
#include "platform/desktop_session.h"
#include "platform/graphics.h"
#include "platform/gtk_shell_impl.h"
#include "platform/paths.h"
#include "platform/stored_theme.h"
#include "redact/redact.h"


namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::platform";

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string json_text(const nlohmann::ordered_json& value) {
  // User text can hold bytes that are not UTF-8; they must not stop the event.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A byte reply fetched by the page that asked for it: handed out once, never cached.
void answer_held_reply(WebKitURISchemeRequest* request, std::shared_ptr<Bytes> held) {
  if (!held) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such reply");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(held->size());
  auto* owner = new std::shared_ptr<Bytes>(std::move(held));
  GBytes* bytes = g_bytes_new_with_free_func((*owner)->data(), (*owner)->size(),
                                             +[](gpointer p) { delete static_cast<std::shared_ptr<Bytes>*>(p); }, owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page(uri) || !shell->shell_config.serve_pages) {
    // Only one host is served: it is the pages' origin.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of this program");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (const char* path = webkit_uri_scheme_request_get_path(request);
      path != nullptr && std::string_view(path).starts_with(held_reply_prefix)) {
    answer_held_reply(request, shell->take_reply(path));
    return;
  }
  shell_config::AssetResponse answer = shell->shell_config.serve_pages(uri);

  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool typed = false;
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    typed = typed || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  // Once a response carries headers WebKit takes the type from them alone, and
  // nosniff would then block our own scripts and styles.
  if (!typed && !answer.content_type.empty()) {
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  }
  if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_event_call(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error) {
    // A page that is loading or gone misses the event, as a page not listening would.
    log::debug(target, "shell: an event did not reach a page ({})", error->message);
    g_error_free(error);
  }
}

// The pages' own rule: "system" follows the desktop's dark preference, which
// WebKit reads from GTK's settings (the dark flag, or a theme named dark).
bool pages_open_dark(const std::optional<std::filesystem::path>& web_data_dir) {
  const std::string choice = web_data_dir ? stored_theme_choice(*web_data_dir) : "system";
  if (choice != "system") return choice == "dark";
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const std::string name = theme != nullptr ? theme : "";
  g_free(theme);
  return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

gboolean quit_on_signal(gpointer data) {
  log::info(target, "shell: asked to end by a signal");
  static_cast<GtkShell::Impl*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::string random_hex_token() {
  unsigned char random[16];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (unsigned char c : random) token += fmt::format("{:02x}", c);
  return token;
}

std::string GtkShell::Impl::hold_reply(Bytes bytes) {
  // A reply the page never fetched (it was reloaded or closed) is dropped
  // after a while rather than held for the program's life.
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(held_replies, [&](const auto& entry) { return now - entry.second.held_at > std::chrono::minutes(2); });
  const std::string path = std::string(held_reply_prefix) + random_hex_token();
  held_replies[path] = {std::make_shared<Bytes>(std::move(bytes)), now};
  return path;
}

std::shared_ptr<Bytes> GtkShell::Impl::take_reply(std::string_view path) {
  const auto found = held_replies.find(path);
  if (found == held_replies.end()) return nullptr;
  std::shared_ptr<Bytes> bytes = std::move(found->second.bytes);
  held_replies.erase(found);
  return bytes;
}

std::string own_origin() {
  return fmt::format("{}://{}", shell_config::page_scheme, shell_config::page_host);
}

bool is_own_page(const char* uri) {
  if (uri == nullptr) return false;
  const std::string origin = own_origin();
  const std::string_view text(uri);
  return text == origin || (text.starts_with(origin) && text[origin.size()] == '/');
}

GdkPixbuf* pixbuf_from_icon(const shell_config::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

Monitor monitor_from_gdk(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const auto physical = [scale](int v) { return v * scale; };
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{
      .name = model ? model : "",
      .position = {physical(area.x), physical(area.y)},
      .size = {static_cast<std::uint32_t>(physical(area.width)), static_cast<std::uint32_t>(physical(area.height))},
      .work_position = {physical(work.x), physical(work.y)},
      .work_size = {static_cast<std::uint32_t>(physical(work.width)), static_cast<std::uint32_t>(physical(work.height))},
      .scale = static_cast<double>(scale),
  };
}

// ---- the shell's life ----

bool ShellLife::post(std::function<void()> task) {
  if (on_main_thread()) {
    if (shell_ == nullptr) return false;
    task();
    return true;
  }
  std::lock_guard guard(mutex_);
  // Once the loop has ended nothing would run it.
  if (shell_ == nullptr || !shell_->running.load()) return false;
  attach(std::move(task), G_PRIORITY_DEFAULT);
  return true;
}

bool ShellLife::queue(std::function<void()> task, gint priority) {
  std::lock_guard guard(mutex_);
  if (shell_ == nullptr) return false;
  attach(std::move(task), priority);
  return true;
}

void ShellLife::attach(std::function<void()> task, gint priority) {
  // Always queued on the main context: invoking the context directly would run
  // the task on this thread whenever the main thread is not iterating. The
  // context can run on after the shell is destroyed (a test's does), so each
  // task looks again when it runs.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  auto* guarded = new std::function<void()>([life = shared_from_this(), task = std::move(task)] {
    if (life->shell_ != nullptr) task();
  });
  g_source_set_callback(source, run_task, guarded, drop_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

ShellResult<> ShellLife::emit(std::optional<std::string> label, std::string_view event,
                              const nlohmann::ordered_json& payload) {
  std::string name(event);
  std::string text = json_text(payload);
  tap_event(label ? &*label : nullptr, name, text);
  // Runs only while the shell exists, so the shell is there when it runs.
  const bool posted = post([this, label = std::move(label), name = std::move(name), text = std::move(text)] {
    shell_->deliver_event(label ? &*label : nullptr, name, text);
  });
  if (!posted) return std::unexpected("the event loop is not running");
  return {};
}

std::uint64_t ShellLife::on_end(std::function<void()> wake) {
  {
    std::lock_guard guard(mutex_);
    if (shell_ != nullptr && shell_->running.load()) {
      end_watchers_.emplace(++end_tickets_, std::move(wake));
      return end_tickets_;
    }
  }
  wake();
  return 0;
}

void ShellLife::forget_end(std::uint64_t ticket) {
  std::lock_guard guard(mutex_);
  end_watchers_.erase(ticket);
}

void ShellLife::loop_ended() { wake_end_watchers(std::unique_lock(mutex_)); }

void ShellLife::end() {
  std::unique_lock held(mutex_);
  shell_ = nullptr;
  wake_end_watchers(std::move(held));
}

void ShellLife::wake_end_watchers(std::unique_lock<std::mutex> held) {
  // Called unlocked: a watcher takes its own lock, and may forget itself.
  auto watchers = std::exchange(end_watchers_, {});
  held.unlock();
  for (auto& [ticket, wake] : watchers) wake();
}

// ---- the application ----

GtkShell::Impl::Impl(GtkShellOptions opts) : options(std::move(opts)) {}

GtkShell::Impl::~Impl() {
  // From here no answer reaches a page (its windows settle what is still
  // held), and no task queued before runs.
  life->end();
  for (guint source : signal_sources) g_source_remove(source);
  if (held_loads_timer != 0) g_source_remove(held_loads_timer);
  trays.clear();
  for (auto& window : windows) window.reset();
  if (web_settings) g_object_unref(web_settings);
  if (web_context) g_object_unref(web_context);
  if (loop) g_main_loop_unref(loop);
}

bool GtkShell::Impl::post(std::function<void()> task) { return life->post(std::move(task)); }

ShellResult<> GtkShell::Impl::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  return life->emit(std::nullopt, event, payload);
}

ShellResult<> GtkShell::Impl::emit_to(std::string_view label, std::string_view event,
                                      const nlohmann::ordered_json& payload) {
  return life->emit(std::string(label), event, payload);
}

void GtkShell::Impl::deliver_event(const std::string* label, const std::string& event,
                                   const std::string& payload_json) {
  if (!g_utf8_validate(event.c_str(), static_cast<gssize>(event.size()), nullptr)) return;
  for (const auto& window : windows) {
    if (label != nullptr && window->label() != *label) continue;
    if (!window->listens_to(event)) continue;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // WebKit reads the arguments without taking them, floating or not: sunk
    // here and dropped after the call, or every event's payload stays behind.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    // The payload travels as an argument, never as part of the script's text.
    webkit_web_view_call_async_javascript_function(window->web_view(), "window.__zidivarDeliver(event, payload);",
                                                   -1, arguments, nullptr, nullptr, nullptr, finish_event_call,
                                                   nullptr);
    g_variant_unref(arguments);
  }
}

void GtkShell::Impl::exit(int code) {
  exit_code.store(code);
  exit_requested.store(true);
  if (loop != nullptr) g_main_loop_quit(loop);
}

ShellWindow* GtkShell::Impl::find(std::string_view label) {
  for (const auto& window : windows) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

ShellWindow* GtkShell::Impl::find(WebKitWebView* view) {
  for (const auto& window : windows) {
    if (window->web_view() == view) return window.get();
  }
  return nullptr;
}

Window* GtkShell::Impl::window(std::string_view label) { return find(label); }

std::vector<std::string> GtkShell::Impl::window_labels() {
  std::vector<std::string> labels;
  for (const auto& window : windows) labels.push_back(window->label());
  return labels;
}

ShellResult<Window*> GtkShell::Impl::create_window(const shell_config::WindowConfig& record, WindowBuild build) {
  if (!built) return std::unexpected("the shell is not built yet");
  if (find(record.label) != nullptr) {
    return std::unexpected(fmt::format("a window labelled '{}' already exists", record.label));
  }
  auto window = std::make_unique<ShellWindow>(*this, record);
  if (auto made = window->build(build); !made) return std::unexpected(made.error());
  windows.push_back(std::move(window));
  return windows.back().get();
}

void GtkShell::Impl::hold_hidden_loads_behind(ShellWindow* shown) {
  first_shown_loading = shown;
  // A page that never finishes must not keep the others from loading.
  held_loads_timer = g_timeout_add(
      static_cast<guint>(options.held_loads_limit.count()),
      [](gpointer data) {
        auto* shell = static_cast<GtkShell::Impl*>(data);
        shell->held_loads_timer = 0;
        shell->release_held_loads();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::Impl::release_held_loads() {
  first_shown_loading = nullptr;
  if (held_loads_timer != 0) g_source_remove(held_loads_timer);
  held_loads_timer = 0;
  // After the frame the finished page is about to draw.
  life->queue([this] {
    for (ShellWindow* window : std::exchange(held_loads, {})) window->start_load();
  }, G_PRIORITY_LOW);
}

void GtkShell::Impl::window_destroyed(ShellWindow* gone) {
  std::erase(held_loads, gone);
  if (first_shown_loading == gone) release_held_loads();
  // Dropped once GTK is done with the destroy signal.
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() != gone) continue;
    std::shared_ptr<ShellWindow> owned(it->release());
    windows.erase(it);
    // The task only holds the window: it goes when the task is dropped, run
    // or not, and a window holds nothing of the shell.
    life->queue([owned] {}, G_PRIORITY_DEFAULT_IDLE);
    return;
  }
}

ShellResult<std::vector<Monitor>> GtkShell::Impl::available_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected("no display");
  std::vector<Monitor> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    monitors.push_back(monitor_from_gdk(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

ShellResult<std::optional<Monitor>> GtkShell::Impl::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected("no display");
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_from_gdk(primary));
}

ShellResult<Position> GtkShell::Impl::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected("no display");
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return std::unexpected("no pointer");
  GdkScreen* screen = nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Position{x * scale, y * scale};
}

ShellResult<Tray*> GtkShell::Impl::create_tray(TrayOptions options_) {
  if (tray(options_.id) != nullptr) return std::unexpected(fmt::format("a tray '{}' already exists", options_.id));
  auto made = make_tray(std::move(options_));
  if (!made) return std::unexpected(made.error());
  trays.push_back(std::move(*made));
  return trays.back().get();
}

Tray* GtkShell::Impl::tray(std::string_view id) {
  for (const auto& t : trays) {
    if (t->id() == id) return t.get();
  }
  return nullptr;
}

ShellResult<> GtkShell::Impl::open_url(std::string_view url) {
  if (options.launch_url) return options.launch_url(url);
  GError* error = nullptr;
  const std::string address(url);
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "the system has no program for this address";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

// Once, at start-up, and never waited on: the program carries on meanwhile.
static void show_no_xwayland_notice() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                             std::string(no_xwayland_text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "ZidiVar");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// ---- the builder ----

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // Caught from the first moment, not once the loop runs: a signal during
  // start-up (the model load is running by then) would otherwise kill the
  // process half-way instead of ending it through the exit steps.
  if (impl_->options.exit_on_signals) {
    impl_->signal_sources = {g_unix_signal_add(SIGTERM, quit_on_signal, impl_.get()),
                             g_unix_signal_add(SIGINT, quit_on_signal, impl_.get())};
  }
}
GtkShell::~GtkShell() {
  if (impl_->started) events::set_emitter(nullptr);
}

void GtkShell::add_plugin(Plugin plugin) { impl_->plugins.push_back(plugin); }
void GtkShell::set_handlers(ShellHandlers handlers) { impl_->handlers = std::move(handlers); }
App& GtkShell::app() { return *impl_; }

std::expected<void, std::string> GtkShell::build(StateRegistry& state, shell_config::ShellConfig config) {
  Impl& s = *impl_;
  s.registry = &state;
  s.shell_config = std::move(config);

  if (std::ranges::find(s.plugins, Plugin::single_instance) != s.plugins.end()) {
    auto folder = instance_folder();
    auto claim = folder ? claim_single_instance(*folder, {command_line_arguments(), working_folder()},
                                                [&s](LaunchMessage launch) {
                                                  if (s.handlers.second_launch) {
                                                    s.handlers.second_launch(s, std::move(launch.args),
                                                                             std::move(launch.cwd));
                                                  }
                                                })
                        : std::expected<InstanceClaim, std::string>(std::unexpected(folder.error()));
    if (!claim) {
      // No copy can hold a lock that cannot be taken here, so starting is safe.
      log::warn(target, "single-instance: {}; starting without the guard", claim.error());
    } else if (claim->outcome == InstanceClaim::Outcome::handed_over) {
      log::info(target, "single-instance: the program is already running; it was asked to come forward");
      s.ended_before_start = 0;
      return {};
    } else if (claim->outcome == InstanceClaim::Outcome::unanswered) {
      // Two copies would write the same settings and history files.
      log::error(target, "single-instance: the program is already running but did not answer ({}); not starting "
                 "a second copy", claim->detail);
      std::fputs("ZidiVar is already running but did not answer. Quit it, or wait a moment and try again.\n", stderr);
      s.ended_before_start = 1;
      return {};
    } else {
      s.instance_guard = std::move(claim->guard);
    }
  }

  // The updater reads its key from its settings; without one it cannot start.
  if (std::ranges::find(s.plugins, Plugin::updater) != s.plugins.end()) {
    const auto& updater = s.shell_config.plugins;
    if (!updater.contains("updater") || !updater["updater"].is_object() || !updater["updater"].contains("pubkey") ||
        !updater["updater"]["pubkey"].is_string()) {
      return std::unexpected("the updater plugin's settings have no pubkey");
    }
  }

  const DesktopSession session = desktop_session_from_environment();
  if (session.wayland && !session.xwayland) {
    // Without an X server the program still runs, on Wayland itself.
    log::warn(target, "shell: a Wayland session without XWayland; the windows open on Wayland directly, and the "
              "clipboard cannot be served to other programs");
    std::fprintf(stderr, "%s\n", std::string(no_xwayland_text).c_str());
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("no Wayland display could be opened");
    show_no_xwayland_notice();
  } else {
    // Shortcuts, keystrokes and the clipboard speak X11, so the windows do too;
    // on a Wayland session through XWayland. Set for the whole process: a
    // GDK_BACKEND=wayland the desktop exports would otherwise rule out X11.
    if (session.wayland) {
      ::setenv("GDK_BACKEND", "x11", 1);
      log::info(target, "shell: a Wayland session; the windows run through XWayland");
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("no X11 display could be opened");
  }

  s.web_settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(s.web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(s.web_settings, FALSE);
  // Our pages need no GL of their own: without a graphics processor, GL
  // compositing left the main window blank for seconds before its first frame.
  if (gl_draws_in_software()) {
    webkit_settings_set_hardware_acceleration_policy(s.web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::info(target, "shell: no graphics processor to draw with; the pages are painted without GL compositing");
  }

  s.pages_dark = pages_open_dark(s.options.web_data_dir);

  WebKitWebsiteDataManager* data = nullptr;
  if (s.options.web_data_dir) {
    // The data folder may not exist yet: whoever creates it makes it private.
    (void)create_private_folders(*s.options.web_data_dir);
    const std::string base = s.options.web_data_dir->string();
    const std::string cache = (*s.options.web_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  // The web process frees what it can (caches, collected garbage, unused
  // heap pages) once it holds more than it needs for our pages, instead of
  // keeping the high-water mark of the heaviest page visited. It is never
  // killed for its size. Once every page has been shown it holds about
  // 140 MB of its own; a walk through the pages leaves 100 MB more, freed but
  // kept in its heap, which a check from 240 MB on never gave back. From
  // 180 MB on it is given back, and the pages' own stay clear of the check.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 400);
  // Strict first: WebKit refuses a conservative threshold at or above the strict one in force.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.8);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.45);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  s.web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // Our pages come from the program's own table and are never gone back to:
  // caches of pages and resources would only grow the web process.
  webkit_web_context_set_cache_model(s.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(shell_config::page_scheme);
  webkit_web_context_register_uri_scheme(s.web_context, scheme.c_str(), answer_scheme_request, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  s.built = true;
  return {};
}

void GtkShell::start() {
  Impl& s = *impl_;
  if (s.started) return;
  s.started = true;
  s.running.store(true);
  if (s.handlers.setup) {
    if (auto done = s.handlers.setup(s); !done) panic("Failed to setup app: " + done.error());
  }
  // The set-up hook has made the windows: events reach their pages from here on.
  // The emitter is called from any thread, also while the shell is being
  // destroyed: it reaches the shell only through its life.
  events::set_emitter([life = s.life](std::string_view event, const nlohmann::ordered_json& payload) {
    return life->emit(std::nullopt, event, payload);
  });
  if (s.handlers.run_event) s.handlers.run_event(s, RunEvent::ready);
  watch_page_driver(s);
}

int GtkShell::run_event_loop() {
  Impl& s = *impl_;
  if (s.ended_before_start) return *s.ended_before_start;
  s.loop = g_main_loop_new(nullptr, FALSE);
  s.life->queue([this, &s] {
    // Asked to end before the loop ran: no windows are made only to be closed.
    if (!s.exit_requested.load()) start();
    if (s.exit_requested.load()) g_main_loop_quit(s.loop);
  }, G_PRIORITY_DEFAULT_IDLE);
  g_main_loop_run(s.loop);
  s.running.store(false);
  s.life->loop_ended();
  events::set_emitter(nullptr);
  if (s.handlers.run_event) s.handlers.run_event(s, RunEvent::exit);
  return s.exit_code.load();
}

}  // namespace zidivar_lib::platform
