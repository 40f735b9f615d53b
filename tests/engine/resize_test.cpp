/*
 * Checks image resizing from the arithmetic up to whole pictures. The first tests pin the pieces:
 * target dimensions, rounding to a byte, the Lanczos kernel and the per-pixel weight windows. The
 * next ones run resizeRGBA on images whose result can be worked out by hand. The last compares the
 * vector kernels byte for byte with resizeReference, for every target that simdTargets lists and
 * with different task counts. That test switches the SIMD target as it goes, so the selection is
 * state shared between its steps.
 */
#include "engine/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "engine/parallel.h"
#include "engine/resize_kernels.h"
#include "engine/simd_target.h"

namespace plumeo {
namespace {

using resize_detail::resizeReference;

// An image whose rows are `pad` bytes longer than the pixels, every byte
// (padding too) drawn from `gen`.
template <class Gen>
Image makeImage(int w, int h, std::size_t pad, Gen gen) {
    Image img;
    img.width = w;
    img.height = h;
    img.stride = 4 * static_cast<std::size_t>(w) + pad;
    img.pixels.resize(img.stride * static_cast<std::size_t>(h));
    // Bytes are drawn in memory order, padding included, so a non-zero pad also uses up values
    // from the generator.
    for (auto& b : img.pixels) b = gen();
    return img;
}

// A fixed seed gives the same picture on every run, so a reported mismatch can be reproduced.
Image noise(int w, int h, std::size_t pad, unsigned seed) {
    std::mt19937 rng(seed);
    return makeImage(w, h, pad, [&] { return static_cast<std::uint8_t>(rng() & 0xff); });
}

// Hard 0/255 stripes: the filter rings below 0 and above 255, so clamp8's
// ends are exercised.
Image stripes(int w, int h) {
    Image img = newImage(w, h);
    // Dividing x by 4 gives all four channels of a pixel the same value. The bands are diagonal
    // and three pixels wide: column plus row 0 to 2 is black, 3 to 5 is 255, and so on.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 4 * w; ++x) img.row(y)[x] = ((x / 4 + y) / 3) % 2 ? 255 : 0;
    return img;
}

// First differing byte as "x,y channel: got vs want", or "" when equal.
std::string firstDifference(const Image& got, const Image& want) {
    // Sizes must agree first, since the loops below index both images by the dimensions of `got`.
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height);
    // Only 4 * width bytes of each row are compared, so differing strides or padding do not count
    // as a difference.
    for (int y = 0; y < got.height; ++y)
        for (int i = 0; i < 4 * got.width; ++i)
            if (got.row(y)[i] != want.row(y)[i])
                return std::to_string(i / 4) + "," + std::to_string(y) + " ch" + std::to_string(i % 4) + ": " +
                       std::to_string(got.row(y)[i]) + " vs " + std::to_string(want.row(y)[i]);
    return "";
}

TEST(FitLongEdge, SizesFromTheLongEdge) {
    struct Case {
        int w, h, l;
        Dimensions want;
    };
    // The short edge is scaled and rounded: 4000 * 2048 / 6000 = 1365.33 gives 1365. It never
    // reaches 0: 3 * 100 / 10000 = 0.03 is raised to 1. A limit of zero or less, or one equal to
    // the long edge, leaves the size alone.
    const Case cases[] = {
        {6000, 4000, 2048, {2048, 1365}}, {4000, 6000, 1080, {720, 1080}},  {3000, 2000, 3000, {3000, 2000}},
        {3000, 2000, 0, {3000, 2000}},    {3000, 2000, -5, {3000, 2000}},   {10000, 3, 100, {100, 1}},
        {3, 10000, 100, {1, 100}},        {5, 5, 4, {4, 4}},                {3000, 2000, 2999, {2999, 1999}},
        {1000, 999, 1000, {1000, 999}},   {4, 3, 2, {2, 2}},  // 1.5 rounds away from zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitLongEdge(c.w, c.h, c.l), c.want) << c.w << "x" << c.h << " to " << c.l;
}

TEST(Clamp8, RoundsHalvesUpAndClamps) {
    const std::pair<float, int> cases[] = {{254.5f, 255}, {254.49f, 254}, {-0.3f, 0}, {300.0f, 255}, {0.0f, 0},
                                           {0.49f, 0},    {0.5f, 1},      {127.5f, 128}, {255.0f, 255}};
    for (auto [v, want] : cases) EXPECT_EQ(clamp8(v), want) << v;
}

TEST(Lanczos, KernelValues) {
    // Zero needs its own answer, because the formula would divide 0 by 0 there.
    EXPECT_EQ(lanczos(0), 1.0);
    // From 3 outwards the kernel is cut off, so the zero is exact. At 1 and 2 it comes from a sine
    // of a rounded multiple of π, hence the tolerance in the next check.
    for (double x : {3.0, -3.0, 3.5, -7.0}) EXPECT_EQ(lanczos(x), 0.0) << x;
    for (double x : {1.0, 2.0, -1.0, -2.0}) EXPECT_NEAR(lanczos(x), 0.0, 1e-15) << x;
    // 3·sin(π/2)·sin(π/6)/(π/2)² = 6/π²
    EXPECT_NEAR(lanczos(0.5), 6 / (M_PI * M_PI), 1e-15);
    EXPECT_EQ(lanczos(-1.3), lanczos(1.3));
    EXPECT_LT(lanczos(1.5), 0.0);  // the negative lobe
}

TEST(MakeContribs, WindowsAreClippedAtTheEdgesNotShifted) {
    // 10 -> 5: scale 2, support 6, centre i·2 + 0.5.
    std::vector<Contrib> c = makeContribs(10, 5);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].start, 0);  // floor(0.5 - 6) raised to 0
    EXPECT_EQ(c[0].weights.size(), 8u);  // up to ceil(6.5) = 7
    EXPECT_EQ(c[0].weights[0], c[0].weights[1]);  // samples 0 and 1 sit ±0.25 stretched from the centre
    EXPECT_EQ(c[2].start, 0);
    // The centre is 2·2 + 0.5 = 4.5, so the window is cut at both ends and covers all ten samples.
    EXPECT_EQ(c[2].weights.size(), 10u);  // ceil(10.5) lowered to 9
    EXPECT_EQ(c[4].start, 2);             // floor(8.5 - 6)
    EXPECT_EQ(c[4].weights.size(), 8u);
}

