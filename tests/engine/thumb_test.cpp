/*
 * Tests Inspect and Thumbnail through real files: a fixture writes encoded pictures into a folder
 * of its own, and the tests pass the paths on. Inspect answers with name, byte count and upright
 * size, while Thumbnail answers with a JPEG data URL that is decoded back to bytes. Those bytes
 * then go through readJPEGHeader when a test wants the size, or through decodeJPEG when it wants
 * colours. The generated picture is bright in one corner and dim elsewhere, so a turn can be told
 * from a mere swap of the sides.
 */
#include "engine/thumb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/base64.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/codec/png.h"
#include "engine/compress.h"
#include "engine/watermark.h"
#include "heic_fixture.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// "Exif\0\0" + a little-endian TIFF block whose IFD0 holds one
// Orientation entry.
Bytes exifWithOrientation(std::uint16_t o) {
    // Offsets count from the "II" mark, not from the Exif signature, so the IFD at 8 follows the
    // TIFF header directly. A SHORT sits in the first two of the entry's four value bytes, low
    // byte first: orientation 6 is stored as 6, 0, 0, 0.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
               1, 0,                                                  // one entry
               0x12, 0x01, 3, 0, 1, 0, 0, 0,                          // tag 274, SHORT, count 1
               static_cast<std::uint8_t>(o), static_cast<std::uint8_t>(o >> 8), 0, 0,
               0, 0, 0, 0};  // no next IFD
    return b;
}

// A smooth picture with a bright top-left quadrant, so turns can be seen.
Image picture(int w, int h) {
    Image img = newImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            bool bright = x < w / 2 && y < h / 2;
            // Multiplying before dividing keeps the integer ramp from collapsing to 0. It runs
            // from 40 to at most 139, well under the bright 240, which leaves room for JPEG loss
            // in the thresholds below.
            p[0] = bright ? 240 : static_cast<std::uint8_t>(40 + 100 * x / w);
            p[1] = bright ? 240 : 60;
            p[2] = bright ? 240 : static_cast<std::uint8_t>(40 + 100 * y / h);
            p[3] = 255;
        }
    return img;
}

class ThumbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run side by side out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("plumeo-thumb-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string put(const std::string& name, const Bytes& data) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before the caller gets the path.
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return (dir / name).string();
    }
    std::string jpeg(const std::string& name, int w, int h, const Bytes& exif = {},
                     const std::vector<Segment>& segments = {}) {
        Result<Bytes> data = encodeJPEG(picture(w, h), 60, Subsampling::S420, false, exif, segments);
        EXPECT_TRUE(data);
        return put(name, *data);
    }
    // The thumbnail's JPEG bytes.
    static Bytes thumbBytes(const std::string& path, int size = 360) {
        Result<std::string> url = Thumbnail(path, size);
        // A fatal ASSERT needs a void function, so failures here are recorded with EXPECT and the
        // caller gets empty bytes.
        EXPECT_TRUE(url) << (url ? "" : url.error().text);
        if (!url) return {};
        const std::string prefix = "data:image/jpeg;base64,";
        EXPECT_TRUE(url->starts_with(prefix));
        std::optional<Bytes> data = decodeBase64(url->substr(prefix.size()));
        EXPECT_TRUE(data);
        return data.value_or(Bytes{});
    }
    fs::path dir;
};

TEST(ThumbnailScale, CoarsestScaleKeepingBothSides) {
    struct Case {
        int w, h, size, want;
    };
    // The wanted scale is the largest of 1, 2, 4 and 8 that leaves both sides at least `size`
    // long. 1000x700 halved would be 500x350, and 350 is below 360, so it stays at 1. 1440 / 4 is
    // exactly 360 and passes, while 1439 / 4 is 359.75 and must not count as 360. The 100000
    // square shows that 8 is the ceiling.
    const Case cases[] = {{6000, 4000, 360, 8}, {1000, 700, 360, 1}, {300, 200, 360, 1},
                          {1440, 1440, 360, 4}, {1439, 5000, 360, 2}, {100000, 100000, 360, 8}};
    for (const Case& c : cases) EXPECT_EQ(thumbnailScale(c.w, c.h, c.size), c.want) << c.w << "x" << c.h;
}

TEST_F(ThumbTest, OrientationSixIsTurnedInBoth) {
    const std::string path = jpeg("rot.jpg", 6000, 4000, exifWithOrientation(6));
    Result<FileInfo> info = Inspect(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "rot.jpg");
    EXPECT_EQ(info->bytes, static_cast<std::int64_t>(fs::file_size(path)));
    // Stored as 6000x4000, but orientation 6 is a quarter turn, so the listed sides are swapped.
    EXPECT_EQ(info->width, 4000);
    EXPECT_EQ(info->height, 6000);

    Bytes thumb = thumbBytes(path);
    ASSERT_GE(thumb.size(), 4u);
    EXPECT_EQ((Bytes{thumb[0], thumb[1], thumb[2], thumb[3]}), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
    Result<JpegHeader> h = readJPEGHeader(thumb);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 240);
    EXPECT_EQ(h->height, 360);
    EXPECT_FALSE(h->progressive);
    // Rotated 90° clockwise, the bright top-left quadrant is now top-right.
    Result<Image> img = decodeJPEG(thumb);
    ASSERT_TRUE(img);
    // In the 240x360 thumbnail x = 200, y = 40 lies in the bright quadrant. The point at x = 40
    // comes from the lower left of the stored picture, where red is about 51. A turn the other way
    // would leave both points dim.
    EXPECT_GT(img->row(40)[4 * 200], 200);
    EXPECT_LT(img->row(40)[4 * 40], 160);
}

