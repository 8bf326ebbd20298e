#pragma once
// The verdict's writes that opening and ending a session make. Each names the
// session and changes the record only while it still describes that session.
#include <cstdint>

#include "audio/neighbours.h"
#include "verdict/state.h"

namespace zidivar_lib::verdict {

// A new session: nothing undecided, delivered, every flag clear; waiters woken.
void reset_verdict(DeliveryVerdict& verdict, std::uint64_t session);

// No further delivery of the session will start; waiters woken.
void settle_verdict(DeliveryVerdict& verdict, std::uint64_t session);

// Raises the outcome to `outcome` when it is worse than the one recorded.
void raise_verdict(DeliveryVerdict& verdict, std::uint64_t session, SessionOutcome outcome);

// One more undecided delivery when the verdict describes the session; waiters woken.
bool count_undecided(DeliveryVerdict& verdict, std::uint64_t session);

// The session's last delivery is done: settled, one undecided delivery taken
// back (never below zero); waiters woken.
void settle_undecided(DeliveryVerdict& verdict, std::uint64_t session);

}  // namespace zidivar_lib::verdict
