// sanitizers: address
// The writer's own Huffman tables and scan coder: files written with them are
// the very bytes libjpeg-turbo writes after its own statistics pass (and scan
// by scan the very data it codes), on real photos at every
// preset's quality range, baseline and progressive with several scan scripts,
// at sizes whose MCUs hang over the edge, and where the end-of-band runs hit
// the coder's limits; the code lengths match the library's on counts that
// need the 16-bit limit.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <random>
#include <string>

#include "engine/codec/jpeg_blocks.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_huffman.h"
#include "engine/codec/jpeg_scan_coder.h"
#include "engine/codec/jpeg_writer.h"
#include "engine/compress.h"
#include "engine/jpegenc/transform.h"
#include "tests/engine/codec_test_support.h"

// libjpeg-turbo's own table builder: exported, though not in its header.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace plumeo {
namespace {

using testing::fixture;
using testing::readFile;

struct Script {
    const char* name;
    bool progressive;
    std::vector<JpegScan> scans;
};

// Baseline, the library's default progression (successive approximation,
// DC of all components interleaved), the spectral-only script, and one with
// a DC scan per component and refinements on chroma too (one of them split
// into two bands).
std::vector<Script> scripts(int components) {
    std::vector<Script> out = {{"baseline", false, {}}, {"default", true, {}},
                               {"spectral", true, spectralScanScript(components)}};
    if (components == 3)
        out.push_back({"separate",
                       true,
                       {{{0}, 0, 0, 0, 1},
                        {{1}, 0, 0, 0, 0},
                        {{2}, 0, 0, 0, 0},
                        {{0}, 1, 63, 0, 2},
                        {{1}, 1, 63, 0, 1},
                        {{2}, 1, 9, 0, 0},
                        {{2}, 10, 63, 0, 0},
                        {{0}, 1, 63, 2, 1},
                        {{0}, 0, 0, 1, 0},
                        {{1}, 1, 5, 1, 0},
                        {{1}, 6, 63, 1, 0},
                        {{0}, 1, 63, 1, 0}}});
    return out;
}

void expectSameBytesAsLibrary(const JpegCoefficients& c, const std::string& what) {
    const int components = c.planes[1].coef.empty() ? 1 : 3;
    for (const Script& s : scripts(components)) {
        JpegWriteOptions own;
        own.progressive = s.progressive;
        own.scans = s.scans;
        own.segments = {{0xFE, Bytes{'x'}}};
        JpegWriteOptions library = own;
        library.libraryHuffmanPass = true;
        auto a = writeJPEG(c, own);
        auto b = writeJPEG(c, library);
        ASSERT_TRUE(a.has_value()) << what << " " << s.name << ": " << a.error().text;
        ASSERT_TRUE(b.has_value()) << what << " " << s.name << ": " << b.error().text;
        EXPECT_TRUE(*a == *b) << what << " " << s.name << ": " << a->size() << " vs " << b->size() << " bytes";
    }
}

Image crop(const Image& src, int w, int h) {
    Image out = newImage(w, h);
    for (int y = 0; y < h; ++y) std::copy_n(src.row(y), 4 * static_cast<std::size_t>(w), out.row(y));
    return out;
}

class OwnTablesOnPhotos : public ::testing::TestWithParam<const char*> {};

// Cropped so a 4:2:0 MCU hangs over the right and the bottom edge.
TEST_P(OwnTablesOnPhotos, EveryPresetWritesTheLibrarysBytes) {
    auto decoded = decodeJPEG(readFile(fixture(GetParam())));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    const Image image = crop(*decoded, (decoded->width - 9) / 16 * 16 + 9, (decoded->height - 3) / 16 * 16 + 3);
    for (const auto& [name, preset] : presetTable()) {
        const DctImage dct = transformImage(image, preset.sub);
        for (int q : {preset.qMin, preset.qMax})
            expectSameBytesAsLibrary(quantizeImage(dct, q), name + " q" + std::to_string(q));
    }
}

INSTANTIATE_TEST_SUITE_P(RealPhotos, OwnTablesOnPhotos,
                         ::testing::Values("photos/FreshFlower.jpg", "photos/Storm.jpg"));

// Coefficients straight from other encoders' files: grey, 4:4:4, and values
// up to the coder's range.
TEST(OwnTables, OtherEncodersCoefficients) {
    for (const char* f : {"jxl/jxl/flower/flower.png.im_q85_gray.jpg", "jxl/jxl/flower/flower.png.im_q85_444.jpg",
                          "photos/Aqua.jpg"}) {
        auto c = testing::readCoefficients(readFile(fixture(f)));
        ASSERT_TRUE(c.has_value()) << f;
        expectSameBytesAsLibrary(*c, f);
    }
    JpegCoefficients extreme = testing::synthetic(61, 45, true, 1023);
    extreme.planes[0].block(3, 2)[0] = -1024;
    extreme.planes[1].block(1, 1)[63] = 2000;  // clamped like every other coefficient
    expectSameBytesAsLibrary(extreme, "extreme values");
}

// Flat blocks make one end-of-band run longer than 0x7FFF blocks; blocks
// whose coefficients need correction bits and end in zeros make the
// refinement scans force runs out when the waiting bits fill the buffer.
TEST(OwnTables, EndOfBandRunLimits) {
    JpegCoefficients flat = testing::synthetic(2048, 1040, true, 0);
    expectSameBytesAsLibrary(flat, "flat");
    JpegCoefficients bits = testing::synthetic(400, 120, false, 0);
    for (CoefPlane& p : bits.planes)
        for (int by = 0; by < p.blocksHigh; ++by)
            for (int bx = 0; bx < p.blocksWide; ++bx) {
                std::int16_t* b = p.block(bx, by);
                const int n = (bx * 7 + by * 13) % 63;  // 0..62 correction bits, so the runs end at every count
                for (int k = 1; k < 64; ++k) b[k] = static_cast<std::int16_t>(k > n ? 0 : (bx + k) % 3 == 0 ? -7 : 7);
                if ((bx + by) % 5 == 0) b[2] = 1;  // a newly nonzero coefficient now and then
            }
    expectSameBytesAsLibrary(bits, "correction bits");
}

// Per scan of a written file: the DHT segments since the previous scan, the
// SOS segment and the entropy-coded bytes, a stuffed 0x00 not counted.
std::vector<std::size_t> scanBytesOfFile(const Bytes& f) {
    std::vector<std::size_t> out;
    std::size_t pending = 0, i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xD9) {
        const int marker = f[i + 1];
        const std::size_t length = 2 + (std::size_t{f[i + 2]} << 8 | f[i + 3]);
        if (marker == 0xC4 || marker == 0xDA) pending += length;
        i += length;
        if (marker != 0xDA) continue;
        for (; i + 1 < f.size() && !(f[i] == 0xFF && f[i + 1] != 0x00); ++pending) i += f[i] == 0xFF ? 2 : 1;
        out.push_back(pending);
        pending = 0;
    }
    return out;
}

