#pragma once
// The one process-wide cell where a stop of a Polished dictation and the
// listen worker's first Polished segment race: whichever is claimed first
// decides whether the stop transcribes the whole recording or the segments
// carry the speech. Held only for the read-and-set of its flags.
#include <atomic>
#include <cstdint>

namespace zidivar_lib::audio {

class SegmentHandshake {
 public:
  // The session start: a new session, neither flag set.
  void reset(std::uint64_t session);
  // The worker, before its first segment: sets `segmented` and answers true
  // only when the cell names `session` and no stop was claimed.
  bool claim_segment(std::uint64_t session);
  // The stop: when the cell names `session`, claims the stop and answers
  // whether the session was already segmented; otherwise false.
  bool claim_stop(std::uint64_t session);

 private:
  class Spin;
  std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
  std::uint64_t session_ = 0;
  bool stop_claimed_ = false;
  bool segmented_ = false;
};

SegmentHandshake& segment_handshake();

}  // namespace zidivar_lib::audio
