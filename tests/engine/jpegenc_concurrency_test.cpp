// sanitizers: thread
// The front end runs in up to three batch workers at once: concurrent calls
// on one shared image give the same coefficients and luma as a lone call.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/jpegenc/transform.h"
#include "jpegenc_test_util.h"

namespace plumeo {
namespace {

TEST(FrontEndConcurrency, ConcurrentCallsMatchALoneCall) {
    const Image img = testing_jpeg::noiseImage(203, 117, 12.0);
    const DctImage lone = transformImage(img, Subsampling::S420);
    const JpegCoefficients loneCoefs = quantizeImage(lone, 80);
    const LumaPlane loneLuma = reconstructLumaAt(lone, 80);

    std::vector<int> same(3, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            const DctImage dct = transformImage(img, Subsampling::S420);
            const JpegCoefficients jc = quantizeImage(lone, 80);
            same[t] = dct.planes[0].coef == lone.planes[0].coef && dct.masking == lone.masking &&
                      jc.planes[0].coef == loneCoefs.planes[0].coef && jc.planes[2].coef == loneCoefs.planes[2].coef &&
                      reconstructLumaAt(lone, 80).data == loneLuma.data;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(same, std::vector<int>(3, 1));
}

}  // namespace
}  // namespace plumeo
