/*
 * Trims glibc's heap with zero padding, ignoring whether anything was released.
 */
#include "lib/heap.h"

#include <malloc.h>

namespace zidivar_lib::heap {

void give_back_freed_memory() { (void)::malloc_trim(0); }

}  // namespace zidivar_lib::heap
