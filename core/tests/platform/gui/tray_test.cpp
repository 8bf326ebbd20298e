// The tray icon over D-Bus, as a desktop's StatusNotifier host sees it: its
// icon, its tooltip and a menu whose items reach the program when chosen.
#include <gio/gio.h>

#include "platform/gui/shell_fixture.h"
#include "platform/log_capture.h"

namespace zidivar_test {
namespace {

using zidivar_lib::platform::Menu;
using zidivar_lib::platform::MenuItem;
using zidivar_lib::platform::TrayOptions;

// GDBus checks incoming calls against this description before handing them on, so on_call can
// unpack the registration's single string without testing the argument type.
constexpr const char* watcher_xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>)";

// A D-Bus call answered while the main context keeps running: the tray's side
// of the bus is served by this same process's main loop.
GVariant* call_pumped(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                      const char* method, GVariant* args, const char* reply_type) {
  // Lives on this stack frame and is written by the callback, so the function must not return
  // while the call is still pending.
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
  } outcome;
  // The call takes over the floating args. It gives up after 5000 ms, ahead of the six second wait
  // below, so the callback has its turn before outcome goes away. An error, or a reply of another
  // type than reply_type, leaves reply null.
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        out->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; }, std::chrono::seconds(6));
  // The caller owns the reply and must unref it; null means the call failed.
  return outcome.reply;
}

