// The machine's physical memory on POSIX, for the pixel budget, and the
// allocator's heaps.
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

namespace {

#if defined(__GLIBC__)
// glibc gives each thread that allocates its own heap, up to eight per
// processor. A photo's large buffers are made and freed by several threads
// (the worker, the row tasks), so what one heap freed stayed resident while
// another heap grew for the next photo's buffers. One heap for the process
// lets every freed block serve the next photo; set before main, before any
// thread has taken a heap of its own.
[[maybe_unused]] const bool kOneHeap = mallopt(M_ARENA_MAX, 1) == 1;
#endif

}  // namespace

}  // namespace plumeo
