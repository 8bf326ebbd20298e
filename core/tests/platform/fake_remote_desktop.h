/*
 * Acts out the path from consent to key press. CreateSession puts a Session object on the bus,
 * SelectDevices notes the offered token and persist mode, Start decides whether the user is asked,
 * and only then does NotifyKeyboardKeysym record keys. One mutex guards the shared state: the bus
 * handlers take it on the serving thread and the accessors on the test's. A session stays in the
 * map after it ends, marked closed, so late calls on it are refused.
 */
#pragma once
// A desktop portal that lends its remote-desktop keyboard, on a bus the test
// names: it speaks org.freedesktop.portal.RemoteDesktop as the published
// interface describes it, with a Session object per session and each request
// answered by a Response signal on the request's object (sent before the
// method's own reply, as a quick portal may). It plays the user's part in the
// consent dialog as the test says, hands out single-use restore tokens, and
// records every keysym it is sent. It serves on a thread of its own.
#include <gio/gio.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/bus_peer.h"

namespace zidivar_test {

class FakeRemoteDesktop {
 public:
  struct Options {
    // This and device_types are only reported as properties. Nothing here changes its behaviour by
    // them or checks the requested devices against them.
    std::uint32_t version = 2;
    std::uint32_t device_types = 7;  // keyboard, pointer, touchscreen
    // The user's answer in the consent dialog: 0 allows, 1 declines; 2 the dialog ended another way.
    std::uint32_t consent = 0;
    // Such a key is neither recorded nor counted towards close_after_keys, and the session stays
    // open.
    std::set<std::uint32_t> refused_keysyms;  // answered with an error
    // Negative means never. With 2, the press and release of a first key are accepted and the
    // session then ends; 0 acts like 1, as the check comes after a key is recorded.
    int close_after_keys = -1;                // the desktop ends the session after this many key events
  };
  using Key = std::pair<std::uint32_t, std::uint32_t>;  // keysym, state (1 pressed, 0 released)