// Just enough of a StatusNotifier watcher and host to be given the item;
// it can turn down the first registrations, as a panel that is still starting
// does.
class FakeHost {
 public:
  // Opens a connection of its own instead of the process's shared one, so the host is a separate
  // peer on the bus although it runs in the same process as the tray. Any early return leaves
  // acquired_ false, which a test notices when its wait for ready() fails.
  explicit FakeHost(int refusals = 0) : refusals_(refusals) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name appear can
    // call the watcher at once. The callbacks receive this, so the host must stay at one address
    // until it is unregistered.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can be released here.
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          on_acquired, nullptr, this, nullptr);
  }
  // Undoes the constructor's steps in reverse; a zero id or null bus marks a step that was not
  // reached. The name and the object go before the connection they were made on.
  ~FakeHost() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  bool ready() const { return acquired_; }
  // True once a registration has been accepted; one that was turned down leaves the sender empty.
  bool registered() const { return !item_sender_.empty(); }

  std::string item_property(const char* name) {
    // Get wraps its answer in a variant, hence the "(v)" reply that is unpacked once more below.
    GVariant* reply = call_pumped(bus_, item_sender_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (reply == nullptr) return "";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Object paths are accepted beside strings because menu_path() reads the Menu property through
    // here. A value of any other type comes back as an empty string, the same as a failed call, so
    // callers can simply poll again.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }
  // Every (id, label) of the menu, depth first.
  std::vector<std::pair<int, std::string>> menu() {
    std::vector<std::pair<int, std::string>> items;
    // Asks for the layout from the root (0), to any depth (-1), with no filter on properties (the
    // empty list). The menu's path is read anew each time, so one call of menu() makes two round
    // trips.
    GVariant* reply = call_pumped(bus_, item_sender_, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return items;
    // Child 0 of the reply is the layout's revision number; child 1 is the root node.
    GVariant* root = g_variant_get_child_value(reply, 1);
    walk(root, items);
    g_variant_unref(root);
    g_variant_unref(reply);
    return items;
  }
  void click(int id) {
    // Sends what a panel sends when a row is chosen. The id is the number from menu(), not the
    // program's own id such as "quit". A failed call is not reported here; it shows up as a choice
    // that never arrives.
    GVariant* reply = call_pumped(bus_, item_sender_, menu_path(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  std::string menu_path() { return item_property("Menu"); }

  // Adds a node's label before going into its children, so a submenu's title precedes its rows.
  // Nodes without a label, such as a separator, add nothing, but their children are still visited.
  static void walk(GVariant* node, std::vector<std::pair<int, std::string>>& items) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    const gchar* label = nullptr;
    // The label is borrowed from props, so it has to be copied into items before props is released
    // below.
    if (g_variant_lookup(props, "label", "&s", &label)) items.emplace_back(id, label);
    for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
      // Children are an array of variants, so each one is unboxed before it can be read as a node.
      // Both steps return a reference that must be dropped.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      walk(child, items);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(children);
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeHost*>(self)->acquired_ = true; }
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    auto* host = static_cast<FakeHost*>(self);
    // A refusal is counted down and answered with an error before anything is recorded, so
    // registered() stays false. With refusals_ at 1 the first registration fails and the second
    // goes through.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && host->refusals_ > 0) {
      --host->refusals_;
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not yet");
      return;
    }
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      // The sender is the caller's unique bus name, and later property and menu calls are
      // addressed to it.
      host->item_sender_ = sender;
      // The argument may be an object path or a bus name. A leading slash marks a path, which is
      // used as it is; otherwise the item is expected at the standard path.
      host->item_path_ = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    // Host registrations also end here: they get an empty reply and nothing is stored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    // Saying that a host is present tells an item that there is somebody to show it.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What remains of the described properties is the list of registered items, which is reported
    // as empty even after a registration.
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool acquired_ = false;
  // How many registrations are still to be turned down.
  int refusals_ = 0;
  std::string item_sender_;
  std::string item_path_;
};

// Five entries counting the submenu's row, of which four have labels, so FakeHost::menu() lists
// four. The ids stay the same whatever first says, so a second menu built here differs from an
// earlier one in the first row's text alone.
Menu menu_with(const std::string& first) {
  return {MenuItem{.id = "recent", .text = first, .submenu = {MenuItem{.id = "row-1", .text = "a row"}}},
          MenuItem{.id = "sep", .separator = true},
          MenuItem{.id = "sounds", .text = "Sound cues", .checked = true},
          MenuItem{.id = "quit", .text = "Quit ZidiVar"}};
}

class TrayTest : public ShellFixture {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus";
    ShellFixture::SetUp();
    LogCapture::active();
  }
  // Needs a running shell, since the icon comes from its configuration. The handler holds chosen
  // by reference, so the vector must live for as long as menu events can arrive.
  TrayOptions options_for(std::vector<std::string>& chosen) {
    return TrayOptions{.id = "zidivar-tray",
                       .icon = app().config().default_window_icon,
                       .tooltip = "ZidiVar — ready",
                       .menu = menu_with("Recent transcriptions"),
                       .on_menu_event = [&chosen](const std::string& id) { chosen.push_back(id); }};
  }
};

TEST_F(TrayTest, a_status_notifier_host_gets_the_icon_the_tooltip_and_a_menu_that_reaches_the_program) {
  FakeHost host;
  // The watcher's name is owned before the shell starts, so the tray finds a host on its first
  // look.
  ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "could not own the watcher's name";
  start_shell();
  std::vector<std::string> chosen;
  auto tray = app().create_tray(options_for(chosen));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(pump_until([&] { return host.registered(); })) << "the tray never registered with the host";
  // The indicator may register before it has published its title and icon.
  pump_until([&] { return !host.item_property("Title").empty() && !host.item_property("IconName").empty(); });

  EXPECT_EQ(host.item_property("Title"), "ZidiVar — ready");
  // The icon travels as a directory and a file name without its extension, so the test puts the
  // path together and loads the image as a panel would.
  const std::string icon = host.item_property("IconThemePath") + "/" + host.item_property("IconName") + ".png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
  ASSERT_NE(pixbuf, nullptr) << "no icon file at " << icon;
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  g_object_unref(pixbuf);

  std::vector<std::pair<int, std::string>> items;
  // The menu can reach the bus later than the registration, so it is fetched until its four
  // labelled rows are there.
  ASSERT_TRUE(pump_until([&] {
    items = host.menu();
    return items.size() >= 4;
  }));
  std::vector<std::string> labels;
  for (const auto& [id, label] : items) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Recent transcriptions", "a row", "Sound cues", "Quit ZidiVar"}));
  // One row from the submenu and one from the top level: the numeric bus ids that are clicked must
  // come back as the program's own ids, in click order.
  for (const std::string wanted : {"a row", "Quit ZidiVar"}) {
    for (const auto& [id, label] : items) {
      if (label == wanted) host.click(id);
    }
  }
  ASSERT_TRUE(pump_until([&] { return chosen.size() == 2; }));
  EXPECT_EQ(chosen, (std::vector<std::string>{"row-1", "quit"}));

  // Refreshing replaces the whole menu; the tooltip follows too.
  ASSERT_TRUE((*tray)->set_menu(menu_with("Recent (3)")));
  ASSERT_TRUE((*tray)->set_tooltip("ZidiVar — listening"));
  EXPECT_TRUE(pump_until([&] { return !host.menu().empty() && host.menu()[0].second == "Recent (3)"; }));
  // The tooltip text reaches the host as the item's Title.
  EXPECT_TRUE(pump_until([&] { return host.item_property("Title") == "ZidiVar — listening"; }));
  EXPECT_EQ(app().tray("zidivar-tray"), *tray);
}

TEST_F(TrayTest, a_new_menu_changes_only_the_rows_that_differ_and_setting_a_mark_is_not_a_click) {
  FakeHost host;
  ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "could not own the watcher's name";
  start_shell();
  std::vector<std::string> chosen;
  auto tray = app().create_tray(options_for(chosen));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(pump_until([&] { return host.registered(); }));
  std::vector<std::pair<int, std::string>> before;
  ASSERT_TRUE(pump_until([&] {
    before = host.menu();
    return before.size() >= 4;
  }));
  const auto id_of = [](const std::vector<std::pair<int, std::string>>& items, const std::string& label) {
    for (const auto& [id, text] : items)
      if (text == label) return id;
    // Stands for a label that is not in the menu.
    return -1;
  };

  // A row lands at the top of the submenu, the check mark clears and a row
  // joins before Quit: everything else keeps its place on the bus.
  Menu next = {MenuItem{.id = "recent", .text = "Recent transcriptions",
                        .submenu = {MenuItem{.id = "row-2", .text = "a new row"}, MenuItem{.id = "row-1", .text = "a row"}}},
               MenuItem{.id = "sep", .separator = true},
               MenuItem{.id = "sounds", .text = "Sound cues", .checked = false},
               MenuItem{.id = "recover", .text = "Recover"},
               MenuItem{.id = "quit", .text = "Quit ZidiVar"}};
  ASSERT_TRUE((*tray)->set_menu(next));
  std::vector<std::pair<int, std::string>> after;
  // Waits for both new rows, one in the submenu and one at the top level, as the host may see one
  // before the other.
  ASSERT_TRUE(pump_until([&] {
    after = host.menu();
    return id_of(after, "Recover") != -1 && id_of(after, "a new row") != -1;
  }));
  std::vector<std::string> labels;
  for (const auto& [id, label] : after) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Recent transcriptions", "a new row", "a row", "Sound cues", "Recover",
                                              "Quit ZidiVar"}));
  // An unchanged bus id shows that the row was kept and not built again. "a row" keeps its id
  // although it moved from first to second in the submenu.
  for (const std::string kept : {"Recent transcriptions", "a row", "Sound cues", "Quit ZidiVar"}) {
    EXPECT_EQ(id_of(after, kept), id_of(before, kept)) << kept;
  }
  // A click after the change reaches the program behind anything the change
  // itself sent: the first choice to arrive is the click's.
  host.click(id_of(after, "a row"));
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"row-1"}) << "clearing the mark reached the program as a choice";
  // Without this the next wait would be met at once by the choice already recorded.
  chosen.clear();

  // A row that went is gone, and a click on a kept row still names its id.
  next.erase(next.begin() + 3);
  // Index 3 was "Recover", after the recent submenu, the separator and the sounds row.
  ASSERT_TRUE((*tray)->set_menu(next));
  ASSERT_TRUE(pump_until([&] { return id_of(host.menu(), "Recover") == -1; }));
  host.click(id_of(host.menu(), "a row"));
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"row-1"});
}

