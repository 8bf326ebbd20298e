/*
 * Serves the portal's object on the test's bus and plays both the desktop and the user.
 * CreateSession stores the session and who asked for it, BindShortcuts is accepted only for that
 * session, and press, release and change then send signals to that same client. So a test must let
 * the program create its session before it presses anything. The bus callbacks and the test's own
 * calls run on different threads and meet in the members guarded by the mutex. One session is kept
 * at a time: a second CreateSession replaces the first.
 */
#pragma once
// A desktop portal that offers global shortcuts, on a bus the test names: it
// speaks org.freedesktop.portal.GlobalShortcuts as the published interface
// describes it, answers each request with a Response signal on the request's
// object (sent before the method's own reply, as a quick portal may), keeps
// what was bound, and presses and lets go of shortcuts as the test says. It
// serves on a thread of its own, so the test waits as it likes.
#include <gio/gio.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/bus_peer.h"

namespace zidivar_test {

class FakePortal {
 public:
  // One shortcut as the caller named it. The description or trigger stays empty when the caller
  // left it out or gave something other than a string.
  struct Bound {
    std::string id;
    std::string description;
    std::string preferred_trigger;
  };
  struct Options {
    // An older portal: the request's answer on a path of its own, not the one the caller worked out.
    bool answer_on_own_path = false;
  };

  // The callback registers the object with this as its data, which is how the static handlers find
  // their portal. The registration holds its own reference to the interface description, so the
  // parsed node can be released right after.
  FakePortal(const std::string& bus_address, Options options) : options_(options) {
    peer_.open(bus_address, "org.freedesktop.portal.Desktop", [this](GDBusConnection* bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(node);
    });
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Worth checking before anything else in a test: false means that there is no bus connection or
  // that the portal's name is not owned, and then calls to that name do not reach this object.
  bool ok() const { return peer_.bus() != nullptr && peer_.owns_name(); }

  // Every BindShortcuts so far, each with the shortcuts it named.
  std::vector<std::vector<Bound>> binds() {
    std::lock_guard guard(mutex_);
    return binds_;
  }
  std::string session() {
    std::lock_guard guard(mutex_);
    return session_;
  }
  // The trigger the desktop says it gave a shortcut, once bound; the preferred one when none is set.
  void assign(const std::string& id, const std::string& trigger) {
    // Only stores the trigger for later binds and sends nothing to the client. Use change to tell
    // a client that has already bound.
    std::lock_guard guard(mutex_);
    assigned_[id] = trigger;
  }

  void press(const std::string& id) { emit("Activated", id); }
  void release(const std::string& id) { emit("Deactivated", id); }
  // The user changed the trigger in the desktop's settings.
  void change(const std::string& id, const std::string& trigger) {
    // Stored first, so a later BindShortcuts answers the same trigger that the signal announces.
    // The signal lists just this one shortcut and not the whole set.
    assign(id, trigger);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    add_shortcut(list, id, trigger);
    g_dbus_connection_emit_signal(peer_.bus(), client(), "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
                                  g_variant_new("(oa(sa{sv}))", session().c_str(), &list), nullptr);
    // Waits until the signal has been written to the bus, so it is on its way when the call
    // returns. The client may still not have handled it, so the test has to wait for the effect.
    g_dbus_connection_flush_sync(peer_.bus(), nullptr, nullptr);
  }

  // Another program on the bus, not the portal, sending the portal's signal.
  static void impostor_press(const std::string& bus_address, const std::string& session, const std::string& id) {
    BusPeer::from_another_program(bus_address, [&](GDBusConnection* other) {
      // Sent without a destination, so it goes to whoever listens for this signal. Path,
      // interface, session and id can all equal the real ones, which leaves the sender as the only
      // thing to tell it by.
      g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                    g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{1},
                                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                    nullptr);
    });
  }

 private:
  // Copies the name under the lock, so the returned pointer does not refer to the string that
  // on_call may rewrite on the serving thread. It is valid until the next call.
  const char* client() {
    std::lock_guard guard(mutex_);
    client_copy_ = client_;
    return client_copy_.c_str();
  }