TEST(MakeContribs, WeightsSumToOneInsideTheSource) {
    const std::pair<int, int> cases[] = {{6000, 2048}, {4000, 1365}, {129, 73}, {7, 3}, {3, 10}, {1, 5}, {5, 1}, {100, 100}};
    for (auto [src, dst] : cases) {
        std::vector<Contrib> cs = makeContribs(src, dst);
        ASSERT_EQ(cs.size(), static_cast<std::size_t>(dst));
        // When enlarging, the scale stays at 1, so the window keeps the kernel's own reach of 3
        // samples on each side.
        double scale = std::max(1.0, static_cast<double>(src) / dst);
        for (const Contrib& c : cs) {
            ASSERT_GE(c.start, 0);
            ASSERT_LE(c.start + static_cast<int>(c.weights.size()), src);
            // The support is 3 * scale on each side. Rounding the start down and the end up, and
            // counting both ends, adds less than 3 samples.
            ASSERT_LE(static_cast<double>(c.weights.size()), 6 * scale + 3);
            double sum = 0;
            for (float w : c.weights) sum += w;
            EXPECT_NEAR(sum, 1.0, 1e-6) << src << "->" << dst;
        }
    }
}

TEST(ResizeRGBA, SameSizeReturnsTheSameImage) {
    auto img = std::make_shared<const Image>(noise(13, 7, 0, 1));
    // Comparing pointers proves that no copy was made; a change in one dimension alone is enough
    // to get a new image.
    EXPECT_EQ(resizeRGBA(img, 13, 7).get(), img.get());
    ImageRef other = resizeRGBA(img, 13, 6);
    EXPECT_NE(other.get(), img.get());
    EXPECT_EQ(other->width, 13);
    EXPECT_EQ(other->height, 6);
}