// The entropy-coded data of every scan of a file, stuffed bytes included.
std::vector<Bytes> scanDataOfFile(const Bytes& f) {
    std::vector<Bytes> out;
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xD9) {
        const int marker = f[i + 1];
        i += 2 + (std::size_t{f[i + 2]} << 8 | f[i + 3]);
        if (marker != 0xDA) continue;
        const std::size_t start = i;
        while (i + 1 < f.size() && !(f[i] == 0xFF && f[i + 1] != 0x00)) i += f[i] == 0xFF ? 2 : 1;
        out.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(start), f.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return out;
}

// Coefficients for every kind of scan: baseline, DC first and refinement
// (alone and interleaved, with stand-in blocks at the edges), AC first and
// refinement (with end-of-band runs and correction bits at the coder's
// limits), colour and grey.
std::vector<std::pair<std::string, JpegCoefficients>> everyKindOfScan() {
    std::vector<std::pair<std::string, JpegCoefficients>> cases;
    auto decoded = decodeJPEG(readFile(fixture("photos/Storm.jpg")));
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return cases;
    const Image image = crop(*decoded, 325, 197);  // odd block counts: stand-ins at both edges
    for (int q : {50, 95}) cases.push_back({"Storm q" + std::to_string(q), quantizeImage(transformImage(image, Subsampling::S420), q)});
    cases.push_back({"Storm 4:4:4", quantizeImage(transformImage(image, Subsampling::S444), 80)});
    cases.push_back({"flat", testing::synthetic(2048, 1040, true, 0)});
    JpegCoefficients bits = testing::synthetic(400, 120, false, 0);
    for (CoefPlane& p : bits.planes)
        for (int by = 0; by < p.blocksHigh; ++by)
            for (int bx = 0; bx < p.blocksWide; ++bx) {
                std::int16_t* b = p.block(bx, by);
                const int n = (bx * 7 + by * 13) % 63;
                for (int k = 1; k < 64; ++k) b[k] = static_cast<std::int16_t>(k > n ? 0 : (bx + k) % 3 == 0 ? -7 : 7);
                if ((bx + by) % 5 == 0) b[2] = 1;
            }
    cases.push_back({"correction bits", bits});
    // Runs forced out by waiting correction bits, where the first block of
    // each run has many correction bits before its last new coefficient and
    // none after: only those after it wait.
    JpegCoefficients waiting = testing::synthetic(400, 120, false, 0);
    for (CoefPlane& p : waiting.planes)
        for (int by = 0; by < p.blocksHigh; ++by)
            for (int bx = 0; bx < p.blocksWide; ++bx) {
                std::int16_t* b = p.block(bx, by);
                const bool first = bx % 40 == 0;
                for (int k = 1; k < 64; ++k)
                    b[jpegblocks::kNaturalOrder[k]] = static_cast<std::int16_t>(k <= (first ? 40 : 30) ? 6 : 0);
                if (first) b[jpegblocks::kNaturalOrder[41]] = 1;
            }
    cases.push_back({"waiting correction bits", waiting});
    // Zero runs of 16 and more, with correction bits inside them, before a
    // coefficient that becomes nonzero: each ZRL goes out at the first
    // nonzero coefficient past its 16 zeros, the correction bits before
    // that point right after it.
    JpegCoefficients runs = testing::synthetic(160, 64, false, 0);
    for (CoefPlane& p : runs.planes)
        for (int by = 0; by < p.blocksHigh; ++by)
            for (int bx = 0; bx < p.blocksWide; ++bx) {
                std::int16_t* b = p.block(bx, by);
                for (int k = 1; k < 64; ++k) b[k] = 0;
                for (auto [k, v] : bx % 2 == 0 ? std::vector<std::pair<int, int>>{{15, 6}, {20, -1}}
                                               : std::vector<std::pair<int, int>>{{15, -6}, {34, 6}, {41, 1}, {60, 3}})
                    b[jpegblocks::kNaturalOrder[k]] = static_cast<std::int16_t>(v);
            }
    cases.push_back({"zero runs around correction bits", runs});
    auto grey = testing::readCoefficients(readFile(fixture("jxl/jxl/flower/flower.png.im_q85_gray.jpg")));
    EXPECT_TRUE(grey.has_value());
    if (grey) cases.push_back({"grey", *grey});
    return cases;
}

