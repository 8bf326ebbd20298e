#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/desktop_session.h"
#include "platform/gtk_shell_impl.h"
#include "platform/user_time.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::platform";

ShellResult<> not_built() { return std::unexpected("the window is gone"); }

std::uint32_t to_physical(int logical, double scale) {
  return static_cast<std::uint32_t>(std::max(0L, std::lround(logical * scale)));
}

// Focus that the window manager honours: X11 window managers refuse
// activation requests that carry no recent server time.
void present(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk));
  } else {
    gtk_window_present(window);
  }
}

// A view on a transparent window, drawn without GL compositing, lays each
// update over what it drew before: a part of the page that turns clear (a
// capsule that narrowed, a row that emptied) keeps its old pixels. Composited
// (with software GL where there is no graphics processor) its frames are
// cleared first, so these views get their own settings that ask for it.
WebKitSettings* transparent_view_settings(WebKitSettings* shared) {
  WebKitSettings* own = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(
      own, webkit_settings_get_javascript_can_open_windows_automatically(shared));
  webkit_settings_set_enable_developer_extras(own, webkit_settings_get_enable_developer_extras(shared));
  webkit_settings_set_hardware_acceleration_policy(own, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  return own;
}

// The pill's and the recovery card's own dark (their glass over nothing), for
// drawing them opaque where no compositor can blend them with the desktop.
constexpr GdkRGBA opaque_glass{22 / 255.0, 25 / 255.0, 33 / 255.0, 1};

// The pages' backgrounds, the colour of a window until its page has painted:
// GTK's and WebKit's own defaults are a light grey and white.
constexpr GdkRGBA dark_page{14 / 255.0, 11 / 255.0, 26 / 255.0, 1};
constexpr GdkRGBA light_page{254 / 255.0, 249 / 255.0, 244 / 255.0, 1};

void paint_until_the_page_draws(GtkWidget* window, WebKitWebView* view, const GdkRGBA& colour) {
  const std::string rule = fmt::format("window {{ background-color: rgb({}, {}, {}); }}", std::lround(colour.red * 255),
                                       std::lround(colour.green * 255), std::lround(colour.blue * 255));
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
  webkit_web_view_set_background_color(view, &colour);
}

}  // namespace

ShellWindow::ShellWindow(GtkShell::Impl& shell, shell_config::WindowConfig record)
    : shell_(shell), record_(std::move(record)), bridge_token_(random_hex_token()) {}

ShellWindow::~ShellWindow() {
  page_life_->close();
  if (resize_pending_ != 0) g_source_remove(resize_pending_);
  if (composited_changed_ != 0) g_signal_handler_disconnect(screen_, composited_changed_);
  if (window_ != nullptr && !destroyed_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
    gtk_widget_destroy(window_);
  }
  if (content_ != nullptr) g_object_unref(content_);
}

GdkWindow* ShellWindow::gdk_window() const {
  return window_ != nullptr && !destroyed_ ? gtk_widget_get_window(window_) : nullptr;
}

double ShellWindow::scale() const {
  return window_ != nullptr && !destroyed_ ? gtk_widget_get_scale_factor(window_) : 1.0;
}

