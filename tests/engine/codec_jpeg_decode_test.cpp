// sanitizers: address thread
// JPEG decoding: scaled sizes, chroma upsampling, the native forms and their
// planes, luma, buffer reuse, and refused input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_decoder.h"
#include "engine/codec/jpeg_upsample.h"
#include "engine/codec/jpeg_writer.h"
#include "tests/engine/codec_test_support.h"

namespace plumeo {
namespace {

using testing::fixture;
using testing::readFile;

// Ends in a slash because the tests append bare file names to it before handing the path to
// fixture().
const std::string kFlower = "jxl/jxl/flower/";

// A failed write is recorded here but does not stop the test: the caller gets an empty buffer, and
// the failure shows up again when that buffer is decoded.
Bytes syntheticJpeg(int w, int h, bool s420) {
    auto out = writeJPEG(testing::synthetic(w, h, s420), {});
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{});
}

// Rounds up for a >= 0 and b > 0: ceilDiv(1001, 8) is 1008 / 8 = 126, where plain division would
// give 125. A zero b divides by zero, so plane sizes passed as b must come from planes that exist.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

TEST(JpegDecode, ScaledSizesAreCeilOfTheSideOverTheScale) {
    struct Case {
        std::string name;
        Bytes file;
        int w, h;
    };
    // The small synthetic sizes are where rounding down would show. 7x9 must give 4x5, 2x3 and 1x2
    // at scales 2, 4 and 8, and 1x1 must stay 1x1 at every scale instead of vanishing.
    std::vector<Case> cases = {
        {"1x1 420", syntheticJpeg(1, 1, true), 1, 1},
        {"7x9 420", syntheticJpeg(7, 9, true), 7, 9},
        {"1001x667 420", syntheticJpeg(1001, 667, true), 1001, 667},
        {"129x73 444", syntheticJpeg(129, 73, false), 129, 73},
        {"photo 422", readFile(fixture("photos/Storm.jpg")), 1920, 1280},
        {"flower 440", readFile(fixture(kFlower + "flower.png.im_q85_440.jpg")), 2268, 1512},
        {"flower grey", readFile(fixture(kFlower + "flower.png.im_q85_gray.jpg")), 2268, 1512},
        {"flower small 420", readFile(fixture(kFlower + "flower_small.q85_420_non_interleaved.jpg")), 510, 532},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = readJPEGHeader(c.file);
        ASSERT_TRUE(h.has_value()) << h.error().text;
        EXPECT_EQ(h->width, c.w);
        EXPECT_EQ(h->height, c.h);
        // The size may depend on the scale alone, so each scale is tried with all three
        // upsamplings and held to the same numbers.
        for (int s : {1, 2, 4, 8})
            for (auto up : {ChromaUpsampling::Nearest, ChromaUpsampling::Smooth, ChromaUpsampling::CatmullRom}) {
                auto img = decodeJPEG(c.file, {s, up});
                ASSERT_TRUE(img.has_value()) << img.error().text;
                EXPECT_EQ(img->width, ceilDiv(c.w, s)) << "1/" << s;
                EXPECT_EQ(img->height, ceilDiv(c.h, s)) << "1/" << s;
                // Rows are tightly packed, with no padding after the last pixel. That is what lets
                // the loop below find every alpha byte by stepping through the whole buffer 4
                // bytes at a time from offset 3.
                EXPECT_EQ(img->stride, 4u * img->width);
                ASSERT_EQ(img->pixels.size(), img->stride * img->height);
                for (std::size_t i = 3; i < img->pixels.size(); i += 4) ASSERT_EQ(img->pixels[i], 255);
            }
    }
}

TEST(JpegDecode, NearestAndSmoothDifferAtFullScaleOnlyWhereChromaIsSubsampled) {
    struct Case {
        std::string name;
        Bytes file;
        bool subsampled;
    };
    std::vector<Case> cases = {
        {"photo 420", readFile(fixture("photos/LadyBird.jpg")), true},
        {"synthetic 420 odd", syntheticJpeg(37, 21, true), true},
        {"flower 444", readFile(fixture(kFlower + "flower.png.im_q85_444.jpg")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int s : {1, 2, 4, 8}) {
            auto nearest = decodeJPEG(c.file, {s, ChromaUpsampling::Nearest});
            auto smooth = decodeJPEG(c.file, {s, ChromaUpsampling::Smooth});
            ASSERT_TRUE(nearest && smooth);
            const bool differ = nearest->pixels != smooth->pixels;
            // Checked in both directions. Subsampled chroma at full scale must make the two modes
            // differ, which shows that the option reaches the decoder; at scales 2, 4 and 8, or
            // with 4:4:4 chroma, the pixels must be identical.
            EXPECT_EQ(differ, c.subsampled && s == 1) << "1/" << s;
        }
    }
}

// At t = 0.25 the first weight is 0.5 * (-t^3 + 2t^2 - t) = 0.5 * (-0.015625 + 0.125 - 0.25) =
// -0.0703125. The four weights add up to 1, so a flat area keeps its value.
TEST(JpegDecode, CatmullRomKernel) {
    const auto w = catmullRomWeights(0.25f);
    EXPECT_FLOAT_EQ(w[0], -0.0703125f);
    EXPECT_FLOAT_EQ(w[1], 0.8671875f);
    EXPECT_FLOAT_EQ(w[2], 0.2265625f);
    EXPECT_FLOAT_EQ(w[3], -0.0234375f);
    // At t = 0 the position falls on a sample, which must come through unchanged, so this
    // comparison is exact and not within a float tolerance.
    const auto z = catmullRomWeights(0.0f);
    EXPECT_EQ(z, (std::array<float, 4>{0, 1, 0, 0}));
}

// Catmull-Rom upsampling in double precision from the native planes, then
// the JFIF conversion: what the CatmullRom decode must give within rounding.
Image catmullRomReference(const DecodedImage& d) {
    Image out = newImage(d.width, d.height);
    // Weights of the samples at offsets -1, 0, 1 and 2 from the one at or before the position, for
    // a fraction t in [0, 1). Written out again here in double so that the reference does not lean
    // on catmullRomWeights.
    auto kernel = [](double t) {
        const double t2 = t * t, t3 = t2 * t;
        return std::array<double, 4>{0.5 * (-t3 + 2 * t2 - t), 0.5 * (3 * t3 - 5 * t2 + 2),
                                     0.5 * (-3 * t3 + 4 * t2 + t), 0.5 * (t3 - t2)};
    };
    auto sample = [&](const SamplePlane& p, int x, int y) {
        // With odd sides the quotient is not whole: 37 pixels over a 19-sample plane is 1.947, and
        // 21 over 11 is 1.909. Rounding to the nearest integer recovers the factor 2; truncating
        // would give 1 and treat the plane as full size.
        const double rx = double(d.width) / p.width, ry = double(d.height) / p.height;
        const int ix = static_cast<int>(std::lround(rx)), iy = static_cast<int>(std::lround(ry));
        // Pixel centres are mapped to sample centres. At factor 2, x = 0 lands at -0.25 and x = 1
        // at 0.25; at factor 1 the position is x itself, the fraction is 0 and the sample passes
        // through unfiltered.
        const double px = (x + 0.5) / ix - 0.5, py = (y + 0.5) / iy - 0.5;
        // floor, not a bare cast: -0.25 must give x0 = -1 and a fraction of 0.75. Truncation
        // towards zero would give x0 = 0 and a negative fraction, outside the kernel's range.
        const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
        const auto wx = kernel(px - x0), wy = kernel(py - y0);
        double v = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                // Edge samples are repeated beyond the plane. For x0 = -1 the four taps are -2,
                // -1, 0 and 1, which read samples 0, 0, 0 and 1.
                const int sx = std::clamp(x0 - 1 + i, 0, p.width - 1), sy = std::clamp(y0 - 1 + j, 0, p.height - 1);
                v += wx[i] * wy[j] * p.row(sy)[sx];
            }
        // The outer weights are negative, so the sum can overshoot a byte near sharp edges. Each
        // plane is rounded and clamped to 0..255 here, before the colour conversion, and the RGB
        // results are clamped once more after it.
        return std::clamp(std::floor(v + 0.5), 0.0, 255.0);
    };
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const double Y = sample(d.planes[0], x, y), cb = sample(d.planes[1], x, y) - 128,
                         cr = sample(d.planes[2], x, y) - 128;
            const double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
            std::uint8_t* o = out.row(y) + 4 * x;
            for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(std::clamp(std::floor(rgb[k] + 0.5), 0.0, 255.0));
            o[3] = 255;
        }
    return out;
}

