// The machine's physical memory on POSIX, for the pixel budget.
#include <unistd.h>

#include "engine/pixel_budget.h"

namespace plumeo {

std::int64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
}

}  // namespace plumeo
