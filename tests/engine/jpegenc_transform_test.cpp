// sanitizers: thread
// The front end's transform when the caller lets the image's rows go: the
// same planes and field as when it keeps them, on an image tall enough for
// the transform to give rows back several times on the way down; and the
// luma it makes from those rows is lumaFromRGBA's, either way.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/jpegenc/transform.h"
#include "engine/parallel.h"
#include "engine/ssim.h"
#include "tests/engine/jpegenc_test_util.h"

namespace plumeo {
namespace {

using namespace testing_jpeg;

TEST(Transform, LettingTheRowsGoGivesTheSameTransform) {
    // Rows go back as the bands above them end, in whole 2 MiB pages (a
    // page holds 262 rows of this width): six bands of 64 rows per core
    // and a ragged last band.
    const int height = 3 * 2 * defaultParallelism() * 64 - 23;
    const Image img = gradientNoiseImage(2000, height);
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        SCOPED_TRACE(sub == Subsampling::S420 ? "4:2:0" : "4:4:4");
        LumaPlane keptLuma, letLuma;
        const DctImage kept = transformImage(img, sub, SourceRows::Keep, &keptLuma);
        Image copy = img;
        const DctImage let = transformImage(copy, sub, SourceRows::LetGo, &letLuma);
        EXPECT_TRUE(sameTransform(let, kept));
        EXPECT_TRUE(sameTransform(kept, transformImage(img, sub)));
        const LumaPlane want = lumaFromRGBA(img);
        for (const LumaPlane* got : {&keptLuma, &letLuma}) {
            EXPECT_EQ(got->width, want.width);
            EXPECT_EQ(got->height, want.height);
            EXPECT_TRUE(std::equal(got->data.begin(), got->data.end(), want.data.begin(), want.data.end()));
        }
    }
}

}  // namespace
}  // namespace plumeo
