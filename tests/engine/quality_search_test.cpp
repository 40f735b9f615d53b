/*
 * Exercises searchQuality, which looks for the lowest quality in a range whose score meets a mean
 * and a worst target, and the preset table that supplies such ranges. Each search gets a callback
 * that scores a quality by formula, so no image is compressed. The fake keeps the qualities it was
 * asked for, which lets the tests check the path of the search and its cost as well as its answer.
 * The later tests cover unreachable targets, equality, cancellation and errors from the callback.
 */
#include "engine/quality_search.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/compress.h"

namespace plumeo {
namespace {

// A monotonic fake: quality q scores mean = q / 100 and worst = mean - 0.1,
// recording the order of the qualities asked for.
struct FakeTest {
    std::vector<int> asked;
    // The callable holds a pointer to this object, so the fake must stay in place until the search
    // returns. Entries add up across searches, hence a fresh fake for each one.
    QualityTest fn() {
        return [this](int q) -> Result<SsimScore> {
            asked.push_back(q);
            return SsimScore{q / 100.0, q / 100.0 - 0.1};
        };
    }
};

TEST(Presets, TableAndFallbackToAlta) {
    struct Row { const char* name; double mean, worst; int qMin, qMax; Subsampling sub; };
    const Row rows[] = {
        {"maxima", 0.99, 0.9, 82, 97, Subsampling::S444},
        {"alta", 0.982, 0.85, 72, 95, Subsampling::S420},
        {"equilibrada", 0.972, 0.8, 62, 92, Subsampling::S420},
        {"compacta", 0.958, 0.74, 50, 88, Subsampling::S420},
    };
    // Catches a preset added to the table without a row here.
    EXPECT_EQ(presetTable().size(), std::size(rows));
    for (const Row& r : rows) {
        const Preset& p = lookupPreset(r.name);
        EXPECT_EQ(p.mean, r.mean) << r.name;
        EXPECT_EQ(p.worst, r.worst) << r.name;
        EXPECT_EQ(p.qMin, r.qMin) << r.name;
        EXPECT_EQ(p.qMax, r.qMax) << r.name;
        EXPECT_EQ(p.sub, r.sub) << r.name;
    }
    // Comparing addresses shows that the fallback is the "alta" entry itself. Names match exactly:
    // a capital letter or a trailing space makes them unknown.
    for (const char* unknown : {"", "Alta", "maxima ", "ultra"})
        EXPECT_EQ(&lookupPreset(unknown), &lookupPreset("alta")) << unknown;
}

// The orders follow from midpoints rounded down, with the tested quality then dropped from the
// range. For 0.80: (72+95)/2 = 83 passes, 72..82 gives 77, which fails, 78..82 gives 80, which
// passes, then 78 and 79 fail, so 80 stands.
TEST(SearchQuality, BisectionOrderUnderAlta) {
    const Preset& alta = lookupPreset("alta");
    struct Case { double mean, worst; int quality; std::vector<int> order; };
    const Case cases[] = {
        // passes from 0.80: 83 passes, move down
        {0.80, 0.0, 80, {83, 77, 80, 78, 79}},
        // passes from 0.90: 83 fails, move up
        {0.90, 0.0, 90, {83, 89, 92, 90}},
        // everything passes: qMin
        {0.0, 0.0, 72, {83, 77, 74, 72}},
        // the worst target alone decides (worst = q/100 - 0.1)
        {0.0, 0.76, 86, {83, 89, 86, 84, 85}},
    };
    for (const Case& c : cases) {
        FakeTest fake;
        auto r = searchQuality(alta.qMin, alta.qMax, c.mean, c.worst, {}, fake.fn());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->quality, c.quality);
        EXPECT_EQ(r->score.mean, c.quality / 100.0);
        EXPECT_EQ(fake.asked, c.order) << "targets " << c.mean << "/" << c.worst;
    }
}

TEST(SearchQuality, TestCountsStayWithinTheRangeBounds) {
    // At most 5 tests for the three narrower presets, 6 for "compacta".
    for (const auto& [name, p] : presetTable()) {
        std::size_t most = 0;
        // Runs one step past both ends: qMin - 1 lets everything pass, qMax + 1 nothing, and the
        // clamp below gives the answer for both.
        for (int threshold = p.qMin - 1; threshold <= p.qMax + 1; ++threshold) {
            FakeTest fake;
            auto r = searchQuality(p.qMin, p.qMax, threshold / 100.0, 0.0, {}, fake.fn());
            ASSERT_TRUE(r);
            most = std::max(most, fake.asked.size());
            const int expected = std::clamp(threshold, p.qMin, p.qMax);
            EXPECT_EQ(r->quality, expected) << name << " threshold " << threshold;
        }
        // Halving n candidates takes at most floor(log2 n) + 1 tests: 50..88 has 39 values, so 6,
        // while 16, 24 and 31 values need 5.
        EXPECT_EQ(most, name == "compacta" ? 6u : 5u) << name;
    }
}

TEST(SearchQuality, NothingPassesGivesQMaxMeasuredAtQMaxAndNothingAbove) {
    FakeTest fake;
    auto r = searchQuality(72, 95, 2.0, 2.0, {}, fake.fn());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->quality, 95);
    EXPECT_EQ(r->score.mean, 0.95);
    EXPECT_EQ(r->score.worst, 0.95 - 0.1);
    EXPECT_EQ(fake.asked.back(), 95);
    for (int q : fake.asked) EXPECT_LE(q, 95);
    // every quality measured once
    std::map<int, int> seen;
    // The path is 83, 89, 92, 94, 95, so the fallback score comes from the last step and needs no
    // repeated test.
    for (int q : fake.asked) EXPECT_EQ(++seen[q], 1) << q;
}

