// The machine's physical memory on Windows, for the pixel budget.
#include <windows.h>

#include "engine/pixel_budget.h"

namespace plumeo {

std::int64_t physicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<std::int64_t>(status.ullTotalPhys) : 0;
}

}  // namespace plumeo