  void emit(const char* member, const std::string& id) {
    // Addressed to the one client and not broadcast. The timestamp is a constant 1, so tests
    // cannot use it to order presses.
    g_dbus_connection_emit_signal(peer_.bus(), client(), "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts", member,
                                  g_variant_new("(ost@a{sv})", session().c_str(), id.c_str(), guint64{1},
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
    g_dbus_connection_flush_sync(peer_.bus(), nullptr, nullptr);
  }

  static void add_shortcut(GVariantBuilder& list, const std::string& id, const std::string& trigger) {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
    // The id doubles as the description in what the portal sends back. The description the caller
    // gave is kept only in binds.
    g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(id.c_str()));
    g_variant_builder_add(&info, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &info);
  }

  // The request's object: /org/freedesktop/portal/desktop/request/SENDER/TOKEN,
  // SENDER the caller's unique name without its colon and with its dots as underscores.
  std::string request_path(const std::string& sender, GVariant* options, const char* kind) {
    std::string who = sender.substr(1);
    for (char& c : who) c = c == '.' ? '_' : c;
    const gchar* token = nullptr;
    // The token found here points into options, so the path must be built before the caller
    // releases them.
    if (!g_variant_lookup(options, "handle_token", "&s", &token)) token = "t";
    if (options_.answer_on_own_path) return std::string("/org/freedesktop/portal/desktop/request/old/") + kind + token;
    return "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
  }

  void respond(const std::string& sender, const std::string& path, GVariant* results) {
    // Code 0 tells success, the only outcome this portal gives through a Response. Failures are
    // answered as D-Bus errors on the method itself.
    g_dbus_connection_emit_signal(peer_.bus(), sender.c_str(), path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", 0u, results), nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    // Each path through this handler answers the invocation exactly once, since a caller without a
    // reply would wait until its timeout.
    auto* self = static_cast<FakePortal*>(data);
    const std::string name = method;
    if (name == "CreateSession") {
      GVariant* options = g_variant_get_child_value(args, 0);
      const gchar* session_token = nullptr;
      if (!g_variant_lookup(options, "session_handle_token", "&s", &session_token)) session_token = "s";
      std::string who = std::string(sender).substr(1);
      for (char& c : who) c = c == '.' ? '_' : c;
      const std::string session = "/org/freedesktop/portal/desktop/session/" + who + "/" + session_token;
      const std::string path = self->request_path(sender, options, "create");
      // Released only now, because session_token points into options and request_path reads them
      // too.
      g_variant_unref(options);
      {
        // Stored before the Response goes out, so a test that sees the client's session ready can
        // press at once. The block ends before the sending, to hold the lock no longer than
        // needed.
        std::lock_guard guard(self->mutex_);
        self->session_ = session;
        self->client_ = sender;
      }
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      self->respond(sender, path, g_variant_builder_end(&results));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
      return;
    }
    if (name == "BindShortcuts") {
      const gchar* session = nullptr;
      GVariant* shortcuts = nullptr;
      const gchar* parent = nullptr;
      GVariant* options = nullptr;
      // The & formats borrow strings from args, while the @ formats hand out new references, which
      // is why shortcuts and options are released at the end of both branches.
      g_variant_get(args, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
      if (self->session() != session) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "no such session");
      } else {
        std::vector<Bound> bound;
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts);
        const gchar* id = nullptr;
        GVariant* info = nullptr;
        // Each turn gives a new reference to info, released at the end of the loop body. The id
        // and texts are only borrowed, so Bound copies them first.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
          Bound b{id, {}, {}};
          const gchar* text = nullptr;
          if (g_variant_lookup(info, "description", "&s", &text)) b.description = text;
          if (g_variant_lookup(info, "preferred_trigger", "&s", &text)) b.preferred_trigger = text;
          std::string trigger;
          {
            std::lock_guard guard(self->mutex_);
            auto it = self->assigned_.find(b.id);
            // A trigger set by assign wins over the caller's wish: preferred "CTRL+space" with
            // "F9" assigned is answered as "F9", while binds still shows "CTRL+space".
            trigger = it != self->assigned_.end() ? it->second : b.preferred_trigger;
          }
          add_shortcut(list, b.id, trigger);
          bound.push_back(std::move(b));
          g_variant_unref(info);
        }
        const std::string path = self->request_path(sender, options, "bind");
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
        {
          // Recorded before the Response, so once the client knows its bind succeeded, binds
          // already holds it.
          std::lock_guard guard(self->mutex_);
          self->binds_.push_back(std::move(bound));
        }
        self->respond(sender, path, g_variant_builder_end(&results));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
      }
      g_variant_unref(shortcuts);
      g_variant_unref(options);
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer) {
    if (std::string(property) == "version") return g_variant_new_uint32(1);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Also the guard for on_call: GDBus refuses calls whose arguments do not match the signatures
  // given here, so the handler unpacks them without checking. A changed signature needs the
  // matching format string changed as well.
  static constexpr const char* portal_xml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/><arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/><arg type="o" name="request_handle" direction="out"/></method>
    <signal name="Activated"><arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/></signal>
    <signal name="Deactivated"><arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/></signal>
    <signal name="ShortcutsChanged"><arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

  Options options_;
  // Guards the session, client, binds and assigned triggers. It is not recursive, so session() and
  // client() must not be called with it held.
  std::mutex mutex_;
  std::string session_;
  std::string client_;
  std::string client_copy_;
  std::vector<std::vector<Bound>> binds_;
  std::map<std::string, std::string> assigned_;
  // Last, so its thread stops serving before what the callbacks use goes away.
  BusPeer peer_;
};

}  // namespace zidivar_test
