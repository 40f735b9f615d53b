// Adaptive quantisation: golden field values on flat and noisy images, the
// banded vector field against the whole-plane double reference, and the
// invariants of the dead zone against plain rounding on the same DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "engine/jpegenc/aq.h"
#include "engine/jpegenc/color.h"
#include "engine/jpegenc/dct.h"
#include "engine/jpegenc/transform.h"
#include "engine/simd_target.h"
#include "jpegenc_test_util.h"

namespace plumeo {
namespace {

using namespace testing_jpeg;

// Mean, min and max of the aq strength over the blocks inside the image.
struct FieldStats {
    double mean = 0, min = 1e9, max = -1e9;
};
// Works over the blocks that touch the image, while masking is laid out by the padded luma width.
// A 67x45 image in 4:2:0 has bw = 74 / 8 = 9 but rows of 10 blocks, so the tenth is stepped over.
FieldStats fieldAt(const DctImage& dct, int quality) {
    const float damp = aqDamping(ijgQuantTable(quality, false)[1]);
    FieldStats s;
    const int bw = (dct.width + 7) / 8, bh = (dct.height + 7) / 8;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const double a = aqStrength(dct.masking[static_cast<std::size_t>(by) * dct.planes[0].blocksWide + bx], damp);
            s.mean += a / (bw * bh);
            s.min = std::min(s.min, a);
            s.max = std::max(s.max, a);
        }
    return s;
}

TEST(AqField, GoldenValuesOnFlatAndNoisyImages) {
    struct Case {
        const char* name;
        Image img;
        int quality;
        double mean, tol;
    };
    // tol also tells the loop whether the field must be flat: at 0.002 or less the spread is
    // checked too. The fully damped noise case is in that group, so there the strength must no
    // longer follow the image. A tol of 0.0 demands a mean of exactly zero.
    const Case cases[] = {
        {"grey 128", greyImage(67, 45, 128), 90, 0.0467, 0.0015},
        {"black", greyImage(67, 45, 0), 90, 0.0, 0.0},
        {"white", greyImage(67, 45, 255), 61, 0.0, 0.0},  // last undamped quality
        {"grey 128 fully damped", greyImage(67, 45, 128), 8, 0.486, 0.002},
        {"noise sigma 5", noiseImage(256, 256, 5.0), 90, 0.27, 0.04},
        {"noise sigma 20", noiseImage(256, 256, 20.0), 90, 0.69, 0.06},
        {"noise sigma 20 fully damped", noiseImage(256, 256, 20.0), 5, 0.486, 0.002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldStats s = fieldAt(transformImage(c.img, Subsampling::S420), c.quality);
        EXPECT_NEAR(s.mean, c.mean, c.tol);
        EXPECT_GE(s.min, 0.0);
        if (c.tol <= 0.002) {
            EXPECT_NEAR(s.max - s.min, 0.0, 0.002);  // flat field
        }
    }
    // The same case in the table has a tolerance too wide for the spread check, so the peak of a
    // single block is bounded here.
    const FieldStats loud = fieldAt(transformImage(noiseImage(256, 256, 20.0), Subsampling::S420), 90);
    EXPECT_LT(loud.max, 0.9);
}

// Damping reads one luma table entry, whose base value is 11. Quality 57 scales it by 86 percent
// to (946 + 50) / 100 = 9, still undamped; quality 56 scales it by 88 percent to 10, where damping
// sets in. Quality 9 gives 61, and quality 8 gives 69, where the factor is 0.
TEST(AqField, DampingStartsBelowQuality57) {
    EXPECT_EQ(aqDamping(ijgQuantTable(57, false)[1]), 1.0f);
    EXPECT_LT(aqDamping(ijgQuantTable(56, false)[1]), 1.0f);
    EXPECT_EQ(aqDamping(ijgQuantTable(8, false)[1]), 0.0f);
    EXPECT_GT(aqDamping(ijgQuantTable(9, false)[1]), 0.0f);
}

TEST(AqField, BandedFieldEqualsWholePlaneReference) {
    forEachSimdTarget([](std::int64_t target) {
    SCOPED_TRACE(simdTargetName(target));
    // A photo crop with an awkward size, both subsamplings (bands, MCU
    // padding and edge replication differ).
    const Image img = decodeRgba(readFile(std::string(PLUMEO_FIXTURES_DIR) + "/photos/LadyBird.jpg"), 453, 301);
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        const DctImage dct = transformImage(img, sub);
        // The reference needs the padded plane: 453 pixels become 58 blocks or 464 samples in
        // 4:2:0, but 57 blocks or 456 samples in 4:4:4.
        const int pw = dct.planes[0].blocksWide * 8, ph = dct.planes[0].blocksHigh * 8;
        std::vector<float> plane(static_cast<std::size_t>(pw) * ph);
        for (int y = 0; y < ph; ++y) {
            std::vector<float> row(img.width);
            // Rows below the image repeat its last row, and columns to the right repeat the last
            // pixel, as the padding of the front end does. Chroma is not needed, hence the null
            // outputs.
            rgbaToYccScalar(img.row(std::min(y, img.height - 1)), img.width, row.data(), nullptr, nullptr);
            for (int x = 0; x < pw; ++x) plane[static_cast<std::size_t>(y) * pw + x] = row[std::min(x, img.width - 1)];
        }
        const std::vector<float> ref = aqMaskingReference(plane.data(), pw, ph);
        ASSERT_EQ(ref.size(), dct.masking.size());
        for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(dct.masking[i], ref[i], 2e-4 * ref[i]) << "block " << i;
    }
    });
}

TEST(AqDeadZone, KeepsPlainValuesLeavesDcAndZeroesMoreInTexture) {
    // Left half a smooth gradient, right half strong texture.
    Image img = newImage(256, 128);
    std::mt19937 rng(11);
    std::normal_distribution<double> n(0.0, 18.0);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double v = x < 128 ? 60 + x * 0.8 + y * 0.3 : 128 + n(rng);
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
            p[3] = 255;
        }
    const DctImage dct = transformImage(img, Subsampling::S420);
    for (int q : {90, 75, 50}) {
        SCOPED_TRACE(q);
        const JpegCoefficients aq = quantizeImage(dct, q, QuantMode::Adaptive);
        const JpegCoefficients plain = quantizeImage(dct, q, QuantMode::Plain);
        const DeadZone dz = deadZoneFor(aq.lumaQuant, aq.chromaQuant);
        const float damp = aqDamping(aq.lumaQuant[1]);
        const int f = aq.s420 ? 2 : 1;
        long extra[2] = {0, 0}, ac[2] = {0, 0};  // extra zeros in flat / textured luma blocks
        for (int c = 0; c < 3; ++c) {
            const CoefPlane& a = aq.planes[c];
            const CoefPlane& p = plain.planes[c];
            const QuantTable& qt = c == 0 ? aq.lumaQuant : aq.chromaQuant;
            for (int by = 0; by < a.blocksHigh; ++by)
                for (int bx = 0; bx < a.blocksWide; ++bx) {
                    // A chroma block takes its strength from the top left luma block it covers: in
                    // 4:2:0, chroma block (3, 1) reads luma block (6, 2).
                    const int lbx = c ? bx * f : bx, lby = c ? by * f : by;
                    const float s = aqStrength(dct.masking[static_cast<std::size_t>(lby) * dct.planes[0].blocksWide + lbx], damp);
                    ASSERT_EQ(a.block(bx, by)[0], p.block(bx, by)[0]);
                    for (int k = 1; k < 64; ++k) {
                        const int va = a.block(bx, by)[k], vp = p.block(bx, by)[k];
                        // The dead zone may turn a level into 0 but not change it otherwise. This
                        // also fails if plain rounding gave 0 where the adaptive level did not.
                        if (va != 0) {
                            ASSERT_EQ(va, vp);
                            continue;
                        }
                        if (vp == 0) continue;
                        // Back in quantiser steps, the unit of the threshold. The 1e-4 leaves room
                        // for float rounding.
                        const float y = dct.planes[c].block(bx, by)[k] / (kDctScale * qt[k]);
                        ASSERT_LT(std::fabs(y), dz.offset[c] + s * dz.mul[c][k] + 1e-4f);
                        // Luma block 16 starts at x = 128, so no block straddles the two halves.
                        if (c == 0) ++extra[lbx * 8 >= 128 ? 1 : 0];
                    }
                    if (c == 0) ac[lbx * 8 >= 128 ? 1 : 0] += 63;
                }
        }
        const double flatGain = static_cast<double>(extra[0]) / ac[0];
        const double busyGain = static_cast<double>(extra[1]) / ac[1];
        // With flatGain at 0 the ratio test below would pass on a single extra zero, so the
        // textured half must also lose over 5 percent, at least 807 of its 256 * 63 = 16128 AC
        // levels.
        EXPECT_GT(busyGain, 0.05);
        EXPECT_GT(busyGain, 5 * flatGain) << flatGain << " vs " << busyGain;
    }
}

}  // namespace
}  // namespace plumeo
