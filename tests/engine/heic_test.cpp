// sanitizers: address
// HEIF loading: decoding upright, colour handling (ICC kept, P3 converted),
// EXIF and XMP, the header size, previews from thumbnails, and refusals of
// damaged or oversized files. Every HEIC is made here with libheif's encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/codec/heif_decode.h"
#include "engine/heic.h"
#include "engine/load.h"
#include "heic_fixture.h"

// x265 keeps one small block per encoder for good; the fixture generator is
// the only encoder user, so the leak checker is told to look away from it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace plumeo {
namespace {

using heicfix::Rgba;

// Failure tests compare this text in full, so rewording the loader's message means changing it
// here as well. heicPreviewImage reports damaged image data with its own wording, spelled out in
// the test that cuts the coded data.
constexpr char kInvalid[] = "HEIC inválido ou de um tipo que o Plumeo ainda não abre";

// Channels are ints so that gtest prints a failed comparison as plain numbers rather than as
// characters.
struct Px {
    int r, g, b, a;
};

// There is no bounds check, so x and y must lie inside the image. Going through row() keeps the
// read right when rows carry padding.
Px at(const Image& img, int x, int y) {
    const std::uint8_t* p = img.row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Which fixture colour a pixel is near: R, G, B, W (light grey) or ? .
char colourName(Px p) {
    // A tolerance of 40 per channel absorbs the loss of the encoder. The four reference colours
    // differ by 230 or more in at least one channel, so a pixel can match at most one of them and
    // the order of the tests below does not matter.
    auto near = [&](int r, int g, int b) {
        return std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40;
    };
    if (near(255, 0, 0)) return 'R';
    if (near(0, 255, 0)) return 'G';
    if (near(0, 0, 255)) return 'B';
    if (near(230, 230, 230)) return 'W';
    return '?';
}

// The colours at the four quadrant centres: TL TR BL BR.
std::string quadrants(const Image& img) {
    // Quarter points lie well away from the borders between colours, where lossy coding smears.
    // For 128×96 the samples are at x = 32 and 96, y = 24 and 72.
    const int w = img.width, h = img.height;
    return {colourName(at(img, w / 4, h / 4)), colourName(at(img, 3 * w / 4, h / 4)),
            colourName(at(img, w / 4, 3 * h / 4)), colourName(at(img, 3 * w / 4, 3 * h / 4))};
}

// loadHEIC works on the raw bytes and fills the same Source in place. On failure just the error is
// passed on and the partly filled Source is dropped.
Result<Source> loadBytes(const heicfix::Bytes& file) {
    Source src;
    src.raw = file;
    auto done = loadHEIC(src);
    if (!done) return std::unexpected(done.error());
    return src;
}

// --- P3 conversion -----------------------------------------------------

Image onePixelRow(std::initializer_list<Px> pixels) {
    Image img = newImage(static_cast<int>(pixels.size()), 1);
    int x = 0;
    for (const Px& p : pixels) {
        std::uint8_t* d = img.row(0) + 4 * x++;
        d[0] = std::uint8_t(p.r), d[1] = std::uint8_t(p.g), d[2] = std::uint8_t(p.b), d[3] = std::uint8_t(p.a);
    }
    return img;
}

TEST(P3ToSRGB, KnownPixelAndInvariantGreysAndPrimaries) {
    // In linear light each output channel is a weighted sum whose weights add up to 1, which is
    // why greys must come back unchanged. Pure red gives about 1.22, -0.04 and -0.02, clipped to
    // 255, 0, 0. For 200, 100, 50 the linear red is 1.225 × 0.578 - 0.225 × 0.127 = 0.679, which
    // encodes to 215.
    struct Case {
        Px in, want;
    } cases[] = {
        {{200, 100, 50, 255}, {215, 93, 31, 255}},
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{0, 0, 0, 255}, {0, 0, 0, 255}},
        {{128, 128, 128, 255}, {128, 128, 128, 255}},
        {{255, 0, 0, 255}, {255, 0, 0, 255}},  // out-of-gamut results clip back
        {{0, 255, 0, 255}, {0, 255, 0, 255}},
        {{0, 0, 255, 255}, {0, 0, 255, 255}},
        {{200, 100, 50, 77}, {215, 93, 31, 77}},  // alpha untouched
    };
    for (const Case& c : cases) {
        // The conversion overwrites its input, so each case gets a fresh image and the expected
        // values are compared with what is left in it.
        Image img = onePixelRow({c.in});
        p3ToSRGB(img);
        const Px got = at(img, 0, 0);
        EXPECT_EQ(got.r, c.want.r) << c.in.r << "," << c.in.g << "," << c.in.b;
        EXPECT_EQ(got.g, c.want.g) << c.in.r << "," << c.in.g << "," << c.in.b;
        EXPECT_EQ(got.b, c.want.b) << c.in.r << "," << c.in.g << "," << c.in.b;
        EXPECT_EQ(got.a, c.want.a);
    }
}

// The tables stand in for powers: every result must be within one step of
// the same conversion done with pow() in double precision.
TEST(P3ToSRGB, TablesAgreeWithDirectComputation) {
    // P3 and sRGB share this transfer curve: a straight line near black, then a power. Only the
    // primaries differ, so decoding, one matrix and encoding make up the whole reference
    // conversion.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto enc = [](double v) {
        // Clamping comes before encoding because the matrix leaves the 0..1 range for saturated
        // colours. Pure green has a linear red of -0.225, which without the clamp would encode to
        // about -741 and never match a byte.
        v = std::clamp(v, 0.0, 1.0);
        return 255.0 * (v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    };
    const int w = 52;  // values 0, 5, 10 ... 255 on each channel
    // Every combination of the 52 steps gets its own pixel: blue picks the row, red and green
    // together the column. Red 200, green 100, blue 50 are steps 40, 20 and 10, so they sit at x =
    // 40 × 52 + 20 = 2100, y = 10.
    Image img = newImage(w * w, w);
    for (int b = 0; b < w; ++b)
        for (int r = 0; r < w; ++r)
            for (int g = 0; g < w; ++g) {
                std::uint8_t* d = img.row(b) + 4 * (r * w + g);
                d[0] = std::uint8_t(r * 5), d[1] = std::uint8_t(g * 5), d[2] = std::uint8_t(b * 5), d[3] = 255;
            }
    // The copy must be taken before the conversion, which rewrites img; the loop below needs the
    // original values to compute what it wants.
    Image ref = img;
    p3ToSRGB(img);
    int worst = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* s = ref.row(y) + 4 * x;
            const double r = lin(s[0] / 255.0), g = lin(s[1] / 255.0), b = lin(s[2] / 255.0);
            const double want[3] = {enc(1.2249401 * r - 0.2249404 * g), enc(-0.0420569 * r + 1.0420572 * g),
                                    enc(-0.0196376 * r - 0.0786361 * g + 1.0982735 * b)};
            for (int c = 0; c < 3; ++c) {
                // Adding 0.49 before rounding turns the limit into a difference of just over one
                // step: 1.005 becomes 1.495 and counts as 1, while 1.02 becomes 1.51 and counts as
                // 2, failing the check after the loop.
                worst = std::max(worst, int(std::lround(std::abs(img.row(y)[4 * x + c] - want[c]) + 0.49)));
            }
        }
    EXPECT_LE(worst, 1);
}