ShellResult<> ShellWindow::build(App::WindowBuild options) {
  // On a Wayland desktop the compositor manages our XWayland windows itself,
  // and sway gives every window it maps the keyboard, whatever the window
  // asks: one that must never take it is left out of its management.
  const bool unmanaged = !record_.focusable && desktop_session_from_environment().wayland;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  window_ = GTK_WIDGET(window);
  gtk_widget_set_name(window_, record_.label.c_str());
  gtk_window_set_role(window, record_.label.c_str());
  gtk_window_set_title(window, record_.title.c_str());
  gtk_window_set_decorated(window, record_.decorations);
  gtk_window_set_keep_above(window, record_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, record_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, record_.skip_taskbar);
  // The pill must never take the keyboard from the application being dictated
  // into: the window manager is told it takes no input focus at all.
  gtk_window_set_accept_focus(window, record_.focusable);
  // A window that never takes the focus is a utility window to the window manager.
  if (!record_.focusable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_focus_on_map(window, record_.focus_on_show);
  if (GdkPixbuf* icon = pixbuf_from_icon(shell_.shell_config.default_window_icon)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  const int width = static_cast<int>(record_.width);
  const int height = static_cast<int>(record_.height);
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, record_.resizable);
  if (record_.min_width || record_.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(record_.min_width.value_or(0));
    hints.min_height = static_cast<int>(record_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (record_.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The screen knows whether a compositor runs from the owner of its
  // _NET_WM_CM_S<n> selection. Without one an alpha window shows its clear
  // pixels as black and its view paints nothing readable, so the window is
  // drawn opaque instead.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  see_through_ = record_.transparent && gdk_screen_is_composited(screen);
  if (see_through_) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  if (record_.transparent) {
    screen_ = screen;
    composited_changed_ = g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
  }
  if (options.maximized || record_.maximized) gtk_window_maximize(window);

  content_ = webkit_user_content_manager_new();
  for (const std::string& script : interface_scripts(record_.label, bridge_token_)) {
    const std::string own = own_origin() + "/*";
    const char* allow[] = {own.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
  }
  g_signal_connect(content_, "script-message-with-reply-received::zidivar", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "zidivar", nullptr);

  // Every view after the first shares its web process.
  WebKitWebView* related = nullptr;
  for (const auto& other : shell_.windows) {
    if (other->web_view() != nullptr && !other->destroyed_) {
      related = other->web_view();
      break;
    }
  }
  WebKitSettings* settings = see_through_ ? transparent_view_settings(shell_.web_settings) : shell_.web_settings;
  GObject* view = related != nullptr
                      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              content_, "settings", settings, nullptr))
                      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context,
                                              "user-content-manager", content_, "settings", settings,
                                              nullptr));
  if (settings != shell_.web_settings) g_object_unref(settings);
  view_ = WEBKIT_WEB_VIEW(view);
  // What an opaque window shows before its page has painted, GTK's frame and
  // the X server's fill on the map alike: the page's own background.
  const GdkRGBA& before_the_page = record_.transparent ? opaque_glass : shell_.pages_dark ? dark_page : light_page;
  if (see_through_) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else {
    paint_until_the_page_draws(window_, view_, before_the_page);
  }
  if (!record_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "query-tooltip", G_CALLBACK(on_query_tooltip), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  gtk_widget_show(GTK_WIDGET(view_));
  // Realised now, so a hidden window answers questions about itself.
  gtk_widget_realize(window_);
  // The X server fills a newly mapped window with its background before GTK
  // draws anything: that fill is the first frame the user sees.
  if (!see_through_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window_), &before_the_page);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  keep_geometry();
  if (record_.transparent && !see_through_) {
    static bool told = false;
    if (!std::exchange(told, true))
      log::info(target, "shell: no compositing manager runs, so the dictation bar and the recovery card are drawn "
                "opaque and cut to their shape, without their soft edge");
  }
  // The windows share one web process: while a window on screen is still
  // loading, the hidden ones wait their turn, so its page is drawn first.
  pending_address_ = fmt::format("{}/{}", own_origin(), record_.page);
  if (options.visible || !shell_.hold_hidden_loads()) start_load();
  if (options.visible) {
    if (shell_.first_shown_loading == nullptr) shell_.hold_hidden_loads_behind(this);
    return show();
  }
  if (!pending_address_.empty()) shell_.held_loads.push_back(this);
  return {};
}

void ShellWindow::start_load() {
  if (pending_address_.empty() || view_ == nullptr) return;
  webkit_web_view_load_uri(view_, pending_address_.c_str());
  pending_address_.clear();
}

void ShellWindow::keep_geometry() {
  if (auto outer = outer_position()) geometry_->set({*outer, scale()});
}

ShellResult<> ShellWindow::set_drawn_region(const std::optional<std::vector<std::pair<Position, Size>>>& region) {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return not_built();
  // Only for a window drawn opaque: a see-through one's clear margin is simply not seen.
  if (see_through_) return {};
  if (!region) {
    gtk_widget_shape_combine_region(window_, nullptr);
    if (GDK_IS_X11_WINDOW(gdk))
      XShapeCombineMask(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, 0, ShapeSet);
    return {};
  }
  const double s = scale();
  cairo_region_t* drawn = cairo_region_create();
  for (const auto& [at, size] : *region) {
    const int x = static_cast<int>(std::lround(at.x / s));
    const int y = static_cast<int>(std::lround(at.y / s));
    const int w = static_cast<int>(std::lround(size.width / s));
    const int h = static_cast<int>(std::lround(size.height / s));
    // Rounded ends, row by row, as the pill draws its capsule.
    const double radius = std::min(w, h) / 2.0;
    for (int row = 0; row < h; ++row) {
      const double from_edge = std::min(row + 0.5, h - row - 0.5);
      double inset = 0;
      if (from_edge < radius) {
        const double d = radius - from_edge;
        inset = radius - std::sqrt(std::max(0.0, radius * radius - d * d));
      }
      const int cut = static_cast<int>(std::lround(inset));
      const cairo_rectangle_int_t r{x + cut, y + row, std::max(0, w - 2 * cut), 1};
      cairo_region_union_rectangle(drawn, &r);
    }
  }
  // GTK keeps the shape for a window it builds again, but puts it on the X
  // window only at a later frame, and a pill at rest draws none: it kept the
  // previous, wider shape. So the X window is cut here as well, at once.
  gtk_widget_shape_combine_region(window_, drawn);
  if (GDK_IS_X11_WINDOW(gdk)) {
    std::vector<XRectangle> rows;
    for (int i = 0; i < cairo_region_num_rectangles(drawn); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(drawn, i, &r);
      rows.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                                static_cast<unsigned short>(r.height)});
    }
    XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rows.data(),
                            static_cast<int>(rows.size()), ShapeSet, YXBanded);
  }
  cairo_region_destroy(drawn);
  return {};
}

