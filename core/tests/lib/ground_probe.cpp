// Compiled with the ground's own include path: the ground's headers stand on
// their own, and a module's header is out of its reach.
#include "lib/atomic_write.h"
#include "lib/dispatch.h"
#include "lib/log.h"
#include "lib/state_registry.h"
#ifdef REACH_FOR_A_MODULE
#include "settings/state.h"
#endif

int main() { return 0; }
