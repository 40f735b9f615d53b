// sanitizers: address
// A progressive file cut into its luma's and its chroma's scans: each side
// is a file of its own whose components come out as the whole file's, and
// what cannot be cut safely is left whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_scan_split.h"
#include "engine/codec/jpeg_writer.h"
#include "tests/engine/codec_test_support.h"

namespace plumeo {
namespace {

using testing::fixture;
using testing::readFile;

Bytes joined(const std::vector<ByteView>& pieces) {
    Bytes out;
    for (ByteView p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes progressiveSynthetic(int w, int h, bool s420) {
    JpegWriteOptions o;
    o.progressive = true;
    return writeJPEG(testing::synthetic(w, h, s420, 9), o).value();
}

TEST(JpegScanSplit, EachSideDecodesItsOwnComponentsAsTheWholeFile) {
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"420 photo", readFile(fixture("photos/FreshFlower.jpg"))},
        {"444 odd size", progressiveSynthetic(45, 27, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto split = splitScansByComponent(c.file, kMaxJpegScans);
        ASSERT_TRUE(split.has_value());
        const auto whole = testing::readCoefficients(c.file);
        const auto luma = testing::readCoefficients(joined(split->luma));
        const auto chroma = testing::readCoefficients(joined(split->chroma));
        ASSERT_TRUE(whole && luma && chroma);
        EXPECT_TRUE(luma->planes[0].coef == whole->planes[0].coef);
        EXPECT_TRUE(chroma->planes[1].coef == whole->planes[1].coef);
        EXPECT_TRUE(chroma->planes[2].coef == whole->planes[2].coef);
        // Each side lacks the other's AC scans.
        EXPECT_FALSE(chroma->planes[0].coef == whole->planes[0].coef);
        EXPECT_FALSE(luma->planes[1].coef == whole->planes[1].coef);
        EXPECT_LT(joined(split->luma).size(), c.file.size());
        EXPECT_LT(joined(split->chroma).size(), c.file.size());
    }
}

// Successive approximation of the luma's AC in `levels` steps after its
// first scan, the refinements last.
Bytes lumaRefinedIn(int levels) {
    JpegWriteOptions o;
    o.progressive = true;
    o.scans = {{{0, 1, 2}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}, {{0}, 1, 63, 0, levels}};
    for (int al = levels - 1; al >= 0; --al) o.scans.push_back({{0}, 1, 63, al + 1, al});
    return writeJPEG(testing::synthetic(64, 48, true, 9), o).value();
}

// The file with its last scan sent twice.
Bytes lastScanTwice(const Bytes& f) {
    std::size_t last = 0;
    for (std::size_t i = 2; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xDA) last = i;
    Bytes out(f.begin(), f.end() - 2);
    out.insert(out.end(), f.begin() + static_cast<long>(last), f.end());
    return out;
}

// The luma's scans in stages: each starts where the scans before it leave
// the progression and ends where its own leave it; a refinement scan
// begins a new stage (up to the cap); a script without refinements, or one
// libjpeg would refuse, has none.
TEST(JpegScanSplit, RefinementScansOfTheLumaStartStages) {
    JpegWriteOptions spectral;
    spectral.progressive = true;
    spectral.scans = spectralScanScript(3);
    const Bytes byBands = writeJPEG(testing::synthetic(64, 48, true, 9), spectral).value();
    auto bits = [](int dc, int ac) {
        CoefficientBits b;
        b.fill(ac);
        b[0] = dc;
        return b;
    };
    const struct {
        const char* what;
        Bytes file;
        std::vector<int> acScans;  // per stage; none: no stages
        std::vector<CoefficientBits> before, after;
    } cases[] = {
        // DC at bit 1; 1-5 and 6-63 at bit 2, refined to 1, the DC to 0, then the AC to 0.
        {"the library's script", readFile(fixture("photos/FreshFlower.jpg")), {2, 1, 1},
         {bits(-1, -1), bits(1, 2), bits(0, 1)}, {bits(0, 2), bits(1, 1), bits(0, 0)}},
        {"two refinements", lumaRefinedIn(2), {1, 1, 1}, {bits(-1, -1), bits(0, 2), bits(0, 1)},
         {bits(0, 2), bits(0, 1), bits(0, 0)}},
        {"four refinements, past the cap", lumaRefinedIn(4), {1, 1, 3}, {bits(-1, -1), bits(0, 4), bits(0, 3)},
         {bits(0, 4), bits(0, 3), bits(0, 0)}},
        {"spectral bands only", byBands, {}, {}, {}},
        {"a refinement sent twice", lastScanTwice(lumaRefinedIn(2)), {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto split = splitScansByComponent(c.file, kMaxJpegScans);
        ASSERT_TRUE(split.has_value());
        ASSERT_EQ(split->lumaStages.size(), c.acScans.size());
        for (std::size_t n = 0; n < c.acScans.size(); ++n) {
            SCOPED_TRACE(n);
            const LumaStage& stage = split->lumaStages[n];
            EXPECT_EQ(stage.acScans, c.acScans[n]);
            EXPECT_EQ(stage.bitsBefore, c.before[n]);
            EXPECT_EQ(stage.bitsAfter, c.after[n]);
            EXPECT_LT(joined(stage.pieces).size(), joined(split->luma).size());
        }
    }
}

// The offset of the first marker `m` at or after `from`, or 0.
std::size_t findMarker(const Bytes& f, std::uint8_t m, std::size_t from) {
    for (std::size_t i = from; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == m) return i;
    return 0;
}

TEST(JpegScanSplit, LeavesWholeWhatItCannotCut) {
    const Bytes progressive = readFile(fixture("photos/FreshFlower.jpg"));
    const Bytes baseline = readFile(fixture("photos/LadyBird.jpg"));
    auto cut = [](const Bytes& f, std::size_t n) { return Bytes(f.begin(), f.begin() + static_cast<long>(n)); };
    // A DNL segment (height defined after the scan) before the second scan.
    Bytes withDnl = progressive;
    const std::size_t at = findMarker(progressive, 0xDA, findMarker(progressive, 0xDA, 2) + 2);
    ASSERT_GT(at, 0u);
    const Bytes dnl = {0xFF, 0xDC, 0x00, 0x04, 0x04, 0xB3};
    withDnl.insert(withDnl.begin() + static_cast<long>(at), dnl.begin(), dnl.end());
    ASSERT_TRUE(splitScansByComponent(progressive, kMaxJpegScans).has_value());

    const struct {
        const char* what;
        Bytes file;
        int maxScans;
    } cases[] = {
        {"baseline", baseline, kMaxJpegScans},
        {"cut in a scan", cut(progressive, progressive.size() / 2), kMaxJpegScans},
        {"without EOI", cut(progressive, progressive.size() - 2), kMaxJpegScans},
        {"more scans than allowed", progressive, 3},
        {"a DNL between scans", withDnl, kMaxJpegScans},
        {"header only", cut(progressive, 2), kMaxJpegScans},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(splitScansByComponent(c.file, c.maxScans).has_value());
    }
}

}  // namespace
}  // namespace plumeo
