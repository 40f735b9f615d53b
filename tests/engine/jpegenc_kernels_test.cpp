// Vector kernels of the encoder front end against their references: the DCT
// against the double-precision defining sum, colour conversion and the
// quantiser against plain loops; and the IJG tables against libjpeg-turbo's
// own jpeg_set_quality.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/jpegenc/color.h"
#include "engine/jpegenc/dct.h"
#include "engine/jpegenc/quantize.h"
#include "engine/jpegenc/tables.h"
#include "engine/simd_target.h"
#include "jpegenc_test_util.h"

namespace plumeo {
namespace {

TEST(ForwardDct, MatchesDoubleReferenceAndStoresScaledRoundedValues) {
    forEachSimdTarget([](std::int64_t target) {
    SCOPED_TRACE(simdTargetName(target));
    // Seeded inside the lambda, so each vector target sees the same inputs and a failure can be
    // compared across targets.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> any(0.0f, 255.0f);
    // 29 floats a row: the last 5 belong to no block, and rows start at changing alignments, so a
    // kernel that assumed aligned or tightly packed rows would show up here.
    const std::size_t stride = 8 * 3 + 5;  // three blocks side by side, odd stride
    std::vector<float> band(stride * 8);
    double worst = 0;
    for (int iter = 0; iter < 300; ++iter) {
        const int kind = iter % 3;  // noise, extremes (0/255 checkerboard), smooth ramp
        for (int y = 0; y < 8; ++y)
            for (std::size_t x = 0; x < stride; ++x)
                band[y * stride + x] = kind == 0   ? any(rng)
                                       : kind == 1 ? (((x + y) & 1) ? 255.0f : 0.0f)
                                                   : static_cast<float>(x * 9 + y * 3 % 255);
        std::vector<std::int16_t> stored(64 * 3);
        forwardDctBand(band.data(), stride, 3, stored.data());
        for (int b = 0; b < 3; ++b) {
            float f[64];
            double ref[64];
            // The same block also goes through the float kernel, so its error is measured before
            // scaling and rounding to 16 bits can hide it.
            forwardDctBlock(band.data() + 8 * b, stride, f);
            forwardDctBlockReference(band.data() + 8 * b, stride, ref);
            for (int k = 0; k < 64; ++k) {
                worst = std::max(worst, std::fabs(f[k] - ref[k]));
                // Rounding to an integer accounts for up to 0.5; the extra 2e-3 leaves room for
                // float error that tips a value near a half to the other side.
                ASSERT_LE(std::fabs(stored[64 * b + k] - kDctScale * ref[k]), 0.5 + 2e-3) << "block " << b << " k " << k;
            }
        }
    }
    EXPECT_LT(worst, 2e-3);  // float kernel within about 1e-4 relative of |F| <= 1024
    });
}

TEST(ColorConversion, VectorEqualsScalarJfifValuesAndChromaAverage) {
    forEachSimdTarget([](std::int64_t target) {
    SCOPED_TRACE(simdTargetName(target));
    std::mt19937 rng(5);
    const int n = 37;  // not a multiple of any vector width
    // Three spare bytes, so that reading from offset 3 still leaves 37 whole RGBA pixels.
    std::vector<std::uint8_t> px(4 * n + 3);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
    std::vector<float> y(n), cb(n), cr(n), ys(n), cbs(n), crs(n);
    rgbaToYcc(px.data() + 3, n, y.data(), cb.data(), cr.data());  // misaligned input
    rgbaToYccScalar(px.data() + 3, n, ys.data(), cbs.data(), crs.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(y[i], ys[i], 1e-4);
        EXPECT_NEAR(cb[i], cbs[i], 1e-4);
        EXPECT_NEAR(cr[i], crs[i], 1e-4);
    }
    std::vector<float> a(2 * n + 1), b(2 * n + 1), o(n), os(n);
    // Whole numbers in one row and quarters in the other keep each sum of four exact in float. The
    // order of additions then cannot change the result, which is why the comparison with the
    // scalar form can ask for equality.
    for (int i = 0; i < 2 * n + 1; ++i) {
        a[i] = static_cast<float>(rng() % 256);
        b[i] = static_cast<float>(rng() % 256) + 0.25f;
    }
    downsample2x2(a.data() + 1, b.data() + 1, n, o.data());  // misaligned rows
    downsample2x2Scalar(a.data() + 1, b.data() + 1, n, os.data());
    EXPECT_EQ(o, os);
    // Ties the scalar reference itself to the plain mean; the indices start at 1 because both rows
    // were passed from their second element.
    EXPECT_FLOAT_EQ(os[0], 0.25f * (a[1] + a[2] + b[1] + b[2]));
    const std::uint8_t prim[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
    float py[4], pcb[4], pcr[4];
    rgbaToYcc(prim, 4, py, pcb, pcr);
    // Results stay unrounded and unclamped: pure red gives Y = 0.299 * 255 = 76.245 and Cr = 128 +
    // 0.5 * 255 = 255.5, above the byte range.
    const float want[4][3] = {{76.245f, 84.972f, 255.5f}, {149.685f, 43.528f, 21.234f}, {29.07f, 255.5f, 107.265f},
                              {255.0f, 128.0f, 128.0f}};  // alpha ignored
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(py[i], want[i][0], 1e-2);
        EXPECT_NEAR(pcb[i], want[i][1], 1e-2);
        EXPECT_NEAR(pcr[i], want[i][2], 1e-2);
    }
    });
}

TEST(Quantizer, VectorEqualsScalarAndHonoursThresholds) {
    forEachSimdTarget([](std::int64_t target) {
    SCOPED_TRACE(simdTargetName(target));
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> val(-16384, 16384), smallVal(-200, 200);
    // At quality 100 (steps of 1) the largest values pass +-1023 and clamp.
    for (const int quality : {80, 100}) {
    SCOPED_TRACE(quality);
    const QuantTable q = ijgQuantTable(quality, false);
    const DeadZone dz = deadZoneFor(q, ijgQuantTable(quality, true));
    alignas(64) float recip[64], off[64], mul[64], zero[64] = {};
    for (int k = 0; k < 64; ++k) {
        // The inputs carry the DCT scale, so it is folded into the reciprocal: one multiplication
        // takes a stored coefficient to its level before rounding.
        recip[k] = 1.0f / (kDctScale * q[k]);
        // DC gets no threshold, as zeroing it would shift the mean of the whole block.
        off[k] = k ? dz.offset[0] : 0.0f;
        mul[k] = k ? dz.mul[0][k] : 0.0f;
    }
    for (int iter = 0; iter < 5000; ++iter) {
        alignas(64) std::int16_t in[64], a[64], b[64], plain[64];
        for (int k = 0; k < 64; ++k) in[k] = static_cast<std::int16_t>(iter % 2 ? val(rng) : smallVal(rng));
        // Runs from 0 to 0.9; at 0 only the fixed offset decides what is dropped.
        const float aq = (iter % 7) * 0.15f;
        quantizeBlock(in, recip, off, mul, aq, a);
        quantizeBlockScalar(in, recip, off, mul, aq, b);
        // With zero thresholds the kernel just rounds and clamps, giving the level each
        // coefficient would have without a dead zone.
        quantizeBlock(in, recip, zero, zero, 0.0f, plain);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(a[k], b[k]) << k;
            const float y = in[k] * recip[k];
            EXPECT_EQ(plain[k], static_cast<std::int16_t>(std::clamp(std::nearbyint(y), -1023.0f, 1023.0f)));
            // The dead zone may only zero a level, never alter it. With an offset of 0.59082 and
            // aq 0, y = 0.55 rounds to 1 but may become 0, while y = 0.7 may not.
            if (a[k] != 0) {
                EXPECT_EQ(a[k], plain[k]);
            } else if (plain[k] != 0) {
                EXPECT_LT(std::fabs(y), off[k] + aq * mul[k] + 1e-5f);
            }
        }
        EXPECT_EQ(a[0], plain[0]);
    }
    }
    });
}

TEST(QuantTables, IjgTablesEqualLibjpegSetQualityForEveryQuality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the create call, which can already report errors
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    for (int q = 0; q <= 101; ++q) {
        // Only libjpeg's argument is clamped: ijgQuantTable gets 0 and 101 as they are and must
        // treat them as 1 and 100. TRUE caps entries at 255, which the lowest qualities reach.
        jpeg_set_quality(&c, std::clamp(q, 1, 100), TRUE);
        const QuantTable l = ijgQuantTable(q, false), ch = ijgQuantTable(q, true);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(l[k], c.quant_tbl_ptrs[0]->quantval[k]) << "q" << q << " k" << k;
            ASSERT_EQ(ch[k], c.quant_tbl_ptrs[1]->quantval[k]) << "q" << q << " k" << k;
        }
    }
    jpeg_destroy_compress(&c);
    // The scale 20 is 200 - 2 * 90, and integer division takes 270 / 100 down to 2.
    EXPECT_EQ(ijgQuantTable(90, false)[1], 2);  // (11*20+50)/100
}

