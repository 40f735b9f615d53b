#include "engine/parallel.h"
#include "engine/process.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace plumeo {
namespace {

// Narrowing a thread's affinity (what taskset does to a whole process)
// narrows the tasks it reports; the machine's processor count does not.
// The narrowing happens on a thread of its own so the rest of the program
// keeps its processors.
TEST(DefaultParallelism, CountsTheProcessorsTheThreadMayUse) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(defaultParallelism(), static_cast<int>(cpus.size()));

    for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
        if (want > cpus.size()) continue;
        int got = 0;
        bool narrowed = false;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < want; ++i) CPU_SET(cpus[i], &some);
            narrowed = ::sched_setaffinity(0, sizeof some, &some) == 0;
            got = defaultParallelism();
        }).join();
        ASSERT_TRUE(narrowed);
        EXPECT_EQ(got, static_cast<int>(want));
    }
}

// The batch's workers follow the same count: half the processors the
// process may use, 1 to 3 (taskset -c 2,3 gives one worker, not three).
TEST(DefaultWorkers, HalfTheProcessorsTheThreadMayUse) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    struct Case { std::size_t cpus; int workers; };
    for (const Case& c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{6, 3}, Case{8, 3}}) {
        if (c.cpus > cpus.size()) continue;
        int got = 0;
        bool narrowed = false;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < c.cpus; ++i) CPU_SET(cpus[i], &some);
            narrowed = ::sched_setaffinity(0, sizeof some, &some) == 0;
            got = defaultWorkers();
        }).join();
        ASSERT_TRUE(narrowed);
        EXPECT_EQ(got, c.workers) << c.cpus << " processors";
    }
}

}  // namespace
}  // namespace plumeo
