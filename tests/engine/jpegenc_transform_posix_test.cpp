// The transform letting its rows go on a single processor: each band then
// starts only after the one above it has ended and given its rows back, so
// a row given back while a later band still reads it (its margin above)
// shows up as a different field. Rows go back in whole 2 MiB pages; at this
// width a page holds 67 rows, so the page ends step 3 rows on from band to
// band (64 rows) and one lands in every band's 5 margin rows, wherever the
// image's buffer begins.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

#include "engine/jpegenc/transform.h"
#include "engine/parallel.h"
#include "tests/engine/jpegenc_test_util.h"

namespace plumeo {
namespace {

using namespace testing_jpeg;

TEST(Transform, OnOneProcessorLettingTheRowsGoGivesTheSameTransform) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &all)) ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);

    const int width = (2 << 20) / (4 * 67);
    const int height = 24 * 67 + 13;
    const Image img = gradientNoiseImage(width, height);
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        SCOPED_TRACE(sub == Subsampling::S420 ? "4:2:0" : "4:4:4");
        const DctImage kept = transformImage(img, sub);
        DctImage let;
        bool narrowed = false;
        int tasks = 0;
        std::thread([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            narrowed = ::sched_setaffinity(0, sizeof one, &one) == 0;
            tasks = defaultParallelism();
            Image copy = img;
            let = transformImage(copy, sub, SourceRows::LetGo);
        }).join();
        ASSERT_TRUE(narrowed);
        ASSERT_EQ(tasks, 1);
        EXPECT_TRUE(sameTransform(let, kept));
    }
}

}  // namespace
}  // namespace plumeo
