#include "engine/compress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/codec/jpeg_decode.h"
#include "engine/compress_detail.h"
#include "engine/resize.h"
#include "engine/jpegenc/tables.h"
#include "engine/ssim.h"
#include "tests/engine/jpegenc_test_util.h"

namespace plumeo {
namespace {

const std::filesystem::path kPhotos = std::filesystem::path(PLUMEO_FIXTURES_DIR) / "photos";

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A real photo, brought to `longEdge` (0 keeps its size) and cropped to
// width x height from the top left when those are given.
Image photo(const char* name, int longEdge = 0, int cropW = 0, int cropH = 0) {
    auto decoded = decodeJPEG(readFile(kPhotos / name));
    EXPECT_TRUE(decoded) << name;
    auto ref = std::make_shared<const Image>(std::move(*decoded));
    const Dimensions d = fitLongEdge(ref->width, ref->height, longEdge);
    Image img = *resizeRGBA(ref, d.width, d.height);
    if (cropW > 0) {
        Image c = newImage(cropW, cropH);
        for (int y = 0; y < cropH; ++y) std::copy_n(img.row(y), 4 * cropW, c.row(y));
        img = std::move(c);
    }
    return img;
}

// The markers of a JPEG file in order, up to the first scan.
std::vector<std::uint8_t> headerMarkers(const Bytes& f) {
    std::vector<std::uint8_t> m;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return m;
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const std::uint8_t marker = f[i + 1];
        m.push_back(marker);
        if (marker == 0xDA) break;
        i += 2 + (static_cast<std::size_t>(f[i + 2]) << 8 | f[i + 3]);
    }
    return m;
}

Bytes segmentContent(const Bytes& f, std::uint8_t marker) {
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA) {
        const std::size_t len = static_cast<std::size_t>(f[i + 2]) << 8 | f[i + 3];
        if (f[i + 1] == marker) return Bytes(f.begin() + i + 4, f.begin() + i + 2 + len);
        i += 2 + len;
    }
    return {};
}

TEST(CompressSmart, ImagesBelowEightPixelsGiveQMin) {
    for (auto [w, h] : {std::pair{7, 40}, {40, 7}, {1, 1}}) {
        Image img = newImage(w, h);
        for (auto& b : img.pixels) b = static_cast<std::uint8_t>(&b - img.pixels.data());
        const Preset& p = lookupPreset("compacta");
        auto r = compressSmart(img, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->quality, 50);
        EXPECT_EQ(r->mean, 1.0);
        EXPECT_EQ(r->worst, 1.0);
        auto back = decodeJPEG(r->data);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
    }
}

TEST(CompressSmart, FinalFileIsProgressiveWithMetadataAndScoresFromTheBaselineTest) {
    const Image img = photo("LadyBird.jpg", 800);
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    std::vector<Segment> segments = {
        {0xE2, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 9, 9}},
        {0xFE, Bytes{'o', 'l', 'a'}},
    };
    const Preset& p = lookupPreset("alta");
    auto r = compressSmart(img, p.qMin, p.qMax, p.sub, exif, {}, p.mean, p.worst, segments);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_GE(r->quality, p.qMin);
    EXPECT_LE(r->quality, p.qMax);

    const auto markers = headerMarkers(r->data);
    ASSERT_GE(markers.size(), 4u);
    EXPECT_EQ(markers[0], 0xE1);  // the EXIF payload first, no JFIF APP0
    EXPECT_EQ(markers[1], 0xE2);
    EXPECT_EQ(markers[2], 0xFE);
    EXPECT_NE(std::find(markers.begin(), markers.end(), 0xC2), markers.end());
    EXPECT_EQ(std::find(markers.begin(), markers.end(), 0xC0), markers.end());
    EXPECT_EQ(std::find(markers.begin(), markers.end(), 0xE0), markers.end());
    EXPECT_EQ(segmentContent(r->data, 0xE1), exif);
    EXPECT_EQ(segmentContent(r->data, 0xE2), segments[0].data);
    EXPECT_EQ(segmentContent(r->data, 0xFE), segments[1].data);

    // The scores are those of the baseline test file at that quality.
    const LumaPlane reference = lumaFromRGBA(img);
    auto baseline = referenceQualityTest(img, reference, r->quality, p.sub);
    ASSERT_TRUE(baseline);
    EXPECT_EQ(r->mean, baseline->mean);
    EXPECT_EQ(r->worst, baseline->worst);
    auto testFile = encodeJPEG(img, r->quality, p.sub, false, {}, {});
    ASSERT_TRUE(testFile);
    const auto testMarkers = headerMarkers(*testFile);
    EXPECT_EQ(testMarkers.front(), 0xE0);  // JFIF
    EXPECT_NE(std::find(testMarkers.begin(), testMarkers.end(), 0xC0), testMarkers.end());

    // The progressive file holds the same coefficients: same pixels as the baseline one.
    auto a = decodeJPEG(r->data), b = decodeJPEG(*testFile);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixels, b->pixels);
}