// The scripts with every scan spelt out: baseline as its one scan, and the
// library's default progression for colour.
std::vector<Script> explicitScripts(int components) {
    std::vector<Script> all = scripts(components);
    if (components == 3)
        all.push_back({"default",
                       true,
                       {{{0, 1, 2}, 0, 0, 0, 1},
                        {{0}, 1, 5, 0, 2},
                        {{2}, 1, 63, 0, 1},
                        {{1}, 1, 63, 0, 1},
                        {{0}, 6, 63, 0, 2},
                        {{0}, 1, 63, 2, 1},
                        {{0, 1, 2}, 0, 0, 1, 0},
                        {{2}, 1, 63, 1, 0},
                        {{1}, 1, 63, 1, 0},
                        {{0}, 1, 63, 1, 0}}});
    std::erase_if(all, [](const Script& s) { return s.progressive && s.scans.empty(); });
    for (Script& s : all)
        if (!s.progressive) {
            s.scans = {{{}, 0, 63, 0, 0}};
            for (int i = 0; i < components; ++i) s.scans[0].components.push_back(i);
        }
    return all;
}

// The sizes scanSizes predicts are the bytes the writer then writes, scan by
// scan.
TEST(ScanSizes, AreTheBytesEachScanTakesInTheFile) {
    for (const auto& [what, c] : everyKindOfScan()) {
        const int components = c.planes[1].coef.empty() ? 1 : 3;
        for (const Script& s : explicitScripts(components)) {
            JpegWriteOptions o;
            o.progressive = s.progressive;
            if (s.progressive) o.scans = s.scans;
            auto file = writeJPEG(c, o);
            ASSERT_TRUE(file.has_value()) << what << " " << s.name;
            EXPECT_EQ(scanSizes(c, s.scans).bytes, scanBytesOfFile(*file)) << what << " " << s.name;
        }
    }
}

