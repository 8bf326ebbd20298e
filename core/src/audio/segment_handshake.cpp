/*
 * Settles which of two threads comes first, a stop or the first segment, by reading and setting
 * the flags under one spin lock. reset must name the session before either claim can succeed.
 */
#include "audio/segment_handshake.h"

#include <thread>

namespace zidivar_lib::audio {

class SegmentHandshake::Spin {
 public:
  explicit Spin(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~Spin() { flag_.clear(std::memory_order_release); }
  Spin(const Spin&) = delete;
  Spin& operator=(const Spin&) = delete;

 private:
  std::atomic_flag& flag_;
};

void SegmentHandshake::reset(std::uint64_t session) {
  Spin spin(lock_);
  session_ = session;
  stop_claimed_ = false;
  segmented_ = false;
}

bool SegmentHandshake::claim_segment(std::uint64_t session) {
  Spin spin(lock_);
  // The session check keeps a late worker of an earlier session from marking the current one as
  // segmented.
  if (session_ != session || stop_claimed_) return false;
  segmented_ = true;
  return true;
}

bool SegmentHandshake::claim_stop(std::uint64_t session) {
  Spin spin(lock_);
  if (session_ != session) return false;
  stop_claimed_ = true;
  return segmented_;
}

SegmentHandshake& segment_handshake() {
  static SegmentHandshake cell;
  return cell;
}

}  // namespace zidivar_lib::audio
