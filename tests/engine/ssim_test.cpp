// sanitizers: thread
#include "engine/ssim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "engine/codec/jpeg_decode.h"
#include "engine/simd_target.h"
#include "engine/ssim_detail.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace plumeo {
namespace {

// Builds synthetic and real images and holds the SSIM engine to three kinds of truth: values
// worked out by hand, a float64 formula written out here, and plain or reference routines that the
// fast ones must equal. Planes come from small generators and pass through luma extraction, window
// scores and summary, each stage tested on its own and then through the whole score. Tests of
// vector code run inside forEachSimdTarget, which calls the same checks once per target, so a
// failure message names the target. Random input is seeded with constants, but the expectations
// are relations between results, since the standard distributions may draw differently on another
// library.
LumaPlane plane(int w, int h, std::uint8_t value) {
    // Widening w before the multiplication keeps the product from overflowing int.
    return LumaPlane{w, h, UninitVector<std::uint8_t>(static_cast<std::size_t>(w) * h, value)};
}

// A textured plane and a noisy copy of it: windows score all over the range.
std::pair<LumaPlane, LumaPlane> noisyPair(int w, int h, unsigned seed, int noise) {
    // The 16x16 blocks whose block coordinates sum to a multiple of 3 hold random texture; the
    // others hold a smooth ramp that wraps at 256. The same seed and size give the same pair
    // again.
    std::mt19937 rng(seed);
    LumaPlane a = plane(w, h, 0), b = plane(w, h, 0);
    std::uniform_int_distribution<int> tex(0, 255), n(-noise, noise);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const int base = (x * 3 + y * 2) % 256;
            a.data[i] = static_cast<std::uint8_t>((x / 16 + y / 16) % 3 == 0 ? tex(rng) : base);
            // Clamping keeps noise near black or white from wrapping: 250 + 20 becomes 255, not
            // 14, so b stays close to a where the noise is small.
            b.data[i] = static_cast<std::uint8_t>(std::clamp(a.data[i] + n(rng), 0, 255));
        }
    return {a, b};
}

