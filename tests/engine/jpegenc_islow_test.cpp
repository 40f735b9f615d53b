// sanitizers: address
// The reconstructed luma of the quality search must be the Y plane that
// libjpeg-turbo's default decoder produces from the file the writer makes:
// checked on real photos (cropped to odd sizes) at several qualities and
// both subsamplings, baseline and progressive, plus the vector IDCT against
// the plain butterfly on hostile blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/codec/jpeg_writer.h"
#include "engine/jpegenc/transform.h"
#include "engine/jpegenc/idct.h"
#include "engine/simd_target.h"
#include "jpegenc_test_util.h"

namespace plumeo {
namespace {

using namespace testing_jpeg;

Bytes written(const JpegCoefficients& jc, bool progressive = false) {
    JpegWriteOptions o;
    o.progressive = progressive;
    Result<Bytes> r = writeJPEG(jc, o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return r ? *r : Bytes{};
}

std::size_t countDiffs(const LumaPlane& a, const LumaPlane& b) {
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size()) return SIZE_MAX;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) n += a.data[i] != b.data[i];
    return n;
}

struct PhotoCase {
    const char* file;
    int cropW, cropH;  // 0 keeps the photo's side
};

class IslowOnPhotos : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(IslowOnPhotos, ReconstructedLumaEqualsDecodedY) {
    const PhotoCase pc = GetParam();
    const Bytes file = readFile(std::string(PLUMEO_FIXTURES_DIR) + "/photos/" + pc.file);
    ASSERT_FALSE(file.empty()) << pc.file;
    const Image img = decodeRgba(file, pc.cropW, pc.cropH);
    LumaPlane reused;  // one plane through every quality, as the search does
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        const DctImage dct = transformImage(img, sub);
        for (int q : {20, 55, 75, 90, 97}) {
            SCOPED_TRACE(::testing::Message() << pc.file << " q" << q << (sub == Subsampling::S420 ? " 4:2:0" : " 4:4:4"));
            const JpegCoefficients jc = quantizeImage(dct, q);
            const DecodedY dec = decodeY(written(jc, q == 75));
            const LumaPlane ours = reconstructLuma(jc);
            EXPECT_EQ(countDiffs(ours, dec.y), 0u);
            EXPECT_EQ(countDiffs(reconstructLumaAt(dct, q), dec.y), 0u);
            reconstructLumaInto(dct, q, QuantMode::Adaptive, reused);
            EXPECT_EQ(countDiffs(reused, dec.y), 0u);
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ(dec.lumaQuant[k], jc.lumaQuant[k]);
                ASSERT_EQ(dec.chromaQuant[k], jc.chromaQuant[k]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, IslowOnPhotos,
                         ::testing::Values(PhotoCase{"FreshFlower.jpg", 0, 0},      // 1600x1203
                                           PhotoCase{"LadyBird.jpg", 1277, 931},    // odd crop
                                           PhotoCase{"RainDrops.jpg", 1913, 1197},  // odd crop
                                           PhotoCase{"Wood.jpg", 803, 605}));

// The luma levels a reconstruction keeps, handed to quantizeImage, give the
// file quantizeImage alone makes, with the trellis on: 931 rows leave a
// block row under the image in 4:2:0 that only quantizeImage fills.
TEST(KeptLumaLevels, GiveTheSameCoefficientsAsQuantisingAgain) {
    const Bytes file = readFile(std::string(PLUMEO_FIXTURES_DIR) + "/photos/LadyBird.jpg");
    ASSERT_FALSE(file.empty());
    const Image img = decodeRgba(file, 1277, 931);
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        SCOPED_TRACE(sub == Subsampling::S420 ? "4:2:0" : "4:4:4");
        const DctImage dct = transformImage(img, sub);
        const int q = 85;
        TrellisSetup trellis = trellisSetup(dct, q, true);
        trellis.lumaAlpha = 0.05f;
        trellis.chromaAlpha = 0.02f;
        LumaPlane luma;
        SparseLevels levels;
        reconstructLumaInto(dct, q, QuantMode::Adaptive, luma, &trellis, &levels);
        const JpegCoefficients again = quantizeImage(dct, q, QuantMode::Adaptive, &trellis);
        const JpegCoefficients reused = quantizeImage(dct, q, QuantMode::Adaptive, &trellis, &levels);
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(reused.planes[c].coef == again.planes[c].coef) << "component " << c;
        EXPECT_EQ(countDiffs(reconstructLuma(reused), luma), 0u);
    }
}

// Quantised over the DCT planes themselves, the coefficients are those of
// quantising into new planes: the trellis reads a row's DCT blocks while its
// levels are made, and with kept luma levels only the rows below the image
// come from the planes.
TEST(QuantiseInPlace, GivesTheSameCoefficients) {
    const Bytes file = readFile(std::string(PLUMEO_FIXTURES_DIR) + "/photos/LadyBird.jpg");
    ASSERT_FALSE(file.empty());
    const Image img = decodeRgba(file, 1277, 931);
    for (Subsampling sub : {Subsampling::S420, Subsampling::S444}) {
        SCOPED_TRACE(sub == Subsampling::S420 ? "4:2:0" : "4:4:4");
        const DctImage dct = transformImage(img, sub);
        const int q = 85;
        TrellisSetup trellis = trellisSetup(dct, q, true);
        trellis.lumaAlpha = 0.05f;
        trellis.chromaAlpha = 0.02f;
        LumaPlane luma;
        SparseLevels levels;
        reconstructLumaInto(dct, q, QuantMode::Adaptive, luma, &trellis, &levels);
        for (QuantMode mode : {QuantMode::Adaptive, QuantMode::Plain})
            for (bool withTrellis : {false, true})
                for (bool keptLevels : {false, true}) {
                    if (keptLevels && !(withTrellis && mode == QuantMode::Adaptive)) continue;  // levels are of that run
                    SCOPED_TRACE(testing::Message() << "plain " << (mode == QuantMode::Plain) << " trellis "
                                                    << withTrellis << " kept levels " << keptLevels);
                    const TrellisSetup* t = withTrellis ? &trellis : nullptr;
                    const JpegCoefficients copied = quantizeImage(dct, q, mode, t);
                    DctImage planes = dct;
                    const JpegCoefficients inPlace = quantizeImage(std::move(planes), q, mode, t, keptLevels ? &levels : nullptr);
                    EXPECT_TRUE(planes.planes[0].coef.empty() && planes.masking.empty());
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_EQ(inPlace.planes[c].blocksWide, copied.planes[c].blocksWide);
                        EXPECT_EQ(inPlace.planes[c].blocksHigh, copied.planes[c].blocksHigh);
                        EXPECT_TRUE(inPlace.planes[c].coef == copied.planes[c].coef) << "component " << c;
                    }
                    EXPECT_EQ(inPlace.lumaQuant, copied.lumaQuant);
                    EXPECT_EQ(inPlace.chromaQuant, copied.chromaQuant);
                }
    }
}

TEST(IslowOnSyntheticImages, AwkwardSizesMatchTheDecoder) {
    // Tiny and odd sizes exercise MCU padding, edge replication and cropping.
    std::mt19937 rng(42);
    for (auto [w, h] : {std::pair{1, 1}, {7, 9}, {8, 8}, {17, 33}, {129, 73}, {300, 17}}) {
        Image img = newImage(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = img.row(y) + 4 * x;
                p[0] = static_cast<std::uint8_t>(x * 7 + (rng() & 31));
                p[1] = static_cast<std::uint8_t>(y * 5 + (rng() & 63));
                p[2] = static_cast<std::uint8_t>((x ^ y) * 3);
                p[3] = 255;
            }
        for (Subsampling sub : {Subsampling::Auto, Subsampling::S444}) {
            const DctImage dct = transformImage(img, sub);
            ASSERT_EQ(dct.width, w);
            ASSERT_EQ(dct.s420, sub == Subsampling::Auto);
            for (int q : {1, 50, 100}) {
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " q" << q << (dct.s420 ? " 4:2:0" : " 4:4:4"));
                const JpegCoefficients jc = quantizeImage(dct, q);
                const int mcu = jc.s420 ? 16 : 8;
                ASSERT_EQ(jc.planes[0].blocksWide, (w + mcu - 1) / mcu * (mcu / 8));
                ASSERT_EQ(jc.planes[1].blocksHigh, (h + mcu - 1) / mcu);
                const DecodedY dec = decodeY(written(jc));
                EXPECT_EQ(countDiffs(reconstructLuma(jc), dec.y), 0u);
                EXPECT_EQ(countDiffs(reconstructLumaAt(dct, q), dec.y), 0u);
            }
        }
    }
    EXPECT_EQ(transformImage(Image{}, Subsampling::S420).planes[0].coef.size(), 0u);
}

