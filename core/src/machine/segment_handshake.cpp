/*
 * Keeps the process's one segment handshake record behind a lock.
 */
#include "machine/state.h"

namespace zidivar_lib::machine {

Locked<SegmentHandshakeRecord>& segment_handshake() {
  static Locked<SegmentHandshakeRecord> handshake;
  return handshake;
}

// Refused for another session or once a stop is claimed; repeating a granted claim succeeds again.
bool claim_first_segment(std::uint64_t session) {
  return segment_handshake().with([&](SegmentHandshakeRecord& h) {
    if (h.session != session || h.stop_claimed) return false;
    h.segmented = true;
    return true;
  });
}

}  // namespace zidivar_lib::machine
