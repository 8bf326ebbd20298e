#pragma once
// A session bus of the test's own (GLib's test bus, a dbus-daemon it starts
// and ends): no other test's peer answers on it.
#include <gio/gio.h>

#include <string>

namespace zidivar_test {

struct PrivateBus {
  PrivateBus() : bus(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus); }
  ~PrivateBus() {
    g_test_dbus_down(bus);
    g_object_unref(bus);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  std::string address() const { return g_test_dbus_get_bus_address(bus); }
  GTestDBus* bus;
};

}  // namespace zidivar_test
