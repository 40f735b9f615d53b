// sanitizers: thread
// The front end's transform when the caller lets the image's rows go: the
// same planes and field as when it keeps them, on an image tall enough for
// the transform to give rows back several times on the way down.
#include <gtest/gtest.h>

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
    const Image img = gradientNoiseImage(333, height);
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        SCOPED_TRACE(sub == Subsampling::S420 ? "4:2:0" : "4:4:4");
        const DctImage kept = transformImage(img, sub);
        Image copy = img;
        const DctImage let = transformImage(copy, sub, SourceRows::LetGo);
        EXPECT_TRUE(sameTransform(let, kept));
    }
}

}  // namespace
}  // namespace plumeo