TEST(CompressSmart, FastTestsEqualDecodedTestFiles) {
    struct Case { const char* name; int longEdge, cropW, cropH; Subsampling sub; };
    const Case cases[] = {
        {"Wood.jpg", 0, 0, 0, Subsampling::S420},          // 2560 x 1920, full size
        {"Storm.jpg", 1000, 997, 661, Subsampling::S420},  // odd sizes, partial MCUs
        {"FreshFlower.jpg", 900, 899, 601, Subsampling::S444},
    };
    for (const Case& c : cases) {
        const Image img = photo(c.name, c.longEdge, c.cropW, c.cropH);
        const LumaPlane reference = lumaFromRGBA(img);
        for (int q : {50, 72, 83, 90, 97}) {
            for (QuantMode mode : {QuantMode::Adaptive, QuantMode::Plain}) {
                // One-quality searches run exactly one test at q.
                SmartOptions fast{mode, false}, literal{mode, true};
                auto f = compressSmartWith(img, q, q, c.sub, {}, {}, 0, 0, {}, fast);
                auto r = referenceQualityTest(img, reference, q, c.sub, mode);
                ASSERT_TRUE(f && r);
                EXPECT_EQ(f->mean, r->mean) << c.name << " q" << q;
                EXPECT_EQ(f->worst, r->worst) << c.name << " q" << q;
            }
        }
        // The whole search: same choice, same scores, same file (with the
        // final file's own stages, slack fill and scan choice, left out).
        const Preset& p = lookupPreset(c.sub == Subsampling::S444 ? "maxima" : "compacta");
        const SmartOptions searchOnly{QuantMode::Adaptive, false, FinalQuant::Search, 0, false, false};
        auto f = compressSmartWith(img, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {}, searchOnly);
        auto r = compressSmartWith(img, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {}, {QuantMode::Adaptive, true});
        ASSERT_TRUE(f && r);
        EXPECT_EQ(f->quality, r->quality) << c.name;
        EXPECT_EQ(f->mean, r->mean) << c.name;
        EXPECT_EQ(f->worst, r->worst) << c.name;
        EXPECT_EQ(f->data, r->data) << c.name;
    }
}

