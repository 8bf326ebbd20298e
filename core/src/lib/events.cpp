#include "lib/events.h"

#include <mutex>

namespace zidivar_lib::events {
namespace {

std::mutex g_mutex;
Sender g_sender;

}  // namespace

void set_sender(Sender sender) {
  std::lock_guard guard(g_mutex);
  g_sender = std::move(sender);
}

std::expected<void, std::string> emit_to_all(std::string_view name, const nlohmann::ordered_json& payload) {
  Sender sender;
  {
    std::lock_guard guard(g_mutex);
    sender = g_sender;
  }
  // Called outside the lock: a sender may take its time or emit in turn.
  if (!sender) return {};
  return sender(name, payload);
}

}  // namespace zidivar_lib::events
