// The machine's physical memory on POSIX, for the pixel budget, and the
// allocator's treatment of large blocks.
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/pixel_budget.h"

namespace plumeo {

std::int64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
}

void returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    // glibc maps blocks above a threshold that it raises, up to 32 MiB, each
    // time such a block is freed; blocks below it come from the heaps, where
    // a freed one stays resident. A fixed threshold ends the raising.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace plumeo