// The expected values are 0.299 R + 0.587 G + 0.114 B rounded to nearest. Pure green gives
// 149.685, hence 150, and (10, 200, 30) gives 123.81, hence 124; truncation would give 149 and
// 123. The alpha values differ so that any use of alpha would show.
TEST(LumaFromRGBA, FixedPointWeightsRoundToNearestAndIgnoreAlpha) {
    struct Case { std::uint8_t r, g, b, a, luma; };
    const Case cases[] = {
        {0, 0, 0, 255, 0},     {255, 255, 255, 255, 255}, {255, 0, 0, 255, 76},
        {0, 255, 0, 0, 150},   {0, 0, 255, 17, 29},       {1, 1, 1, 255, 1},
        {128, 128, 128, 3, 128}, {10, 200, 30, 255, 124},
    };
    // Rows padded beyond 4*width, and enough of them for several row tasks.
    const int w = static_cast<int>(std::size(cases)), h = 97;
    Image img;
    img.width = w;
    img.height = h;
    img.stride = 4 * w + 12;
    // Filling everything with 0xEE first leaves that value in the 12 padding bytes of each row, so
    // code that took rows as tightly packed would read it as colour.
    img.pixels.assign(img.stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The case moves one column to the left with each row, so over 97 rows each of the 8
            // colours lands in every column and no column position escapes a colour.
            const Case& c = cases[(x + y) % w];
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    const LumaPlane l = lumaFromRGBA(img);
    ASSERT_EQ(l.width, w);
    ASSERT_EQ(l.height, h);
    // The result has no row padding even though the source has, which is what makes the index y *
    // w + x below right.
    ASSERT_EQ(l.data.size(), static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(l.data[y * w + x], cases[(x + y) % w].luma) << x << "," << y;
}

// The steps of 7 across and 13 down make a shifted row or column visible, and the seed offsets one
// plane from another so that reading the wrong plane shows too. Values wrap at 256.
SamplePlane samplePlane(int w, int h, std::size_t stride, int seed) {
    SamplePlane p{w, h, stride, UninitVector<std::uint8_t>(stride * h, 0xAB)};  // padding marked 0xAB
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.row(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13 + seed);
    return p;
}

TEST(LumaFromImage, TakesLumaSamplesByForm) {
    const int w = 13, h = 9;
    // The chroma planes are 7x5, half of 13x9 rounded up. They have their own strides and seeds,
    // so luma taken from the wrong plane or with the wrong stride would not match planes[0].
    DecodedImage ycc{PixelForm::YCbCr, w, h, {samplePlane(w, h, 32, 0), samplePlane(7, 5, 8, 1), samplePlane(7, 5, 8, 2)}, {}};
    DecodedImage grey{PixelForm::Grey, w, h, {samplePlane(w, h, 16, 5), {}, {}}, {}};
    for (const DecodedImage* d : {&ycc, &grey}) {
        const LumaPlane l = lumaFromImage(*d);
        ASSERT_EQ(l.width, w);
        ASSERT_EQ(l.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(l.data[y * w + x], d->planes[0].row(y)[x]) << x << "," << y;
    }
    // The RGBA form has no sample planes to copy from, so its luma must equal the conversion of
    // the same pixels, byte for byte.
    DecodedImage rgba{PixelForm::RGBA, w, h, {}, newImage(w, h)};
    for (std::size_t i = 0; i < rgba.rgba.pixels.size(); ++i) rgba.rgba.pixels[i] = static_cast<std::uint8_t>(i * 31);
    EXPECT_EQ(lumaFromImage(rgba).data, lumaFromRGBA(rgba.rgba).data);
}

// Two routes to luma must agree exactly: the native YCbCr decode followed by lumaFromImage, and
// the decode straight to luma. The sizes are compared as well, because equal data alone would not
// prove an equal shape.
TEST(LumaFromImage, NativeDecodeOfARealPhotoGivesLibjpegsLuma) {
    const auto path = std::filesystem::path(PLUMEO_FIXTURES_DIR) / "photos" / "FreshFlower.jpg";
    std::ifstream in(path, std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    auto native = decodeJPEGNative(file);
    ASSERT_TRUE(native);
    ASSERT_EQ(native->form, PixelForm::YCbCr);
    LumaPlane grey;
    ASSERT_TRUE(decodeJPEGLumaInto(file, grey));
    const LumaPlane l = lumaFromImage(*native);
    EXPECT_EQ(l.width, grey.width);
    EXPECT_EQ(l.height, grey.height);
    EXPECT_EQ(l.data, grey.data);
}

TEST(SsimScore, SmallImagesScoreOne) {
    // With a side under 8 no window fits, and the score is then 1 by rule. The noise of 80 makes
    // the planes differ, so the 1 cannot come from equal input. Planes are built with at least one
    // pixel, while ssimScore still gets the real size, 0x0 included.
    for (auto [w, h] : {std::pair{7, 100}, {100, 7}, {0, 0}, {1, 1}}) {
        auto [a, b] = noisyPair(std::max(w, 1), std::max(h, 1), 1, 80);
        const SsimScore s = ssimScore(a, b, w, h);
        EXPECT_EQ(s.mean, 1.0) << w << "x" << h;
        EXPECT_EQ(s.worst, 1.0) << w << "x" << h;
    }
}

TEST(SsimScore, SingleWindowOfAnEightByEightImage) {
    // Flat 100 against flat 110: only the luminance term differs from 1.
    const SsimScore flat = ssimScore(plane(8, 8, 100), plane(8, 8, 110), 8, 8);
    // With C1 = 2.55 * 2.55 = 6.5025, the numerator is 2 * 100 * 110 + C1 = 22006.5025 and the
    // denominator 100² + 110² + C1 = 22106.5025, about 0.9955. Variances and covariance are zero,
    // so the other factor is C2 / C2 = 1.
    EXPECT_NEAR(flat.mean, 22006.5025 / 22106.5025, 1e-7);  // float32 window score
    EXPECT_EQ(flat.worst, flat.mean);

    auto [a, b] = noisyPair(8, 8, 2, 60);
    const SsimScore s = ssimScore(a, b, 8, 8);
    // Guards the comparison that follows: the noise must really lower the score, or equal results
    // would prove little.
    EXPECT_LT(s.mean, 0.99);
    EXPECT_EQ(s.worst, s.mean);
    // Pixels right of and below the last window are not measured.
    auto [c, d] = noisyPair(11, 11, 2, 60);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) c.data[y * 11 + x] = a.data[y * 8 + x], d.data[y * 11 + x] = b.data[y * 8 + x];
    const SsimScore e = ssimScore(c, d, 11, 11);
    EXPECT_EQ(e.mean, s.mean);
    EXPECT_EQ(e.worst, s.worst);
}

// SSIM of one 8x8 window written out from its definition in float64, with
// the constants of the original paper (K1 = 0.01, K2 = 0.03, L = 255) and
// population (1/64) variances.
double windowSsim(const LumaPlane& a, const LumaPlane& b, int x0, int y0) {
    // Two passes are needed because the deviations are taken from the finished means. The caller
    // must keep x0 + 8 and y0 + 8 within both planes, as nothing is checked here.
    double ma = 0, mb = 0;
    for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x) ma += a.data[y * a.width + x], mb += b.data[y * b.width + x];
    ma /= 64, mb /= 64;
    double va = 0, vb = 0, cov = 0;
    for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x) {
            const double da = a.data[y * a.width + x] - ma, db = b.data[y * b.width + x] - mb;
            va += da * da, vb += db * db, cov += da * db;
        }
    va /= 64, vb /= 64, cov /= 64;
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    // This is the usual two-factor form, in which contrast and structure merge into (2 cov + C2) /
    // (va + vb + C2).
    return (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
}

TEST(SsimScore, TexturedWindowsMatchTheDefinition) {
    // Low-contrast textures (variances of a few tens, where the contrast
    // constant weighs most) up to strong ones, each against a noisy copy.
    struct Case {
        int w, h;
        unsigned seed;
        int noise;
    };
    // The 8x8 cases give one window each; 20x16 gives (20 - 8) / 4 + 1 = 4 columns and (16 - 8) /
    // 4 + 1 = 3 rows, so 12 overlapping windows.
    for (const Case c : {Case{8, 8, 11, 2}, Case{8, 8, 12, 5}, Case{8, 8, 13, 40}, Case{20, 16, 14, 3},
                         Case{20, 16, 15, 12}}) {
        std::mt19937 rng(c.seed);
        std::uniform_int_distribution<int> tex(-4, 4), n(-c.noise, c.noise);
        LumaPlane a = plane(c.w, c.h, 0), b = plane(c.w, c.h, 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * c.w + x;
                // At most 120 + 2 * 19 + 4 = 162 and at least 116, so this cast never wraps and
                // needs no clamp, unlike the noisy copy.
                a.data[i] = static_cast<std::uint8_t>(120 + 2 * x + tex(rng));
                b.data[i] = static_cast<std::uint8_t>(std::clamp(a.data[i] + n(rng), 0, 255));
            }
        const SsimGrid g = ssimGrid(c.w, c.h);
        std::vector<float> want;
        // Row by row, left to right, the order in which the scores under test are compared. Each
        // window starts 4 pixels after the last and so shares half its area with it.
        for (int j = 0; j < g.rows; ++j)
            for (int i = 0; i < g.columns; ++i) want.push_back(static_cast<float>(windowSsim(a, b, 4 * i, 4 * j)));
        const std::vector<float> got = ssimWindowScores(a.data.data(), b.data.data(), c.w, c.h);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 2e-7) << "window " << k << " of case " << c.seed;
        EXPECT_NEAR(ssimScore(a, b, c.w, c.h).mean, ssimMean(want), 1e-9) << c.seed;
    }
}

TEST(SsimScore, IdenticalPlanesScoreExactlyOneAndShortPlanesNeverPass) {
    auto [a, b] = noisyPair(129, 73, 3, 10);
    const SsimScore same = ssimScore(a, a, 129, 73);
    EXPECT_EQ(same.mean, 1.0);
    EXPECT_EQ(same.worst, 1.0);
    LumaPlane shortPlane = b;
    // One byte short of 129 * 73. Such a plane must score 0, the opposite of the 1 given to images
    // too small to measure, so that incomplete data cannot pass for a perfect match.
    shortPlane.data.resize(shortPlane.data.size() - 1);
    const SsimScore bad = ssimScore(a, shortPlane, 129, 73);
    EXPECT_EQ(bad.mean, 0.0);
    EXPECT_EQ(bad.worst, 0.0);
}

TEST(SsimWindowScores, FastPathEqualsPerWindowReferenceBitForBit) {
    // Awkward sizes: a single window, leftovers right and below, widths that
    // leave SIMD tails, and enough window rows for many row tasks; noise
    // that stays near its base and noise over the whole range.
    forEachSimdTarget([&](std::int64_t target) {
        for (int amplitude : {40, 255}) {
            for (auto [w, h] : {std::pair{8, 8}, {9, 8}, {8, 13}, {12, 12}, {129, 73}, {203, 41}, {1001, 67}}) {
                // The seed depends on the size, so each size gets its own picture. At amplitude
                // 255 many pixels clamp to 0 or 255, which puts extreme values into the sums.
                auto [a, b] = noisyPair(w, h, static_cast<unsigned>(w * 31 + h), amplitude);
                const auto fast = ssimWindowScores(a.data.data(), b.data.data(), w, h);
                const auto ref = ssimWindowScoresReference(a.data.data(), b.data.data(), w, h);
                const SsimGrid g = ssimGrid(w, h);
                // Checking the count first keeps two equally short or empty results from passing
                // as equal.
                ASSERT_EQ(ref.size(), static_cast<std::size_t>(g.columns) * g.rows);
                ASSERT_EQ(fast, ref) << simdTargetName(target) << ", " << w << "x" << h << ", noise " << amplitude;
            }
        }
    });
}

TEST(SsimCellSums, EveryTargetEqualsThePlainLoopOnEveryCountAndOffset) {
    // Counts that leave every tail length of the widest vectors; white rows
    // give the largest sums.
    auto [a, b] = noisyPair(300, 4, 9, 255);
    std::fill(a.data.begin(), a.data.begin() + 300, 255);
    std::fill(b.data.begin(), b.data.begin() + 300, 255);
    forEachSimdTarget([&](std::int64_t target) {
        // Target 0 must name the target of this pass. Otherwise the loop could run the same code
        // every time under different names.
        ASSERT_EQ(simdTargetName(0), simdTargetName(target));
        // Odd offsets start the rows at unaligned addresses.
        for (int offset : {0, 1, 3}) {
            for (int cells = 1; cells <= 70; ++cells) {
                const std::uint8_t* ra[4];
                const std::uint8_t* tb[4];
                for (int r = 0; r < 4; ++r)
                    ra[r] = a.data.data() + r * 300 + offset, tb[r] = b.data.data() + r * 300 + offset;
                // Five sums per cell, stored as five consecutive runs of `cells` entries in one
                // vector, so a single comparison covers them all.
                std::vector<std::uint32_t> got(5 * cells), want(5 * cells);
                std::uint32_t* g = got.data();
                std::uint32_t* w = want.data();
                ssimCellSums(ra, tb, cells, g, g + cells, g + 2 * cells, g + 3 * cells, g + 4 * cells);
                ssimCellSumsPlain(ra, tb, 0, cells, w, w + cells, w + 2 * cells, w + 3 * cells, w + 4 * cells);
                ASSERT_EQ(got, want) << simdTargetName(target) << ", " << cells << " cells, offset " << offset;
            }
        }
    });
}

TEST(SsimLuma, EveryTargetEqualsThePlainLoopOnOddWidths) {
    // Every byte value in every channel, then noise; white, black, white first.
    std::vector<std::uint8_t> rgba(4 * 4096);
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i < 1024 ? i / 4 + i % 4 * 85 : rng());
    for (int x : {0, 1, 2}) rgba[4 * x] = rgba[4 * x + 1] = rgba[4 * x + 2] = x == 1 ? 0 : 255;
    std::vector<int> widths = {4096};
    // Steps of 7 up to 295 pass through every remainder modulo 8, 16 and 32, so tails of each
    // length occur for vectors of those sizes.
    for (int w = 1; w <= 300; w += 7) widths.push_back(w);
    forEachSimdTarget([&](std::int64_t target) {
        for (int width : widths) {
            std::vector<std::uint8_t> got(width), want(width);
            lumaRow(rgba.data(), width, got.data());
            lumaRowPlain(rgba.data(), 0, width, want.data());
            ASSERT_EQ(got, want) << simdTargetName(target) << ", width " << width;
        }
    });
}