// The layouts differ in which planes need upsampling: both chroma planes alike, Cb and Cr along
// different axes (asymmetric), or the luma itself (luma subsampled). A decoder that assumes
// full-size luma or equal chroma planes fails the last two.
TEST(JpegDecode, CatmullRomUpsamplingOfEverySamplingLayout) {
    const struct {
        std::string name;
        Bytes file;
    } cases[] = {
        {"420", readFile(fixture(kFlower + "flower_small.q85_420_non_interleaved.jpg"))},
        {"422 photo", readFile(fixture("photos/Storm.jpg"))},
        {"odd 420", syntheticJpeg(37, 21, true)},
        {"asymmetric", readFile(fixture(kFlower + "flower.png.im_q85_asymmetric.jpg"))},
        {"luma subsampled", readFile(fixture(kFlower + "flower.png.im_q85_luma_subsample.jpg"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cubic = decodeJPEG(c.file, {1, ChromaUpsampling::CatmullRom});
        auto smooth = decodeJPEG(c.file, {1, ChromaUpsampling::Smooth});
        auto native = decodeJPEGNative(c.file);
        ASSERT_TRUE(cubic && smooth && native);
        // Guards against the cubic mode quietly giving the smooth result, which the tolerances
        // below might not tell apart on a soft picture.
        EXPECT_TRUE(cubic->pixels != smooth->pixels);
        const Image want = catmullRomReference(*native);
        int worst = 0;
        std::size_t off = 0;
        for (std::size_t i = 0; i < want.pixels.size(); ++i) {
            // Alpha bytes take part in the comparison and in the count.
            const int diff = std::abs(int(want.pixels[i]) - int(cubic->pixels[i]));
            worst = std::max(worst, diff);
            off += diff > 0;
        }
        EXPECT_LE(worst, 2);
        // Two limits work together: no byte may be off by more than 2, and fewer than one byte in
        // twenty may be off at all. The second catches a small systematic shift that the first
        // would let through.
        EXPECT_LT(off, want.pixels.size() / 20);
        // Below full scale the library upsamples inside the inverse DCT.
        auto half = decodeJPEG(c.file, {2, ChromaUpsampling::CatmullRom});
        auto halfSmooth = decodeJPEG(c.file, {2, ChromaUpsampling::Smooth});
        ASSERT_TRUE(half && halfSmooth);
        EXPECT_TRUE(half->pixels == halfSmooth->pixels);
    }
    // Nothing to upsample: exactly the library's own conversion.
    for (const char* f : {"flower.png.im_q85_444.jpg", "flower.png.im_q85_gray.jpg", "flower.png.im_q85_rgb.jpg"}) {
        SCOPED_TRACE(f);
        const Bytes file = readFile(fixture(kFlower + f));
        auto cubic = decodeJPEG(file, {1, ChromaUpsampling::CatmullRom});
        auto smooth = decodeJPEG(file, {1, ChromaUpsampling::Smooth});
        ASSERT_TRUE(cubic && smooth);
        // Exact equality, unlike the tolerance above: with full-size or absent chroma the choice
        // of upsampling must not touch a single byte.
        EXPECT_TRUE(cubic->pixels == smooth->pixels);
    }
}

// The library's own planes of a file converted whole.
Image wholePlanesConverted(const DecodedImage& native) {
    // Needs a native decode with three planes. The grey and RGB forms leave planes of width 0,
    // which would divide by zero here. Rounding up turns 37 over 19 into 2, and a subsampled luma
    // gets a ratio of its own in entry 0.
    int ratioX[3], ratioY[3];
    for (int k = 0; k < 3; ++k) {
        ratioX[k] = ceilDiv(native.width, native.planes[k].width);
        ratioY[k] = ceilDiv(native.height, native.planes[k].height);
    }
    Image whole = newImage(native.width, native.height);
    planesToRGBA(native.planes, ratioX, ratioY, whole);
    return whole;
}

// The decode converts a band of rows at a time while the library hands out
// plane rows; every band border must read the same samples as a conversion
// of the whole planes. The photos are several bands tall.
TEST(JpegDecode, CatmullRomBandsEqualTheWholePlanesConversion) {
    const struct {
        std::string name;
        Bytes file;
    } cases[] = {
        {"420 odd size", syntheticJpeg(53, 1001, true)},
        {"444", readFile(fixture(kFlower + "flower.png.im_q85_444.jpg"))},
        {"422 photo", readFile(fixture("photos/Storm.jpg"))},
        {"asymmetric", readFile(fixture(kFlower + "flower.png.im_q85_asymmetric.jpg"))},
        {"luma subsampled", readFile(fixture(kFlower + "flower.png.im_q85_luma_subsample.jpg"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cubic = decodeJPEG(c.file, {1, ChromaUpsampling::CatmullRom});
        auto native = decodeJPEGNative(c.file);
        ASSERT_TRUE(cubic && native);
        // Keeps the test meaningful: a short picture could fit in too few bands to have borders
        // worth checking.
        ASSERT_GT(native->height, 600);
        const Image whole = wholePlanesConverted(*native);
        // The sizes must agree before the rows are compared, since memcmp reads whole.width pixels
        // from both images.
        ASSERT_EQ(cubic->width, whole.width);
        ASSERT_EQ(cubic->height, whole.height);
        // Finding the first differing row, instead of comparing the buffers at once, makes the
        // failure message say where the band went wrong. -1 means that no row differs, and the
        // loop ends at the first one that does.
        int firstWrongRow = -1;
        for (int y = 0; y < whole.height && firstWrongRow < 0; ++y)
            if (std::memcmp(cubic->row(y), whole.row(y), 4 * static_cast<std::size_t>(whole.width)) != 0)
                firstWrongRow = y;
        EXPECT_EQ(firstWrongRow, -1);
    }
}

// Leaves the scan script at its default, unlike lumaRefinedInFour below, which spells out each
// scan.
Bytes progressiveJpeg(int w, int h, bool s420) {
    JpegWriteOptions o;
    o.progressive = true;
    auto out = writeJPEG(testing::synthetic(w, h, s420), o);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{});
}

// The luma's AC refined in four steps after its first scan, as the last scans.
Bytes lumaRefinedInFour(int w, int h) {
    // Each scan lists its components, first and last coefficient, then the previous and the new
    // low bit. The luma's AC first arrives without its 4 low bits, and every later scan adds one,
    // starting from the bit where the last stopped: 4 to 3, 3 to 2, 2 to 1, 1 to 0. A coefficient
    // of 37 is thus known as 32, 32, 36, 36 and finally 37.
    JpegWriteOptions o;
    o.progressive = true;
    o.scans = {{{0, 1, 2}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}, {{0}, 1, 63, 0, 4}};
    for (int al = 3; al >= 0; --al) o.scans.push_back({{0}, 1, 63, al + 1, al});
    return writeJPEG(testing::synthetic(w, h, true), o).value();
}

// Progressive files are decoded as two halves at once, the luma's scans and
// the chroma's, the luma's refinement scans in stages a few rows behind each
// other, with the inverse DCT outside the library: the pixels must be those
// of the library's own planes, and the split decode must not have fallen
// back to the whole file's.
TEST(JpegDecode, ProgressiveFilesDecodeToTheLibrarysPlanes) {
    const struct {
        std::string name;
        Bytes file;
    } cases[] = {
        {"420 flower", readFile(fixture(kFlower + "flower.png.im_q85_420_progr.jpg"))},
        {"420 meadow", readFile(fixture("photos/GreenMeadow.jpg"))},
        {"one pixel 444", readFile(fixture("jxl/jxl/jpeg_reconstruction/1x1_exif_xmp.jpg"))},
        {"odd 420", progressiveJpeg(37, 21, true)},
        {"odd 444", progressiveJpeg(53, 301, false)},
        {"luma refined in four steps", lumaRefinedInFour(203, 517)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If a fixture were swapped for a baseline file, the comparisons could still pass without
        // running the progressive code, so this is asserted first.
        ASSERT_TRUE(readJPEGHeader(c.file).value().progressive);
        auto cubic = decodeJPEG(c.file, {1, ChromaUpsampling::CatmullRom});
        auto native = decodeJPEGNative(c.file);
        ASSERT_TRUE(cubic && native);
        const Image whole = wholePlanesConverted(*native);
        ASSERT_EQ(cubic->width, whole.width);
        ASSERT_EQ(cubic->height, whole.height);
        EXPECT_TRUE(cubic->pixels == whole.pixels);
        // Only the direct call to the split decode is skipped; the pixel comparison above has
        // already run.
        if (defaultParallelism() < 2) continue;  // no split on one processor
        Image split;
        // Called directly because decodeJPEG's pixels would be right with or without the split.
        // The result has two layers: the outer one tells of errors, the inner one whether the
        // split gave a picture, and both must hold.
        const auto r = jpegdecoder::decodeSplitSides(c.file, {}, split);
        ASSERT_TRUE(r.has_value() && r->has_value());
        EXPECT_TRUE(split.pixels == whole.pixels);
    }
}

TEST(JpegDecode, RefusesBadScalesAndBrokenData) {
    const Bytes good = readFile(fixture("photos/FreshFlower.jpg"));
    // 3 lies between accepted scales and 16 lies past the largest one tested, so neither a range
    // check nor a power-of-two check alone would refuse both.
    EXPECT_FALSE(decodeJPEG(good, {3, ChromaUpsampling::Smooth}).has_value());
    EXPECT_FALSE(decodeJPEG(good, {16, ChromaUpsampling::Smooth}).has_value());

    const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    // The first two bytes of a good file are its SOI marker: a correct start with nothing after
    // it, as opposed to the garbage, which fails at the first byte.
    const Bytes headerOnly(good.begin(), good.begin() + 2);
    // RGBA, native planes and luma are separate entry points, so each has to refuse the input by
    // itself.
    for (const Bytes* bad : {&garbage, &headerOnly}) {
        Image img;
        EXPECT_FALSE(decodeJPEGInto(*bad, {}, img).has_value());
        DecodedImage native;
        EXPECT_FALSE(decodeJPEGNativeInto(*bad, native).has_value());
        LumaPlane luma;
        EXPECT_FALSE(decodeJPEGLumaInto(*bad, luma).has_value());
    }
    EXPECT_FALSE(decodeJPEG(Bytes{}).has_value());
    EXPECT_FALSE(readJPEGHeader(garbage).has_value());
    EXPECT_FALSE(readJPEGHeader(headerOnly).has_value());
    // The header alone needs only the bytes up to the first scan.
    const Bytes big = readFile(fixture("photos/Elephants_5640x3172.jpg"));
    auto h = readJPEGHeader(ByteView(big).first(262144));
    ASSERT_TRUE(h.has_value()) << h.error().text;
    EXPECT_EQ(h->width, 5640);
    EXPECT_EQ(h->height, 3172);
    EXPECT_TRUE(h->progressive);
}

// The offset of the file's last SOS marker.
std::size_t lastScan(const Bytes& f) {
    // Starts at size() - 2 so that f[i + 1] stays inside, which needs a file of at least two
    // bytes. Scan data cannot contain FF DA, as JPEG follows a data byte of FF with 00. Searching
    // backwards also passes over any SOS of a thumbnail embedded in the leading segments.
    for (std::size_t i = f.size() - 2; i > 2; --i)
        if (f[i] == 0xFF && f[i + 1] == 0xDA) return i;
    // 0 means that no scan was found. Callers use the offset as a cutting point, so they must pass
    // files that have one; a cut at 0 would leave an empty file, refused for the wrong reason.
    return 0;
}

TEST(JpegDecode, TruncatedFilesAreRefusedButAMissingEoiIsForgiven) {
    const Bytes baseline = readFile(fixture("photos/LadyBird.jpg"));
    const Bytes progressive = readFile(fixture("photos/FreshFlower.jpg"));
    const Bytes multiScan = readFile(fixture(kFlower + "flower_small.q85_420_non_interleaved.jpg"));
    // Keeps the first n bytes; n must not exceed the file's size.
    auto cut = [](const Bytes& f, std::size_t n) { return Bytes(f.begin(), f.begin() + n); };
    // Cutting 2 bytes removes just the EOI, and cutting 40 also loses the end of the scan data.
    // The cuts at lastScan leave only complete scans, so the data never breaks off in the middle
    // of one: the decoder has to notice that coefficients or a component are still owed.
    const struct {
        const char* what;
        Bytes file;
        const Bytes* whole;  // nullptr: must be refused
    } cases[] = {
        {"baseline cut in its scan", cut(baseline, baseline.size() * 2 / 3), nullptr},
        {"baseline cut just before EOI", cut(baseline, baseline.size() - 40), nullptr},
        {"baseline without EOI", cut(baseline, baseline.size() - 2), &baseline},
        {"progressive cut in a scan", cut(progressive, progressive.size() / 2), nullptr},
        {"progressive without its last scan", cut(progressive, lastScan(progressive)), nullptr},
        {"progressive without EOI", cut(progressive, progressive.size() - 2), &progressive},
        {"one scan per component, without the last", cut(multiScan, lastScan(multiScan)), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image img, cubic;
        DecodedImage native;
        LumaPlane luma;
        const bool rgbaOk = decodeJPEGInto(c.file, {}, img).has_value();
        // The cubic mode goes its own way through the decoder, so it must reach the same verdict
        // as the default mode on every file.
        EXPECT_EQ(decodeJPEGInto(c.file, {1, ChromaUpsampling::CatmullRom}, cubic).has_value(), rgbaOk);
        const bool nativeOk = decodeJPEGNativeInto(c.file, native).has_value();
        const bool lumaOk = decodeJPEGLumaInto(c.file, luma).has_value();
        EXPECT_EQ(rgbaOk, c.whole != nullptr);
        EXPECT_EQ(nativeOk, c.whole != nullptr);
        EXPECT_EQ(lumaOk, c.whole != nullptr);
        // Being accepted is not enough: a file that lacks only its EOI must give the same pixels
        // as the whole one.
        if (c.whole && rgbaOk) {
            EXPECT_TRUE(img.pixels == decodeJPEG(*c.whole)->pixels);
        }
    }
    auto err = decodeJPEG(cut(baseline, baseline.size() / 2));
    ASSERT_FALSE(err.has_value());
    EXPECT_FALSE(err.error().text.empty());
}

// A progressive file whose scan from `from` to its EOI is repeated `times`
// more times.
Bytes withRepeatedScan(const Bytes& f, std::size_t from, int times) {
    // Relies on f ending exactly in its EOI, whose two bytes are dropped and put back after the
    // copies. `from` must be the offset of an SOS marker. Tables defined before that scan stay in
    // force in JPEG, so the copies need none of their own. The result has `times` more scans than
    // f.
    Bytes out(f.begin(), f.end() - 2);
    const Bytes scan(f.begin() + static_cast<std::ptrdiff_t>(from), f.end() - 2);
    for (int i = 0; i < times; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Thousands of scans cost a full pass over the coefficients each: refused
// past the cap, also when every scan is a valid step of the progression;
// a scan that breaks the progression is refused at once.
TEST(JpegDecode, ScansBeyondTheCapOrOutOfProgressionAreRefused) {
    // One set of coefficients goes into all three scan scripts, so only the scans differ between
    // the files.
    const auto coefs = testing::synthetic(64, 48, true);
    JpegWriteOptions spectral;
    spectral.progressive = true;
    spectral.scans = spectralScanScript(3);
    const Bytes plain = writeJPEG(coefs, spectral).value();
    JpegWriteOptions fine = spectral;  // every AC coefficient alone, ten refinement steps each
    fine.scans = {{{0, 1, 2}, 0, 0, 0, 0}};
    // 3 components times 63 coefficients times 11 steps (al from 10 down to 0) is 2079 scans, 2080
    // with the DC scan. The first step of a coefficient has 0 as its previous bit, the others al +
    // 1, which keeps every scan a valid continuation. The cap must stay below 2080 for this file
    // to exceed it.
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
            for (int al = 10; al >= 0; --al) fine.scans.push_back({{c}, k, k, al == 10 ? 0 : al + 1, al});
    const Bytes manySteps = writeJPEG(coefs, fine).value();
    JpegWriteOptions defaultScript;  // ends with refinement scans
    defaultScript.progressive = true;
    const Bytes simple = writeJPEG(coefs, defaultScript).value();
    // The number comes from the constant, so the expected message follows a change of the cap; the
    // wording is compared exactly.
    const std::string cap = "JPEG com mais de " + std::to_string(kMaxJpegScans) + " varreduras";

    // `plain` has 7 scans, so cap - 7 repeats reach the cap exactly and must still decode. The
    // repeated refinement scan fails for another reason, whatever the count: its first copy has
    // already delivered the bit that the second claims to add.
    const struct {
        const char* what;
        Bytes file;
        std::optional<std::string> error;  // none: decodes like `plain`; "": any error
    } cases[] = {
        {"the last scan repeated up to the cap", withRepeatedScan(plain, lastScan(plain), kMaxJpegScans - 7), {}},
        {"the last scan repeated past the cap", withRepeatedScan(plain, lastScan(plain), kMaxJpegScans), cap},
        {"2080 scans in valid progression", manySteps, cap},
        {"a refinement scan repeated", withRepeatedScan(simple, lastScan(simple), 1), ""},
    };
    // Guards the 7 used in the first case: with another script length that file would no longer
    // sit exactly at the cap.
    ASSERT_EQ(spectral.scans.size(), 7u);
    const Image expected = decodeJPEG(plain).value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image img, cubic;
        auto r = decodeJPEGInto(c.file, {}, img);
        auto rCubic = decodeJPEGInto(c.file, {1, ChromaUpsampling::CatmullRom}, cubic);
        // Asks whether an error is expected at all, not whether its text is empty: the case with
        // "" must be refused too.
        EXPECT_EQ(rCubic.has_value(), !c.error);
        // Both modes must also give the same reason, so that the message does not depend on the
        // upsampling chosen.
        if (!rCubic && !r) {
            EXPECT_EQ(rCubic.error().text, r.error().text);
        }
        DecodedImage native;
        EXPECT_EQ(decodeJPEGNativeInto(c.file, native).has_value(), !c.error);
        if (!c.error) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_TRUE(img.pixels == expected.pixels);
            continue;
        }
        ASSERT_FALSE(r);
        if (!c.error->empty()) {
            EXPECT_EQ(r.error().text, *c.error);
        }
    }
}

// "Parar" reaches into a long decode: the probe is asked between scans.
TEST(JpegDecode, CancellationEndsTheDecodeBetweenScans) {
    JpegWriteOptions spectral;
    spectral.progressive = true;
    spectral.scans = spectralScanScript(3);
    const Bytes plain = writeJPEG(testing::synthetic(256, 192, true), spectral).value();
    // 7 scans plus 200 copies make 207, which must stay within kMaxJpegScans: the decode below
    // that is never cancelled has to succeed.
    const Bytes file = withRepeatedScan(plain, lastScan(plain), 200);
    int asked = 0;
    // The 40th question is the first answered with yes. The exact count checked below also shows
    // that the decoder does not ask again after that answer.
    auto r = decodeJPEG(file, {}, [&] { return ++asked >= 40; });
    ASSERT_FALSE(r);
    EXPECT_TRUE(isCanceled(r.error()));
    EXPECT_EQ(asked, 40);
    // The same file with a probe that never says stop must decode, so the refusal above came from
    // the probe and not from the file.
    EXPECT_TRUE(decodeJPEG(file, {}, [] { return false; }));
    // The same with the two halves decoded at once, each asking the probe,
    // and with the luma's refinements in stages that wait for each other:
    // every decoder stops, early or late.
    const Bytes staged = lumaRefinedInFour(640, 480);
    for (const Bytes* f : {&file, &staged})
        for (int after : {1, 40, 200}) {
            // Atomic because decoders on several threads call the probe. It answers with >= and
            // not ==, so that each decoder asking after the threshold is told to stop, and not
            // just the one that hit it. The final count is left unchecked, since it depends on
            // timing.
            std::atomic<int> askedTwice{0};
            auto cubic = decodeJPEG(*f, {1, ChromaUpsampling::CatmullRom}, [&] { return ++askedTwice >= after; });
            // For `staged`, a file of 8 scans, a stop at the 200th question means that the probe
            // is asked far more often than once per scan.
            ASSERT_FALSE(cubic);
            EXPECT_TRUE(isCanceled(cubic.error()));
        }
}

// BT.601 full-range YCbCr -> RGB as libjpeg computes it (to within rounding).
void expectPlanesMatchRGBA(const DecodedImage& d, const Image& rgba) {
    // Needs a full-size luma plane and two chroma planes of equal size, as the factors come from
    // plane 1 and serve both. Rounding up keeps odd sizes right: (37 + 19 - 1) / 19 = 2.
    const int hx = (d.planes[0].width + d.planes[1].width - 1) / d.planes[1].width;  // 1 or 2
    const int vy = (d.planes[0].height + d.planes[1].height - 1) / d.planes[1].height;
    int worst = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const double Y = d.planes[0].row(y)[x];
            // Dividing the position repeats each chroma sample hx times across and vy times down,
            // so columns 0 and 1 both read sample 0 at factor 2. Hence the RGBA side must come
            // from a Nearest decode unless chroma is full size.
            const double cb = d.planes[1].row(y / vy)[x / hx] - 128.0;
            const double cr = d.planes[2].row(y / vy)[x / hx] - 128.0;
            const double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
            for (int k = 0; k < 3; ++k) {
                // Adding 0.5 before the cast rounds to nearest; clamping first keeps the cast
                // within 0..255.
                const int want = static_cast<int>(std::clamp(rgb[k] + 0.5, 0.0, 255.0));
                worst = std::max(worst, std::abs(want - rgba.row(y)[4 * x + k]));
            }
        }
    EXPECT_LE(worst, 1);
}

TEST(JpegNative, FormsAndPlaneSizesFollowTheFile) {
    struct Case {
        std::string file;
        PixelForm form;
        int planeW[3], planeH[3];
    };
    // Sizes are listed as Y, Cb, Cr. Zeros stand for planes that the form does not have: grey has
    // only the first, and an RGB-coded file has none and is handed over as RGBA.
    const Case cases[] = {
        {kFlower + "flower.png.im_q85_420.jpg", PixelForm::YCbCr, {2268, 1134, 1134}, {1512, 756, 756}},
        {kFlower + "flower.png.im_q85_444.jpg", PixelForm::YCbCr, {2268, 2268, 2268}, {1512, 1512, 1512}},
        {kFlower + "flower.png.im_q85_422.jpg", PixelForm::YCbCr, {2268, 1134, 1134}, {1512, 1512, 1512}},
        {kFlower + "flower.png.im_q85_440.jpg", PixelForm::YCbCr, {2268, 2268, 2268}, {1512, 756, 756}},
        {kFlower + "flower.png.im_q85_asymmetric.jpg", PixelForm::YCbCr, {2268, 2268, 1134}, {1512, 756, 1512}},
        {kFlower + "flower.png.im_q85_luma_subsample.jpg", PixelForm::YCbCr, {1134, 2268, 2268}, {756, 1512, 1512}},
        {kFlower + "flower.png.im_q85_420_progr.jpg", PixelForm::YCbCr, {2268, 1134, 1134}, {1512, 756, 756}},
        {kFlower + "flower.png.im_q85_gray.jpg", PixelForm::Grey, {2268, 0, 0}, {1512, 0, 0}},
        {kFlower + "flower.png.im_q85_rgb.jpg", PixelForm::RGBA, {0, 0, 0}, {0, 0, 0}},
    };
    DecodedImage d;  // reused across files of different forms
    LumaPlane luma;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = readFile(fixture(c.file));
        ASSERT_TRUE(decodeJPEGNativeInto(file, d).has_value());
        EXPECT_EQ(d.form, c.form);
        EXPECT_EQ(d.width, 2268);
        EXPECT_EQ(d.height, 1512);
        ASSERT_TRUE(decodeJPEGLumaInto(file, luma).has_value());
        ASSERT_EQ(luma.width, 2268);
        ASSERT_EQ(luma.height, 1512);
        if (c.form == PixelForm::RGBA) {
            ASSERT_EQ(d.rgba.width, 2268);
            auto rgba = decodeJPEG(file);
            ASSERT_TRUE(rgba.has_value());
            EXPECT_TRUE(d.rgba.pixels == rgba->pixels);
            int worst = 0;  // library luma of an RGB-coded file = the integer weights
            for (int y = 0; y < luma.height; ++y)
                for (int x = 0; x < luma.width; ++x) {
                    const std::uint8_t* p = rgba->row(y) + 4 * x;
                    // The weights add up to 65536, so the shift by 16 brings the sum back to a
                    // byte, and 32768 rounds it. White gives 255 exactly. The match has to be
                    // exact, not within 1.
                    const int want = (19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16;
                    worst = std::max(worst, std::abs(want - luma.data[y * luma.width + x]));
                }
            EXPECT_EQ(worst, 0);
            continue;
        }
        const int planes = c.form == PixelForm::Grey ? 1 : 3;
        for (int p = 0; p < planes; ++p) {
            EXPECT_EQ(d.planes[p].width, c.planeW[p]) << "plane " << p;
            EXPECT_EQ(d.planes[p].height, c.planeH[p]) << "plane " << p;
            EXPECT_GE(d.planes[p].stride, static_cast<std::size_t>(d.planes[p].width));
        }
        // `d` still held three planes from the file before, so this checks that a grey decode
        // resets the chroma planes instead of leaving the old ones in place.
        if (c.form == PixelForm::Grey) {
            EXPECT_EQ(d.planes[1].width, 0);
        }
        // The Y plane equals the library's own grey output byte for byte.
        if (d.planes[0].width == luma.width) {
            bool same = true;
            // The luma plane is packed at its width, while the native plane may have a wider
            // stride; hence a comparison row by row through row(y) and not of the two buffers.
            for (int y = 0; y < luma.height && same; ++y)
                same = std::equal(luma.data.begin() + y * luma.width, luma.data.begin() + (y + 1) * luma.width,
                                  d.planes[0].row(y));
            EXPECT_TRUE(same);
        }
    }
}

TEST(JpegNative, PlanesConvertToTheRGBADecode) {
    // 4:4:4 directly, 4:2:0 against the nearest (sample-repeating) decode.
    for (auto [file, up] : {std::pair{kFlower + "flower.png.im_q85_444.jpg", ChromaUpsampling::Smooth},
                            std::pair{kFlower + "flower_small.q85_420_non_interleaved.jpg", ChromaUpsampling::Nearest}}) {
        SCOPED_TRACE(file);
        const Bytes f = readFile(fixture(file));
        auto d = decodeJPEGNative(f);
        auto rgba = decodeJPEG(f, {1, up});
        ASSERT_TRUE(d && rgba);
        expectPlanesMatchRGBA(*d, *rgba);
    }
    // Odd sizes, where the planes are padded to whole blocks.
    const Bytes odd = syntheticJpeg(37, 21, true);
    auto d = decodeJPEGNative(odd);
    auto rgba = decodeJPEG(odd, {1, ChromaUpsampling::Nearest});
    ASSERT_TRUE(d && rgba);
    // A plane reports the image's share rounded up, 37 / 2 to 19 and 21 / 2 to 11, and not the
    // size padded to whole blocks, which would be 24x16 here.
    EXPECT_EQ(d->planes[1].width, 19);
    EXPECT_EQ(d->planes[1].height, 11);
    expectPlanesMatchRGBA(*d, *rgba);
}

// A flat CMYK JPEG as Adobe software writes it (inverted samples, Adobe
// marker), made with libjpeg-turbo; only plain values live in this frame.
bool writeCmyk(unsigned char** buf, unsigned long* size, const std::uint8_t cmyk[4]) {
    // Zeroed so that jpeg_destroy_compress can be called from the error path even if the jump
    // comes before the struct was fully created.
    jpeg_compress_struct ci{};
    testing::JumpErr err{};
    ci.err = jpeg_std_error(&err.pub);
    // libjpeg's own error_exit ends the process; this one jumps back to the setjmp below, which
    // must therefore be reached before the first library call that can fail.
    err.pub.error_exit = testing::jumpOnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&ci);
        return false;
    }
    jpeg_create_compress(&ci);
    // With *buf null the library allocates the output itself and stores its address and size
    // through these pointers. The caller owns that memory and releases it with free().
    jpeg_mem_dest(&ci, buf, size);
    ci.image_width = 16, ci.image_height = 16, ci.input_components = 4, ci.in_color_space = JCS_CMYK;
    // Must follow the input colour space, from which the defaults derive the file's colour space
    // and the marker to write; the quality comes after, as the defaults would overwrite it.
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, 100, TRUE);
    jpeg_start_compress(&ci, TRUE);
    std::uint8_t row[16 * 4];
    for (int x = 0; x < 16; ++x) std::memcpy(row + 4 * x, cmyk, 4);
    JSAMPROW rows[1] = {row};
    while (ci.next_scanline < ci.image_height) jpeg_write_scanlines(&ci, rows, 1);
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    return true;
}

TEST(JpegDecode, AdobeCmykBecomesRGB) {
    // Inverted: 255 means no ink. No cyan, full magenta, half yellow, no black.
    const std::uint8_t stored[4] = {255, 0, 128, 255};
    // Null and 0 make jpeg_mem_dest allocate. The bytes are copied into `file` before the buffer
    // is freed.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    ASSERT_TRUE(writeCmyk(&buf, &size, stored));
    const Bytes file(buf, buf + size);
    std::free(buf);
    auto img = decodeJPEG(file);
    ASSERT_TRUE(img.has_value()) << img.error().text;
    const std::uint8_t* p = img->row(5) + 4 * 7;
    // With inverted samples each colour is ink times black over 255: red 255 * 255 / 255 = 255,
    // green 0, blue 128 * 255 / 255 = 128. The tolerance of 2 covers the loss of the JPEG round
    // trip.
    EXPECT_NEAR(p[0], 255, 2);
    EXPECT_NEAR(p[1], 0, 2);
    EXPECT_NEAR(p[2], 128, 2);
    EXPECT_EQ(p[3], 255);
    auto native = decodeJPEGNative(file);
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(native->form, PixelForm::RGBA);
    EXPECT_TRUE(native->rgba.pixels == img->pixels);
    LumaPlane luma;
    ASSERT_TRUE(decodeJPEGLumaInto(file, luma).has_value());
    // The same pixel as p, row 5 and column 7 of a plane 16 wide. For exactly (255, 0, 128) the
    // weights give 91.
    EXPECT_EQ(luma.data[5 * 16 + 7], (19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
}

TEST(JpegDecode, OutputBuffersAreReused) {
    const Bytes big = readFile(fixture("photos/FreshFlower.jpg"));
    const Bytes small = readFile(fixture(kFlower + "flower_small.q85_444_non_interleaved.jpg"));
    Image img;
    ASSERT_TRUE(decodeJPEGInto(big, {}, img).has_value());
    // The address is compared after a small decode and a second big one. It stays the same only if
    // the small picture shrinks the size without giving up the memory, and the big one then fits
    // without a new allocation.
    const std::uint8_t* buffer = img.pixels.data();
    ASSERT_TRUE(decodeJPEGInto(small, {}, img).has_value());
    ASSERT_TRUE(decodeJPEGInto(big, {}, img).has_value());
    EXPECT_EQ(img.pixels.data(), buffer);
    auto fresh = decodeJPEG(big);
    ASSERT_TRUE(fresh.has_value());
    // A reused buffer must hold no trace of the small picture decoded in between.
    EXPECT_TRUE(fresh->pixels == img.pixels);

    DecodedImage d;
    ASSERT_TRUE(decodeJPEGNativeInto(big, d).has_value());
    // The luma plane stands for the native form's buffers: same sequence of big, small and big,
    // same demand on the address.
    const std::uint8_t* y = d.planes[0].data.data();
    ASSERT_TRUE(decodeJPEGNativeInto(small, d).has_value());
    ASSERT_TRUE(decodeJPEGNativeInto(big, d).has_value());
    EXPECT_EQ(d.planes[0].data.data(), y);
}

}  // namespace
}  // namespace plumeo