// The bytes saved where the target decides the quality: the final file is
// written at the IJG tables of the chosen quality, its own decoded luma
// meets both targets and is what the search reported, and it is no larger
// than a bound just above (0.6 %) what the encoder reaches today.
TEST(CompressSmart, SavingsWhereTheTargetDecidesKeepTheTargetsAndTheTables) {
    struct Case {
        const char* photo;
        int longEdge;
        const char* preset;
        std::size_t maxBytes;
    } cases[] = {
        {"Wood.jpg", 640, "alta", 25350},
        {"Wood.jpg", 640, "compacta", 12110},
        {"Wood.jpg", 640, "equilibrada", 17030},
        {"TwoWings.jpg", 640, "maxima", 32020},
        {"Blinds.jpg", 640, "alta", 23010},
        {"RainDrops.jpg", 640, "compacta", 17050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.preset);
        const Image img = photo(c.photo, c.longEdge);
        const Preset& p = lookupPreset(c.preset);
        auto r = compressSmart(img, p, {}, {}, {});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_GT(r->quality, p.qMin);  // the case is one where the target decides

        const auto file = testing_jpeg::decodeY(r->data);
        const QuantTable luma = ijgQuantTable(r->quality, false), chroma = ijgQuantTable(r->quality, true);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(file.lumaQuant[k], luma[k]) << k;
            ASSERT_EQ(file.chromaQuant[k], chroma[k]) << k;
        }
        const SsimScore written = ssimScore(lumaFromRGBA(img), file.y, img.width, img.height);
        EXPECT_GE(written.mean, p.mean);
        EXPECT_GE(written.worst, p.worst);
        EXPECT_EQ(written.mean, r->mean);
        EXPECT_EQ(written.worst, r->worst);
        EXPECT_LE(r->data.size(), c.maxBytes);
    }
}