TEST(SsimScoreBins, EveryTargetEqualsThePlainBinAndRange) {
    // The ends of the range, beyond it, NaN, and scores on each side of
    // every bin edge, then noise.
    std::vector<float> scores = {-1.0f, 1.0f, -2.0f, 2.0f, 0.0f, -INFINITY, INFINITY, NAN, -0.0f};
    // b = 0 gives -1 and b = 4095 gives 1; b = 4096 lies just beyond the range. The edge is
    // rounded to float, so its two float neighbours are tested too, to have scores on both sides
    // of it.
    for (int b = 0; b <= 4096; ++b) {
        const float edge = static_cast<float>(b / 4095.0 * 2 - 1);
        for (float s : {std::nextafter(edge, -2.0f), edge, std::nextafter(edge, 2.0f)}) scores.push_back(s);
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> any(-1.1f, 1.1f);
    for (int i = 0; i < 1000; ++i) scores.push_back(any(rng));
    forEachSimdTarget([&](std::int64_t target) {
        // Starting at 1 or 5 shifts both the alignment and the length of the tail.
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            const int n = static_cast<int>(scores.size() - from);
            std::vector<std::uint16_t> bins(n);
            ssimScoreBins(scores.data() + from, n, bins.data());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(bins[i], ssimScoreBin(scores[from + i])) << simdTargetName(target) << ", " << scores[from + i];
        }
        // The magnitudes' range, with and without the scores that are not
        // finite, over any length.
        std::vector<float> finite;
        for (float s : scores)
            if (std::isfinite(s)) finite.push_back(s);
        for (const auto* list : {&scores, &finite})
            for (int n : {0, 3, 9, 17, static_cast<int>(list->size())}) {
                float least = INFINITY, most = 0;
                bool allFinite = true;
                for (int i = 0; i < n; ++i) {
                    const float a = std::fabs((*list)[i]);
                    allFinite = allFinite && std::isfinite(a);
                    // Zeros, negative zero included, do not count towards the least magnitude.
                    // With no nonzero score it stays infinite and the greatest stays 0, which is
                    // also the answer expected for an empty list.
                    if (a > 0) least = std::min(least, a);
                    most = std::max(most, a);
                }
                // No magnitude is negative, so an output left unwritten would fail the comparison
                // below.
                float gotLeast = -1, gotMost = -1;
                const bool gotFinite = ssimScoreMagnitudes(list->data(), n, &gotLeast, &gotMost);
                ASSERT_EQ(gotFinite, allFinite) << simdTargetName(target) << ", " << n;
                // The two magnitudes are compared only when all scores are finite; otherwise just
                // the returned flag counts.
                if (!allFinite) continue;
                EXPECT_EQ(gotLeast, least) << simdTargetName(target) << ", " << n;
                EXPECT_EQ(gotMost, most) << simdTargetName(target) << ", " << n;
            }
    });
}

