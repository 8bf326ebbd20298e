#pragma once
// One shared object per type, registered at start-up and looked up by type
// for the rest of the run. Objects are never removed or replaced, so a
// reference from a lookup stays valid until the process ends.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/panic.h"

namespace zidivar_lib {

// A value behind a small lock of its own.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  // Runs `f` with the value under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)(value_);
  }
  T get() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A lock that guards no value: held only to keep others out.
class Gate {
 public:
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
  std::unique_lock<std::mutex> try_hold() { return std::unique_lock(mutex_, std::try_to_lock); }

 private:
  std::mutex mutex_;
};

// A single flag or number read and written without a lock.
template <class T>
class Atomic {
 public:
  Atomic() = default;
  explicit Atomic(T value) : value_(value) {}
  T load() const { return value_.load(std::memory_order_acquire); }
  void store(T value) { value_.store(value, std::memory_order_release); }
  T fetch_add(T delta) { return value_.fetch_add(delta, std::memory_order_acq_rel); }

 private:
  std::atomic<T> value_{};
};

// Every registered type names itself as the program reports it in messages:
//   static constexpr std::string_view type_name = "zidivar_lib::history::History";
template <class T>
concept NamedState = requires {
  { T::type_name } -> std::convertible_to<std::string_view>;
};

class StateRegistry {
 public:
  // Start-up registration: a type registered twice is a programming error.
  template <NamedState T, class... Args>
  T& manage(Args&&... args) {
    auto object = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
    T& ref = object->value;
    std::lock_guard guard(mutex_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
    if (!inserted) panic("state for type '" + std::string(T::type_name) + "' is already being managed");
    order_.emplace_back(T::type_name);
    return ref;
  }

  // Registration on the running shell: a type that is already registered
  // keeps its object and the new one is dropped. Answers whether it was added.
  template <NamedState T, class... Args>
  bool manage_late(Args&&... args) {
    auto object = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
    std::lock_guard guard(mutex_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
    if (inserted) order_.emplace_back(T::type_name);
    return inserted;
  }

  template <NamedState T>
  T& state() const {
    if (T* found = try_state<T>()) return *found;
    panic("state() called before manage() for " + std::string(T::type_name));
  }

  // The one optional lookup: callers that find nothing fall back by themselves.
  template <NamedState T>
  T* try_state() const {
    std::lock_guard guard(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return &static_cast<Holder<T>*>(it->second.get())->value;
  }

  // Type names in registration order.
  std::vector<std::string> registration_order() const {
    std::lock_guard guard(mutex_);
    return order_;
  }
  std::size_t size() const {
    std::lock_guard guard(mutex_);
    return objects_.size();
  }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class T>
  struct Holder : Base {
    template <class... Args>
    explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::unique_ptr<Base>> objects_;
  std::vector<std::string> order_;
};

}  // namespace zidivar_lib
