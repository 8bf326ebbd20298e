#pragma once
// What the desktop portal's backends share: every portal call that answers
// later is a request, whose call returns the path of a request object and
// whose answer comes as a Response signal on it, from the portal alone.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zidivar_lib::platform {

inline constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// Why a request brought no results: the call itself failed, no answer came
// in time, the user declined (Response code 1) or the portal ended it
// another way (code 2).
struct PortalRefusal {
  enum class Kind { call_failed, unanswered, declined, refused };
  Kind kind = Kind::call_failed;
  std::string text;  // for the log
};

struct PortalRequest {
  GDBusConnection* bus = nullptr;
  // Whose Response signals count: the portal's well-known name, or its unique
  // name when the caller looked it up.
  std::string sender = portal_name;
  const char* interface = nullptr;
  const char* method = nullptr;
  std::optional<std::chrono::milliseconds> limit;  // none: as long as the user takes
  const std::atomic<bool>* closing = nullptr;      // stops the wait when it turns true
};

// Calls the method with the arguments `make` builds around a fresh request
// token and waits for its Response; the results are the caller's to unref.
std::expected<GVariant*, PortalRefusal> portal_request(const PortalRequest& request,
                                                       const std::function<GVariant*(const std::string& token)>& make);

// A token for a request or a session, unique in this process.
std::string fresh_portal_token();

// A session-bus connection of the facility's own, so its signals never wait
// behind the GTK main loop; `address` names a bus other than the session's.
std::expected<GDBusConnection*, std::string> open_portal_bus(const std::optional<std::string>& address);

// The error's message, and the error freed.
std::string portal_error_text(GError* error);

}  // namespace zidivar_lib::platform
