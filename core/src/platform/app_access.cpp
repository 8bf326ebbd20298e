/*
 * Shares one unowned application pointer; a thread that loads it also sees everything written
 * before it was stored.
 */
#include "platform/app_access.h"

#include <atomic>

namespace zidivar_lib {
namespace {
std::atomic<platform::App*> installed{nullptr};
}  // namespace

void set_command_app(platform::App* app) { installed.store(app, std::memory_order_release); }
platform::App* command_app() { return installed.load(std::memory_order_acquire); }

}  // namespace zidivar_lib
