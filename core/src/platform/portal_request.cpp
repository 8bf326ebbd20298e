/*
 * Turns the portal's two-step calls into one blocking function: the method is called, then the
 * calling thread turns a private main context until the Response for the returned path is in, the
 * limit has passed or the caller is closing. The signal handler files answers by path in a table
 * local to that function, and the waiting loop looks there for its own path. The subscription is
 * made before the call and taken down before the table goes. The other functions supply unique
 * tokens, separate bus connections and error texts.
 */
#include "platform/portal_request.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace zidivar_lib::platform {
namespace {

constexpr const char* request_interface = "org.freedesktop.portal.Request";

// The answers to requests, by the request's object path: a response code (0
// granted, 1 cancelled by the user, 2 refused otherwise) and its results.
struct Answers {
  struct Answer {
    guint32 response = 2;
    GVariant* results = nullptr;  // owned
  };
  std::mutex mutex;
  std::map<std::string, Answer> by_path;
  ~Answers() {
    for (auto& [path, answer] : by_path) g_variant_unref(answer.results);
  }
};

void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* answers = static_cast<Answers*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  std::lock_guard guard(answers->mutex);
  // The first answer for a path stands; filling the entry a second time would overwrite the owned
  // results pointer and leak what it held.
  if (answers->by_path.contains(path)) return;
  Answers::Answer& answer = answers->by_path[path];
  // The @ yields a new reference to the whole a{sv}, so an entry is not left with null results for
  // ~Answers to unref.
  g_variant_get(parameters, "(u@a{sv})", &answer.response, &answer.results);
}

}  // namespace

std::string portal_error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "no answer";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::string fresh_portal_token() {
  static std::atomic<unsigned> next{0};
  // The counter tells calls in one process apart, the process id tells processes apart: process
  // 4242 starts with zidivar_4242_0 and zidivar_4242_1.
  return fmt::format("zidivar_{}_{}", ::getpid(), next.fetch_add(1));
}

// Every Response of the portal to this connection is heard from before the
// call on, by its path: the answer can come before the method's own reply,
// and a portal older than the rule for the request's path answers on a path
// of its own, known only from the reply.
std::expected<GVariant*, PortalRefusal> portal_request(const PortalRequest& request,
                                                       const std::function<GVariant*(const std::string& token)>& make) {
  using Kind = PortalRefusal::Kind;
  Answers answers;
  GMainContext* context = g_main_context_new();
  // A signal subscription delivers to the context that is the thread default when it is made, so
  // this push must come before the subscribe. The Responses then run on this thread, inside the
  // iterations below.
  g_main_context_push_thread_default(context);
  const guint subscription =
      g_dbus_connection_signal_subscribe(request.bus, request.sender.c_str(), request_interface, "Response", nullptr,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answers, nullptr);
  GError* error = nullptr;
  // The -1 takes GDBus's default timeout for the method call itself; request.limit starts counting
  // only once the reply with the path is in.
  GVariant* reply =
      g_dbus_connection_call_sync(request.bus, portal_name, portal_path, request.interface, request.method,
                                  make(fresh_portal_token()), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                  nullptr, &error);
  std::expected<GVariant*, PortalRefusal> out = std::unexpected(PortalRefusal{});
  if (reply == nullptr) {
    out = std::unexpected(PortalRefusal{
        Kind::call_failed, fmt::format("the desktop portal refused {}: {}", request.method, portal_error_text(error))});
  } else {
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    const std::string path = handle;
    g_variant_unref(reply);
    const auto deadline = request.limit ? std::chrono::steady_clock::now() + *request.limit
                                        : std::chrono::steady_clock::time_point::max();
    auto answered = [&] {
      std::lock_guard guard(answers.mutex);
      return answers.by_path.contains(path);
    };
    auto closing = [&] { return request.closing != nullptr && request.closing->load(); };
    while (!answered() && !closing() && std::chrono::steady_clock::now() < deadline) {
      // Wakes at least every 100 ms to look at the deadline.
      GSource* tick = g_timeout_source_new(100);
      g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context);
      // Blocks until a source is ready. The tick is then destroyed even if a signal came first, so
      // old timers don't pile up in the context.
      g_main_context_iteration(context, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    // This lock ends with the else block, before the context is drained below: on_response takes
    // the same mutex.
    std::lock_guard guard(answers.mutex);
    auto it = answers.by_path.find(path);
    if (it == answers.by_path.end()) {
      out = std::unexpected(
          PortalRefusal{Kind::unanswered, fmt::format("the desktop portal did not answer {}", request.method)});
    } else if (it->second.response == 1) {
      out = std::unexpected(PortalRefusal{Kind::declined, fmt::format("{} was declined", request.method)});
    } else if (it->second.response != 0) {
      // Code 2 or a higher one. The results that came with it stay in the table and are freed by
      // ~Answers.
      out = std::unexpected(PortalRefusal{Kind::refused, fmt::format("the desktop portal refused {}", request.method)});
    } else {
      // Ownership passes to the caller. The entry has to be erased because its results are now
      // null and ~Answers would unref them.
      out = std::exchange(it->second.results, nullptr);
      answers.by_path.erase(it);
    }
  }
  g_dbus_connection_signal_unsubscribe(request.bus, subscription);
  // Callbacks already queued for the subscription run here, before the answers go.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

std::expected<GDBusConnection*, std::string> open_portal_bus(const std::optional<std::string>& address) {
  constexpr auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error);
  } else {
    // Only the address is looked up here. g_bus_get_sync would return the connection shared by the
    // whole process; new_for_address makes a separate one, whose reference the caller must
    // release.
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session != nullptr) {
      bus = g_dbus_connection_new_for_address_sync(session, flags, nullptr, nullptr, &error);
      g_free(session);
    }
  }
  if (bus == nullptr) return std::unexpected("no session bus: " + portal_error_text(error));
  return bus;
}

}  // namespace zidivar_lib::platform
