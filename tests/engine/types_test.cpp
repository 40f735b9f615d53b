// sanitizers: thread
#include "engine/parallel.h"
#include "engine/types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace plumeo {
namespace {

// The view carries its length, so NUL bytes in `s` reach the segment. The literals below need the
// sv suffix for this: a plain char pointer would end at the first NUL.
Segment seg(std::uint8_t marker, std::string_view s) { return Segment{marker, Bytes(s.begin(), s.end())}; }

TEST(Segment, SignatureTests) {
    using namespace std::string_view_literals;
    EXPECT_TRUE(seg(0xE1, "Exif\0\0"sv).isExif());
    EXPECT_FALSE(seg(0xE1, "Exif\0"sv).isExif());
    EXPECT_FALSE(seg(0xE2, "Exif\0\0"sv).isExif());
    EXPECT_TRUE(seg(0xE2, "ICC_PROFILE\0"sv).isICC());
    EXPECT_FALSE(seg(0xE1, "ICC_PROFILE\0"sv).isICC());
    EXPECT_FALSE(seg(0xE2, "ICC_PROFILE"sv).isICC());
    // The text has 28 characters and the NUL makes 29, so substr(0, 28) below drops the NUL alone.
    std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    EXPECT_TRUE(seg(0xE1, xmp).isXMP());
    EXPECT_FALSE(seg(0xE1, xmp.substr(0, 28)).isXMP());  // the NUL belongs to the signature
    EXPECT_FALSE(seg(0xE2, xmp + "<x/>").isXMP());
}

TEST(Error, CancellationSurvivesWrapping) {
    Error c = canceledError();
    EXPECT_EQ(c.text, "cancelado");
    // Two wraps, so that both the prefix order (outermost first) and the cancel mark are seen to
    // survive more than one level.
    Error w = wrapError("foto.jpg", wrapError("tamanho 2048", c));
    EXPECT_TRUE(isCanceled(w));
    EXPECT_EQ(w.text, "foto.jpg: tamanho 2048: cancelado");
    EXPECT_FALSE(isCanceled(makeError("cancelado")));  // same text, other identity
}

TEST(ParallelRows, ChunkPlan) {
    struct Case { int n, p; std::vector<std::pair<int, int>> want; };
    // The chunk is n / p rounded up and the last range takes what is left: 100 / 8 gives 13, so
    // seven ranges of 13 and one of 9. With fewer rows than workers each row gets its own range,
    // and no rows give no ranges.
    std::vector<Case> cases = {
        {5, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
        {100, 8, {{0, 13}, {13, 26}, {26, 39}, {39, 52}, {52, 65}, {65, 78}, {78, 91}, {91, 100}}},
        {0, 8, {}},
        {7, 1, {{0, 7}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, int>> got;
        for (auto r : planRows(c.n, c.p)) got.emplace_back(r.from, r.to);
        EXPECT_EQ(got, c.want) << "n=" << c.n << " p=" << c.p;
    }
}

TEST(ParallelRows, CoversEveryRowOnceAndWaits) {
    std::vector<int> hits(1000, 0);
    std::mutex m;
    std::set<std::pair<int, int>> ranges;
    parallelRowsWith(8, 1000, [&](int from, int to) {
        // The counters are plain ints without a lock, which is sound as long as the ranges don't
        // overlap. The set is shared by all the ranges and does need the mutex.
        for (int y = from; y < to; ++y) hits[y]++;
        std::lock_guard lk(m);
        ranges.insert({from, to});
    });
    // Reading without the lock relies on parallelRowsWith returning after its last range has
    // finished.
    for (int h : hits) ASSERT_EQ(h, 1);
    EXPECT_EQ(ranges.size(), 8u);
    std::atomic<int> calls = 0;
    parallelRows(0, [&](int, int) { calls++; });
    EXPECT_EQ(calls, 0);
}

// Row tasks that themselves split rows, from several callers at once: every
// inner call must finish even though all workers are taken by outer ranges.
TEST(ParallelRows, NestedAndConcurrentCallsFinish) {
    std::atomic<long> cells = 0;
    auto outer = [&] {
        parallelRowsWith(64, 64, [&](int from, int to) {
            for (int y = from; y < to; ++y)
                parallelRowsWith(16, 16, [&](int a, int b) { cells += b - a; });
        });
    };
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back(outer);
    // The total is final once the threads are joined, so this must come before the check.
    callers.clear();  // joins
    EXPECT_EQ(cells, 4L * 64 * 16);
}

// Background rows run while the caller goes on (a row that waits for the
// caller would never end if the start ran it), and wait() finishes them
// itself when every worker is busy.
TEST(BackgroundRows, RunBesideTheCallerAndFinishWhenWorkersAreTaken) {
    std::atomic<bool> callerWentOn = false;
    std::atomic<int> ran = 0;
    BackgroundRows first = startRowsWith(1, 1, [&](int, int) {
        while (!callerWentOn) std::this_thread::yield();
        ran++;
    });
    callerWentOn = true;
    first.wait();
    EXPECT_EQ(ran, 1);

    // Every worker held in a range until the background rows are done.
    std::atomic<bool> release = false;
    std::atomic<int> held = 0;
    std::jthread blocker([&] {
        parallelRowsWith(256, 256, [&](int, int) {
            held++;
            while (!release) std::this_thread::yield();
        });
    });
    for (int seen = -1; seen != held;) {  // until no worker takes another range
        seen = held;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<int> hits(1000, 0);
    BackgroundRows rows = startRowsWith(8, 1000, [&](int from, int to) {
        for (int y = from; y < to; ++y) hits[y]++;
    });
    rows.wait();
    release = true;
    for (int h : hits) ASSERT_EQ(h, 1);
}

}  // namespace
}  // namespace plumeo
