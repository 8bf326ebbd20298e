// The tray icon: a StatusNotifierItem through libayatana-appindicator, which
// falls back to an XEmbed icon by itself. With neither host on the desktop the
// program keeps running without an icon and says so once in the log.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/gtk_shell_impl.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::platform";
constexpr const char* item_key = "zidivar-menu-id";

class GtkTray final : public Tray {
 public:
  explicit GtkTray(TrayOptions options) : options_(std::move(options)) {}

  ~GtkTray() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (indicator_ != nullptr) g_object_unref(indicator_);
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

    indicator_ = app_indicator_new_with_path(options_.id.c_str(), options_.id.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    if (indicator_ == nullptr) return std::unexpected("the tray icon could not be made");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (auto set = set_tooltip(options_.tooltip); !set) return set;
    if (auto set = set_menu(std::move(options_.menu)); !set) return set;

    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                              on_host_appeared, on_host_vanished, this, nullptr);
    return {};
  }

  const std::string& id() const override { return options_.id; }

  ShellResult<> set_menu(Menu menu) override {
    GtkWidget* built = build_menu(menu);
    g_object_ref_sink(built);
    gtk_widget_show_all(built);
    app_indicator_set_menu(indicator_, GTK_MENU(built));
    if (menu_ != nullptr) g_object_unref(menu_);
    menu_ = built;
    return {};
  }

  // The indicator's title is what StatusNotifier hosts show on hovering.
  ShellResult<> set_tooltip(std::string text) override {
    app_indicator_set_title(indicator_, text.c_str());
    return {};
  }

 private:
  static ShellResult<> fail(std::string_view what, GError* error) {
    std::string text = fmt::format("{} ({})", what, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return std::unexpected(text);
  }

  GtkWidget* build_menu(const Menu& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& item : items) {
      GtkWidget* widget = nullptr;
      if (item.separator) {
        widget = gtk_separator_menu_item_new();
      } else if (item.checked) {
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
      } else {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (!item.submenu.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.submenu));
      } else if (!item.separator) {
        g_object_set_data_full(G_OBJECT(widget), item_key, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
  }

  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_key));
    if (id != nullptr && tray->options_.on_menu_event) tray->options_.on_menu_event(id);
  }

  static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    log::info(target, "tray: the desktop's StatusNotifier host shows the icon '{}'",
              static_cast<GtkTray*>(self)->options_.id);
  }

  static void on_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
    log::warn(target, "tray: no StatusNotifier host on this desktop; the icon '{}' shows only where a system "
              "tray takes it, and the program works without it", static_cast<GtkTray*>(self)->options_.id);
  }

  TrayOptions options_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string icon_dir_;
  std::string icon_file_;
  guint watch_ = 0;
};

}  // namespace

ShellResult<std::unique_ptr<Tray>> make_tray(TrayOptions options) {
  auto tray = std::make_unique<GtkTray>(std::move(options));
  if (auto built = tray->build(); !built) return std::unexpected(built.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace zidivar_lib::platform