// A compositor that starts later finds an opaque, shaped window, which it
// shows as it is. One that stops takes the blending away from a see-through
// window: it is drawn opaque from then on.
void ShellWindow::on_composited_changed(GdkScreen* screen, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const bool composited = gdk_screen_is_composited(screen);
  log::info(target, "shell: a compositing manager {} ({})", composited ? "started" : "stopped", window->record_.label);
  if (!composited && window->see_through_) window->draw_opaque();
}

void ShellWindow::draw_opaque() {
  if (destroyed_ || view_ == nullptr) return;
  see_through_ = false;
  webkit_web_view_set_background_color(view_, &opaque_glass);
  // Shaped to the page's last report at its next one; till then the whole window shows.
  gtk_widget_queue_draw(window_);
}

bool ShellWindow::listens_to(std::string_view event) const {
  const auto it = listening.find(event);
  return it != listening.end() && !it->second.empty();
}

void ShellWindow::notify_page(const char* event, const nlohmann::ordered_json& payload) {
  const std::string name(event);
  if (!listens_to(name)) return;
  shell_.deliver_event(&record_.label, name, payload.dump());
}

// A window manager reports a new shape as a burst (size, then state, or the
// other way round): the handler hears of it once the burst is over, and only
// while the window is on screen, so it reads the shape the window settled on.
void ShellWindow::schedule_resized() {
  if (resize_pending_ != 0) return;
  resize_pending_ = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer self) {
        auto* window = static_cast<ShellWindow*>(self);
        window->resize_pending_ = 0;
        if (!window->destroyed_ && gtk_widget_get_mapped(window->window_)) {
          WindowEvent event{.kind = WindowEventKind::resized, .size = window->last_size_};
          window->dispatch_event(event);
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void ShellWindow::dispatch_event(WindowEvent& event) {
  if (shell_.handlers.window_event) shell_.handlers.window_event(shell_, *this, event);
}

// ---- operations ----

template <class F>
ShellResult<> ShellWindow::act(F&& change) {
  if (!gdk_window()) return not_built();
  change(GTK_WINDOW(window_));
  return {};
}

ShellResult<> ShellWindow::show() {
  if (!gdk_window()) return not_built();
  start_load();
  if (record_.focus_on_show) {
    gtk_widget_show(window_);
    present(GTK_WINDOW(window_));
  } else {
    gtk_widget_show(window_);
  }
  // The map goes to the X server now, and with it the window's first frame
  // in its background: otherwise it waits in the queue until the main loop
  // is next idle, after the rest of the start-up's set-up has run.
  gdk_display_flush(gtk_widget_get_display(window_));
  return {};
}

ShellResult<> ShellWindow::run_script(std::string_view script) {
  if (view_ == nullptr) return not_built();
  const std::string text(script);
  webkit_web_view_evaluate_javascript(view_, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

ShellResult<> ShellWindow::hide() {
  return act([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

ShellResult<> ShellWindow::set_focus() {
  if (!gdk_window()) return not_built();
  if (!record_.focusable) return std::unexpected(fmt::format("the {} window never takes the focus", record_.label));
  present(GTK_WINDOW(window_));
  return {};
}

ShellResult<> ShellWindow::set_focus_as_of_last_user_event() {
  if (!gdk_window()) return not_built();
  if (!record_.focusable) return std::unexpected(fmt::format("the {} window never takes the focus", record_.label));
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  // The newest of what GDK saw in our windows and the chord pressed anywhere.
  const std::uint32_t seen = std::max<std::uint32_t>(gdk_x11_display_get_user_time(gdk_window_get_display(gdk)),
                                                     last_user_event_time());
  gtk_window_present_with_time(GTK_WINDOW(window_), seen != 0 ? seen : gdk_x11_get_server_time(gdk));
  return {};
}

ShellResult<> ShellWindow::minimize() { return act(gtk_window_iconify); }
ShellResult<> ShellWindow::unminimize() { return act(gtk_window_deiconify); }
ShellResult<> ShellWindow::maximize() { return act(gtk_window_maximize); }
ShellResult<> ShellWindow::unmaximize() { return act(gtk_window_unmaximize); }

ShellResult<> ShellWindow::toggle_maximize() {
  return act([](GtkWindow* w) {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  });
}

ShellResult<> ShellWindow::center() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return not_built();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (monitor == nullptr) return std::unexpected("the window is on no monitor");
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  gtk_window_move(GTK_WINDOW(window_), work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
  return {};
}

ShellResult<> ShellWindow::set_always_on_top(bool on) {
  return act([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
}

ShellResult<> ShellWindow::set_position(Position position) {
  if (!gdk_window()) return not_built();
  const double s = scale();
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(position.x / s)),
                  static_cast<int>(std::lround(position.y / s)));
  // A hidden window hears of its move only when it is shown again.
  if (!gtk_widget_get_mapped(window_)) geometry_->set({position, s});
  return {};
}

ShellResult<> ShellWindow::set_size(Size size) {
  if (!gdk_window()) return not_built();
  const double s = scale();
  const int width = std::max(1, static_cast<int>(std::lround(size.width / s)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height / s)));
  // A window the user may not resize is held at its view's requested size.
  if (!record_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  return {};
}

ShellResult<> ShellWindow::set_ignore_cursor_events(bool ignore) {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return not_built();
  // Through the widget, so GTK keeps the shape when it reshapes the window itself.
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window_, nullptr);
  }
  return {};
}

ShellResult<> ShellWindow::request_close() {
  if (!gdk_window()) return not_built();
  WindowEvent event{.kind = WindowEventKind::close_requested};
  notify_page("shell://window-close-requested", nullptr);
  dispatch_event(event);
  if (!event.prevent_close) gtk_widget_destroy(window_);
  return {};
}

ShellResult<> ShellWindow::start_dragging() {
  if (!gdk_window()) return not_built();
  if (!press_.held) return std::unexpected("no mouse button is held on the window");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), press_.root_x, press_.root_y,
                             press_.time);
  press_.held = false;
  return {};
}

ShellResult<bool> ShellWindow::is_visible() {
  if (!gdk_window()) return std::unexpected("the window is gone");
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

ShellResult<bool> ShellWindow::is_minimized() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return std::unexpected("the window is gone");
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

ShellResult<bool> ShellWindow::is_maximized() {
  if (!gdk_window()) return std::unexpected("the window is gone");
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
}

ShellResult<std::uint64_t> ShellWindow::native_id() {
  GdkWindow* gdk = gdk_window();
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::unexpected("the window has no X11 number");
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

ShellResult<bool> ShellWindow::is_focused() {
  if (!gdk_window()) return std::unexpected("the window is gone");
  return static_cast<bool>(gtk_window_has_toplevel_focus(GTK_WINDOW(window_)));
}

ShellResult<Position> ShellWindow::outer_position() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return std::unexpected("the window is gone");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const double s = scale();
  return Position{static_cast<std::int32_t>(std::lround(frame.x * s)),
                  static_cast<std::int32_t>(std::lround(frame.y * s))};
}

ShellResult<Position> ShellWindow::inner_position() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return std::unexpected("the window is gone");
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const double s = scale();
  return Position{static_cast<std::int32_t>(std::lround(x * s)), static_cast<std::int32_t>(std::lround(y * s))};
}

ShellResult<Size> ShellWindow::outer_size() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return std::unexpected("the window is gone");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const double s = scale();
  return Size{to_physical(frame.width, s), to_physical(frame.height, s)};
}

ShellResult<Size> ShellWindow::inner_size() {
  if (!gdk_window()) return std::unexpected("the window is gone");
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const double s = scale();
  return Size{to_physical(width, s), to_physical(height, s)};
}

ShellResult<double> ShellWindow::scale_factor() {
  if (!gdk_window()) return std::unexpected("the window is gone");
  return scale();
}

ShellResult<std::optional<Monitor>> ShellWindow::current_monitor() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return std::unexpected("the window is gone");
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_from_gdk(monitor));
}

