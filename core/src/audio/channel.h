/*
 * Both ends share one Core, a ring of optional slots guarded by a single mutex, with one condition
 * variable for readers and one for writers. make_channel builds the Core with its first Sender and
 * Receiver; copying a Sender raises the sender count, and releasing the last handle on one side
 * wakes whoever waits on the other. Values go in through push and out through take, first in,
 * first out. A value still queued when the last sender goes is delivered before the receiver sees
 * `disconnected`, while values queued when the receiver goes are destroyed.
 */
#pragma once
// A bounded channel between threads: any number of senders, one receiver.
// Slots are made when the channel is made, so moving a value through it never
// allocates: the capture callback's sends stay allocation-free. A channel is
// disconnected for the receiver once every sender is gone, and for senders
// once the receiver is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zidivar_lib::audio {

enum class SendStatus { sent, full, disconnected };
enum class RecvStatus { received, empty, timed_out, disconnected };

template <class T>
struct Received {
  RecvStatus status = RecvStatus::empty;
  std::optional<T> value;
};

namespace channel_detail {

template <class T>
class Core {
 public:
  // A capacity of 0 becomes 1, because push and take compute slot indices modulo the slot count,
  // which must not be 0.
  explicit Core(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

  // Moves from `value` only when it was taken.
  SendStatus try_send(T& value) {
    std::unique_lock lock(mutex_);
    if (receivers_ == 0) return SendStatus::disconnected;
    if (count_ == slots_.size()) return SendStatus::full;
    push(value);
    lock.unlock();
    readable_.notify_one();
    return SendStatus::sent;
  }

  // Waits for room; moves from `value` only when it was taken.
  SendStatus send(T& value) {
    std::unique_lock lock(mutex_);
    // A sender blocked on a full ring must also wake when the receiver goes, or it would wait
    // forever; drop_receiver notifies writable_ for this.
    writable_.wait(lock, [&] { return receivers_ == 0 || count_ < slots_.size(); });
    if (receivers_ == 0) return SendStatus::disconnected;
    push(value);
    lock.unlock();
    readable_.notify_one();
    return SendStatus::sent;
  }

  Received<T> try_recv() {
    std::unique_lock lock(mutex_);
    if (count_ > 0) return take(lock);
    return {senders_ == 0 ? RecvStatus::disconnected : RecvStatus::empty, std::nullopt};
  }

  Received<T> recv_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    readable_.wait_for(lock, timeout, [&] { return count_ > 0 || senders_ == 0; });
    // Looks at the count and not at the wait's result, so a value that arrived just as the time
    // ran out is still returned.
    if (count_ > 0) return take(lock);
    return {senders_ == 0 ? RecvStatus::disconnected : RecvStatus::timed_out, std::nullopt};
  }

  Received<T> recv() {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return count_ > 0 || senders_ == 0; });
    if (count_ > 0) return take(lock);
    return {RecvStatus::disconnected, std::nullopt};
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      if (--senders_ != 0) return;
    }
    // Reached only by the last sender: the receiver may be asleep in recv with nothing more to
    // come.
    readable_.notify_all();
  }
  // Values still queued go with the receiver.
  void drop_receiver() {
    // Declared outside the locked block, so the leftover values are destroyed after the mutex is
    // released and their destructors cannot hold up a sender.
    std::vector<std::optional<T>> left;
    {
      std::lock_guard lock(mutex_);
      receivers_ = 0;
      left.swap(slots_);
      count_ = 0;
    }
    writable_.notify_all();
  }

 private:
  // The caller holds the mutex and has checked for room. With 4 slots, head_ 3 and count_ 2, the
  // value goes into slot (3 + 2) % 4 = 1.
  void push(T& value) {
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
    ++count_;
  }
  Received<T> take(std::unique_lock<std::mutex>& lock) {
    std::optional<T> value = std::move(slots_[head_]);
    // Moving from an optional leaves it engaged, so the slot is emptied explicitly.
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    lock.unlock();
    writable_.notify_one();
    return {RecvStatus::received, std::move(value)};
  }

  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // Starts at 1 for the Sender that make_channel builds, whose constructor does not call
  // add_sender; a second Sender built directly from the same Core would go uncounted.
  std::size_t senders_ = 1;
  std::size_t receivers_ = 1;
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return core_ != nullptr; }

  // Never waits. On `full` or `disconnected` the value stays with the caller.
  SendStatus try_send(T& value) { return core_ ? core_->try_send(value) : SendStatus::disconnected; }
  // A named rvalue reference is an lvalue, so this reaches the T& overload, and a refused value is
  // still in the caller's object.
  SendStatus try_send(T&& value) { return try_send(value); }
  // Waits as long as the channel is full.
  SendStatus send(T& value) { return core_ ? core_->send(value) : SendStatus::disconnected; }
  SendStatus send(T&& value) { return send(value); }

  // Resetting core_ turns a second call into a no-op, so an explicit release followed by the
  // destructor lowers the count once.
  void release() {
    if (core_) core_->drop_sender();
    core_.reset();
  }

 private:
  std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  explicit operator bool() const { return core_ != nullptr; }

  Received<T> try_recv() { return core_ ? core_->try_recv() : Received<T>{RecvStatus::disconnected, std::nullopt}; }
  Received<T> recv_for(std::chrono::nanoseconds timeout) {
    return core_ ? core_->recv_for(timeout) : Received<T>{RecvStatus::disconnected, std::nullopt};
  }
  Received<T> recv() { return core_ ? core_->recv() : Received<T>{RecvStatus::disconnected, std::nullopt}; }

  void release() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }

 private:
  std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<channel_detail::Core<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace zidivar_lib::audio
