#pragma once
// The live-caption recogniser, loaded once and kept between dictations. A
// worker holds its own reference for its whole life, so emptying the slot
// never destroys a recogniser that a running dictation uses; the last
// reference to go destroys it.
//
// The load (some 130 MB) runs outside the lock: the slot says it is loading,
// so turning captions off or removing the model never waits for it, and a
// second dictation that starts meanwhile waits for that load's result.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace zidivar_lib::preview {

struct Recognizer;  // the sherpa-onnx online recogniser behind the C API

class PreviewRecognizerSlot {
 public:
  static constexpr std::string_view type_name = "zidivar_lib::preview::PreviewRecognizerSlot";

  // The loaded recogniser, waiting for a load in progress; none when the slot
  // is empty and `load` gives none. `load` runs without the lock held; its
  // result is kept only when nothing emptied the slot meanwhile.
  template <class Load>
  std::shared_ptr<Recognizer> acquire(Load&& load) {
    std::unique_lock lock(mutex_);
    loaded_.wait(lock, [&] { return !loading_; });
    if (held_) return held_;
    loading_ = true;
    const std::uint64_t generation = generation_;
    lock.unlock();
    std::shared_ptr<Recognizer> made = load();
    lock.lock();
    loading_ = false;
    if (generation == generation_) held_ = made;
    else made.reset();  // emptied meanwhile: the setting went off or the model went away
    loaded_.notify_all();
    return made;
  }

  // Lets the recogniser go; one being loaded is dropped when its load ends.
  void empty() {
    std::lock_guard guard(mutex_);
    held_.reset();
    ++generation_;
  }

  bool holds() const {
    std::lock_guard guard(mutex_);
    return held_ != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::shared_ptr<Recognizer> held_;
  bool loading_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace zidivar_lib::preview
