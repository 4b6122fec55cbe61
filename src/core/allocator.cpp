#include "core/allocator.h"

#include <malloc.h>

namespace corvanta {

void limit_allocator_arenas() {
    // Two: a thread that finds both in use waits briefly for a lock instead of keeping memory
    // apart.
    mallopt(M_ARENA_MAX, 2);
}

void release_free_memory() {
    malloc_trim(0);
}

}  // namespace corvanta
