/*
 * Joins two directions of traffic that meet in a few fields under one mutex. Incoming calls and
 * signals arrive on the bus thread, where the static callbacks note which program registered an
 * icon, at which object path, and how often its menu announced a change. The test's own thread
 * makes the outgoing calls: it copies the noted address, asks the icon for its Menu path, then
 * sends the dbusmenu call there and unpacks the reply into rows. Wait for ready(), then start the
 * program and wait for registered() before reading the menu, since until then there is no address
 * to call.
 */
#pragma once
// A desktop panel's side of the tray, on a given session bus: a
// StatusNotifier watcher and host that the program's icon registers with, and
// the menu read and clicked through com.canonical.dbusmenu as a panel does.
// The bus is served on a thread of its own, so the test waits as it likes.
#include <gio/gio.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/bus_peer.h"

namespace zidivar_test {

// One row of the exported menu.
struct DbusRow {
  // The number click() and about_to_show() send back to the menu. read_row() sets -1 on a hidden
  // row, which makes the parent's loop drop it.
  int id = 0;
  std::string label;
  bool separator = false;
  bool enabled = true;
  // Empty for a row without a toggle-type, so a plain row can be told from a check row that is
  // off.
  std::optional<bool> checked;  // a check row
  std::vector<DbusRow> children;
};

class StatusNotifierHost {
 public:
  explicit StatusNotifierHost(const std::string& bus_address) {
    peer_.open(bus_address, "org.kde.StatusNotifierWatcher", [this](GDBusConnection* bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      // The registration took its own reference to the interface description, so the parsed node
      // can be released here.
      g_dbus_node_info_unref(node);
      // Every LayoutUpdated the menu sends, by the parent it names.
      g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_layout_updated, this, nullptr);
    });
  }

  bool ready() const { return peer_.owns_name(); }
  // Stays true once an item has registered: nothing here clears the sender, even if the program
  // leaves the bus.
  bool registered() {
    std::lock_guard guard(mutex_);
    return !item_sender_.empty();
  }

  // Returns an empty string when the call fails or takes over 5 s, and also when the property is
  // neither a string nor an object path. The address is copied out first, so the mutex is not held
  // during the blocking call and the bus thread can go on recording.
  std::string item_property(const char* name) {
    auto [sender, path] = item();
    GVariant* reply = g_dbus_connection_call_sync(
        peer_.bus(), sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (reply == nullptr) return "";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
      text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  // The whole menu, as GetLayout answers it; none when the call failed.
  std::optional<std::vector<DbusRow>> layout() {
    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
    // every property.
    GVariant* reply = menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                "(u(ia{sv}av))");
    if (reply == nullptr) return std::nullopt;
    // Child 0 of the reply is the layout's revision; child 1 is the root node, of which only the
    // children are handed out.
    GVariant* root = g_variant_get_child_value(reply, 1);
    DbusRow top = read_row(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return top.children;
  }
  // What a panel sends when the user clicks a row.
  bool click(int id) {
    // True means the menu answered the event, not that the row's action is done, so a caller still
    // has to wait for the effect.
    GVariant* reply = menu_call("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }
  // What a panel sends before it opens a submenu (or the menu, id 0).
  bool about_to_show(int id) {
    // The reply's boolean, whether the menu needs an update, is dropped: true here only means that
    // an answer came.
    GVariant* reply = menu_call("AboutToShow", g_variant_new("(i)", id), "(b)");
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }
  // How often the menu said the children of `parent` changed.
  int layout_updates_of(int parent) {
    std::lock_guard guard(mutex_);
    auto at = layout_updates_.find(parent);
    return at == layout_updates_.end() ? 0 : at->second;
  }

 private:
  // GDBus checks incoming calls against this description and refuses undeclared methods or wrong
  // argument types itself, so on_call() can unpack its argument unchecked. A new method must be
  // declared here as well.
  static constexpr const char* watcher_xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>)";

  std::pair<std::string, std::string> item() {
    std::lock_guard guard(mutex_);
    return {item_sender_, item_path_};
  }
  GVariant* menu_call(const char* method, GVariant* args, const char* reply_type) {
    const std::string menu = item_property("Menu");
    auto [sender, path] = item();
    if (menu.empty()) {
      // The arguments arrive as a floating reference that the bus call would consume; with no call
      // made, they are sunk and released here.
      g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    return g_dbus_connection_call_sync(peer_.bus(), sender.c_str(), menu.c_str(), "com.canonical.dbusmenu", method,
                                       args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }

  // Reads a node and, by recursion, its subtree. A lookup fails when a property is absent or of
  // another type, and the row then keeps its default: enabled, visible, no label.
  static DbusRow read_row(GVariant* node) {
    DbusRow row;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &row.id, &props, &children);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
    if (g_variant_lookup(props, "type", "&s", &text)) row.separator = g_strcmp0(text, "separator") == 0;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled != FALSE;
    gint32 state = 0;
    // State 1 is on; any other state, or a toggle-type with no state, reads as off.
    if (g_variant_lookup(props, "toggle-type", "&s", &text) && g_variant_lookup(props, "toggle-state", "i", &state))
      row.checked = state == 1;
    else if (g_variant_lookup(props, "toggle-type", "&s", &text))
      row.checked = false;
    // Hidden rows are not on the panel; none of ours are.
    gboolean visible = TRUE;
    const bool shown = !g_variant_lookup(props, "visible", "b", &visible) || visible;
    for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      DbusRow read = read_row(child);
      // A hidden child goes with its whole subtree: of children 5 and 6, with 6 marked
      // visible=false, only 5 is kept.
      if (read.id >= 0) row.children.push_back(std::move(read));
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    if (!shown) row.id = -1;
    g_variant_unref(props);
    g_variant_unref(children);
    return row;
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    auto* host = static_cast<StatusNotifierHost*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      std::lock_guard guard(host->mutex_);
      host->item_sender_ = sender;
      // An item may register with an object path or a bus name. "/some/path" is kept as the path,
      // while "org.example.Item" gives the default "/StatusNotifierItem"; either way calls go to
      // the sender's own connection.
      host->item_path_ = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
  static void on_layout_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
    auto* host = static_cast<StatusNotifierHost*>(self);
    guint32 revision = 0;
    gint32 parent = 0;
    g_variant_get(parameters, "(ui)", &revision, &parent);
    std::lock_guard guard(host->mutex_);
    // Signals naming parents 0, 12 and 12 leave a count of 1 for 0 and 2 for 12.
    ++host->layout_updates_[parent];
  }

  // Guards the three fields below, written on the bus thread and read from the test's.
  std::mutex mutex_;
  std::string item_sender_;
  std::string item_path_;
  std::map<int, int> layout_updates_;
  // Last, so its thread stops serving before what the callbacks use goes away.
  BusPeer peer_;
};

}  // namespace zidivar_test
