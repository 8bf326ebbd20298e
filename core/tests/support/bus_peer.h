#pragma once
// The ground of a fake D-Bus peer (a desktop panel, a portal): a connection
// to the test's bus made in a GLib context of the peer's own, the well-known
// name it owns there, and a thread that serves that context, so the test's
// own thread waits as it likes while the program talks to the peer.
#include <gio/gio.h>

#include <string>
#include <thread>

namespace zidivar_test {

class BusPeer {
public:
  BusPeer()
      : context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {}
  ~BusPeer() {
    if (thread_.joinable()) {
      // Through the context: a quit made before the loop runs would be lost.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (bus_ != nullptr)
      g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  BusPeer(const BusPeer &) = delete;
  BusPeer &operator=(const BusPeer &) = delete;

  // A new connection to the bus at `address`; nothing when it cannot be made.
  static GDBusConnection *connect(const std::string &address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // A signal sent by another program on the bus at `address`, not the peer:
  // `emit` sends it on a connection of its own, and it has been routed when
  // this returns (the bus handles one connection's messages in order, so once
  // it answered a later call it has routed the signal).
  template <typename Emit>
  static void from_another_program(const std::string &address, Emit emit) {
    GDBusConnection *other = connect(address);
    if (other == nullptr)
      return;
    emit(other);
    GVariant *bus_id = g_dbus_connection_call_sync(
        other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetId", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (bus_id != nullptr)
      g_variant_unref(bus_id);
    g_object_unref(other);
  }

  // Connects in the peer's context, so what `set_up` registers on the bus is
  // served by the peer's thread; then asks for `name` and starts serving.
  template <typename SetUp>
  void open(const std::string &address, const char *name, SetUp set_up) {
    g_main_context_push_thread_default(context_);
    bus_ = connect(address);
    if (bus_ != nullptr) {
      set_up(bus_);
      GVariant *owned = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) {
        guint32 answer = 0;
        g_variant_get(owned, "(u)", &answer);
        owns_name_ = answer == 1;
        g_variant_unref(owned);
      }
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  GDBusConnection *bus() const { return bus_; }
  GMainContext *context() const { return context_; }
  bool owns_name() const { return owns_name_; }

private:
  GMainContext *context_;
  GMainLoop *loop_;
  GDBusConnection *bus_ = nullptr;
  bool owns_name_ = false;
  std::thread thread_;
};

} // namespace zidivar_test