TEST(SsimWorst, TakesTheWorstTwoPercentWithAtLeastOneWindow) {
    struct Case { std::size_t n; double expected; };
    // Widened from float because 0.1f is not the double 0.1, and the scores under test are floats.
    const double worst = static_cast<double>(0.1f), second = static_cast<double>(0.5f);
    // The number of windows averaged is n / 50 rounded down, but at least 1: 99 gives 1, while 100
    // and 149 give 2, whose mean is (0.1 + 0.5) / 2 = 0.3.
    for (const Case c : {Case{1, worst}, Case{49, worst}, Case{99, worst}, Case{100, (worst + second) / 2},
                         Case{149, (worst + second) / 2}}) {
        std::vector<float> scores(c.n, 0.99f);
        scores[c.n / 2] = 0.1f;
        // With a single window both indices are 0, and this write would replace the worst score.
        if (c.n > 1) scores[c.n - 1] = 0.5f;
        EXPECT_DOUBLE_EQ(ssimWorst(scores), c.expected) << c.n << " windows";
    }
    // Through the whole score: 99 windows (9 x 11) and 100 windows (10 x 10).
    EXPECT_EQ(ssimGrid(40, 48).columns * ssimGrid(40, 48).rows, 99);
    EXPECT_EQ(ssimGrid(44, 44).columns * ssimGrid(44, 44).rows, 100);
}