// --- decoding and orientation --------------------------------------------

TEST(LoadHEIC, PlainFileDecodesAsStored) {
    auto src = loadBytes(heicfix::make({}));
    ASSERT_TRUE(src) << src.error().text;
    EXPECT_EQ(src->img.width, 128);
    EXPECT_EQ(src->img.height, 96);
    EXPECT_EQ(quadrants(src->img), "RGBW");
    EXPECT_EQ(src->orientation, 1);
    EXPECT_TRUE(src->icc.empty());
    EXPECT_TRUE(src->exifPayload.empty());
    EXPECT_TRUE(src->xmp.empty());
    EXPECT_EQ(at(src->img, 0, 0).a, 255);
}

// irot/imir written by libheif for each EXIF-style orientation are applied
// by the decoder: the picture comes out upright and orientation stays 1.
TEST(LoadHEIC, TransformationsAreApplied) {
    // Indexed by orientation, so entry 0 is a filler. Each string reads TL TR BL BR: orientation 6
    // turns RG over BW clockwise, bringing the bottom left B to the top left and the R to the top
    // right, hence BRWG.
    const char* expected[9] = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};
    for (int o = 1; o <= 8; ++o) {
        heicfix::Options opt;
        opt.irot = o;
        auto src = loadBytes(heicfix::make(opt));
        ASSERT_TRUE(src) << "orientation " << o << ": " << src.error().text;
        // Orientations 5 to 8 exchange the axes, so 128×96 comes out as 96×128.
        const bool swaps = o >= 5;
        EXPECT_EQ(src->img.width, swaps ? 96 : 128) << o;
        EXPECT_EQ(src->img.height, swaps ? 128 : 96) << o;
        EXPECT_EQ(quadrants(src->img), expected[o]) << "orientation " << o;
        EXPECT_EQ(src->orientation, 1);
    }
}

