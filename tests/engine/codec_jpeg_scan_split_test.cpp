// sanitizers: address
// A progressive file cut into its luma's and its chroma's scans: each side
// is a file of its own whose components come out as the whole file's, and
// what cannot be cut safely is left whole.
#include <gtest/gtest.h>

#include <string>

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
