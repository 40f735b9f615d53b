// The coefficient writer: real files' coefficients written baseline and
// progressive decode to the original pixels, the marker layout, djpeg
// acceptance and the error texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_writer.h"
#include "tests/engine/codec_test_support.h"

namespace plumeo {
namespace {

using testing::fixture;
using testing::readFile;
using testing::synthetic;

// One marker of a walked file. The code is the byte after 0xFF. For SOS the data holds the scan
// header and not the entropy-coded bytes that follow it.
struct Marker {
    std::uint8_t code;
    Bytes data;  // content after the length bytes (empty for SOI/EOI)
};

// Walks the file's markers; entropy-coded data after each SOS is skipped.
std::vector<Marker> walkMarkers(const Bytes& f) {
    std::vector<Marker> out;
    std::size_t i = 0;
    // A marker takes two bytes, so a single leftover byte ends the walk. A byte other than 0xFF
    // where a marker is due records a failure and returns what was found so far, which is why
    // callers check the count before indexing.
    while (i + 1 < f.size()) {
        if (f[i] != 0xFF) {
            ADD_FAILURE() << "no marker at " << i;
            return out;
        }
        const std::uint8_t code = f[i + 1];
        i += 2;
        // SOI and EOI carry no length field; reading one here would swallow the start of the next
        // marker. The walk ends at EOI.
        if (code == 0xD8 || code == 0xD9) {
            out.push_back({code, {}});
            if (code == 0xD9) break;
            continue;
        }
        // The big-endian length counts its own two bytes. A 14-byte JFIF payload has length 16:
        // its data runs from i + 2 to i + 16, and adding 16 to i lands on the next marker.
        const std::size_t len = (std::size_t(f[i]) << 8) | f[i + 1];
        out.push_back({code, Bytes(f.begin() + i + 2, f.begin() + i + len)});
        i += len;
        // The scan header has been passed by now, so i stands on the first entropy-coded byte. A
        // restart marker inside the scan is stepped over and gets no entry of its own.
        if (code == 0xDA) {  // scan data runs to the next marker that is not a stuffed 00 or RSTn
            while (i + 1 < f.size() && !(f[i] == 0xFF && f[i + 1] != 0x00 && !(f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7)))
                ++i;
        }
    }
    return out;
}

// Copies as many bytes as the view holds. Payloads with zero bytes inside keep them when the view
// is built with an explicit count, as the 14-byte JFIF and 20-byte Exif ones are.
Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// djpeg, libjpeg-turbo's own decoder, accepts the file without a warning.
void expectDjpegAccepts(const Bytes& jpeg, const std::string& name) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side out of each other's files. Calls
    // within one process share the directory, and each call that reaches the end removes it.
    const fs::path dir = fs::temp_directory_path() / ("plumeo-codec-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / (name + ".jpg");
    const fs::path err = dir / (name + ".err");
    {
        // The file has to be closed before djpeg starts, or its last bytes could still sit in the
        // stdio buffer.
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
    }
    // The decoded image is thrown away and stderr is kept for the check below. The single quotes
    // protect spaces in the temporary path, so a name must not contain a quote itself.
    const std::string cmd = "djpeg -outfile /dev/null '" + file.string() + "' 2>'" + err.string() + "'";
    // A nonzero status also covers djpeg missing from the PATH, since the shell then reports
    // failure. The size check on stderr catches messages printed by a run that still exits with 0.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    EXPECT_EQ(fs::file_size(err), 0u) << name << ": " << std::string(readFile(err.string()).begin(), readFile(err.string()).end());
    fs::remove_all(dir);
}

// The path is relative to the fixtures, and its stem also becomes part of the name of the file
// given to djpeg.
struct RoundTripCase {
    const char* file;
};

class WriterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The coefficients go from the reader to the writer without being quantized again, so the
// comparison with the original can demand equality instead of a tolerance.
TEST_P(WriterRoundTrip, BaselineAndProgressiveDecodeToTheOriginalPixels) {
    const Bytes original = readFile(fixture(GetParam().file));
    ASSERT_FALSE(original.empty()) << GetParam().file;
    auto coefs = testing::readCoefficients(original);
    ASSERT_TRUE(coefs.has_value());
    auto want = decodeJPEG(original);
    ASSERT_TRUE(want.has_value()) << want.error().text;

    // A grey image is one whose chroma planes hold no coefficients. The count picks the scan
    // script and the number of scans expected below.
    const int components = coefs->planes[1].coef.empty() ? 1 : 3;
    for (const char* mode : {"baseline", "progressive", "spectral"}) {
        SCOPED_TRACE(mode);
        // The first letter of the mode steers the test: 'b' is baseline, 's' is progressive with
        // an explicit script, and 'p' is progressive with opt.scans left as constructed.
        const bool progressive = mode[0] != 'b';
        JpegWriteOptions opt;
        opt.progressive = progressive;
        if (mode[0] == 's') opt.scans = spectralScanScript(components);
        auto written = writeJPEG(*coefs, opt);
        ASSERT_TRUE(written.has_value()) << written.error().text;
        auto got = decodeJPEG(*written);
        ASSERT_TRUE(got.has_value()) << got.error().text;
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);
        EXPECT_TRUE(got->pixels == want->pixels);
        auto header = readJPEGHeader(*written);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->progressive, progressive);
        const auto markers = walkMarkers(*written);
        const auto scans = std::count_if(markers.begin(), markers.end(), [](const Marker& m) { return m.code == 0xDA; });
        if (mode[0] == 's') {
            // That makes 7 scans for a colour file and 3 for a grey one.
            EXPECT_EQ(scans, 1 + 2 * components);
        } else if (mode[0] == 'b') {
            EXPECT_EQ(scans, 1);
        }
        // Identical coefficients, not merely identical pixels.
        auto back = testing::readCoefficients(*written);
        ASSERT_TRUE(back.has_value());
        for (int c = 0; c < 3; ++c) {
            const CoefPlane& a = coefs->planes[c];
            const CoefPlane& b = back->planes[c];
            // With 4:2:0 a luma row is coded in pairs of blocks, so blocks past the image edge are
            // padding and are left out of the comparison. A width of 17 has (17 + 7) / 8 = 3 real
            // blocks, while its two 16-pixel units span 4.
            const int realW = c == 0 && coefs->s420 ? (coefs->width + 7) / 8 : a.blocksWide;
            const int realH = c == 0 && coefs->s420 ? (coefs->height + 7) / 8 : a.blocksHigh;
            for (int by = 0; by < realH; ++by)
                for (int bx = 0; bx < realW; ++bx)
                    for (int k = 0; k < 64; ++k)
                        ASSERT_EQ(a.block(bx, by)[k], b.block(bx, by)[k]) << "c" << c << " block " << bx << "," << by;
        }
        expectDjpegAccepts(*written, std::string(mode) + "-" +
                                         std::filesystem::path(GetParam().file).stem().string());
    }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, WriterRoundTrip,
                         ::testing::Values(RoundTripCase{"photos/FreshFlower.jpg"}, RoundTripCase{"photos/Aqua.jpg"},
                                           RoundTripCase{"photos/LadyBird.jpg"},
                                           RoundTripCase{"jxl/jxl/flower/flower.png.im_q85_420.jpg"},
                                           RoundTripCase{"jxl/jxl/flower/flower.png.im_q85_444.jpg"},
                                           RoundTripCase{"jxl/jxl/flower/flower.png.im_q85_gray.jpg"},
                                           RoundTripCase{"jxl/jxl/flower/flower.png.im_q85_420_progr.jpg"},
                                           RoundTripCase{"jxl/jxl/flower/flower_cropped.jpg"},
                                           RoundTripCase{"jxl/jxl/flower/flower_small.q85_420_non_interleaved.jpg"}));

