// sanitizers: thread
// EXIF orientation on a tiny asymmetric image, on padded input, and the
// group laws on an image large enough to cross the tiles.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/image/orient.h"

namespace plumeo {
namespace {

// 3x2 image whose pixels are the letters A..F (red channel), stored as
//   A B C
//   D E F
Image letters(std::size_t stride = 12) {
    Image img;
    img.width = 3, img.height = 2, img.stride = stride;
    img.pixels.assign(stride * 2, 0xEE);
    const char* s = "ABCDEF";
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* p = img.row(i / 3) + 4 * (i % 3);
        p[0] = static_cast<std::uint8_t>(s[i]), p[1] = 1, p[2] = 2, p[3] = 255;
    }
    return img;
}

std::string render(const Image& img) {
    std::string out;
    for (int y = 0; y < img.height; ++y) {
        if (y) out += '/';
        for (int x = 0; x < img.width; ++x) out += static_cast<char>(img.row(y)[4 * x]);
    }
    return out;
}

TEST(Orient, EveryExifValueOnAnAsymmetricImage) {
    const struct {
        int value;
        const char* want;
    } cases[] = {
        {1, "ABC/DEF"},      {2, "CBA/FED"},      {3, "FED/CBA"},      {4, "DEF/ABC"},
        {5, "AD/BE/CF"},     {6, "DA/EB/FC"},     {7, "FC/EB/DA"},     {8, "CF/BE/AD"},
        {0, "ABC/DEF"},      {9, "ABC/DEF"},      {-1, "ABC/DEF"},
    };
    for (std::size_t stride : {12u, 20u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("orientation " + std::to_string(c.value) + " stride " + std::to_string(stride));
            const Image out = orient(letters(stride), c.value);
            EXPECT_EQ(render(out), c.want);
            if (c.value >= 2 && c.value <= 8) {
                if (c.value >= 5) {
                    EXPECT_EQ(out.stride, 4u * out.width);  // a new image at the origin
                }
                for (int y = 0; y < out.height; ++y)
                    for (int x = 0; x < out.width; ++x) {
                        EXPECT_EQ(out.row(y)[4 * x + 1], 1);
                        EXPECT_EQ(out.row(y)[4 * x + 3], 255);
                    }
            }
        }
    }
}

TEST(Orient, RotationsComposeOnALargeImage) {
    Image img = newImage(301, 173);  // crosses the 64-pixel tiles unevenly
    std::mt19937 rng(3);
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    const Image once6 = orient(img, 6);
    ASSERT_EQ(once6.width, 173);
    ASSERT_EQ(once6.height, 301);
    EXPECT_TRUE(orient(once6, 8).pixels == img.pixels);  // cw then ccw
    EXPECT_TRUE(orient(once6, 6).pixels == orient(img, 3).pixels);  // cw twice = 180
    EXPECT_TRUE(orient(orient(img, 5), 5).pixels == img.pixels);  // transpose is its own inverse
    EXPECT_TRUE(orient(orient(img, 7), 7).pixels == img.pixels);
    EXPECT_TRUE(orient(orient(img, 2), 4).pixels == orient(img, 3).pixels);
    EXPECT_TRUE(orient(orient(img, 2), 6).pixels == orient(img, 7).pixels);  // mirror, then cw
}

}  // namespace
}  // namespace plumeo