TEST(SearchQuality, EqualityWithBothTargetsPasses) {
    const SsimScore exact{0.982, 0.85};
    auto test = [&](int q) -> Result<SsimScore> {
        // Below 80 the mean misses its target by 1e-10, so a tolerance in the comparison would let
        // a lower quality win.
        return q >= 80 ? exact : SsimScore{0.9819999999, 0.85};
    };
    auto r = searchQuality(72, 95, 0.982, 0.85, {}, test);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->quality, 80);
    EXPECT_EQ(r->score.mean, 0.982);
}

TEST(SearchQuality, CancellationIsAskedBeforeEveryTest) {
    // Cancelled from the start: no test at all.
    FakeTest none;
    auto r = searchQuality(72, 95, 0.9, 0.0, [] { return true; }, none.fn());
    ASSERT_FALSE(r);
    EXPECT_TRUE(isCanceled(r.error()));
    EXPECT_EQ(r.error().text, "cancelado");
    EXPECT_TRUE(none.asked.empty());

    // Cancelled after two tests: exactly two were run.
    FakeTest two;
    int probes = 0;
    // The third probe cancels, after 83 and 89 have both failed the 0.9 target and before 92 is
    // tested.
    auto r2 = searchQuality(72, 95, 0.9, 0.0, [&] { return ++probes > 2; }, two.fn());
    ASSERT_FALSE(r2);
    EXPECT_TRUE(isCanceled(r2.error()));
    EXPECT_EQ(two.asked, (std::vector<int>{83, 89}));
}

TEST(SearchQuality, TestErrorsEndTheSearchAsTheyAre) {
    int calls = 0;
    auto failing = [&](int q) -> Result<SsimScore> {
        ++calls;
        // 83 passes, so the search moves down to 77, where the error ends it on the second call.
        if (q < 83) return std::unexpected(makeError("unsupported format"));
        return SsimScore{1, 1};
    };
    auto r = searchQuality(72, 95, 0.9, 0.0, {}, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "unsupported format");
    EXPECT_FALSE(isCanceled(r.error()));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace plumeo