// Scans sized all at once, bands that overlap and share their edges at
// several bit depths (as the scan choice asks for them), take the bytes each
// takes in a file written with a script made of some of them.
TEST(ScanSizes, CountedTogetherAreTheBytesOfEachScript) {
    struct Cut {
        std::vector<int> ends;  // last position of each band but the last
        int al;
    };
    const std::vector<Cut> cuts = {{{}, 1}, {{1}, 2}, {{2, 8}, 0}, {{5}, 1}, {{1, 5}, 2}, {{8}, 0}};
    for (const auto& [what, c] : everyKindOfScan()) {
        const int components = c.planes[1].coef.empty() ? 1 : 3;
        std::vector<std::vector<JpegScan>> scripts;
        std::vector<JpegScan> all;
        for (const Cut& cut : cuts) {
            std::vector<JpegScan> script = {{{}, 0, 0, 0, 0}};
            for (int ci = 0; ci < components; ++ci) {
                script[0].components.push_back(ci);
                const int al = std::min(cut.al, ci == 0 ? 2 : 1);
                int from = 1;
                for (int end : cut.ends) script.push_back({{ci}, from, end, 0, al}), from = end + 1;
                script.push_back({{ci}, from, 63, 0, al});
                for (int a = al; a > 0; --a) script.push_back({{ci}, 1, 63, a, a - 1});
            }
            all.insert(all.end(), script.begin(), script.end());
            scripts.push_back(script);
        }
        const std::vector<std::size_t> sizes = scanSizes(c, all).bytes;
        std::size_t at = 0;
        for (const auto& script : scripts) {
            JpegWriteOptions o;
            o.progressive = true;
            o.scans = script;
            auto file = writeJPEG(c, o);
            ASSERT_TRUE(file.has_value()) << what;
            const std::vector<std::size_t> expected(sizes.begin() + at, sizes.begin() + at + script.size());
            EXPECT_EQ(expected, scanBytesOfFile(*file)) << what << " script " << at;
            at += script.size();
        }
    }
}

// Scan by scan, the coder's data is what the library codes with the same
// tables, so a difference shows which kind of scan it is in.
TEST(ScanCoder, EachScanIsTheDataTheLibraryCodes) {
    for (const auto& [what, c] : everyKindOfScan()) {
        const int components = c.planes[1].coef.empty() ? 1 : 3;
        for (const Script& s : explicitScripts(components)) {
            JpegWriteOptions o;
            o.progressive = s.progressive;
            if (s.progressive) o.scans = s.scans;
            o.libraryHuffmanPass = true;
            auto file = writeJPEG(c, o);
            ASSERT_TRUE(file.has_value()) << what << " " << s.name;
            auto data = codeScans(c, s.scans, optimalScanTables(c, s.scans));
            ASSERT_TRUE(data.has_value()) << what << " " << s.name << ": " << data.error().text;
            const std::vector<Bytes> expected = scanDataOfFile(*file);
            ASSERT_EQ(data->size(), expected.size()) << what << " " << s.name;
            for (std::size_t n = 0; n < expected.size(); ++n)
                EXPECT_TRUE((*data)[n] == expected[n]) << what << " " << s.name << " scan " << n << ": "
                                                       << (*data)[n].size() << " vs " << expected[n].size() << " bytes";
        }
    }
}

// Tables that lack a symbol the scan needs (here a flat picture's, for a
// detailed one) are refused, never coded into a wrong file.
TEST(ScanCoder, RefusesTablesWithoutASymbolsCode) {
    const JpegCoefficients flat = testing::synthetic(64, 48, true, 0);
    const JpegCoefficients busy = testing::synthetic(64, 48, true, 900);
    for (const Script& s : explicitScripts(3)) {
        auto data = codeScans(busy, s.scans, optimalScanTables(flat, s.scans));
        ASSERT_FALSE(data.has_value()) << s.name;
        EXPECT_EQ(data.error().text, "não foi possível codificar o JPEG: falta um código de Huffman");
    }
}

HuffmanTable libraryTable(const std::array<long, 256>& counts) {
    jpeg_compress_struct ci{};
    jpeg_error_mgr err{};
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    JHUFF_TBL table{};
    long freq[257];
    std::copy(counts.begin(), counts.end(), freq);
    jpeg_gen_optimal_table(&ci, &table, freq);
    jpeg_destroy_compress(&ci);
    HuffmanTable t;
    int total = 0;
    for (int n = 1; n <= 16; ++n) total += t.bits[n] = table.bits[n];
    t.values.assign(table.huffval, table.huffval + total);
    return t;
}

TEST(OwnTables, CodeLengthsMatchTheLibrary) {
    std::vector<std::pair<std::string, std::array<long, 256>>> cases;
    std::array<long, 256> fib{};  // depths far over 16 before limiting
    long a = 1, b = 1;
    for (int s = 0; s < 40; ++s, std::swap(a, b), b += a) fib[s * 3] = a;
    cases.push_back({"fibonacci", fib});
    std::array<long, 256> one{};
    one[17] = 5;
    cases.push_back({"one symbol", one});
    std::array<long, 256> ties{};
    ties.fill(3);
    cases.push_back({"all tied", ties});
    std::mt19937 rng(7);
    std::array<long, 256> skewed{};
    for (long& v : skewed) v = rng() % 4 == 0 ? 0 : static_cast<long>(rng() % 100000) >> (rng() % 16);
    cases.push_back({"skewed", skewed});
    for (const auto& [name, counts] : cases) EXPECT_EQ(optimalHuffmanTable(counts), libraryTable(counts)) << name;
}

}  // namespace
}  // namespace plumeo
