// defaultParallelism on Windows: the processors in the process affinity
// mask (within its processor group), else every logical processor.
#include "engine/parallel.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace plumeo {

int defaultParallelism() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<unsigned long long>(process));
    unsigned hc = std::thread::hardware_concurrency();
    return hc == 0 ? 1 : static_cast<int>(hc);
}

}  // namespace plumeo