// The indicator gives up on a host after one failed registration (and, on a
// busy machine, after asking the host before its own bus connection was
// there): the tray makes it again, so the icon still arrives, with its menu.
TEST_F(TrayTest, a_host_that_turned_the_icon_down_at_first_is_given_it_again) {
  FakeHost host(/*refusals=*/1);
  ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "could not own the watcher's name";
  start_shell();
  std::vector<std::string> chosen;
  auto tray = app().create_tray(options_for(chosen));
  ASSERT_TRUE(tray) << tray.error();
  // The refused attempt left no sender behind, so this holds only after another registration was
  // accepted.
  ASSERT_TRUE(pump_until([&] { return host.registered(); })) << "the tray never registered again";
  // Waited for separately: the host notes the sender before its reply has travelled back to the
  // tray.
  ASSERT_TRUE(pump_until([&] { return (*tray)->shown(); })) << "the tray does not know the host took it";
  EXPECT_TRUE(pump_until([&] { return host.item_property("Title") == "ZidiVar — ready"; }));
  std::vector<std::pair<int, std::string>> items;
  ASSERT_TRUE(pump_until([&] {
    items = host.menu();
    return items.size() >= 4;
  }));
  for (const auto& [id, label] : items)
    if (label == "Quit ZidiVar") host.click(id);
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  // The message can be looked for only while the log is being captured.
  if (LogCapture::active()) EXPECT_TRUE(LogCapture::contains("has not taken the icon 'zidivar-tray'; making it again"));
}

TEST_F(TrayTest, without_a_status_notifier_host_the_program_keeps_working_and_says_so) {
  start_shell();
  std::vector<std::string> chosen;
  // No FakeHost is made here, and creating the tray must succeed all the same.
  auto tray = app().create_tray(options_for(chosen));
  ASSERT_TRUE(tray) << tray.error();
  if (LogCapture::active()) {
    EXPECT_TRUE(pump_until([] { return LogCapture::contains("tray: no StatusNotifier host"); }));
  }
  EXPECT_TRUE((*tray)->set_menu(menu_with("Recent")));
  // The answer comes from a script run in the page, so it shows that the window's page still
  // responds and is still the index page.
  EXPECT_EQ(js("main", "return document.body.dataset.page;"), "index") << "the windows carry on";
}

}  // namespace
}  // namespace zidivar_test
