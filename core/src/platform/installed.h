#pragma once
// One process-wide slot for a facility the shell installs at start and any
// thread may ask for: tests install their own, and none means "not here".
#include <memory>
#include <mutex>

namespace zidivar_lib::platform {

template <class T>
class Installed {
 public:
  void set(std::shared_ptr<T> value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }
  std::shared_ptr<T> get() const {
    std::lock_guard guard(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace zidivar_lib::platform