TEST(WriterLayout, JfifHeaderThenSegmentsThenFrame) {
    JpegWriteOptions opt;
    // The codes are not in ascending order, so the loop below also shows that the caller's order
    // is kept.
    opt.segments = {{0xE2, toBytes("ICC_PROFILE\0\x01\x01 profile")}, {0xFE, toBytes("a comment")},
                    {0xE1, toBytes("http://ns.adobe.com/xap/1.0/\0<x/>")}};
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        opt.progressive = progressive;
        auto out = writeJPEG(synthetic(37, 21, true), opt);
        ASSERT_TRUE(out.has_value()) << out.error().text;
        auto m = walkMarkers(*out);
        // SOI, APP0, the three segments, a DQT, the frame header, an SOS and EOI make nine. This
        // also guards the fixed indices used below.
        ASSERT_GE(m.size(), 9u);
        EXPECT_EQ(m[0].code, 0xD8);
        EXPECT_EQ(m[1].code, 0xE0);
        // The identifier is followed by version 1.1, no density unit, a 1 by 1 density and no
        // thumbnail. The count of 14 is needed because the literal contains zero bytes.
        EXPECT_EQ(m[1].data, toBytes(std::string_view("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14)));
        for (std::size_t i = 0; i < opt.segments.size(); ++i) {
            EXPECT_EQ(m[2 + i].code, opt.segments[i].marker);
            EXPECT_EQ(m[2 + i].data, opt.segments[i].data);
        }
        std::size_t i = 2 + opt.segments.size();
        EXPECT_EQ(m[i].code, 0xDB);  // DQT (one or more) before the frame
        while (i < m.size() && m[i].code == 0xDB) ++i;
        ASSERT_LT(i, m.size());
        EXPECT_EQ(m[i].code, progressive ? 0xC2 : 0xC0);
        int scans = 0;
        // Between the frame header and the closing EOI, Huffman tables and scan headers are the
        // two kinds of marker accepted.
        for (std::size_t j = i + 1; j + 1 < m.size(); ++j) {
            EXPECT_TRUE(m[j].code == 0xC4 || m[j].code == 0xDA) << std::hex << int(m[j].code);  // no DRI, no RSTn
            scans += m[j].code == 0xDA;
        }
        EXPECT_EQ(scans, progressive ? 10 : 1);
        EXPECT_EQ(m.back().code, 0xD9);
        // walkMarkers stops at the first EOI, so the end of the file is checked on the raw bytes
        // as well.
        EXPECT_EQ(out->size() >= 2 && (*out)[out->size() - 2] == 0xFF && out->back() == 0xD9, true);
        expectDjpegAccepts(*out, progressive ? "layout-p" : "layout-b");
    }
}

TEST(WriterLayout, ExifPayloadComesFirstAndReplacesJfif) {
    JpegWriteOptions opt;
    // Twenty bytes: the six-byte Exif identifier, a big-endian TIFF header pointing at offset 8,
    // and a directory there with no entries and no successor.
    opt.exifPayload = toBytes(std::string_view("Exif\0\0MM\0\x2a\0\0\0\x08\0\0\0\0\0\0", 20));
    opt.segments = {{0xE2, toBytes("ICC_PROFILE\0\x01\x01 p")}};
    auto out = writeJPEG(synthetic(16, 16, false), opt);
    ASSERT_TRUE(out.has_value()) << out.error().text;
    auto m = walkMarkers(*out);
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[0].code, 0xD8);
    EXPECT_EQ(m[1].code, 0xE1);
    // The payload must come back unchanged, identifier included: the caller supplies "Exif" and
    // its two zeros.
    EXPECT_EQ(m[1].data, opt.exifPayload);
    EXPECT_EQ(m[2].code, 0xE2);
    EXPECT_EQ(m[3].code, 0xDB);
    for (const Marker& k : m) EXPECT_NE(k.code, 0xE0);
    expectDjpegAccepts(*out, "exif");
}

TEST(WriterEdges, AwkwardSizesGreyAndOutOfRangeCoefficients) {
    // ac is the coefficient value handed to synthetic() and looked for again at index 1 of the
    // first luma block. The sizes include one pixel, less than a block, and one past a multiple of
    // 16.
    struct Case {
        int w, h;
        bool s420, grey;
        int ac;
    } cases[] = {{1, 1, true, false, 5},    {7, 9, true, false, 5},  {129, 73, false, false, 5},
                 {17, 33, true, false, 3000}, {9, 8, false, true, 5}, {40, 3, true, false, -4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        JpegCoefficients k = synthetic(c.w, c.h, c.s420, c.ac);
        // Emptying both chroma planes is what turns the image grey; the header must then report
        // one component.
        if (c.grey) {
            k.planes[1] = {};
            k.planes[2] = {};
        }
        for (bool progressive : {false, true}) {
            JpegWriteOptions opt;
            opt.progressive = progressive;
            auto out = writeJPEG(k, opt);
            ASSERT_TRUE(out.has_value()) << out.error().text;
            auto h = readJPEGHeader(*out);
            ASSERT_TRUE(h.has_value());
            EXPECT_EQ(h->width, c.w);
            EXPECT_EQ(h->height, c.h);
            EXPECT_EQ(h->components, c.grey ? 1 : 3);
            auto back = testing::readCoefficients(*out);
            ASSERT_TRUE(back.has_value());
            // Baseline 8-bit JPEG codes AC values in at most 10 bits of magnitude. So 3000 is
            // expected back as 1023, -4000 as -1023, and 5 unchanged.
            const int clamped = std::clamp(c.ac, -1023, 1023);
            EXPECT_EQ(back->planes[0].block(0, 0)[1], clamped);
            expectDjpegAccepts(*out, "edge-" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                         (progressive ? "p" : "b"));
        }
    }
}

TEST(WriterErrors, UnsupportedFormatAndInvalidMarkerSegment) {
    struct Case {
        const char* what;
        int w, h;
        JpegWriteOptions opt;
        const char* error;  // nullptr: accepted
    };
    std::vector<Case> cases;
    cases.push_back({"zero width", 0, 8, {}, "unsupported format"});
    cases.push_back({"zero height", 8, 0, {}, "unsupported format"});
    // Frame dimensions are 16-bit fields, so 65535 is the largest that can be stored.
    cases.push_back({"too wide", 65536, 8, {}, "unsupported format"});
    JpegWriteOptions o;
    // The 16-bit segment length includes its own two bytes, which leaves 65535 - 2 = 65533 for the
    // payload. The cases sit on both sides of that limit.
    o.exifPayload = Bytes(65534, 'x');
    cases.push_back({"exif too long", 8, 8, o, "invalid marker segment"});
    o.exifPayload = Bytes(65533, 'x');
    cases.push_back({"exif at the limit", 8, 8, o, nullptr});
    o = {};
    o.segments = {{0xE5, Bytes(65534, 'x')}};
    cases.push_back({"segment too long", 8, 8, o, "invalid marker segment"});
    o.segments = {{0xEF, Bytes(65533, 'x')}, {0xFE, Bytes(3, 'c')}, {0xE0, {}}};
    cases.push_back({"APPn and COM at the limit", 8, 8, o, nullptr});
    // 0xDF, 0xF0 and 0xFD are the direct neighbours of the accepted codes 0xE0 to 0xEF and 0xFE.
    // The valid segment placed first makes sure that later entries are checked too.
    for (std::uint8_t bad : {0xDB, 0xC0, 0xD8, 0xDF, 0xF0, 0xFD, 0x01}) {
        o.segments = {{0xE1, toBytes("ok")}, {bad, toBytes("x")}};
        cases.push_back({"marker not APPn/COM", 8, 8, o, "invalid marker segment"});
    }
    // Clearing the options drops the bad segment, which would otherwise give its own error in the
    // script cases. Progressive then stays on for the rest of the list.
    o = {};
    o.progressive = true;
    // A progressive DC scan may interleave components, but an AC scan must hold exactly one.
    o.scans = {{{0, 1, 2}, 0, 0, 0, 0}, {{0, 1}, 1, 63, 0, 0}};
    cases.push_back({"AC scan of two components", 8, 8, o, "roteiro de varreduras JPEG inválido"});
    o.scans = spectralScanScript(3);
    o.scans[1].components = {3};
    cases.push_back({"scan of a fourth component", 8, 8, o, "roteiro de varreduras JPEG inválido"});
    o.scans = spectralScanScript(3);
    o.scans.pop_back();
    cases.push_back({"script leaving coefficients out", 8, 8, o, "roteiro de varreduras JPEG inválido"});
    o.scans = spectralScanScript(3);
    o.scans[2].al = 14;
    o.scans.push_back({{0}, 3, 63, 14, 0});
    cases.push_back({"more bits left for later than a scan can", 8, 8, o, "roteiro de varreduras JPEG inválido"});
    o.scans = spectralScanScript(3);
    // One set of tables is set against a script of seven scans, so the counts cannot match.
    o.tables.resize(1);
    cases.push_back({"tables for another script", 8, 8, o, "tabelas de Huffman não correspondem às varreduras"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The planes are built for a size of at least 1 by 1 and the declared size is overwritten
        // afterwards. An invalid width or height thus reaches the writer with ordinary planes
        // behind it.
        JpegCoefficients k = synthetic(std::max(c.w, 1), std::max(c.h, 1), true);
        k.width = c.w;
        k.height = c.h;
        auto out = writeJPEG(k, c.opt);
        if (c.error) {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error().text, c.error);
        } else {
            ASSERT_TRUE(out.has_value()) << out.error().text;
            expectDjpegAccepts(*out, "limit");
        }
    }
}

}  // namespace
}  // namespace plumeo