// Odd sizes are stored either as a 1×1 grid over a padded tile or with a
// clean aperture; both come out at the exact size, turned or not.
TEST(LoadHEIC, OddSizesThroughGridOrCleanAperture) {
    for (bool clap : {false, true}) {
        for (int o : {1, 6}) {
            heicfix::Options opt;
            opt.width = 129;
            opt.height = 73;
            opt.clap = clap;
            opt.irot = o;
            const auto file = heicfix::make(opt);
            auto src = loadBytes(file);
            ASSERT_TRUE(src) << src.error().text;
            EXPECT_EQ(src->img.width, o == 6 ? 73 : 129) << clap << o;
            EXPECT_EQ(src->img.height, o == 6 ? 129 : 73) << clap << o;
            EXPECT_EQ(quadrants(src->img), o == 6 ? "BRWG" : "RGBW") << clap << o;
            const HeicSize size = heicSize(file);
            EXPECT_TRUE(size.ok);
            // The product, 9417, is compared instead of each side, so this check does not depend
            // on which side the header reports as the width.
            EXPECT_EQ(size.width * size.height, 129 * 73) << clap << o;
        }
    }
}

// The layout phones write: ispe first with the coded size, then essential
// transforms. The picture still comes out upright; the header size is the
// coded one, turned by the EXIF orientation.
TEST(LoadHEIC, CameraLayoutWithCodedSizeAndEssentialTransforms) {
    const char* expected[9] = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};
    for (int o = 1; o <= 8; ++o) {
        heicfix::Options opt;
        opt.irot = o;
        opt.thumbBox = 100;
        // The same orientation is given twice, as a transform and as EXIF. The decoder applies the
        // transform while heicSize turns the header size by the EXIF value, so the sizes compared
        // below agree only because both say the same.
        opt.exifTiff = heicfix::exifWithOrientation(o);
        const Bytes file = heicfix::conform(heicfix::make(opt));
        auto heif = HeifFile::open(file);
        ASSERT_TRUE(heif) << o;
        // The opened file reports the coded size for every orientation; turning it is left to
        // heicSize.
        EXPECT_EQ(heif->headerWidth(), 128) << o;
        EXPECT_EQ(heif->headerHeight(), 96) << o;

        auto src = loadBytes(file);
        ASSERT_TRUE(src) << "orientation " << o << ": " << src.error().text;
        EXPECT_EQ(quadrants(src->img), expected[o]) << "orientation " << o;
        const HeicSize size = heicSize(file);
        EXPECT_EQ(size.width, src->img.width) << o;
        EXPECT_EQ(size.height, src->img.height) << o;
        // A request for 90 is met by the long side of 100 even though the short side is 75.
        // Getting 100 back rather than 128 shows that the thumbnail was used and not the main
        // image.
        auto preview = heicPreviewImage(file, 90);  // the 100 × 75 thumbnail, turned likewise
        ASSERT_TRUE(preview) << o;
        EXPECT_EQ(std::max(preview->width, preview->height), 100) << o;
        EXPECT_EQ(quadrants(*preview), expected[o]) << "thumbnail, orientation " << o;
    }
}

