#include "lib/events.h"

#include <memory>
#include <mutex>

namespace zidivar_lib::events {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Emitter> g_emitter;

}  // namespace

void set_emitter(Emitter emitter) {
  auto installed = emitter ? std::make_shared<const Emitter>(std::move(emitter)) : nullptr;
  std::lock_guard guard(g_mutex);
  g_emitter = std::move(installed);
}

std::expected<void, std::string> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) {
  std::shared_ptr<const Emitter> emitter;
  {
    std::lock_guard guard(g_mutex);
    emitter = g_emitter;
  }
  // Called outside the lock: an emitter may log, and logging never waits on events.
  if (!emitter) return std::unexpected(std::string("no window can receive events yet"));
  return (*emitter)(event, payload);
}

}  // namespace zidivar_lib::events