  FakeRemoteDesktop(const std::string& bus_address, Options options) : options_(std::move(options)) {
    peer_.open(bus_address, "org.freedesktop.portal.Desktop", [this](GDBusConnection* bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                        g_dbus_node_info_lookup_interface(node, remote_desktop), &vtable, this,
                                        nullptr, nullptr);
      // Takes its own reference, since the node is released on the next line and each
      // CreateSession needs this description to register its session object.
      session_info_.info = g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(node, "org.freedesktop.portal.Session"));
      g_dbus_node_info_unref(node);
    });
  }
  FakeRemoteDesktop(const FakeRemoteDesktop&) = delete;
  FakeRemoteDesktop& operator=(const FakeRemoteDesktop&) = delete;

  bool ok() const { return peer_.bus() != nullptr && peer_.owns_name(); }

  std::vector<Key> keys() {
    std::lock_guard guard(mutex_);
    return keys_;
  }
  void clear_keys() {
    std::lock_guard guard(mutex_);
    // Also restarts the count that close_after_keys is compared with, as that count is the size of
    // this list.
    keys_.clear();
  }
  // How often the user was asked: a Start without a restore token the desktop still honours.
  int consents() {
    // Counts the question and not the answer, so a declined Start is included.
    std::lock_guard guard(mutex_);
    return consents_;
  }
  // The restore token each SelectDevices offered ("" for none), and the persist mode it asked.
  std::vector<std::string> offered_tokens() {
    std::lock_guard guard(mutex_);
    return offered_;
  }
  std::vector<std::uint32_t> persist_modes() {
    std::lock_guard guard(mutex_);
    return persist_modes_;
  }
  std::vector<std::uint32_t> device_requests() {
    std::lock_guard guard(mutex_);
    return device_requests_;
  }
  // The restore token the latest granted Start gave.
  std::string last_token() {
    // Keeps its value when a later Start is declined or asks for no lasting grant.
    std::lock_guard guard(mutex_);
    return last_token_;
  }
  int sessions_open() {
    std::lock_guard guard(mutex_);
    int open = 0;
    // Counts sessions that were created and not closed, whether or not they were started.
    for (const auto& [path, s] : sessions_) open += s.closed ? 0 : 1;
    return open;
  }
  void set_consent(std::uint32_t answer) {
    std::lock_guard guard(mutex_);
    // Takes effect at the next Start that has to ask. A Start restored by a token does not look at
    // it.
    options_.consent = answer;
  }
  void set_refused_keysyms(std::set<std::uint32_t> keysyms) {
    std::lock_guard guard(mutex_);
    options_.refused_keysyms = std::move(keysyms);
  }
  // The user withdrew the grant in the desktop's settings: no kept token is honoured.
  void revoke_grants() {
    std::lock_guard guard(mutex_);
    // Sessions already open go on working. The next Start that offers an old token finds it gone
    // and asks the user again.
    valid_tokens_.clear();
  }

  // Another program on the bus, not the portal, sending the session's Closed.
  static void impostor_close(const std::string& bus_address, const std::string& session) {
    BusPeer::from_another_program(bus_address, [&](GDBusConnection* other) {
      // A broadcast with the real session's path, so a listener can tell it from the desktop's own
      // Closed only by its sender.
      g_dbus_connection_emit_signal(other, nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                                    g_variant_new("(@a{sv})", empty_results()), nullptr);
    });
  }
  // The path of the latest session made.
  std::string session() {
    std::lock_guard guard(mutex_);
    return latest_session_;
  }

 private:
  static constexpr const char* remote_desktop = "org.freedesktop.portal.RemoteDesktop";

  // What the portal remembers of one session. client is the caller's unique bus name, and calls on
  // the portal for this session from another name are refused. registration is the id needed to
  // take the object off the bus.
  struct Session {
    std::string client;
    guint registration = 0;
    bool started = false;
    bool closed = false;
    std::string token;  // the restore token its SelectDevices offered
    std::uint32_t persist_mode = 0;
  };

  // Turns ":1.42" into "1_42", the form in which request and session paths carry the caller.
  static std::string who(const std::string& sender) {
    std::string out = sender.substr(1);
    for (char& c : out) c = c == '.' ? '_' : c;
    return out;
  }
  static std::string request_path(const std::string& sender, GVariant* options) {
    const gchar* token = nullptr;
    if (!g_variant_lookup(options, "handle_token", "&s", &token)) token = "t";
    return "/org/freedesktop/portal/desktop/request/" + who(sender) + "/" + token;
  }
  void respond(const std::string& sender, const std::string& path, std::uint32_t code, GVariant* results) {
    g_dbus_connection_emit_signal(peer_.bus(), sender.c_str(), path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
  }
  static GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

  // Ends a session as the desktop does: Closed to its owner, the object gone. Called with the mutex held.
  void close_locked(const std::string& path, bool tell) {
    auto it = sessions_.find(path);
    if (it == sessions_.end() || it->second.closed) return;
    it->second.closed = true;
    if (tell) {
      // Sent before the object is unregistered, so the client hears of the end while the path
      // still exists.
      g_dbus_connection_emit_signal(peer_.bus(), it->second.client.c_str(), path.c_str(),
                                    "org.freedesktop.portal.Session", "Closed",
                                    g_variant_new("(@a{sv})", empty_results()), nullptr);
    }
    g_dbus_connection_unregister_object(peer_.bus(), it->second.registration);
  }

  static void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    if (std::string(method) == "Close") {
      // An empty reply, sent before the session's object is taken off the bus.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      std::lock_guard guard(self->mutex_);
      self->close_locked(path, false);
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    const std::string name = method;
    // Held for the whole call, unlike in a handler that locks step by step. Code below must
    // therefore use the members directly: an accessor such as session() would lock the same mutex
    // again and hang. It also means that a test never sees a half-finished call.
    std::unique_lock guard(self->mutex_);
    if (name == "CreateSession") {
      GVariant* options = g_variant_get_child_value(args, 0);
      const gchar* session_token = nullptr;
      if (!g_variant_lookup(options, "session_handle_token", "&s", &session_token)) session_token = "s";
      const std::string path = "/org/freedesktop/portal/desktop/session/" + who(sender) + "/" + session_token;
      const std::string request = request_path(sender, options);
      g_variant_unref(options);
      static const GDBusInterfaceVTable session_vtable = {on_session_call, nullptr, nullptr, {}};
      Session& session = self->sessions_[path];
      session.client = sender;
      // The object is on the bus before the client learns its path from the Response, so an
      // immediate Close finds it.
      session.registration =
          g_dbus_connection_register_object(bus, path.c_str(), self->session_info_.info, &session_vtable, self, nullptr,
                                            nullptr);
      self->latest_session_ = path;
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
      self->respond(sender, request, 0, g_variant_builder_end(&results));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      return;
    }
    if (name == "SelectDevices" || name == "Start") {
      const gchar* path = nullptr;
      GVariant* options = nullptr;
      if (name == "Start") {
        g_variant_get(args, "(&o&s@a{sv})", &path, nullptr, &options);
      } else {
        g_variant_get(args, "(&o@a{sv})", &path, &options);
      }
      const std::string request = request_path(sender, options);
      auto it = self->sessions_.find(path);
      // Unknown, ended and someone else's session get the same answer, so the error does not tell
      // which it was.
      if (it == self->sessions_.end() || it->second.closed || it->second.client != sender) {
        g_variant_unref(options);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "no such session");
        return;
      }
      Session& session = it->second;
      if (name == "SelectDevices") {
        const gchar* token = nullptr;
        // Copied into the session, because token points into options, which are released below. No
        // token becomes an empty string, which Start takes as nothing to restore.
        session.token = g_variant_lookup(options, "restore_token", "&s", &token) ? token : "";
        guint32 mode = 0;
        // A missing mode counts as 0, and then Start gives no restore token.
        session.persist_mode = g_variant_lookup(options, "persist_mode", "u", &mode) ? mode : 0;
        // The value noted when the caller names no types: a failed lookup leaves it unchanged.
        guint32 types = 7;
        (void)g_variant_lookup(options, "types", "u", &types);
        self->offered_.push_back(session.token);
        self->persist_modes_.push_back(session.persist_mode);
        self->device_requests_.push_back(types);
        g_variant_unref(options);
        self->respond(sender, request, 0, empty_results());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        return;
      }
      g_variant_unref(options);
      // A kept token the desktop still honours restores the grant without a dialog; it is spent either way.
      const bool restored = !session.token.empty() && self->valid_tokens_.erase(session.token) == 1;
      // Stays 0 for a restored grant, even if the test has since set the consent to decline.
      std::uint32_t code = 0;
      if (!restored) {
        ++self->consents_;
        code = self->options_.consent;
      }
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      if (code == 0) {
        session.started = true;
        // Only the keyboard is granted, whatever types SelectDevices asked for.
        g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
        // Other modes are allowed to start but leave nothing to restore, so the next session asks
        // again.
        if (session.persist_mode == 2) {
          self->last_token_ = "grant-" + std::to_string(++self->tokens_made_);
          self->valid_tokens_.insert(self->last_token_);
          g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(self->last_token_.c_str()));
        }
      }
      self->respond(sender, request, code, g_variant_builder_end(&results));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      // The refusal goes out first and the Closed signal after it, so the client sees the answer
      // to its request before its session disappears.
      if (code != 0) self->close_locked(path, true);
      return;
    }
    if (name == "NotifyKeyboardKeysym") {
      const gchar* path = nullptr;
      gint32 keysym = 0;
      guint32 state = 0;
      g_variant_get(args, "(&o@a{sv}iu)", &path, nullptr, &keysym, &state);
      auto it = self->sessions_.find(path);
      // Being started is required as well, so a key sent before Start is allowed gets an error and
      // is not recorded.
      if (it == self->sessions_.end() || it->second.closed || !it->second.started || it->second.client != sender) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "the session is not started");
        return;
      }
      if (self->options_.refused_keysyms.contains(static_cast<std::uint32_t>(keysym))) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "no key for this keysym");
        return;
      }
      // The keysym travels as a signed number and is kept unsigned, which lets it be compared
      // directly with refused_keysyms and a test's expected keys.
      self->keys_.emplace_back(static_cast<std::uint32_t>(keysym), state);
      if (self->options_.close_after_keys >= 0 &&
          self->keys_.size() >= static_cast<std::size_t>(self->options_.close_after_keys)) {
        // Switched off after firing, so a session opened afterwards can send keys freely.
        self->options_.close_after_keys = -1;
        // The key that reaches the limit is still answered as delivered, and the session closes
        // only after that. The client thus learns of the end from the signal or from its next key
        // failing.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->close_locked(path, true);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer data) {
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    // Needed because the test may change options_ from its own thread while a property is read.
    std::lock_guard guard(self->mutex_);
    if (std::string(property) == "version") return g_variant_new_uint32(self->options_.version);
    if (std::string(property) == "AvailableDeviceTypes") return g_variant_new_uint32(self->options_.device_types);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // GDBus checks incoming arguments against these signatures before on_call runs, so the format
  // strings there must be kept in step with them.
  static constexpr const char* portal_xml = R"xml(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/></method>
    <method name="Start"><arg type="o" name="session_handle" direction="in"/><arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/><arg type="i" name="keysym" direction="in"/><arg type="u" name="state" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  </interface>
</node>)xml";

  Options options_;
  // Gives back the reference taken in the constructor. It is declared before peer_, so it is
  // destroyed after the serving thread has stopped using it.
  struct InfoRef {
    GDBusInterfaceInfo* info = nullptr;
    ~InfoRef() {
      if (info != nullptr) g_dbus_interface_info_unref(info);
    }
  } session_info_;
  std::mutex mutex_;
  // Entries are never erased. A closed one keeps its path known, and the closed flag is what turns
  // later calls away.
  std::map<std::string, Session> sessions_;
  std::string latest_session_;
  std::vector<Key> keys_;
  int consents_ = 0;
  int tokens_made_ = 0;
  // The tokens still honoured: Start adds and spends them, and revoke_grants empties the set.
  std::set<std::string> valid_tokens_;
  std::string last_token_;
  std::vector<std::string> offered_;
  std::vector<std::uint32_t> persist_modes_;
  std::vector<std::uint32_t> device_requests_;
  // Last, so its thread stops serving before what the callbacks use goes away.
  BusPeer peer_;
};

}  // namespace zidivar_test