// Cameras write 10-bit 4:2:2; libde265 decodes every chroma format.
TEST(LoadHEIC, TenBitFilesLoadAsEightBitInEveryChromaFormat) {
    for (const char* chroma : {"420", "422", "444"}) {
        heicfix::Options opt;
        // The samples must be brought down to 8 bits: at() reads four single bytes per pixel, so
        // the quadrant names come out right only if that reduction happened.
        opt.bitDepth = 10;
        opt.chroma = chroma;
        auto src = loadBytes(heicfix::make(opt));
        ASSERT_TRUE(src) << chroma << ": " << src.error().text;
        EXPECT_EQ(src->img.width, 128) << chroma;
        EXPECT_EQ(quadrants(src->img), "RGBW") << chroma;
    }
}

TEST(LoadHEIC, AlphaIsFlattenedOnWhite) {
    heicfix::Options opt;
    opt.alpha = true;
    opt.lossless = true;
    // The left half is black with alpha 0 and the right half opaque black. Dropping the alpha
    // would leave both black; blending on white gives 255 on the left and about 0 on the right,
    // and the result is opaque in both halves.
    opt.pixel = [](int x, int, int, int) { return Rgba{0, 0, 0, std::uint8_t(x < 64 ? 0 : 255)}; };
    auto src = loadBytes(heicfix::make(opt));
    ASSERT_TRUE(src) << src.error().text;
    const Px clear = at(src->img, 10, 10), solid = at(src->img, 100, 10);
    EXPECT_EQ(clear.r, 255);
    EXPECT_EQ(clear.a, 255);
    EXPECT_LE(solid.r, 3);
    EXPECT_EQ(solid.a, 255);
}

// --- colour -------------------------------------------------------------

// n bytes whose header names RGB data, as every profile the output keeps.
Bytes fakeProfile(std::size_t n) {
    Bytes p(n);
    // The pattern repeats every 256 bytes, and a full chunk of 65519 bytes is not a multiple of
    // that, so chunks joined in the wrong order would not compare equal.
    for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(i * 7 + 3);
    // Offset 16 holds the colour space in an ICC header. Profiles shorter than 20 bytes skip the
    // mark, since writing it would run past the end of the vector.
    if (n >= 20) std::memcpy(p.data() + 16, "RGB ", 4);
    return p;
}

TEST(LoadHEIC, EmbeddedProfileIsKeptAndPixelsAreLeftAlone) {
    heicfix::Options plain;
    plain.lossless = true;
    // The file carries both a P3 signal and a profile, so the test can tell which one decides.
    // Lossless coding allows exact pixel values.
    plain.nclxPrimaries = 12;
    plain.pixel = [](int, int, int, int) { return Rgba{200, 100, 50, 255}; };
    heicfix::Options withIcc = plain;
    withIcc.icc = fakeProfile(70000);  // two chunks

    auto src = loadBytes(heicfix::make(withIcc));
    ASSERT_TRUE(src) << src.error().text;
    ASSERT_EQ(src->icc.size(), 2u);
    EXPECT_TRUE(src->icc[0].isICC());
    // A full segment is 14 header bytes plus 65519 of profile, 65533 in all. The second holds the
    // remaining 4481 bytes and its own header, 4495.
    EXPECT_EQ(src->icc[0].data.size(), 65533u);
    EXPECT_EQ(src->icc[1].data.size(), 14u + 70000 - 65519);
    Bytes joined;
    for (const Segment& s : src->icc) joined.insert(joined.end(), s.data.begin() + 14, s.data.end());
    EXPECT_EQ(joined, withIcc.icc);
    // A profile wins over the nclx P3 signal: the pixels are as stored.
    const Px p = at(src->img, 5, 5);
    // Had the P3 conversion run as well, this pixel would read 215, 93, 31.
    EXPECT_EQ(p.r, 200);
    EXPECT_EQ(p.g, 100);
    EXPECT_EQ(p.b, 50);
}