// A preset's chroma trellis runs only where the slack fill does: where the
// target decides, the file is smaller with the same luma, quality and
// scores; at qMin it is the file without it.
TEST(CompressSmart, PresetChromaTrellisOnlyWhereTheSlackFillRuns) {
    struct Case {
        const char* preset;
        const char* photo;
        bool atQMin;
    } cases[] = {
        {"compacta", "RainDrops.jpg", false},
        {"compacta", "Storm.jpg", true},
        {"equilibrada", "Wood.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.preset);
        const Preset& p = lookupPreset(c.preset);
        ASSERT_GT(p.chromaTrellis, 0);
        const Image img = photo(c.photo, 640);
        auto with = compressSmart(img, p, {}, {}, {});
        SmartOptions noChroma;
        noChroma.final = presetFinal(p);
        auto without = compressSmartWith(img, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {}, noChroma);
        ASSERT_TRUE(with && without);
        EXPECT_EQ(with->quality, without->quality);
        EXPECT_EQ(with->mean, without->mean);
        EXPECT_EQ(with->worst, without->worst);
        ASSERT_EQ(with->quality == p.qMin, c.atQMin);
        if (c.atQMin) {
            EXPECT_EQ(with->data, without->data);
        } else {
            EXPECT_LT(with->data.size(), without->data.size());
            EXPECT_EQ(testing_jpeg::decodeY(with->data).y.data, testing_jpeg::decodeY(without->data).y.data);
        }
    }
}

// Adaptive quantisation moves bits from masked, textured blocks to flat
// ones. On Elephants at long edge 2048 no quality up to qMax meets
// "compacta" or "equilibrada" that way, while plain rounding meets both at
// a lower quality: the file is then the one that meets the targets.
TEST(CompressSmart, WhereAdaptiveQuantisationMissesTheTargetsPlainRoundingMeetingThemIsUsed) {
    const Image img = photo("Elephants_5640x3172.jpg", 2048);
    const LumaPlane reference = lumaFromRGBA(img);
    for (const char* name : {"compacta", "equilibrada"}) {
        SCOPED_TRACE(name);
        const Preset& p = lookupPreset(name);
        auto r = compressSmart(img, p, {}, {}, {});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_LT(r->quality, p.qMax);
        const auto file = testing_jpeg::decodeY(r->data);
        const QuantTable luma = ijgQuantTable(r->quality, false);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(file.lumaQuant[k], luma[k]) << k;
        const SsimScore written = ssimScore(reference, file.y, img.width, img.height);
        EXPECT_GE(written.mean, p.mean);
        EXPECT_GE(written.worst, p.worst);
        EXPECT_EQ(written.mean, r->mean);
        EXPECT_EQ(written.worst, r->worst);
    }
}

TEST(CompressSmart, NothingPassingGivesQMaxMeasuredThere) {
    const Image img = photo("Garden.jpg", 640);
    auto r = compressSmart(img, 60, 70, Subsampling::S420, {}, {}, 1.5, 1.5, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->quality, 70);
    auto at70 = referenceQualityTest(img, lumaFromRGBA(img), 70, Subsampling::S420);
    ASSERT_TRUE(at70);
    EXPECT_EQ(r->mean, at70->mean);
    EXPECT_EQ(r->worst, at70->worst);
}

TEST(CompressSmart, CancellationBeforeTheFirstTest) {
    const Image img = photo("Garden.jpg", 640);
    int probes = 0;
    auto r = compressSmart(img, 72, 95, Subsampling::S420, {}, [&] { ++probes; return true; }, 0.98, 0.85, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(isCanceled(r.error()));
    EXPECT_EQ(r.error().text, "cancelado");
    EXPECT_EQ(probes, 1);
}

TEST(CompressSmart, CancellationDuringTheSlackFill) {
    // Wood at 640 under "alta" is decided by the target, so the search's
    // tests are followed by the slack fill's; the probe is asked before
    // each of them and a cancel there ends the call like one in the search.
    const Image img = photo("Wood.jpg", 640);
    const Preset& p = lookupPreset("alta");
    int total = 0;
    ASSERT_TRUE(compressSmart(img, p.qMin, p.qMax, p.sub, {}, [&] { ++total; return false; }, p.mean, p.worst, {}));
    const int searchTests = 5;  // 24 qualities: five bisection steps
    ASSERT_GT(total, searchTests);
    int probes = 0;
    auto r = compressSmart(img, p.qMin, p.qMax, p.sub, {}, [&] { return ++probes > searchTests; }, p.mean, p.worst, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(isCanceled(r.error()));
    EXPECT_EQ(probes, searchTests + 1);
}

// Handed the image's only share, the call lets it go once the search has
// transformed it: the probe before the second test finds it freed. The file
// is the one the reference form writes.
TEST(CompressSmart, LetsTheImageGoAfterTheTransform) {
    const Preset& p = lookupPreset("alta");
    auto shared = std::make_shared<const Image>(photo("Wood.jpg", 640));
    const Result<Encoded> kept = compressSmart(*shared, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {});
    ASSERT_TRUE(kept);
    std::weak_ptr<const Image> watch = shared;
    std::vector<bool> freedAtProbe;
    auto probe = [&] {
        freedAtProbe.push_back(watch.expired());
        return false;
    };
    const Result<Encoded> r =
        compressSmartWith(std::move(shared), p.qMin, p.qMax, p.sub, {}, probe, p.mean, p.worst, {}, {});
    ASSERT_TRUE(r);
    ASSERT_GE(freedAtProbe.size(), 2u);
    EXPECT_FALSE(freedAtProbe[0]);
    EXPECT_TRUE(freedAtProbe[1]);
    EXPECT_TRUE(r->data == kept->data);
    EXPECT_EQ(r->quality, kept->quality);
}

TEST(CompressSmart, EncoderErrorsEndTheCall) {
    const Image img = photo("Garden.jpg", 64);
    struct Case { const char* what; Image image; Bytes exif; std::vector<Segment> segments; const char* error; };
    const Case cases[] = {
        {"empty image", Image{}, {}, {}, "unsupported format"},
        {"EXIF payload too long", img, Bytes(65534, 'x'), {}, "invalid marker segment"},
        {"segment too long", img, {}, {{0xE5, Bytes(65534, 'x')}}, "invalid marker segment"},
        {"not APPn or COM", img, {}, {{0xC4, Bytes{1, 2}}}, "invalid marker segment"},
    };
    for (const Case& c : cases) {
        auto r = compressSmart(c.image, 72, 95, Subsampling::S420, c.exif, {}, 0.98, 0.85, c.segments);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text, c.error) << c.what;
        auto e = encodeJPEG(c.image, 80, Subsampling::S420, true, c.exif, c.segments);
        ASSERT_FALSE(e) << c.what;
        EXPECT_EQ(e.error().text, c.error) << c.what;
    }
}

}  // namespace
}  // namespace plumeo
