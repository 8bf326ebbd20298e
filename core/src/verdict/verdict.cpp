#include "verdict/verdict.h"

namespace zidivar_lib::verdict {

void reset_verdict(DeliveryVerdict& verdict, std::uint64_t session) {
  verdict.with([&](SessionVerdict& v) { v = SessionVerdict{.session_id = session}; });
  verdict.wake_all();
}

void settle_verdict(DeliveryVerdict& verdict, std::uint64_t session) {
  verdict.with([&](SessionVerdict& v) {
    if (v.session_id == session) v.settled = true;
  });
  verdict.wake_all();
}

void raise_verdict(DeliveryVerdict& verdict, std::uint64_t session, SessionOutcome outcome) {
  verdict.with([&](SessionVerdict& v) {
    if (v.session_id == session) v.outcome = worse_of(v.outcome, outcome);
  });
}

bool count_undecided(DeliveryVerdict& verdict, std::uint64_t session) {
  const bool counted = verdict.with([&](SessionVerdict& v) {
    if (v.session_id != session) return false;
    ++v.undecided;
    return true;
  });
  if (counted) verdict.wake_all();
  return counted;
}

void settle_undecided(DeliveryVerdict& verdict, std::uint64_t session) {
  verdict.with([&](SessionVerdict& v) {
    if (v.session_id != session) return;
    v.settled = true;
    if (v.undecided > 0) --v.undecided;
  });
  verdict.wake_all();
}

}  // namespace zidivar_lib::verdict