TEST_F(ThumbTest, SizesAndOrientationsFromTheHeader) {
    struct Case {
        std::string name;
        int w, h;
        Bytes exif;
        int infoW, infoH, thumbW, thumbH;
    };
    // Covers a plain reduction (700 * 360 / 1000 = 252), a picture smaller than 360 that is not
    // enlarged, orientation 9, which is outside 1 to 8 and counts as upright, and orientation 8,
    // which swaps the sides.
    const Case cases[] = {
        {"full.jpg", 1000, 700, {}, 1000, 700, 360, 252},
        {"small.jpg", 300, 200, {}, 300, 200, 300, 200},
        {"nine.jpg", 900, 600, exifWithOrientation(9), 900, 600, 360, 240},
        {"eight.jpg", 900, 600, exifWithOrientation(8), 600, 900, 240, 360},
    };
    for (const Case& c : cases) {
        const std::string path = jpeg(c.name, c.w, c.h, c.exif);
        Result<FileInfo> info = Inspect(path);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->width, c.infoW) << c.name;
        EXPECT_EQ(info->height, c.infoH) << c.name;
        Result<JpegHeader> h = readJPEGHeader(thumbBytes(path));
        ASSERT_TRUE(h) << c.name;
        EXPECT_EQ(h->width, c.thumbW) << c.name;
        EXPECT_EQ(h->height, c.thumbH) << c.name;
    }
}

TEST_F(ThumbTest, FrameHeaderPastTheFirst256KiB) {
    // A segment's length field has 16 bits, so one segment cannot hold enough. Five comment
    // segments of 60000 bytes put 300000 bytes before the frame header, more than 262144.
    std::vector<Segment> big(5, Segment{0xFE, Bytes(60000, 'x')});
    const std::string path = jpeg("late.jpg", 400, 300, {}, big);
    Result<FileInfo> info = Inspect(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 0);
    EXPECT_EQ(info->height, 0);
    EXPECT_EQ(readJPEGHeader(thumbBytes(path))->width, 360);  // the thumbnail reads it all
}

TEST_F(ThumbTest, TransparentPNGOnWhite) {
    Image img = newImage(500, 400);  // transparent, right half opaque red
    for (int y = 0; y < 400; ++y)
        for (int x = 250; x < 500; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            // Green and blue stay at the 0 that newImage left, which makes this pure red.
            p[0] = 255;
            p[3] = 255;
        }
    Result<Bytes> png = encodePNG(img);
    ASSERT_TRUE(png);
    const std::string path = put("logo.PNG", *png);
    Result<FileInfo> info = Inspect(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 500);
    EXPECT_EQ(info->height, 400);
    Result<Image> thumb = decodeJPEG(thumbBytes(path));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 360);
    // The thumbnail is 360 wide, so x = 50 maps to about 69 in the source, in the transparent
    // half, and x = 300 to about 417, in the red half. The limits are loose because JPEG is lossy.
    const std::uint8_t* left = thumb->row(100) + 4 * 50;
    const std::uint8_t* right = thumb->row(100) + 4 * 300;
    EXPECT_GT(left[0], 240);
    EXPECT_GT(left[1], 240);
    EXPECT_GT(left[2], 240);
    EXPECT_GT(right[0], 200);
    EXPECT_LT(right[1], 60);
}

TEST_F(ThumbTest, HEICStoredSidewaysIsListedUpright) {
    heicfix::Options o;
    o.width = 400;
    o.height = 300;
    o.exifTiff = heicfix::exifWithOrientation(6);
    const std::string path = put("IMG_2.heic", heicfix::make(o));
    Result<FileInfo> info = Inspect(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 300);
    EXPECT_EQ(info->height, 400);
    Result<JpegHeader> h = readJPEGHeader(thumbBytes(path, 200));
    ASSERT_TRUE(h);
    // Just the longer side is checked, against the 200 asked for here instead of the default 360.
    EXPECT_EQ(std::max(h->width, h->height), 200);
}

TEST_F(ThumbTest, UnreadableFiles) {
    const std::string missing = (dir / "gone.jpg").string();
    EXPECT_FALSE(Inspect(missing));
    EXPECT_FALSE(Thumbnail(missing, 360));
    // A file that is not a picture is listed with 0×0 but has no thumbnail.
    const std::string junk = put("junk.jpg", Bytes(100, 7));
    Result<FileInfo> info = Inspect(junk);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 0);
    EXPECT_EQ(info->bytes, 100);
    EXPECT_FALSE(Thumbnail(junk, 360));
}

}  // namespace
}  // namespace plumeo
