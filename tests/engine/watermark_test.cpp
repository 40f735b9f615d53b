// sanitizers: address thread
// Watermark: decoding the mark and its errors, the placement rules with the
// worked examples, bilinear enlargement, and the blend checked on pixels.
#include <gtest/gtest.h>


#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "engine/watermark.h"
#include "test_files.h"

namespace plumeo {
namespace {

// Both messages are compared in full, so a change of wording in the engine must be repeated here.
constexpr char kEmpty[] = "marca d'água vazia: escreva um texto ou escolha um logo";
constexpr char kNotPNG[] = "não consegui ler a imagem da marca d'água (use PNG)";

std::string base64(const Bytes& data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // Three bytes make a 24-bit number that is cut into four 6-bit indexes: "hel" is 0x68656C,
        // giving 26, 6, 21, 44, or "aGVs". Bytes past the end count as 0 and their characters
        // become '=', so "hello" ends in "bG8=".
        const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                                (i + 2 < data.size() ? data[i + 2] : 0);
        out += a[n >> 18];
        out += a[(n >> 12) & 63];
        out += i + 1 < data.size() ? a[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? a[n & 63] : '=';
    }
    return out;
}

// A straight-alpha RGBA PNG made with libpng's simplified writer.
Bytes pngOf(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
    return testfiles::pngRGBA(w, h, px);
}

Watermark settings(const std::string& png) {
    Watermark w;
    w.enabled = true;
    w.png = png;
    return w;
}

Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Image img = newImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return img;
}

// --- making the watermarker ------------------------------------------------

TEST(NewWatermarker, OffMeansNoneWhateverThePayload) {
    Watermark w = settings("%%% not base64 %%%");
    w.enabled = false;
    // The result has two layers: the outer one tells success from error, the inner optional tells
    // whether there is a mark. Switched off is a success with no mark, even when the payload could
    // not be decoded.
    auto wm = newWatermarker(w);
    ASSERT_TRUE(wm);
    EXPECT_FALSE(wm->has_value());
}

TEST(NewWatermarker, PayloadErrors) {
    std::ifstream in(std::string(PLUMEO_FIXTURES_DIR) + "/photos/Aqua.jpg", std::ios::binary);
    const Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without this guard an unreadable fixture would give an empty payload, and the JPEG case
    // below would then be testing something else.
    ASSERT_GT(jpeg.size(), 1000u);
    struct Case {
        std::string png;
        const char* want;
    } cases[] = {
        {"", kEmpty},
        {"esta marca não é base64", kEmpty},
        {"data:image/png;base64,", kEmpty},
        {"data:image/png;base64,iVBORw0KGgo", kEmpty},  // not a multiple of 4
        {"data:image/jpeg;base64," + base64(jpeg), kNotPNG},
        {base64({'h', 'e', 'l', 'l', 'o'}), kNotPNG},
    };
    // A payload that is empty or not valid base64 gives the first message; one that decodes to
    // something other than a PNG gives the second. The labels are cut to 40 characters because one
    // payload is a whole photo.
    for (const Case& c : cases) {
        auto wm = newWatermarker(settings(c.png));
        ASSERT_FALSE(wm) << c.png.substr(0, 40);
        EXPECT_EQ(wm.error().text, c.want) << c.png.substr(0, 40);
    }
}

TEST(NewWatermarker, DataURLOrBareBase64AndDefaults) {
    const std::string b64 = base64(pngOf(4, 2, 255, 0, 0, 128));
    for (const std::string& png : {"data:image/png;base64," + b64, b64, "data:," + b64}) {
        Watermark w = settings(png);
        // Scale -1 becomes 30 and opacity 150 becomes 100, but the negative margin is kept, since
        // it is a valid way to push the mark over the edge.
        w.scale = -1;
        w.opacity = 150;
        w.margin = -2;
        w.position = "tl";
        auto wm = newWatermarker(w);
        ASSERT_TRUE(wm) << wm.error().text;
        ASSERT_TRUE(wm->has_value());
        const Watermarker& m = **wm;
        EXPECT_EQ(m.img->width, 4);
        EXPECT_EQ(m.img->height, 2);
        EXPECT_EQ(m.img->row(0)[0], 128);  // premultiplied: 255 · 128/255
        EXPECT_EQ(m.img->row(0)[3], 128);
        EXPECT_EQ(m.cfg.scale, 30);
        EXPECT_EQ(m.cfg.opacity, 100);
        EXPECT_EQ(m.cfg.margin, -2);
        EXPECT_EQ(m.cfg.position, "tl");
    }
}

// --- placement ---------------------------------------------------------------

TEST(PlaceMark, WorkedExamplesAndRules) {
    // Scale and margin are percentages of the photo's shorter side. In the first case 30% of 4000
    // is 1200 wide, the mark's 4:1 shape makes that 300 high, and 3% is a margin of 120, so x =
    // 6000 - 1200 - 120 = 4680 and y = 4000 - 300 - 120 = 3580. Opacity 75 is 191.25 of 255,
    // rounded to 191. An axis that the position leaves open falls back to bottom or right.
    struct Case {
        const char* name;
        int W, H, mW, mH;
        const char* position;
        double scale, margin, opacity;
        int x, y, w, h, alpha;
    } cases[] = {
        {"br example", 6000, 4000, 400, 100, "br", 30, 3, 75, 4680, 3580, 1200, 300, 191},
        {"mc example", 6000, 4000, 400, 100, "mc", 30, 3, 75, 2400, 1850, 1200, 300, 191},
        {"empty means br", 6000, 4000, 400, 100, "", 30, 3, 100, 4680, 3580, 1200, 300, 255},
        {"mr: centred at the right", 6000, 4000, 400, 100, "mr", 30, 3, 100, 4680, 1850, 1200, 300, 255},
        {"x: bottom right", 6000, 4000, 400, 100, "x", 30, 0, 100, 4800, 3700, 1200, 300, 255},
        {"t: top right", 6000, 4000, 400, 100, "t", 30, 0, 100, 4800, 0, 1200, 300, 255},
        {"c: bottom centre", 6000, 4000, 400, 100, "c", 30, 0, 100, 2400, 3700, 1200, 300, 255},
        {"l: bottom left", 6000, 4000, 400, 100, "l", 30, 0, 100, 0, 3700, 1200, 300, 255},
        {"tall mark fits the height", 6000, 4000, 100, 1000, "tl", 30, 0, 100, 0, 0, 400, 4000, 255},
        {"at least 8 pixels wide", 20, 10, 4, 2, "tl", 30, 0, 100, 0, 0, 8, 4, 255},
        {"never wider than the photo", 300, 200, 10, 1, "tl", 500, 0, 100, 0, 0, 300, 30, 255},
        {"opacity 50", 6000, 4000, 400, 100, "br", 30, 3, 50, 4680, 3580, 1200, 300, 128},
        {"negative margin", 1000, 500, 100, 50, "br", 20, -4, 100, 920, 470, 100, 50, 255},
        {"portrait", 3000, 4500, 400, 100, "bl", 10, 1, 100, 30, 4395, 300, 75, 255},
    };
    for (const Case& c : cases) {
        // Filled in directly, without newWatermarker, so its defaults don't run and placeMark
        // itself has to cope with an empty or unknown position.
        Watermark cfg;
        cfg.position = c.position;
        cfg.scale = c.scale;
        cfg.margin = c.margin;
        cfg.opacity = c.opacity;
        const MarkPlacement p = placeMark(cfg, c.W, c.H, c.mW, c.mH);
        EXPECT_TRUE(p.draw) << c.name;
        EXPECT_EQ(p.x, c.x) << c.name;
        EXPECT_EQ(p.y, c.y) << c.name;
        EXPECT_EQ(p.width, c.w) << c.name;
        EXPECT_EQ(p.height, c.h) << c.name;
        EXPECT_EQ(p.alpha, c.alpha) << c.name;
    }
}

TEST(PlaceMark, OpacityZeroBecomesFullThroughTheDefaults) {
    Watermark w = settings(base64(pngOf(4, 2, 0, 0, 0, 255)));
    w.opacity = 0;
    // The zero has to pass through newWatermarker, which replaces it with 100 in cfg; placeMark
    // then reads that cfg.
    auto wm = newWatermarker(w);
    ASSERT_TRUE(wm && wm->has_value());
    EXPECT_EQ(placeMark((*wm)->cfg, 600, 400, 4, 2).alpha, 255);
}

TEST(PlaceMark, AMarkThatRoundsToNothingIsSkipped) {
    Watermark cfg;
    cfg.scale = 30;
    cfg.opacity = 100;
    // 8 wide, 8 · 1/100 rounds to 0 rows.
    EXPECT_FALSE(placeMark(cfg, 20, 10, 100, 1).draw);
}

// --- enlargement -------------------------------------------------------------

TEST(UpscaleNearestSmooth, BilinearWithExtendedBorders) {
    // A single pixel has no neighbour to blend with, so all 35 results must equal it in all four
    // channels.
    Image one = solid(1, 1, 10, 20, 30, 40);
    Image big = upscaleNearestSmooth(one, 7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(std::memcmp(big.row(y) + 4 * x, one.row(0), 4), 0);

    // Two samples 0 and 255 spread over four: the last sample extends the
    // slope past the end and is clamped.
    Image ramp = newImage(2, 1);
    // Alpha is 255 in both samples, so it must stay flat while the colours climb.
    ramp.row(0)[3] = 255;
    std::memset(ramp.row(0) + 4, 255, 4);
    Image wide = upscaleNearestSmooth(ramp, 4, 1);
    // The centre of output x falls at (x + 0.5) * 2 / 4 - 0.5 in the source: -0.25, 0.25, 0.75 and
    // 1.25. Times 255 that is -63.75, 63.75, 191.25 and 318.75, which round and clamp to these
    // values.
    const int want[4] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(wide.row(0)[4 * x], want[x]) << x;
        EXPECT_EQ(wide.row(0)[4 * x + 3], 255) << x;
    }

    // The same holds down the columns.
    Image column = newImage(1, 2);
    std::memset(column.row(1), 255, 4);
    Image tall = upscaleNearestSmooth(column, 1, 4);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(tall.row(y)[1], want[y]) << y;
}

// --- the blend -----------------------------------------------------------------

double blend(double mark, double markAlpha, double photo, double a) {
    // The mark's colour is premultiplied, so it is scaled by the opacity `a` alone and not by its
    // own alpha again. The photo keeps what the two together leave uncovered: blend(128, 128, 100,
    // 128) is 64.25 + 100 * 0.748, about 139.
    return mark * a / 255 + photo * (1 - markAlpha * a / (255.0 * 255.0));
}

TEST(Apply, BlendsInsideTheRectangleOnly) {
    // A 4×2 half-transparent red mark (premultiplied 128,0,0,128) at 50%
    // on a grey photo: scaled to 12×6 at the bottom right.
    Watermark w = settings(base64(pngOf(4, 2, 255, 0, 0, 128)));
    w.opacity = 50;
    auto wm = newWatermarker(w);
    ASSERT_TRUE(wm && wm->has_value());
    Image photo = solid(60, 40, 100, 100, 100);
    applyWatermark(*wm, photo);

    // Column 54, row 37 is well inside the rectangle, which spans columns 48 to 59 and rows 34 to
    // 39. The mark has one colour, so enlarging it leaves the values at 128.
    const std::uint8_t* in = photo.row(37) + 4 * 54;
    EXPECT_EQ(in[0], std::lround(blend(128, 128, 100, 128)));
    EXPECT_EQ(in[1], std::lround(blend(0, 128, 100, 128)));
    // The photo's own alpha goes through the same formula, and 64.25 + 190.75 brings it back to
    // 255, so an opaque photo stays opaque.
    EXPECT_EQ(in[3], std::lround(blend(128, 128, 255, 128)));
    // The first two points touch the rectangle, one column to its left and one row above it, to
    // catch an edge that is off by one.
    for (auto [x, y] : {std::pair{47, 39}, {59, 33}, {0, 0}, {30, 20}}) {
        const std::uint8_t* out = photo.row(y) + 4 * x;
        EXPECT_EQ(out[0], 100) << x << "," << y;
        EXPECT_EQ(out[3], 255) << x << "," << y;
    }
    // Every pixel of the rectangle got the mark.
    for (int y = 34; y < 40; ++y)
        for (int x = 48; x < 60; ++x) EXPECT_NE(photo.row(y)[4 * x + 1], 100) << x << "," << y;
}

TEST(Apply, OpaqueMarkAtFullOpacityReplacesAndNegativeMarginClips) {
    Watermark w = settings(base64(pngOf(10, 10, 0, 0, 255, 255)));
    w.scale = 50;     // 50 × 50 on a 100 × 100 photo
    w.margin = -10;   // pushed 10 px past the bottom and right edges
    auto wm = newWatermarker(w);
    ASSERT_TRUE(wm && wm->has_value());
    Image photo = solid(100, 100, 200, 200, 200);
    applyWatermark(*wm, photo);
    // The mark starts at 100 - 50 + 10 = 60 on both axes and would run to 109, so the part from
    // 100 on is cut off. The points are its first pixel, the photo's last pixel, and one pixel
    // just outside on either axis.
    for (auto [x, y, blue] : {std::tuple{60, 60, true}, {99, 99, true}, {59, 99, false}, {99, 59, false}}) {
        const std::uint8_t* p = photo.row(y) + 4 * x;
        EXPECT_EQ(p[2], blue ? 255 : 200) << x << "," << y;
        EXPECT_EQ(p[0], blue ? 0 : 200) << x << "," << y;
    }
}

TEST(Apply, LargeMarksAreReducedNotCropped) {
    // A 400 × 100 mark on a 100 × 100 photo becomes 30 × 8 (resampled), so
    // its whole width lands inside the photo.
    Watermark w = settings(base64(pngOf(400, 100, 0, 255, 0, 255)));
    w.position = "tl";
    auto wm = newWatermarker(w);
    ASSERT_TRUE(wm && wm->has_value());
    Image photo = solid(100, 100, 0, 0, 0);
    applyWatermark(*wm, photo);
    // Column 29 is the last one covered and column 30 the first one clear; row 8 is the first
    // below the mark. The height is 30 * 100 / 400 = 7.5, rounded up to 8.
    EXPECT_EQ(photo.row(4)[4 * 29 + 1], 255);
    EXPECT_EQ(photo.row(4)[4 * 30 + 1], 0);
    EXPECT_EQ(photo.row(8)[4 * 10 + 1], 0);

    // An empty optional is what newWatermarker returns for a mark that is switched off, and
    // applying it must leave the photo as it was.
    std::optional<Watermarker> none;
    Image untouched = solid(10, 10, 1, 2, 3);
    applyWatermark(none, untouched);
    EXPECT_EQ(untouched.row(5)[4 * 5], 1);
}

// One watermarker serves every worker of a batch at once.
TEST(Apply, OneWatermarkerSharedByConcurrentWorkers) {
    Watermark w = settings(base64(pngOf(16, 8, 10, 200, 30, 200)));
    w.opacity = 60;
    w.position = "mc";
    auto wm = newWatermarker(w);
    ASSERT_TRUE(wm && wm->has_value());
    const std::optional<Watermarker>& shared = *wm;

    // A run on one thread gives the reference. If applyWatermark kept working state in the shared
    // object, the parallel results could differ from it.
    Image want = solid(300, 200, 90, 90, 90);
    applyWatermark(shared, want);
    std::vector<Image> photos(4, solid(300, 200, 90, 90, 90));
    std::vector<std::thread> workers;
    // `photo` refers to the element in the vector, not to a loop copy, so each thread writes to an
    // image of its own. The vector must not grow while the threads run.
    for (Image& photo : photos) workers.emplace_back([&shared, &photo] { applyWatermark(shared, photo); });
    for (std::thread& t : workers) t.join();
    for (const Image& photo : photos) EXPECT_EQ(photo.pixels, want.pixels);
}

}  // namespace
}  // namespace plumeo
