// sanitizers: address
// Source loading of JPEG and PNG files: the extension rule, orientation and
// capture time from real camera files, the metadata segments kept, damaged
// EXIF, flattening on white, every error of the loader, and headers that
// claim more pixels than the loader will decode.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

#include "engine/load.h"
#include "test_files.h"

namespace plumeo {
namespace {

using namespace testfiles;

// --- extensions ----------------------------------------------------------

TEST(SupportedExt, ExtensionRule) {
    // The third field is what extensionOf must return: lower case with its dot. A dot in a
    // directory name does not count, so "C:\\fotos.2024\\f" gives "", and both separators end a
    // directory on whatever system the test runs. A bare ".png" is all extension, while
    // "trailing." gives just ".".
    struct Case {
        const char* path;
        bool supported;
        const char* ext;
    } cases[] = {
        {"IMG_01.JPG", true, ".jpg"},
        {"/fotos/a.Jpeg", true, ".jpeg"},
        {"b.jpe", true, ".jpe"},
        {"C:\\fotos\\c.HEIF", true, ".heif"},
        {"x.heic", true, ".heic"},
        {"y.PNG", true, ".png"},
        {"d.jpeg.txt", false, ".txt"},
        {"e.tif", false, ".tif"},
        {"C:\\fotos.2024\\f", false, ""},
        {"/home/u/fotos.2024/f", false, ""},
        {".png", true, ".png"},
        {"/dir/.png", true, ".png"},
        {"noext", false, ""},
        {"trailing.", false, "."},
    };
    // Both functions are checked on each row, so an unsupported file such as "e.tif" must still
    // report its extension.
    for (const Case& c : cases) {
        EXPECT_EQ(SupportedExt(c.path), c.supported) << c.path;
        EXPECT_EQ(extensionOf(c.path), c.ext) << c.path;
    }
}

// --- orientation from real photos ------------------------------------------

// Where display pixel (x, y) comes from in the stored picture (W × H) for
// each EXIF orientation.
std::pair<int, int> storedFor(int o, int x, int y, int W, int H) {
    // Cases 5 to 8 swap the axes: x then runs up to H and y up to W. With a 1680 × 1050 picture
    // and orientation 6, display pixel (0, 0) comes from stored (0, 1049), the bottom left corner.
    // Orientation 1 falls to the default.
    switch (o) {
        case 2: return {W - 1 - x, y};
        case 3: return {W - 1 - x, H - 1 - y};
        case 4: return {x, H - 1 - y};
        case 5: return {y, x};
        case 6: return {y, H - 1 - x};
        case 7: return {W - 1 - y, H - 1 - x};
        case 8: return {W - 1 - y, x};
        default: return {x, y};
    }
}

std::string numbered(const char* stem, int n) {
    std::string name = stem;
    name += std::to_string(n);
    name += ".jpg";
    return name;
}

// The photo with orientation 1 is the reference: its loaded pixels are the stored ones. The other
// files differ from it in the tag alone, so the loader's turn can be compared pixel by pixel with
// storedFor.
TEST(LoadSource, AllEightOrientationsOfARealPhotoComeOutUpright) {
    ScratchDir dir;
    const fs::path base = dir / "o1.jpg";
    fs::copy_file(fixture("photos/Dune.jpg"), base);
    // The # makes exiftool take the value as a raw number instead of its text form. Only metadata
    // is rewritten, so the compressed picture stays the same and decodes to the same pixels.
    run(std::string("exiftool -q -overwrite_original -Orientation#=1 ") + shellArg(base));
    auto upright = loadSource(base.string());
    ASSERT_TRUE(upright) << upright.error().text;
    const Image& ref = upright->img;
    ASSERT_EQ(ref.width, 1680);
    ASSERT_EQ(ref.height, 1050);
    EXPECT_TRUE(upright->isJPEG);

    // Starts at 2 because orientation 1 is the reference itself. Each copy is made from base, so
    // no change carries over from one round to the next.
    for (int o = 2; o <= 8; ++o) {
        const fs::path p = dir / numbered("o", o);
        fs::copy_file(base, p);
        run(std::string("exiftool -q -overwrite_original -Orientation#=") + std::to_string(o) + " " + shellArg(p));
        auto src = loadSource(p.string());
        ASSERT_TRUE(src) << src.error().text;
        EXPECT_EQ(src->orientation, o);
        const Image& img = src->img;
        // Orientations 5 to 8 turn the picture on its side, so 1680 × 1050 must come out as 1050 ×
        // 1680.
        ASSERT_EQ(img.width, o >= 5 ? 1050 : 1680) << o;
        ASSERT_EQ(img.height, o >= 5 ? 1680 : 1050) << o;
        // Mismatches are counted and reported once per orientation, not pixel by pixel. Steps of 7
        // rows and 5 columns keep the loop short while still reaching across the whole picture.
        int mismatches = 0;
        for (int y = 0; y < img.height; y += 7) {
            for (int x = 0; x < img.width; x += 5) {
                const auto [sx, sy] = storedFor(o, x, y, ref.width, ref.height);
                // Exact equality of the four channel bytes: turning only moves pixels, so no
                // tolerance is needed.
                mismatches += std::memcmp(img.row(y) + 4 * x, ref.row(sy) + 4 * sx, 4) != 0;
            }
        }
        EXPECT_EQ(mismatches, 0) << "orientation " << o;
    }

    // The valid values are 1 to 8. The numbers just outside must be read as 1 and leave the
    // picture unturned, which the width of 1680 confirms.
    for (int bad : {0, 9}) {
        const fs::path p = dir / numbered("bad", bad);
        fs::copy_file(base, p);
        run(std::string("exiftool -q -overwrite_original -Orientation#=") + std::to_string(bad) + " " + shellArg(p));
        auto src = loadSource(p.string());
        ASSERT_TRUE(src) << src.error().text;
        EXPECT_EQ(src->orientation, 1) << bad;
        EXPECT_EQ(src->img.width, 1680) << bad;
    }
}

TEST(LoadSource, CaptureTimeFromExifElseTheFileTime) {
    // This photo has its own EXIF date, which must win over the time of the file on disk.
    auto camera = loadSource(fixture("photos/Dune.jpg"));
    ASSERT_TRUE(camera) << camera.error().text;
    EXPECT_EQ(camera->taken, (CaptureTime{2007, 8, 6, 10, 29, 13}));

    ScratchDir dir;
    const fs::path plain = dir / "sem-data.jpg";  // EXIF without any date
    fs::copy_file(fixture("photos/Aqua.jpg"), plain);
    // A time 400 days back cannot be mistaken for the moment of the copy, so a loader that used
    // the current time would fail here. It is set after the copy, which writes the file.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(plain, when);
    auto src = loadSource(plain.string());
    ASSERT_TRUE(src) << src.error().text;
    // The file clock may have another epoch than the system clock, so the expected time goes
    // through to_sys before it becomes a local capture time.
    EXPECT_EQ(src->taken, localCaptureTime(std::chrono::file_clock::to_sys(when)));
    EXPECT_EQ(src->fileSize, static_cast<std::int64_t>(fs::file_size(plain)));
    EXPECT_EQ(src->raw, readFile(plain));
    EXPECT_EQ(src->path, plain.string());
}

// --- metadata segments ------------------------------------------------------

Bytes exifBlock(int orientation) {
    // "Exif\0\0", big-endian TIFF, IFD0 with one Orientation entry.
    return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
            0, std::uint8_t(orientation), 0, 0, 0, 0, 0, 0};
}

// The NUL is added by hand because the std::string built from the literal stops before its
// terminator, and the XMP signature includes that byte.
Bytes xmpBlock(const std::string& packet) {
    Bytes b = bytesOf(std::string("http://ns.adobe.com/xap/1.0/") + '\0');
    b.insert(b.end(), packet.begin(), packet.end());
    return b;
}

// Twelve bytes of identifier with its NUL, then the chunk's number and the total: 14 bytes ahead
// of the profile data. The tests that join chunks skip those 14 bytes.
Bytes iccChunk(int seq, int count, const std::string& body) {
    Bytes b = bytesOf(std::string("ICC_PROFILE") + '\0');
    b.push_back(std::uint8_t(seq));
    b.push_back(std::uint8_t(count));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The start of an ICC profile: a 128-byte header naming `space` as the
// data colour space, then `rest`.
std::string profileStart(const char* space, const std::string& rest) {
    std::string h(128, '\0');
    // The colour space signature takes bytes 16 to 19 of the header. `space` must have exactly
    // four characters, hence the trailing blank in "RGB ", or the header would no longer be 128
    // bytes long.
    h.replace(16, 4, space);
    return h + rest;
}

// The EXIF, XMP and ICC segments are interleaved on purpose. Of two EXIF or XMP blocks the first
// wins and the later ones are dropped, while the ICC chunks are all collected in file order.
TEST(LoadSource, FirstExifAndXmpAndEveryIccChunkInOrder) {
    // GPS.jpg already has its own EXIF (orientation 1) and no XMP.
    const Bytes camera = readFile(fixture("exiftool/GPS.jpg"));
    Bytes extra;
    // Only the first chunk holds the profile header, so the colour space has to be read from
    // there; the later chunks are plain continuation data.
    const std::string first = profileStart("RGB ", "first");
    for (const Bytes& s : {exifBlock(6), iccChunk(1, 3, first), xmpBlock("<x:xmpmeta>um</x:xmpmeta>"),
                           iccChunk(2, 3, "second"), xmpBlock("<x:xmpmeta>dois</x:xmpmeta>"),
                           iccChunk(3, 3, "third")}) {
        // The first letter picks the marker: 'I' of ICC_PROFILE goes to APP2 (0xE2), while EXIF
        // ('E') and XMP ('h') both go to APP1 (0xE1).
        const Bytes seg = segmentBytes(s[0] == 'I' ? 0xE2 : 0xE1, s);
        extra.insert(extra.end(), seg.begin(), seg.end());
    }
    ScratchDir dir;
    const fs::path p = dir / "segs.jpg";
    // Inserting right after SOI puts these segments ahead of the camera's own, so the block with
    // orientation 6 is the first EXIF in the file.
    writeFile(p, withSegmentsAfterSOI(camera, extra));

    auto src = loadSource(p.string());
    ASSERT_TRUE(src) << src.error().text;
    EXPECT_EQ(src->exifPayload, exifBlock(6));
    EXPECT_EQ(src->orientation, 6);
    EXPECT_EQ(src->xmp, xmpBlock("<x:xmpmeta>um</x:xmpmeta>"));
    ASSERT_EQ(src->icc.size(), 3u);
    EXPECT_EQ(src->icc[0].data, iccChunk(1, 3, first));
    EXPECT_EQ(src->icc[1].data, iccChunk(2, 3, "second"));
    EXPECT_EQ(src->icc[2].data, iccChunk(3, 3, "third"));
    EXPECT_EQ(src->img.width, 80);  // 120 × 80 turned by orientation 6
    EXPECT_EQ(src->img.height, 120);
}

TEST(LoadSource, RealIccProfileIsKeptVerbatim) {
    auto src = loadSource(fixture("exiftool/ExifTool.jpg"));
    ASSERT_TRUE(src) << src.error().text;
    ASSERT_FALSE(src->icc.empty());
    for (const Segment& s : src->icc) EXPECT_TRUE(s.isICC());
    // exiftool reads the profile independently as raw bytes. The loader's chunks, joined without
    // their 14-byte prefixes, must give the same bytes.
    const std::string desc = run(std::string("exiftool -b -ICC_Profile ") + shellArg(fixture("exiftool/ExifTool.jpg")));
    Bytes joined;
    for (const Segment& s : src->icc) joined.insert(joined.end(), s.data.begin() + 14, s.data.end());
    EXPECT_EQ(std::string(joined.begin(), joined.end()), desc);
}

// The output is 3-component RGB: a profile for other data would make
// colour-managed viewers show wrong colours, so only an RGB one is kept.
TEST(LoadSource, OnlyAnRgbProfileIsKept) {
    const Bytes photo = readFile(fixture("exiftool/GPS.jpg"));
    const struct {
        std::string profile;
        bool kept;
    } cases[] = {
        {profileStart("RGB ", "x"), true},
        {profileStart("CMYK", "x"), false},
        {profileStart("GRAY", "x"), false},
        {std::string(20, ' '), false},  // no whole header
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const fs::path p = dir / "icc.jpg";
        writeFile(p, withSegmentsAfterSOI(photo, segmentBytes(0xE2, iccChunk(1, 1, c.profile))));
        auto src = loadSource(p.string());
        ASSERT_TRUE(src) << src.error().text;
        // The 20-blank profile is long enough for substr(16, 4) in the message, yet shorter than
        // the 128-byte header, so it must be dropped.
        EXPECT_EQ(src->icc.size(), c.kept ? 1u : 0u) << c.profile.substr(16, 4);
    }
}

// A Display P3 PNG keeps its embedded profile (iCCP) like a JPEG keeps its own.
TEST(LoadSource, PngProfileIsCarried) {
    const std::string png = fixture("jxl/external/wide-gamut-tests/P3-sRGB-red.png");
    auto src = loadSource(png);
    ASSERT_TRUE(src) << src.error().text;
    ASSERT_FALSE(src->icc.empty());
    Bytes joined;
    // The PNG's profile is handed over in the same segment form as a JPEG's, prefix included, so
    // later code can treat both alike.
    for (const Segment& s : src->icc) {
        EXPECT_TRUE(s.isICC());
        joined.insert(joined.end(), s.data.begin() + 14, s.data.end());
    }
    EXPECT_EQ(std::string(joined.begin(), joined.end()), run("exiftool -b -ICC_Profile " + shellArg(png)));
}

TEST(LoadSource, DamagedExifStillLoads) {
    // A damaged EXIF block ahead of the camera's own: it is the one taken,
    // it does not parse, so orientation and date fall back.
    const Bytes damaged = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0x00, 1, 2, 3};
    ScratchDir dir;
    const fs::path p = dir / "damaged.jpg";
    // The block's IFD0 offset is 0xFFFFFF00, far beyond its 17 bytes. It goes in front of the
    // photo's own EXIF, which is intact but must not be used as a substitute.
    writeFile(p, withSegmentsAfterSOI(readFile(fixture("photos/Dune.jpg")), segmentBytes(0xE1, damaged)));
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(p, when);

    auto src = loadSource(p.string());
    ASSERT_TRUE(src) << src.error().text;
    // The bytes are kept exactly as found although they do not parse; only the values read from
    // them fall back.
    EXPECT_EQ(src->exifPayload, damaged);
    EXPECT_EQ(src->orientation, 1);
    EXPECT_EQ(src->taken, localCaptureTime(std::chrono::file_clock::to_sys(when)));
    EXPECT_EQ(src->img.width, 1680);
}

// --- PNG --------------------------------------------------------------------

TEST(LoadSource, PngIsFlattenedOnWhiteWithoutMetadata) {
    ScratchDir dir;
    const fs::path p = dir / "alpha.png";
    // Three pixels with straight alpha: transparent black, red at alpha 128 and opaque blue.
    writeFile(p, pngRGBA(3, 1, {0, 0, 0, 0, 255, 0, 0, 128, 0, 0, 255, 255}));
    auto src = loadSource(p.string());
    ASSERT_TRUE(src) << src.error().text;
    EXPECT_FALSE(src->isJPEG);
    const std::uint8_t* px = src->img.row(0);
    // White shows through by 255 - alpha. For the red pixel that is 127, so red is 128 + 127 = 255
    // and green and blue are 0 + 127.
    const int want[12] = {255, 255, 255, 255, 255, 127, 127, 255, 0, 0, 255, 255};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(px[i], want[i]) << i;

    // A PNG with an eXIf chunk and a 16-bit one with a profile: no EXIF, the
    // profile only where there is one, 8-bit output.
    for (const char* f : {"jxl/external/pngsuite/exif2c08.png", "jxl/external/raw.pixls/DJI-FC6310-16bit_709_v4_krita.png"}) {
        auto other = loadSource(fixture(f));
        ASSERT_TRUE(other) << f << ": " << other.error().text;
        EXPECT_TRUE(other->exifPayload.empty());
        EXPECT_EQ(other->icc.empty(), std::string(f).find("krita") == std::string::npos) << f;
        EXPECT_EQ(other->orientation, 1);
        EXPECT_GT(other->img.width, 0);
        // Alpha of the first pixel in the middle row: the output must be opaque whatever the PNG's
        // own format was.
        EXPECT_EQ(other->img.row(other->img.height / 2)[3], 255);
    }
}

TEST(FlattenOnWhite, BlendsPremultipliedPixelsWithWhite) {
    Image img = newImage(4, 1);
    // The colours are already multiplied by alpha, so blending only adds 255 - alpha to each. For
    // {100, 0, 50, 100} that is 155, giving 255, 155, 205. Alpha 0 gives plain white and alpha 255
    // leaves the colour unchanged.
    const std::uint8_t px[16] = {0, 0, 0, 0, 10, 20, 30, 255, 100, 0, 50, 100, 0, 0, 0, 1};
    std::memcpy(img.row(0), px, 16);
    const Image flat = flattenOnWhite(img);
    const int want[16] = {255, 255, 255, 255, 10, 20, 30, 255, 255, 155, 205, 255, 254, 254, 254, 255};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(flat.row(0)[i], want[i]) << i;
}

// --- failures -----------------------------------------------------------------

TEST(LoadSource, ErrorsOfTheFailureTable) {
    ScratchDir dir;
    const Bytes jpeg = readFile(fixture("photos/Dune.jpg"));
    const Bytes png = readFile(fixture("jxl/external/pngsuite/g04n2c08.png"));
    // Half of each file keeps the signature at the start, so the failure comes from the missing
    // data and not from an unknown format.
    Bytes truncatedJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    Bytes truncatedPng(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    struct Case {
        const char* name;
        Bytes data;
        const char* want;
    } cases[] = {
        {"jpeg-in.png", jpeg, "PNG inválido ou corrompido"},
        {"png-in.dat", png, "arquivo não é um JPEG válido"},
        {"short.jpg", {0xFF, 0xD8, 0xFF}, "arquivo não é um JPEG válido"},
        {"empty.jpg", {}, "arquivo não é um JPEG válido"},
        {"no-extension", png, "arquivo não é um JPEG válido"},
        {"half.jpg", truncatedJpeg, "JPEG inválido ou corrompido"},
        {"garbage.jpeg", {0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0}, "JPEG inválido ou corrompido"},
        {"half.png", truncatedPng, "PNG inválido ou corrompido"},
        {"jpeg-in.heic", jpeg, "HEIC inválido ou de um tipo que o Plumeo ainda não abre"},
    };
    // The extension chooses the decoder, not the content: JPEG bytes named .png give the PNG
    // error, and PNG bytes named .dat the JPEG one. For JPEG there are two messages: one when the
    // data does not even begin like a usable JPEG, another when it does but cannot be decoded.
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        writeFile(p, c.data);
        auto src = loadSource(p.string());
        ASSERT_FALSE(src) << c.name;
        EXPECT_EQ(src.error().text, c.want) << c.name;
    }
    // Only the file name is required in the message, so the wording around it may change.
    auto missing = loadSource((dir / "nao-existe.jpg").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text.find("nao-existe.jpg"), std::string::npos) << missing.error().text;
    // A directory whose name passes the extension rule must fail as a reading error that names it.
    fs::create_directories(dir / "pasta.jpg");
    auto folder = loadSource((dir / "pasta.jpg").string());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().text.find("pasta.jpg"), std::string::npos) << folder.error().text;
}