// ---- signals ----

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  WindowEvent event{.kind = WindowEventKind::close_requested};
  window->notify_page("shell://window-close-requested", nullptr);
  window->dispatch_event(event);
  return event.prevent_close ? TRUE : FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const double s = window->scale();
  const Size size{to_physical(configure->width, s), to_physical(configure->height, s)};
  // The event's position is relative to the window manager's frame; pages
  // and the core want the outer position on the screen.
  const Position position = window->outer_position().value_or(window->last_position_);
  if (size != window->last_size_) {
    window->last_size_ = size;
    window->notify_page("shell://window-resized", to_json(size));
    window->schedule_resized();
  }
  window->geometry_->set({position, s});
  if (position != window->last_position_) {
    window->last_position_ = position;
    WindowEvent event{.kind = WindowEventKind::moved, .position = position};
    window->notify_page("shell://window-moved", to_json(position));
    window->dispatch_event(event);
  }
  return FALSE;
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* state, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  constexpr auto shape = static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED);
  const bool changed = ((state->new_window_state ^ window->last_state_) & shape) != 0;
  window->last_state_ = state->new_window_state;
  // A change of maximised or minimised state is a change of shape, even when
  // the size it lands on happens to be the same.
  if (changed) {
    window->notify_page("shell://window-resized", to_json(window->last_size_));
    window->schedule_resized();
  }
  return FALSE;
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  WindowEvent event{.kind = WindowEventKind::focus_changed, .focused = true};
  static_cast<ShellWindow*>(self)->dispatch_event(event);
  return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  WindowEvent event{.kind = WindowEventKind::focus_changed, .focused = false};
  static_cast<ShellWindow*>(self)->dispatch_event(event);
  return FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (window->destroyed_) return;
  window->destroyed_ = true;
  window->page_life_->close();
  WindowEvent event{.kind = WindowEventKind::destroyed};
  window->dispatch_event(event);
  log::info(target, "shell: the {} window was closed", window->record_.label);
  window->shell_.window_destroyed(window);
}

