// The machine's physical memory on Windows, for the pixel budget, and the
// allocator's treatment of large blocks.
#include <windows.h>

#include "engine/pixel_budget.h"

namespace plumeo {

std::int64_t physicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<std::int64_t>(status.ullTotalPhys) : 0;
}

// The Windows heap already gives blocks of this size their own mapping,
// released when freed.
void returnLargeBlocksWhenFreed() {}

}  // namespace plumeo
