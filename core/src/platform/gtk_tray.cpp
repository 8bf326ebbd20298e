// The tray icon: a StatusNotifierItem through libayatana-appindicator, which
// falls back to an XEmbed icon by itself. With neither host on the desktop the
// program keeps running without an icon and says so once in the log.
//
// The menu is one GtkMenu for the icon's whole life. The indicator exports it
// over D-Bus and follows every change of its widgets, so a new menu is applied
// to the widgets row by row: a row that is still there keeps its widget (and
// its D-Bus id), and a menu the user holds open stays open while a dictation
// lands in Recent transcriptions.
//
// The indicator starts two lookups of the session bus at once, a watch of
// the host's name and its own connection, and if the name's answer comes
// first it asks the host with no connection and never tries again: on a busy
// machine the icon then never shows. The bus is connected before the
// indicator is made, which narrows that race, and an indicator the host has
// not taken a while after the host appeared is made again.
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/gtk_shell_impl.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::platform";
constexpr const char* item_key = "zidivar-menu-id";
constexpr const char* row_key = "zidivar-row-key";
constexpr const char* kind_key = "zidivar-row-kind";
// How long a present host may take to accept the icon before the indicator
// is made again, and how many times that is done.
constexpr guint host_patience_ms = 5000;
constexpr int most_remakes = 3;

enum class RowKind { plain, check, separator, submenu };

RowKind kind_of(const MenuItem& item) {
  if (item.separator) return RowKind::separator;
  if (!item.submenu.empty()) return RowKind::submenu;
  if (item.checked) return RowKind::check;
  return RowKind::plain;
}

// What identifies a row across rebuilds: its id; a submenu by its label; a
// separator by the row before it. A repeated key gets a counter.
std::vector<std::string> row_keys(const Menu& items) {
  std::vector<std::string> keys;
  std::map<std::string, int> seen;
  std::string previous = "^";
  for (const MenuItem& item : items) {
    std::string key = item.separator            ? "separator after " + previous
                      : !item.submenu.empty()   ? "submenu " + item.text
                      : !item.id.empty()        ? "item " + item.id
                                                : "label " + item.text;
    if (int n = seen[key]++; n > 0) key += fmt::format(" #{}", n);
    previous = key;
    keys.push_back(key);
  }
  return keys;
}

// Whether the desktop has an XEmbed system tray to take the fallback icon.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != 0;
}

class GtkTray final : public Tray {
 public:
  explicit GtkTray(TrayOptions options) : options_(std::move(options)) {}