TEST(DeadZoneTables, DistanceEstimateAndBlendFollowTheQuality) {
    // At quality 90 the distance 1.33 gives mix (1.33 - 1) / 2 = 0.165, hence 0.0044 + 0.165 *
    // 0.0524 = 0.0130, where 0.0524 is HQ to LQ. Qualities 95 and 75 fall outside the blend and
    // clamp to its ends.
    struct Case {
        int q;
        float distance;
        float lumaMul01;  // blended luma multiplier at (0,1)
    };
    // HQ 0.0044 and LQ 0.0568 at (0,1); mix = clamp((d-1)/2, 0, 1).
    for (const Case& c : {Case{95, 0.70f, 0.0044f}, Case{90, 1.33f, 0.0044f + 0.165f * 0.0524f},
                          Case{85, 2.31f, 0.0044f + 0.655f * 0.0524f}, Case{75, 3.9f, 0.0568f}}) {
        const QuantTable l = ijgQuantTable(c.q, false), ch = ijgQuantTable(c.q, true);
        EXPECT_NEAR(tablesToDistance(l, ch), c.distance, 0.06f) << c.q;
        const DeadZone dz = deadZoneFor(l, ch);
        // A distance off by the permitted 0.06 moves the mix by 0.03 and this multiplier by about
        // 0.0016, so the two tolerances agree.
        EXPECT_NEAR(dz.mul[0][1], c.lumaMul01, 0.004f) << c.q;
        // Unlike the multipliers, the offsets are expected to be the same at all four qualities.
        EXPECT_FLOAT_EQ(dz.offset[0], 0.59082f);
        EXPECT_FLOAT_EQ(dz.offset[2], 0.57988f);
        EXPECT_EQ(dz.mul[1][0], 0.0f);
    }
}

}  // namespace
}  // namespace plumeo
