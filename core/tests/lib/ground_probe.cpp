// Compiled with one layer's include path: the ground's headers stand on their
// own, a module's header is out of the ground's reach, and the assembly is
// out of every module's.
#include "lib/atomic_write.h"
#include "lib/dispatch.h"
#include "lib/log.h"
#include "lib/state_registry.h"
#ifdef REACH_FOR_A_MODULE
#include "settings/state.h"
#endif
#ifdef REACH_FOR_THE_ASSEMBLY
#include "app/setup.h"
#endif

int main() { return 0; }