  ~GtkTray() override {
    if (patience_ != 0) g_source_remove(patience_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (bus_ != nullptr) g_object_unref(bus_);
    if (menu_ != nullptr) g_object_unref(menu_);
    if (!icon_file_.empty()) g_remove(icon_file_.c_str());
    if (!icon_dir_.empty()) g_rmdir(icon_dir_.c_str());
  }

  ShellResult<> build() {
    // The indicator takes icons by name from a folder: the icon is written to
    // a private temporary one.
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("zidivar-tray-XXXXXX", &error);
    if (dir == nullptr) return fail("could not make a folder for the tray icon", error);
    icon_dir_ = dir;
    g_free(dir);
    GdkPixbuf* pixbuf = pixbuf_from_icon(options_.icon);
    if (pixbuf == nullptr) return std::unexpected("the tray has no icon to show");
    icon_file_ = icon_dir_ + "/" + options_.id + ".png";
    const gboolean saved = gdk_pixbuf_save(pixbuf, icon_file_.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return fail("could not write the tray icon", error);

    // Held for the tray's life, so the indicator's lookups find it connected.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      log::warn(target, "tray: no session bus ({}); only a system tray can show the icon",
                error ? error->message : "unknown error");
      g_clear_error(&error);
    }

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    watch_menu(GTK_MENU(menu_));
    apply(GTK_MENU_SHELL(menu_), options_.menu);
    gtk_widget_show_all(menu_);
    title_ = options_.tooltip;
    if (auto made = make_indicator(); !made) return made;

    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                              on_host_appeared, on_host_vanished, this, nullptr);
    return {};
  }

  const std::string& id() const override { return options_.id; }

  ShellResult<> set_menu(Menu menu) override {
    apply(GTK_MENU_SHELL(menu_), menu);
    return {};
  }

  // The indicator's title is what StatusNotifier hosts show on hovering.
  ShellResult<> set_tooltip(std::string text) override {
    title_ = std::move(text);
    app_indicator_set_title(indicator_, title_.c_str());
    return {};
  }

  bool shown() const override { return connected_ || xembed_tray_present(); }

 private:
  // The indicator over the one menu, with the current title.
  ShellResult<> make_indicator() {
    // A remade indicator takes a name of its own: the one before it can live
    // on, held by the indicator's own unfinished calls, and keeps its object
    // path on the bus, where a second one of the same name can never be put.
    const std::string name = remakes_ == 0 ? options_.id : fmt::format("{}-{}", options_.id, remakes_ + 1);
    indicator_ = app_indicator_new_with_path(name.c_str(), options_.id.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    if (indicator_ == nullptr) return std::unexpected("the tray icon could not be made");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator_, title_.c_str());
    // StatusNotifier hosts open an item's menu on a left click when the item
    // says it is only a menu, which the indicator always does.
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
    return {};
  }

  // A host is there: it should take the icon soon.
  void expect_the_host() {
    if (patience_ != 0) g_source_remove(patience_);
    patience_ = g_timeout_add(host_patience_ms, on_patience_over, this);
  }

  static gboolean on_patience_over(gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    tray->patience_ = 0;
    if (tray->connected_ || !tray->host_present_) return G_SOURCE_REMOVE;
    if (tray->remakes_ >= most_remakes) {
      log::warn(target, "tray: the desktop's StatusNotifier host never took the icon '{}'", tray->options_.id);
      return G_SOURCE_REMOVE;
    }
    ++tray->remakes_;
    log::warn(target, "tray: the desktop's StatusNotifier host has not taken the icon '{}'; making it again",
              tray->options_.id);
    // Not disposed by force: the indicator's dispose does not clear what it
    // frees, so a second one would free its menu server twice. A call still
    // holding it keeps its object path a while; the next round then makes it
    // again.
    g_signal_handlers_disconnect_by_data(tray->indicator_, tray);
    g_object_unref(tray->indicator_);
    tray->indicator_ = nullptr;
    if (auto made = tray->make_indicator(); !made) {
      log::warn(target, "tray: {}", made.error());
      return G_SOURCE_REMOVE;
    }
    tray->expect_the_host();
    return G_SOURCE_REMOVE;
  }

  static ShellResult<> fail(std::string_view what, GError* error) {
    std::string text = fmt::format("{} ({})", what, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return std::unexpected(text);
  }

  GtkWidget* make_row(const MenuItem& item, const std::string& key) {
    GtkWidget* widget = nullptr;
    switch (kind_of(item)) {
      case RowKind::separator: widget = gtk_separator_menu_item_new(); break;
      case RowKind::check: widget = gtk_check_menu_item_new_with_label(item.text.c_str()); break;
      case RowKind::plain:
      case RowKind::submenu: widget = gtk_menu_item_new_with_label(item.text.c_str()); break;
    }
    g_object_set_data_full(G_OBJECT(widget), row_key, g_strdup(key.c_str()), g_free);
    g_object_set_data(G_OBJECT(widget), kind_key, GINT_TO_POINTER(static_cast<int>(kind_of(item)) + 1));
    if (kind_of(item) == RowKind::submenu) {
      GtkWidget* submenu = gtk_menu_new();
      watch_menu(GTK_MENU(submenu));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      // A StatusNotifier host asks to show a submenu before it opens it,
      // which reaches the row as an activation.
      g_signal_connect(widget, "activate", G_CALLBACK(on_submenu_opening), this);
    } else if (kind_of(item) != RowKind::separator) {
      g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
    }
    return widget;
  }

  // Makes the widget show `item`; only what differs is touched, and setting
  // a check mark never counts as the user choosing the row.
  void update_row(GtkWidget* widget, const MenuItem& item) {
    if (kind_of(item) == RowKind::separator) return;
    GtkMenuItem* row = GTK_MENU_ITEM(widget);
    if (g_strcmp0(gtk_menu_item_get_label(row), item.text.c_str()) != 0) gtk_menu_item_set_label(row, item.text.c_str());
    if (gtk_widget_get_sensitive(widget) != item.enabled) gtk_widget_set_sensitive(widget, item.enabled);
    if (kind_of(item) == RowKind::submenu) {
      apply(GTK_MENU_SHELL(gtk_menu_item_get_submenu(row)), item.submenu);
      return;
    }
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), item_key));
    if (g_strcmp0(id, item.id.c_str()) != 0) {
      g_object_set_data_full(G_OBJECT(widget), item_key, g_strdup(item.id.c_str()), g_free);
    }
    if (item.checked) {
      GtkCheckMenuItem* box = GTK_CHECK_MENU_ITEM(widget);
      if (gtk_check_menu_item_get_active(box) != *item.checked) {
        g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(on_activate), this);
        gtk_check_menu_item_set_active(box, *item.checked);
        g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(on_activate), this);
      }
    }
  }

  void apply(GtkMenuShell* shell, const Menu& items) {
    const std::vector<std::string> keys = row_keys(items);
    std::map<std::string, GtkWidget*> kept;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* node = children; node != nullptr; node = node->next) {
      auto* widget = static_cast<GtkWidget*>(node->data);
      const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), row_key));
      const int kind = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kind_key)) - 1;
      std::size_t at = 0;
      while (at < keys.size() && (key == nullptr || keys[at] != key)) ++at;
      const bool same_row = at < keys.size() && kind == static_cast<int>(kind_of(items[at]));
      if (!same_row || !kept.emplace(keys[at], widget).second) {
        gtk_container_remove(GTK_CONTAINER(shell), widget);
      }
    }
    g_list_free(children);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto found = kept.find(keys[i]);
      GtkWidget* widget = nullptr;
      if (found != kept.end()) {
        widget = found->second;
        gtk_menu_reorder_child(GTK_MENU(shell), widget, static_cast<gint>(i));
      } else {
        widget = make_row(items[i], keys[i]);
        gtk_menu_shell_insert(shell, widget, static_cast<gint>(i));
        if (kind_of(items[i]) == RowKind::check) {
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), FALSE);
        }
      }
      update_row(widget, items[i]);
      gtk_widget_show_all(widget);
    }
  }

  void watch_menu(GtkMenu* menu) { g_signal_connect(menu, "show", G_CALLBACK(on_menu_shown), this); }

  void pointer_entered() {
    if (options_.on_icon_event) options_.on_icon_event(TrayIconEvent{.kind = TrayIconEventKind::pointer_entered});
  }

  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_key));
    if (id != nullptr && tray->options_.on_menu_event) tray->options_.on_menu_event(id);
  }
  static void on_submenu_opening(GtkMenuItem*, gpointer self) { static_cast<GtkTray*>(self)->pointer_entered(); }
  static void on_menu_shown(GtkWidget*, gpointer self) { static_cast<GtkTray*>(self)->pointer_entered(); }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    tray->connected_ = connected != FALSE;
    if (tray->connected_) log::info(target, "tray: the desktop's StatusNotifier host shows the icon '{}'", tray->options_.id);
  }

  static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    tray->host_present_ = true;
    if (!tray->connected_) tray->expect_the_host();
  }

  static void on_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    tray->host_present_ = false;
    tray->connected_ = false;
    if (tray->told_missing_) return;
    tray->told_missing_ = true;
    if (xembed_tray_present()) {
      log::info(target, "tray: no StatusNotifier host on this desktop; the icon '{}' shows in its system tray",
                tray->options_.id);
    } else {
      log::warn(target,
                "tray: no StatusNotifier host and no system tray on this desktop, so no tray icon is shown; closing "
                "the main window quits ZidiVar");
    }
  }

  TrayOptions options_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string icon_dir_;
  std::string icon_file_;
  std::string title_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  guint patience_ = 0;
  int remakes_ = 0;
  bool host_present_ = false;
  bool connected_ = false;
  bool told_missing_ = false;
};

}  // namespace

ShellResult<std::unique_ptr<Tray>> make_tray(TrayOptions options) {
  auto tray = std::make_unique<GtkTray>(std::move(options));
  if (auto built = tray->build(); !built) return std::unexpected(built.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace zidivar_lib::platform
