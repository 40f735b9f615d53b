// defaultParallelism on Linux: the CPUs in the calling thread's affinity
// mask, which taskset and cgroup cpusets narrow; hardware_concurrency
// counts every processor of the machine.
#include "engine/parallel.h"

#include <sched.h>

#include <thread>

namespace plumeo {

int defaultParallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned hc = std::thread::hardware_concurrency();
    return hc == 0 ? 1 : static_cast<int>(hc);
}

}  // namespace plumeo
