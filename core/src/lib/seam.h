#pragma once
// A slot where a neighbour that is built later installs its operation: the
// installer replaces it at any time, callers take a copy under a lock and call
// it outside the lock, so an operation that logs or waits never blocks the slot.
#include <memory>
#include <mutex>
#include <utility>

namespace zidivar_lib {

template <class F>
class Seam {
 public:
  // An empty operation leaves the slot empty.
  void install(F operation) {
    auto installed = operation ? std::make_shared<const F>(std::move(operation)) : nullptr;
    std::lock_guard guard(mutex_);
    operation_ = std::move(installed);
  }

  // What is installed now, or nothing.
  std::shared_ptr<const F> current() const {
    std::lock_guard guard(mutex_);
    return operation_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const F> operation_;
};

}  // namespace zidivar_lib