// --- headers claiming too many pixels -------------------------------------------

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    // The CRC of PNG chunks: start with all ones, take the bits lowest first and invert at the
    // end.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void putBE32(std::uint8_t* p, std::uint32_t v) {
    // Shifts of 24, 16, 8 and 0 write the highest byte first: 30000 becomes 00 00 75 30.
    for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(v >> (24 - 8 * k));
}

TEST(LoadSource, HeadersClaimingTooManyPixelsAreRefusedBeforeDecoding) {
    ScratchDir dir;
    // PNG: IHDR of 30000 × 30000 with a valid CRC.
    Bytes png = pngRGBA(2, 2, std::vector<std::uint8_t>(16, 255));
    // After the 8-byte signature and a 4-byte length, the chunk type is at 12, width at 16, height
    // at 20 and the CRC at 29. The fixed offsets below depend on this.
    ASSERT_EQ(std::memcmp(&png[12], "IHDR", 4), 0);
    putBE32(&png[16], 30000);
    putBE32(&png[20], 30000);
    // The CRC covers the type and 13 data bytes, 17 in all. It must be computed after both sizes
    // are written, or the file would be refused for its checksum and not for its size.
    putBE32(&png[29], crc32(&png[12], 17));
    // JPEG: SOF0 of a real photo rewritten to 30000 × 30000.
    Bytes jpeg = readFile(fixture("photos/Dune.jpg"));
    // Starts behind the two SOI bytes and goes from marker to marker. A segment's length counts
    // its own two bytes but not the marker, hence the 2 added. The walk stops at a baseline (0xC0)
    // or progressive (0xC2) frame header.
    std::size_t sof = 2;
    while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && (jpeg[sof + 1] == 0xC0 || jpeg[sof + 1] == 0xC2))) {
        sof += 2 + (std::size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]);
    }
    ASSERT_LT(sof + 9, jpeg.size());
    // Behind marker, length and precision the frame header has height at +5 and width at +7, high
    // byte first: 0x75, 0x30.
    for (std::size_t at : {sof + 5, sof + 7}) jpeg[at] = 30000 >> 8, jpeg[at + 1] = 30000 & 0xFF;

    for (auto [name, data] : {std::pair{"bomba.png", png}, {"bomba.jpg", jpeg}}) {
        const fs::path p = dir / name;
        writeFile(p, data);
        auto src = loadSource(p.string());
        ASSERT_FALSE(src) << name;
        // 30000 × 30000 is 900 megapixels. Neither file holds data for that many, so getting this
        // message and not the one for a corrupt file shows that the header alone decided.
        EXPECT_EQ(src.error().text, "foto grande demais: 30000×30000 pixels (o limite é 200 megapixels)") << name;
    }
    EXPECT_FALSE(exceedsPixelLimit(20000, 10000));  // exactly 200 megapixels is allowed
    // One row more makes 200,020,000 pixels, the first height over the limit at this width.
    EXPECT_TRUE(exceedsPixelLimit(20000, 10001));
}

}  // namespace
}  // namespace plumeo