TEST(LoadHEIC, P3WithoutProfileIsConvertedToSRGB) {
    heicfix::Options opt;
    opt.lossless = true;
    opt.nclxPrimaries = 12;
    // The left half has a colour the conversion must change, the right half a grey it must leave
    // as it is, so one file covers both.
    opt.pixel = [](int x, int, int, int) {
        return x < 64 ? Rgba{200, 100, 50, 255} : Rgba{128, 128, 128, 255};
    };
    auto src = loadBytes(heicfix::make(opt));
    ASSERT_TRUE(src) << src.error().text;
    EXPECT_TRUE(src->icc.empty());
    const Px p = at(src->img, 5, 5), grey = at(src->img, 100, 5);
    EXPECT_EQ(p.r, 215);
    EXPECT_EQ(p.g, 93);
    EXPECT_EQ(p.b, 31);
    EXPECT_EQ(grey.r, 128);
    EXPECT_EQ(grey.g, 128);
    EXPECT_EQ(grey.b, 128);

    // The same file signalling BT.709 primaries is not touched.
    opt.nclxPrimaries = 1;
    auto srgb = loadBytes(heicfix::make(opt));
    ASSERT_TRUE(srgb);
    EXPECT_EQ(at(srgb->img, 5, 5).r, 200);
    EXPECT_EQ(at(srgb->img, 5, 5).g, 100);
}

TEST(ICCSegments, ChunkBoundaries) {
    // The sizes sit on both sides of each limit: 65520 spills one byte into a second chunk. The
    // chunk count is stored in one byte, so 255 full chunks are the most that fit, and one byte
    // more yields no segments at all instead of a cut profile.
    struct Case {
        std::size_t size, chunks;
    } cases[] = {{0, 0}, {1, 1}, {65519, 1}, {65520, 2}, {255 * 65519, 255}, {255 * 65519 + 1, 0}};
    for (const Case& c : cases) {
        const Bytes profile = fakeProfile(c.size);
        const auto segs = iccSegments(profile);
        ASSERT_EQ(segs.size(), c.chunks) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            const Segment& s = segs[i];
            EXPECT_EQ(s.marker, 0xE2);
            EXPECT_TRUE(s.isICC());
            EXPECT_LE(s.data.size(), kMaxSegmentData);
            // Chunk numbers start at 1, and every segment repeats the total, so a reader can order
            // them and notice a missing one.
            EXPECT_EQ(s.data[12], i + 1);
            EXPECT_EQ(s.data[13], c.chunks);
            joined.insert(joined.end(), s.data.begin() + 14, s.data.end());
        }
        // Zero chunks stands for both the empty profile and the one too large to store; for the
        // latter the joined bytes are empty and cannot equal the input.
        if (c.chunks) {
            EXPECT_EQ(joined, profile) << c.size;
        }
    }
}

// --- metadata -----------------------------------------------------------

TEST(LoadHEIC, ExifOrientationIsReadButNotApplied) {
    heicfix::Options opt;
    opt.exifTiff = heicfix::exifWithOrientation(6, "2024:03:05 14:30:15");
    const auto file = heicfix::make(opt);
    auto src = loadBytes(file);
    ASSERT_TRUE(src) << src.error().text;
    EXPECT_EQ(src->img.width, 128);  // pixels as stored: the decoder knows only irot
    EXPECT_EQ(quadrants(src->img), "RGBW");
    EXPECT_EQ(src->orientation, 1);
    // The payload kept in the Source is the TIFF block with the six-byte Exif signature in front,
    // the form a JPEG segment needs.
    Bytes want = {'E', 'x', 'i', 'f', 0, 0};
    want.insert(want.end(), opt.exifTiff.begin(), opt.exifTiff.end());
    EXPECT_EQ(src->exifPayload, want);

    EXPECT_EQ(src->taken, (CaptureTime{2024, 3, 5, 14, 30, 15}));

    // The value in the file is still 6 although the loaded Source says 1. heicSize follows it and
    // swaps 128×96 into 96×128, which differs from the decoded image here because the file has no
    // matching transform.
    EXPECT_EQ(heicOrientation(file), 6);
    const HeicSize size = heicSize(file);
    EXPECT_TRUE(size.ok);
    EXPECT_EQ(size.width, 96);
    EXPECT_EQ(size.height, 128);
    EXPECT_EQ(heicOrientation(heicfix::make({})), 1);
}

TEST(LoadHEIC, InvalidExifOrientationCountsAsOne) {
    // These are the nearest values outside the valid range 1 to 8. The width staying 128 shows
    // that no turn was assumed.
    for (int o : {0, 9}) {
        heicfix::Options opt;
        opt.exifTiff = heicfix::exifWithOrientation(o);
        const auto file = heicfix::make(opt);
        EXPECT_EQ(heicOrientation(file), 1) << o;
        EXPECT_EQ(heicSize(file).width, 128) << o;
    }
}