gboolean ShellWindow::on_button_press(GtkWidget*, GdkEventButton* button, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (button->type == GDK_BUTTON_PRESS) {
    window->press_ = Press{true, button->button, static_cast<gint>(button->x_root), static_cast<gint>(button->y_root),
                           button->time};
  }
  window->tooltip_hold_ = TooltipHold{true, button->x_root, button->y_root};
  return FALSE;
}

gboolean ShellWindow::on_motion(GtkWidget*, GdkEventMotion* motion, gpointer self) {
  auto& hold = static_cast<ShellWindow*>(self)->tooltip_hold_;
  if (hold.held && (motion->x_root != hold.x_root || motion->y_root != hold.y_root)) hold.held = false;
  return FALSE;
}

// The page's tooltip is the one of the element the pointer last moved over. A
// click can move that element away (the sidebar's collapse button does), and
// the page hears of the pointer again only when it moves: until then the
// tooltip would name what is no longer under it, so none is shown.
gboolean ShellWindow::on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer self) {
  if (!static_cast<ShellWindow*>(self)->tooltip_hold_.held) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

gboolean ShellWindow::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<ShellWindow*>(self)->press_.held = false;
  return FALSE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_page(uri)) return FALSE;
      // The address may come from a page or a drop: it is not logged.
      log::info(target, "shell: refused to take the {} window away from the program's pages", window->record_.label);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      log::info(target, "shell: refused a new window asked for by the {} page", window->record_.label);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // Calls of the page being left are not answered into the next one. Counted
  // when the load starts: the next page can call only after that.
  if (event == WEBKIT_LOAD_STARTED) ++window->page_life_->document;
  // A new document starts with no listeners.
  if (event == WEBKIT_LOAD_COMMITTED) window->listening.clear();
  if (event == WEBKIT_LOAD_FINISHED && window->shell_.first_shown_loading == window) window->shell_.release_held_loads();
}

void ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->listening.clear();
  ++window->page_life_->document;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A page that keeps crashing its process is left blank rather than reloaded forever.
  const bool reload = ++window->reloads_ <= 3;
  log::warn(target, "shell: the web process of the {} window ended ({}){}", window->record_.label,
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory",
            reload ? "; reloading its page" : "; not reloading it again");
  if (reload) webkit_web_view_reload(view);
}

gboolean ShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  handle_page_message(window->shell_, *window, value, reply);
  return TRUE;
}

}  // namespace zidivar_lib::platform
