// Raster compositing: fill premultiplies, copy replaces (alpha too) and clips,
// over follows source-over on premultiplied colours with a uniform mask.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/image/raster.h"

namespace plumeo {
namespace {

// The bytes are stored exactly as given, so for a translucent colour the caller must pass channels
// already multiplied by alpha.
Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Image img = newImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return img;
}

std::array<int, 4> px(const Image& img, int x, int y) {
    const std::uint8_t* p = img.row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

TEST(Raster, FillStoresPremultipliedColour) {
    Image img = newImage(5, 3);
    // The colour goes in unmultiplied: at alpha 128, 255 becomes 128 and 100 becomes 100 × 128 /
    // 255 = 50.2, stored as 50.
    fill(img, {255, 100, 0, 128});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(px(img, x, y), (std::array<int, 4>{128, 50, 0, 128}));
    fill(img, {255, 255, 255, 255});
    EXPECT_EQ(px(img, 4, 2), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(Raster, CopyReplacesAndClips) {
    Image dst = solid(4, 4, 9, 9, 9, 255);
    Image src = solid(3, 3, 0, 0, 0, 0);  // transparent: copying still replaces
    src.row(0)[0] = 7;                    // mark src (0,0)
    copySource(dst, src, -1, 2);          // only src columns 1..2, row 0..1 land, at dst (0..1, 2..3)
    EXPECT_EQ(px(dst, 0, 2), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(px(dst, 1, 3), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(px(dst, 2, 2), (std::array<int, 4>{9, 9, 9, 255}));
    EXPECT_EQ(px(dst, 0, 1), (std::array<int, 4>{9, 9, 9, 255}));
    copySource(dst, src, 0, 0);
    // The marked pixel was clipped away by the first copy, at column -1, and lands only now.
    EXPECT_EQ(px(dst, 0, 0)[0], 7);
    copySource(dst, src, 10, 10);  // wholly outside: nothing
    // The source is three wide, so at -3 its last column falls at -1, just outside the left edge.
    copySource(dst, src, -3, 0);
    EXPECT_EQ(px(dst, 3, 3), (std::array<int, 4>{9, 9, 9, 255}));
}

TEST(Raster, OverOnPremultipliedColoursWithAMask) {
    struct Case {
        std::array<int, 4> dst, src;  // premultiplied
        int mask;
    };
    // The edge cases are a transparent source and a zero mask, which must leave the destination as
    // it was, a transparent destination, and a mask of 1, the weakest that still draws.
    const Case cases[] = {
        {{255, 255, 255, 255}, {100, 0, 0, 128}, 255}, {{255, 255, 255, 255}, {10, 20, 30, 255}, 255},
        {{40, 50, 60, 255}, {0, 0, 0, 0}, 255},         {{255, 255, 255, 255}, {200, 100, 50, 255}, 128},
        {{0, 0, 0, 0}, {100, 50, 25, 200}, 77},         {{60, 30, 10, 100}, {120, 60, 0, 180}, 255},
        {{60, 30, 10, 100}, {120, 60, 0, 180}, 0},      {{1, 2, 3, 4}, {255, 255, 255, 255}, 1},
    };
    for (const Case& c : cases) {
        // At (1,1) a 2×2 source covers only columns 1 and 2 of the bottom row; its second row is
        // clipped.
        Image dst = solid(3, 2, c.dst[0], c.dst[1], c.dst[2], c.dst[3]);
        const Image src = solid(2, 2, c.src[0], c.src[1], c.src[2], c.src[3]);
        drawOver(dst, src, 1, 1, static_cast<std::uint8_t>(c.mask));
        // The mask scales the source colour and its alpha alike. For 200 over 255 with mask 128
        // the result is 100.4 + 127 = 227.4.
        const double m = c.mask / 255.0, sa = c.src[3] / 255.0 * m;
        for (int k = 0; k < 4; ++k) {
            const double want = c.src[k] * m + c.dst[k] * (1 - sa);
            EXPECT_NEAR(px(dst, 1, 1)[k], want, 1.0) << "channel " << k << " mask " << c.mask;
            EXPECT_EQ(px(dst, 0, 0)[k], c.dst[k]);  // outside the source rectangle
        }
        EXPECT_EQ(px(dst, 2, 1), px(dst, 1, 1));
    }
    // Exact values of an opaque and a half-transparent source (the 16-bit
    // formula truncates: 20 * 127 / 255 = 9.96 gives 9).
    Image dst = solid(1, 1, 255, 255, 255, 255);
    drawOver(dst, solid(1, 1, 10, 20, 30, 255), 0, 0);
    EXPECT_EQ(px(dst, 0, 0), (std::array<int, 4>{10, 20, 30, 255}));
    // This draws on the result of the previous call, so the order matters. Alpha comes to 128 +
    // 127 = 255: an opaque destination stays opaque.
    drawOver(dst, solid(1, 1, 100, 0, 0, 128), 0, 0);
    EXPECT_EQ(px(dst, 0, 0), (std::array<int, 4>{105, 9, 14, 255}));
}

}  // namespace
}  // namespace plumeo
