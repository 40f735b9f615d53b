// sanitizers: address thread
// The luma test scored band by band, without a rebuilt plane, must give the
// score of the whole rebuilt luma bit for bit and keep the same levels, for
// any split of the block rows over tasks, at image sides that end inside a
// block (where the last block row is read by no window, or only in part).
#include <gtest/gtest.h>

#include "engine/jpegenc/transform.h"
#include "engine/luma_test.h"
#include "engine/ssim.h"
#include "jpegenc_test_util.h"

namespace plumeo {
namespace {

using namespace testing_jpeg;

void expectSameLevels(const SparseLevels& a, const SparseLevels& b) {
    ASSERT_EQ(a.blocksWide, b.blocksWide);
    ASSERT_EQ(a.rows, b.rows);
    std::vector<std::int16_t> ra(static_cast<std::size_t>(a.blocksWide) * 64), rb(ra.size());
    for (int row = 0; row < a.rows; ++row) {
        expandRow(a, row, ra.data());
        expandRow(b, row, rb.data());
        ASSERT_EQ(ra, rb) << "block row " << row;
    }
}

TEST(LumaTestScore, EqualsTheScoreOfTheRebuiltPlane) {
    const Bytes file = readFile(std::string(PLUMEO_FIXTURES_DIR) + "/photos/LadyBird.jpg");
    ASSERT_FALSE(file.empty());
    struct Case { int width, height; Subsampling sub; bool trellis; };
    const Case cases[] = {
        {640, 480, Subsampling::S420, false},  // whole blocks and MCUs
        {637, 481, Subsampling::S420, true},   // one row into the last block row: no window reads it
        {203, 453, Subsampling::S444, true},   // five rows into it: windows read its first half
        {96, 13, Subsampling::S420, false},    // one block row of windows and a part one
        {9, 8, Subsampling::S420, true},       // one window
        {40, 7, Subsampling::S420, true},      // too low for a window: scores 1, levels still kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " trellis " << c.trellis);
        const Image img = decodeRgba(file, c.width, c.height);
        ASSERT_EQ(img.width, c.width);
        const LumaPlane reference = lumaFromRGBA(img);
        const DctImage dct = transformImage(img, c.sub);
        for (QuantMode mode : {QuantMode::Adaptive, QuantMode::Plain}) {
            TrellisSetup trellis = trellisSetup(dct, 80, false);
            trellis.lumaAlpha = 0.08f;
            const TrellisSetup* t = c.trellis ? &trellis : nullptr;
            LumaPlane plane;
            SparseLevels planeLevels;
            reconstructLumaInto(dct, 80, mode, plane, t, &planeLevels);
            const SsimScore whole = ssimScore(reference, plane, dct.width, dct.height);
            for (int tasks : {1, 2, 3, 7, 64}) {
                SCOPED_TRACE(testing::Message() << tasks << " tasks, plain " << (mode == QuantMode::Plain));
                SparseLevels levels;
                const SsimScore banded = lumaTestScore(dct, 80, mode, reference, t, &levels, tasks);
                EXPECT_EQ(banded.mean, whole.mean);
                EXPECT_EQ(banded.worst, whole.worst);
                expectSameLevels(levels, planeLevels);
                const SsimScore alone = lumaTestScore(dct, 80, mode, reference, t, nullptr, tasks);
                EXPECT_EQ(alone.mean, whole.mean);
                EXPECT_EQ(alone.worst, whole.worst);
            }
        }
    }
}

// The search's test may stop early, but only on a mean certain to miss the
// floor: a floor the whole mean reaches gets the whole score bit for bit, one
// just above it none, for any split of the rows.
TEST(LumaTestScore, StopsOnlyOnAMeanCertainToMissTheFloor) {
    const Bytes file = readFile(std::string(PLUMEO_FIXTURES_DIR) + "/photos/LadyBird.jpg");
    ASSERT_FALSE(file.empty());
    const Image img = decodeRgba(file, 637, 481);
    const LumaPlane reference = lumaFromRGBA(img);
    const DctImage dct = transformImage(img, Subsampling::S420);
    for (int quality : {30, 80}) {
        const SsimScore whole = lumaTestScore(dct, quality, QuantMode::Adaptive, reference);
        for (int tasks : {1, 2, 3, 7}) {
            SCOPED_TRACE(testing::Message() << "q" << quality << ", " << tasks << " tasks");
            for (double floor : {whole.mean, whole.mean - 0.01, 0.0}) {
                const auto s = lumaTestScoreUnlessBelow(dct, quality, QuantMode::Adaptive, reference, floor, tasks);
                ASSERT_TRUE(s) << "floor " << floor;
                EXPECT_EQ(s->mean, whole.mean);
                EXPECT_EQ(s->worst, whole.worst);
            }
            for (double floor : {whole.mean + 1e-5, whole.mean + 0.01, 1.5})
                EXPECT_FALSE(lumaTestScoreUnlessBelow(dct, quality, QuantMode::Adaptive, reference, floor, tasks))
                    << "floor " << floor;
        }
    }
}

// A reference smaller than the image never passes, as with ssimScore.
TEST(LumaTestScore, AShortReferenceScoresZero) {
    const Image img = noiseImage(64, 48, 20);
    const DctImage dct = transformImage(img, Subsampling::S420);
    LumaPlane reference = lumaFromRGBA(img);
    reference.data.resize(reference.data.size() - 1);
    SparseLevels levels;
    const SsimScore s = lumaTestScore(dct, 80, QuantMode::Adaptive, reference, nullptr, &levels);
    EXPECT_EQ(s.mean, 0.0);
    EXPECT_EQ(s.worst, 0.0);
    EXPECT_EQ(levels.rows, 6);
}

}  // namespace
}  // namespace plumeo