TEST(ResizeRGBA, UniformImageKeepsItsColour) {
    const std::uint8_t px[4] = {100, 50, 25, 128};  // premultiplied, half transparent
    const std::pair<int, int> targets[] = {{1, 1}, {64, 37}, {200, 3}, {250, 180}, {301, 211}};
    // The counter runs over bytes, so it stays in step with the channels only because the rows
    // have no padding.
    std::size_t i = 0;
    auto img = std::make_shared<const Image>(makeImage(173, 97, 0, [&] { return px[i++ % 4]; }));
    for (auto [w, h] : targets) {
        ImageRef out = resizeRGBA(img, w, h);
        ASSERT_EQ(out->width, w);
        ASSERT_EQ(out->height, h);
        // Exact equality is fair here: weights that sum to 1 within about a millionth move 100 by
        // far less than the half step that rounding absorbs.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 4 * w; ++x)
                ASSERT_EQ(out->row(y)[x], px[x % 4]) << w << "x" << h << " at " << x / 4 << "," << y;
    }
}

TEST(ResizeRGBA, TwoPixelsAverage) {
    // 2x1 -> 1x1: both samples get the same renormalised weight.
    Image img = newImage(2, 1);
    const std::uint8_t a[4] = {10, 0, 200, 255}, b[4] = {20, 100, 100, 255};
    std::copy(a, a + 4, img.row(0));
    std::copy(b, b + 4, img.row(0) + 4);
    ImageRef out = resizeRGBA(std::make_shared<const Image>(img), 1, 1);
    // Each channel is the plain mean: (10 + 20) / 2 = 15, (0 + 100) / 2 = 50, (200 + 100) / 2 =
    // 150.
    EXPECT_EQ(out->row(0)[0], 15);
    EXPECT_EQ(out->row(0)[1], 50);
    EXPECT_EQ(out->row(0)[2], 150);
    EXPECT_EQ(out->row(0)[3], 255);
}

// The vector kernels on every instruction set this CPU runs, and with any
// number of row tasks, give the reference's bytes exactly.
TEST(ResizeRGBA, EveryKernelMatchesTheReference) {
    struct Case {
        const char* name;
        Image src;
        int w, h;
    };
    std::vector<Case> cases;
    cases.push_back({"1x1 up", noise(1, 1, 0, 2), 3, 2});
    cases.push_back({"7x9 down", noise(7, 9, 0, 3), 3, 4});
    // The padding holds noise too, so a kernel that took the stride to be 4 * width would read
    // wrong bytes and differ from the reference.
    cases.push_back({"129x73 padded rows", noise(129, 73, 12, 4), 64, 50});
    cases.push_back({"129x73 up", noise(129, 73, 0, 5), 300, 200});
    cases.push_back({"wide strip", noise(1000, 3, 4, 6), 17, 1});
    cases.push_back({"one axis only", noise(61, 40, 0, 7), 61, 13});
    cases.push_back({"stripes ring", stripes(300, 200), 97, 211});
    cases.push_back({"3x shrink", noise(600, 400, 0, 8), 204, 136});
    const std::vector<std::int64_t> targets = simdTargets();
    // With an empty list the loops below would compare nothing and the test would still pass.
    ASSERT_FALSE(targets.empty());
    for (const Case& c : cases) {
        const Image want = resizeReference(c.src, c.w, c.h);
        auto src = std::make_shared<const Image>(c.src);
        for (std::int64_t t : targets) {
            useSimdTarget(t);
            // Confirms that the switch took effect; otherwise the same kernel could be tested
            // again under another name.
            ASSERT_EQ(simdTargetName(0), simdTargetName(t));
            // None of the target heights divides by 3, so three tasks get uneven shares, and
            // heights 1 and 2 have fewer rows than tasks.
            for (int tasks : {1, 3}) {
                ImageRef got = resizeRGBAWith(tasks, src, c.w, c.h);
                EXPECT_EQ(firstDifference(*got, want), "")
                    << c.name << " on " << simdTargetName(t) << " with " << tasks << " tasks";
            }
        }
        // Ends the per-target selection, so the last target tried is not carried into the next
        // case.
        useSimdTarget(0);
    }
}

}  // namespace
}  // namespace plumeo
