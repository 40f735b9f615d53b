// sanitizers: address thread
// The scan script chosen by size: on real photos at both ends of the
// presets' quality range, in colour and grey, the file it writes holds the
// very coefficients it was given, is no larger than the file with
// libjpeg-turbo's default progression or with the script without
// refinement scans, and is the same file with the tables the choice hands
// over as with those the writer counts itself.
#include <gtest/gtest.h>

#include <string>

#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_scan_choice.h"
#include "engine/codec/jpeg_zigzag_plane.h"
#include "engine/codec/jpeg_writer.h"
#include "engine/jpegenc/transform.h"
#include "tests/engine/codec_test_support.h"

namespace plumeo {
namespace {

using testing::fixture;
using testing::readFile;

bool samePlanes(const JpegCoefficients& a, const JpegCoefficients& b, int components) {
    for (int c = 0; c < components; ++c) {
        const CoefPlane &p = a.planes[c], &q = b.planes[c];
        for (int by = 0; by < std::min(p.blocksHigh, q.blocksHigh); ++by)
            for (int bx = 0; bx < std::min(p.blocksWide, q.blocksWide); ++bx)
                if (!std::equal(p.block(bx, by), p.block(bx, by) + 64, q.block(bx, by))) return false;
    }
    return true;
}

TEST(ScanChoice, SmallestScriptIsLosslessAndNoLargerThanTheFixedOnes) {
    std::vector<std::pair<std::string, JpegCoefficients>> cases;
    for (const char* photo : {"photos/Storm.jpg", "photos/GreenMeadow.jpg"}) {
        auto image = decodeJPEG(readFile(fixture(photo)));
        ASSERT_TRUE(image.has_value()) << photo;
        const DctImage dct = transformImage(*image, Subsampling::S420);
        for (int q : {50, 95}) cases.push_back({std::string(photo) + " q" + std::to_string(q), quantizeImage(dct, q)});
    }
    auto grey = testing::readCoefficients(readFile(fixture("jxl/jxl/flower/flower.png.im_q85_gray.jpg")));
    ASSERT_TRUE(grey.has_value());
    cases.push_back({"grey", *grey});
    for (const auto& [what, c] : cases) {
        SCOPED_TRACE(what);
        const int components = c.planes[1].coef.empty() ? 1 : 3;
        JpegWriteOptions chosen, fixedDefault, spectral;
        chosen.progressive = fixedDefault.progressive = spectral.progressive = true;
        ScanScript script = smallestScanScript(c);
        chosen.scans = script.scans;
        spectral.scans = spectralScanScript(components);
        auto counted = writeJPEG(c, chosen);
        chosen.tables = script.tables;
        auto file = writeJPEG(c, chosen);
        // As compressSmart goes: the levels first, then the choice and the
        // write from them alone, the planes' values let go in between.
        auto levels = std::make_shared<const ZigzagPlanes>(zigzagPlanes(c, candidateScans(c)));
        JpegCoefficients scrambled = c;
        for (CoefPlane& p : scrambled.planes)
            for (std::int16_t& v : p.coef) v = static_cast<std::int16_t>(~v);
        ScanScript fromLevels = smallestScanScript(scrambled, levels);
        JpegWriteOptions handedOver = chosen;
        handedOver.scans = fromLevels.scans;
        handedOver.tables = fromLevels.tables;
        handedOver.levels = fromLevels.levels;
        auto handed = writeJPEG(scrambled, handedOver);
        ASSERT_TRUE(file.has_value()) << file.error().text;
        ASSERT_TRUE(handed.has_value()) << handed.error().text;
        ASSERT_TRUE(counted.has_value());
        EXPECT_TRUE(*file == *counted) << "the tables the choice hands over are the ones the writer counts";
        EXPECT_TRUE(*handed == *counted) << "the levels alone make the same choice and the same file";
        for (const JpegWriteOptions* other : {&fixedDefault, &spectral}) {
            auto o = writeJPEG(c, *other);
            ASSERT_TRUE(o.has_value());
            // The choice does not see byte stuffing: a hair of slack.
            EXPECT_LE(file->size(), o->size() + o->size() / 1000) << other->scans.size() << " scans";
        }
        auto back = testing::readCoefficients(*file);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(samePlanes(*back, c, components));
    }
}

}  // namespace
}  // namespace plumeo