TEST(LoadHEIC, XmpPacketGetsTheSignatureUpToOneSegment) {
    const std::string head = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    const std::string tail = "</x:xmpmeta>";
    // Spaces pad the packet to exactly n bytes. The two ends take 48, so n must be at least that
    // or the unsigned subtraction wraps; for 200 it adds 152 spaces.
    auto packetOf = [&](std::size_t n) { return head + std::string(n - head.size() - tail.size(), ' ') + tail; };
    // The signature takes 29 bytes and a segment holds 65533, so 65504 is the largest packet that
    // fits. One byte more drops the XMP, yet the load itself still succeeds.
    for (std::size_t n : {std::size_t{200}, std::size_t{65504}, std::size_t{65505}}) {
        heicfix::Options opt;
        opt.xmp = packetOf(n);
        auto src = loadBytes(heicfix::make(opt));
        ASSERT_TRUE(src) << src.error().text;
        if (n > 65504) {
            EXPECT_TRUE(src->xmp.empty()) << n;
            continue;
        }
        ASSERT_EQ(src->xmp.size(), n + 29) << n;
        Segment seg{0xE1, src->xmp};
        EXPECT_TRUE(seg.isXMP());
        EXPECT_EQ(std::string(src->xmp.begin() + 29, src->xmp.end()), opt.xmp);
    }
}

// --- previews -------------------------------------------------------------

TEST(HeicPreviewImage, UsesAThumbnailOnlyWhenLargeEnoughAndOfTheSameShape) {
    // With a request of 360, a 512 thumbnail is enough and a 320 one is not. In the third case
    // EXIF 6 makes the photo count as portrait while its thumbnail is landscape, so the main image
    // is decoded and returned unturned, 640×480.
    struct Case {
        const char* name;
        int thumbBox;
        int exifOrientation;
        int wantWidth, wantHeight;
    } cases[] = {
        {"landscape, thumbnail 512x384", 512, 1, 512, 384},
        {"thumbnail 320x240 below 360", 320, 1, 640, 480},
        {"portrait photo, landscape thumbnail", 512, 6, 640, 480},
        {"no thumbnail", 0, 1, 640, 480},
    };
    for (const Case& c : cases) {
        heicfix::Options opt;
        opt.width = 640;
        opt.height = 480;
        opt.thumbBox = c.thumbBox;
        if (c.exifOrientation != 1) opt.exifTiff = heicfix::exifWithOrientation(c.exifOrientation);
        auto img = heicPreviewImage(heicfix::make(opt), 360);
        ASSERT_TRUE(img) << c.name << ": " << img.error().text;
        EXPECT_EQ(img->width, c.wantWidth) << c.name;
        EXPECT_EQ(img->height, c.wantHeight) << c.name;
        EXPECT_EQ(quadrants(*img), "RGBW") << c.name;
    }
}

// --- failures -------------------------------------------------------------

