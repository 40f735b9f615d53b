// The generic decode recognises JPEG, PNG and HEIF by content, whatever the
// file is called, and hands HEIF to the decoder it is given.
#include <gtest/gtest.h>

#include "engine/codec/image_decode.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/codec/png.h"
#include "tests/engine/codec_test_support.h"

namespace plumeo {
namespace {

using testing::fixture;
using testing::readFile;

// Builds the start of an ISO media file: a big-endian box size, "ftyp", the major brand, four zero
// bytes of minor version, then the compatible brands. Only the low size byte is filled in, so
// `compatible` must stay under 240 bytes; "mif1heic" gives 16 + 8 = 24. The closing text lies
// outside the declared box.
Bytes ftyp(std::string_view major, std::string_view compatible) {
    std::string box;
    const std::size_t size = 16 + compatible.size();
    box += std::string{0, 0, 0, static_cast<char>(size)};
    box += "ftyp";
    box += major;
    box += std::string(4, '\0');
    box += compatible;
    box += "rest of the file";
    return Bytes(box.begin(), box.end());
}

TEST(ImageDecode, RecognisesByContent) {
    const Bytes jpeg = readFile(fixture("photos/FreshFlower.jpg"));
    const Bytes png = readFile(fixture("jxl/external/pngsuite/ccwn3p08.png"));
    EXPECT_EQ(sniffImageKind(jpeg), ImageKind::JPEG);
    EXPECT_EQ(sniffImageKind(png), ImageKind::PNG);
    EXPECT_EQ(sniffImageKind(ftyp("heic", "mif1heic")), ImageKind::HEIF);
    EXPECT_EQ(sniffImageKind(ftyp("mif1", "")), ImageKind::HEIF);
    EXPECT_EQ(sniffImageKind(ftyp("avif", "mif1miaf")), ImageKind::HEIF);  // the HEIF decoder decides
    EXPECT_EQ(sniffImageKind(ftyp("isom", "iso2mp41")), ImageKind::Unknown);  // an MP4 video
    // The start-of-image marker alone is too short to count as a JPEG.
    EXPECT_EQ(sniffImageKind(Bytes{0xFF, 0xD8}), ImageKind::Unknown);
    EXPECT_EQ(sniffImageKind(Bytes{}), ImageKind::Unknown);

    // No HEIF decoder is passed: JPEG and PNG must decode without one, to the same pixels as their
    // own decoders give.
    auto j = decodeImage(jpeg);
    ASSERT_TRUE(j.has_value());
    EXPECT_TRUE(j->pixels == decodeJPEG(jpeg)->pixels);
    auto p = decodeImage(png);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->pixels == decodePNG(png)->pixels);
}

TEST(ImageDecode, HeifGoesToTheGivenDecoder) {
    const Bytes heif = ftyp("heic", "mif1");
    auto none = decodeImage(heif);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text, "decodificador HEIF indisponível");

    int calls = 0;
    auto got = decodeImage(heif, [&](ByteView d) -> Result<Image> {
        ++calls;
        EXPECT_EQ(d.size(), heif.size());
        return newImage(2, 3);
    });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got->height, 3);

    // Content of no known kind gets an error of its own, distinct from the one for a missing HEIF
    // decoder.
    auto unknown = decodeImage(Bytes{'B', 'M', 0, 0});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text, "formato de imagem não reconhecido");
}

}  // namespace
}  // namespace plumeo