// Each block alone and two side by side (the row form works on pairs)
// against the butterfly in 64-bit arithmetic.
void expectButterfly(const std::int16_t* pair, const std::int32_t* dq, const std::string& what) {
    std::uint8_t row[8 * 16];
    idctIslowBlocks(pair, 2, dq, row, 16);
    for (int n = 0; n < 2; ++n) {
        std::uint8_t one[64], want[64];
        idctIslowBlock(pair + 64 * n, dq, one, 8);
        idctIslowBlockScalar(pair + 64 * n, dq, want, 8);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(one[i], want[i]) << what << ", block " << n << " sample " << i;
            ASSERT_EQ(row[(i / 8) * 16 + 8 * n + i % 8], want[i]) << what << ", pair, block " << n << " sample " << i;
        }
    }
}

TEST(IslowKernel, VectorFormEqualsButterflyOnHostileBlocks) {
    // Random sparse and dense blocks with large coefficients, extreme tables
    // (values that overshoot and wrap through the range limit included).
    forEachSimdTarget([](std::int64_t target) {
    SCOPED_TRACE(simdTargetName(target));
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> coefDist(-1023, 1023), small(-40, 40), pick(0, 3), qDist(1, 255);
    for (int iter = 0; iter < 20000; ++iter) {
        alignas(64) std::int16_t coef[128];
        alignas(64) std::int32_t dq[64];
        const int mode = pick(rng);
        for (int k = 0; k < 64; ++k) dq[k] = mode == 0 ? 1 : qDist(rng);
        for (int k = 0; k < 128; ++k) {
            if (mode == 1)
                coef[k] = k % 64 == 0 ? static_cast<std::int16_t>(coefDist(rng)) : 0;  // DC only: the shortcut paths
            else if (mode == 2)
                coef[k] = (rng() % 5 == 0) ? static_cast<std::int16_t>(small(rng)) : 0;
            else
                coef[k] = static_cast<std::int16_t>(mode == 0 ? coefDist(rng) : small(rng));
        }
        expectButterfly(coef, dq, "iteration " + std::to_string(iter));
    }
    // Samples on both sides of where the range limit stops clamping and
    // wraps (descaled values -513/-512 and 511/512): a DC near them and a
    // small AC that spreads the samples over them, beside a quiet block.
    for (int dc : {-4150, 4050}) {
        for (int step = 0; step < 100; ++step) {
            alignas(64) std::int16_t coef[128] = {};
            alignas(64) std::int32_t dq[64];
            std::fill(std::begin(dq), std::end(dq), 1);
            const int at = step % 2 == 0 ? 0 : 64;  // either block of the pair
            coef[at] = static_cast<std::int16_t>(dc + step);
            coef[at + 1] = static_cast<std::int16_t>(step % 3 + 1);
            coef[at + 8] = static_cast<std::int16_t>(-(step % 2));
            coef[64 - at + 2] = 5;
            expectButterfly(coef, dq, "DC " + std::to_string(dc + step));
        }
    }
    // A dequantised DC past 16 bits beside a small AC.
    alignas(64) std::int16_t coef[128] = {};
    alignas(64) std::int32_t dq[64];
    std::fill(std::begin(dq), std::end(dq), 200);
    coef[0] = 170;
    coef[9] = 1;
    coef[64 + 3] = 2;
    expectButterfly(coef, dq, "wide DC");
    });
}

}  // namespace
}  // namespace plumeo
