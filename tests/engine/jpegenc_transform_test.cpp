// sanitizers: thread
// The front end's transform when the caller lets the image's rows go: the
// same planes and field as when it keeps them, on an image tall enough for
// the transform to give rows back several times on the way down.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/jpegenc/transform.h"
#include "engine/parallel.h"
#include "tests/engine/jpegenc_test_util.h"

namespace plumeo {
namespace {

using namespace testing_jpeg;

TEST(Transform, LettingTheRowsGoGivesTheSameTransform) {
    // Rows go back as the bands above them end: six bands of 64 rows per
    // core and a ragged last band.
    const int height = 3 * 2 * defaultParallelism() * 64 - 23;
    Image img = noiseImage(333, height, 30.0);
    for (int y = 0; y < height; ++y)  // a gradient under the noise, so every band differs
        for (int x = 0; x < img.width; ++x) img.row(y)[4 * x] = static_cast<std::uint8_t>((x + y) & 255);
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        SCOPED_TRACE(sub == Subsampling::S420 ? "4:2:0" : "4:4:4");
        const DctImage kept = transformImage(img, sub);
        Image copy = img;
        const DctImage let = transformImage(copy, sub, SourceRows::LetGo);
        ASSERT_EQ(let.width, kept.width);
        ASSERT_EQ(let.height, kept.height);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(let.planes[c].blocksWide, kept.planes[c].blocksWide);
            EXPECT_EQ(let.planes[c].blocksHigh, kept.planes[c].blocksHigh);
            EXPECT_TRUE(std::equal(let.planes[c].coef.begin(), let.planes[c].coef.end(),
                                   kept.planes[c].coef.begin(), kept.planes[c].coef.end()))
                << "component " << c;
        }
        EXPECT_EQ(let.masking, kept.masking);
    }
}

}  // namespace
}  // namespace plumeo