TEST(LoadHEIC, DamagedFilesFailWithTheLoaderMessage) {
    const std::string stub = std::string(PLUMEO_FIXTURES_DIR) + "/exiftool/QuickTime.heic";
    std::ifstream in(stub, std::ios::binary);
    // Stopping here matters: an unreadable fixture would give empty bytes, which also fail with
    // the expected message, and the stub would seem tested when it was not.
    ASSERT_TRUE(in) << stub;
    const Bytes truncated((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Bytes cut = heicfix::make({});
    cut.resize(cut.size() - 200);
    const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'h', 'e', 'i', 'c'};
    for (const Bytes& file : {truncated, cut, junk, Bytes{}}) {
        auto src = loadBytes(file);
        ASSERT_FALSE(src);
        EXPECT_EQ(src.error().text, kInvalid);
    }
    // The header of the stub is intact: its size is still known.
    const HeicSize size = heicSize(truncated);
    EXPECT_TRUE(size.ok);
    EXPECT_EQ(size.width, 1596);
    EXPECT_EQ(size.height, 1064);
    EXPECT_FALSE(heicSize(junk).ok);
    EXPECT_FALSE(heicPreviewImage(junk, 360));
}

// A file whose coded slice ends early, boxes intact: libheif's own HEVC
// path reports success with the missing part black.
TEST(LoadHEIC, ImageDataEndingEarlyIsRefused) {
    heicfix::Options opt;
    opt.width = 640;
    opt.height = 480;
    // Values change from pixel to pixel, which leaves plenty of coded data to cut. The casts keep
    // the low eight bits: at x = 100, y = 10, red is 700 ^ 30 = 674, stored as 162.
    opt.pixel = [](int x, int y, int, int) {
        return Rgba{std::uint8_t(x * 7 ^ y * 3), std::uint8_t(x + y), std::uint8_t(y * 5), 255};
    };
    const Bytes whole = heicfix::make(opt);
    // The uncut file has to load first; otherwise the refusals below would say nothing about the
    // missing data.
    ASSERT_TRUE(loadBytes(whole));
    for (double keep : {0.2, 0.6, 0.95}) {
        const Bytes cut = heicfix::cutImageData(whole, keep);
        auto src = loadBytes(cut);
        ASSERT_FALSE(src) << keep;
        EXPECT_EQ(src.error().text, kInvalid);
        // The preview path must refuse the cut file too. It names the damaged image data, where
        // the loader gives its general message.
        auto preview = heicPreviewImage(cut, 360);
        ASSERT_FALSE(preview) << keep;
        EXPECT_EQ(preview.error().text, "falha ao decodificar HEIF: dados da imagem incompletos ou danificados");
    }
}

// A header claiming 30000×30000 is refused before decoding, not after a
// 3.6 GB allocation.
TEST(LoadHEIC, OversizedHeaderIsRefused) {
    // Only the stated size changes; the coded picture is still the small default one. 30000 ×
    // 30000 is 900 megapixels, over the limit of 200.
    const Bytes bomb = heicfix::withIspe(heicfix::make({}), 30000, 30000);
    auto src = loadBytes(bomb);
    ASSERT_FALSE(src);
    // Unlike damage, an excessive size reaches the caller with its own text, and the preview path
    // reports the same one.
    EXPECT_EQ(src.error().text, "foto grande demais: 30000×30000 pixels (o limite é 200 megapixels)");
    auto preview = heicPreviewImage(bomb, 360);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().text, src.error().text);
    EXPECT_EQ(heicSize(bomb).width, 30000);  // the header alone is harmless
}

// Batch workers load photos at the same time; each load is independent.
TEST(LoadHEIC, ConcurrentLoadsAgree) {
    heicfix::Options opt;
    opt.width = 320;
    opt.height = 240;
    // Signalling P3 sends every load through the colour conversion too, so that step also runs in
    // several threads at once.
    opt.nclxPrimaries = 12;
    const Bytes file = heicfix::make(opt);
    auto want = loadBytes(file);
    ASSERT_TRUE(want);
    // Sized before any thread starts, because each worker keeps a reference to its own element and
    // a reallocation would leave it dangling. The workers share nothing but the file bytes, which
    // they only read.
    std::vector<Result<Source>> got(4);
    std::vector<std::thread> workers;
    for (auto& g : got) workers.emplace_back([&file, &g] { g = loadBytes(file); });
    // All threads are joined before the first ASSERT, since leaving the test with a joinable
    // std::thread would end the program.
    for (auto& t : workers) t.join();
    for (const auto& g : got) {
        ASSERT_TRUE(g);
        EXPECT_EQ(g->img.pixels, want->img.pixels);
    }
}

TEST(LoadSource, HeifExtensionTakesTheHeifBranch) {
    const auto dir = std::filesystem::temp_directory_path() / "plumeo-heic-test";
    std::filesystem::create_directories(dir);
    // The upper-case extension checks that the choice of decoder ignores case.
    const auto path = (dir / "foto.HEIF").string();
    const Bytes file = heicfix::make({});
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // loadSource opens the path. Opening also truncates any file left there by an earlier run.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    auto src = loadSource(path);
    ASSERT_TRUE(src) << src.error().text;
    EXPECT_FALSE(src->isJPEG);
    EXPECT_EQ(src->raw, file);
    EXPECT_EQ(src->fileSize, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(src->path, path);
    EXPECT_EQ(src->img.width, 128);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plumeo
