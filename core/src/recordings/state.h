#pragma once
#include <memory>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::recordings {

struct WriterQueue;
struct Bookkeeping;

// The save switch is atomic; the writer's queue and its bookkeeping have locks of their own.
struct Recordings {
  static constexpr std::string_view type_name = "zidivar_lib::recordings::Recordings";
  Atomic<bool> save{true};
  Locked<std::shared_ptr<WriterQueue>> queue;  // no writer yet
  Locked<std::shared_ptr<Bookkeeping>> bookkeeping;
};

}  // namespace zidivar_lib::recordings