TEST(SsimWorst, HistogramAgreesWithSortedScores) {
    std::mt19937 rng(5);
    // One score per bin: the histogram walk is exact.
    std::vector<float> spread;
    // The step of 0.0013 is wider than a bin, 2 / 4095 or about 0.00049, so the scores that matter
    // here never share one. The last few exceed 1, but only the 30 lowest enter the result.
    for (int i = 0; i < 1500; ++i) spread.push_back(-0.9f + 0.0013f * i);
    std::shuffle(spread.begin(), spread.end(), rng);
    std::vector<float> sorted = spread;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t k = spread.size() / 50;
    double exact = 0;
    for (std::size_t i = 0; i < k; ++i) exact += sorted[i];
    // Exact equality holds because the reference adds in ascending order, as a walk up the bins
    // does.
    EXPECT_EQ(ssimWorst(spread), exact / k);

    // Crowded bins, values beyond the clamps: within one bin's width.
    std::normal_distribution<float> dist(0.9f, 0.15f);
    std::vector<float> crowded(100003);
    for (float& s : crowded) s = std::min(1.0f, dist(rng));
    crowded[7] = -1.5f;  // below the first bin
    sorted = crowded;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t k2 = crowded.size() / 50;
    const double exact2 = std::accumulate(sorted.begin(), sorted.begin() + k2, 0.0) / k2;
    EXPECT_NEAR(ssimWorst(crowded), exact2, 2.0 / 4095);
    // Shows that the worst share is really told apart from the plain mean on this data.
    EXPECT_NE(ssimWorst(crowded), ssimMean(crowded));

    // The one-pass summary, whose counting is split over tasks, gives the
    // two above bit for bit: on the crowded bins, and where the worst 2 %
    // end exactly at a bin's end, among many tasks' ranges.
    std::vector<float> edge(1000000, 0.95f);
    // Every 50th of a million scores is low, exactly 20,000 or 2 %. They differ by at most about
    // 6e-7 and so share one bin, which the worst share uses up completely without touching the
    // next.
    for (std::size_t i = 0; i < edge.size(); i += 50) edge[i] = -0.25f + 1e-7f * static_cast<float>(i % 7);
    // Many scores, every sum of them exact (summed in parts), and the same
    // with some near zero, whose sums round (summed in list order only).
    std::uniform_real_distribution<float> wide(-0.3f, 1.0f), tiny(-1e-6f, 1e-6f);
    std::vector<float> exactSums(1000003), rounding(1000003);
    for (float& v : exactSums) {
        v = wide(rng);
        // Every magnitude is now between 0.25 and 1, so each score is a multiple of 2^-25. A
        // million of them sum to less than 2^20, about 45 bits, which a double holds exactly in
        // any order of adding.
        if (std::fabs(v) < 0.25f) v += 0.5f;  // no score near zero
    }
    // Every third score is tiny, with bits far below those a double can keep beside a sum in the
    // hundred thousands. The total then depends on the order of adding, so splitting the sum could
    // change its last bits.
    for (std::size_t i = 0; i < rounding.size(); ++i) rounding[i] = i % 3 ? wide(rng) : tiny(rng);
    for (const auto* scores : {&crowded, &edge, &exactSums, &rounding}) {
        // Both results are compared with exact equality, so a change in how the summary adds or
        // splits its work must still reproduce the separate functions to the last bit.
        const SsimScore both = ssimSummary(*scores);
        EXPECT_EQ(both.mean, ssimMean(*scores));
        EXPECT_EQ(both.worst, ssimWorst(*scores));
    }
}

}  // namespace
}  // namespace plumeo
