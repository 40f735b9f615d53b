#include "engine/slack_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/quality_search.h"
#include "engine/resize.h"

namespace plumeo {
namespace {

// The untrellised score and targets of the synthetic curves: a margin of
// 0.008 on the mean and 0.1 on the worst, as under "alta".
constexpr SsimScore kAtZero{0.990, 0.950};
constexpr SlackTargets kTargets{0.982, 0.850};

// A synthetic strength test: the share of each margin that alpha uses up,
// as functions of alpha; records the strengths asked for.
struct Curve {
    const char* name;
    double (*meanShare)(double);
    double (*worstShare)(double);
    double wiggle = 1;  // how far (a factor) a wiggle moves where the share crosses 1
};

SsimScore scoreOf(const Curve& c, double alpha) {
    return {kAtZero.mean - (kAtZero.mean - kTargets.mean) * c.meanShare(alpha),
            kAtZero.worst - (kAtZero.worst - kTargets.worst) * c.worstShare(alpha)};
}

bool meets(const SsimScore& s) { return s.mean >= kTargets.mean && s.worst >= kTargets.worst; }

// The largest passing strength of a fine scan over the search's range.
double largestPassing(const Curve& c) {
    double best = 0;
    const int steps = 20000;
    for (int k = 0; k <= steps; ++k) {
        const double a = kSlackAlphaMin * std::pow(double(kSlackAlphaMax) / kSlackAlphaMin, double(k) / steps);
        if (meets(scoreOf(c, a))) best = a;
    }
    return best;
}

double none(double) { return 0; }

const Curve kCurves[] = {
    // Power laws near the targets, as measured on photos.
    {"mean binds, cube, 0.03", [](double a) { return std::pow(a / 0.03, 3); }, none},
    {"worst binds, square, 0.1", [](double a) { return std::pow(a / 0.2, 3); }, [](double a) { return std::pow(a / 0.1, 2); }},
    {"flat then steep, 0.02", [](double a) { return 0.05 + std::pow(a / 0.02, 4); }, [](double a) { return a; }},
    {"shallow, 0.25", [](double a) { return std::pow(a / 0.25, 1.5); }, none},
    {"weak, 0.004", [](double a) { return std::pow(a / 0.004, 2.5); }, none},
    {"no loss below, 0.05", [](double a) { return a < 0.01 ? -0.01 : std::pow(a / 0.05, 3); }, none},
    // Wiggles: the share is not monotonic in alpha, and a swing of 15 %
    // moves the crossing by up to 1.15^(1/3).
    {"wiggling, 0.05",
     [](double a) { return std::pow(a / 0.05, 3) * (1 + 0.15 * std::sin(30 * std::log(a))); }, none, 1.048},
};

TEST(SearchStrength, ChoosesATestedPassNearTheLargestPassingStrength) {
    double allTests = 0;
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.name);
        std::vector<float> asked;
        int chosenCalls = 0;
        float lastChosen = 0;
        auto r = searchStrength(kTargets, kAtZero, {}, [&](float a) -> Result<SsimScore> {
            asked.push_back(a);
            return scoreOf(c, a);
        }, [&] { ++chosenCalls; lastChosen = asked.back(); });
        ASSERT_TRUE(r);
        ASSERT_GT(r->alpha, 0);
        EXPECT_EQ(r->tests, static_cast<int>(asked.size()));
        EXPECT_LE(r->tests, kSlackMaxTests);
        allTests += r->tests;

        // Tested, passing, the largest tested pass, its own score; `chosen`
        // was called after it.
        EXPECT_NE(std::find(asked.begin(), asked.end(), r->alpha), asked.end());
        const SsimScore s = scoreOf(c, r->alpha);
        EXPECT_TRUE(meets(s));
        EXPECT_EQ(r->score.mean, s.mean);
        EXPECT_EQ(r->score.worst, s.worst);
        for (float a : asked)
            if (a > r->alpha) EXPECT_FALSE(meets(scoreOf(c, a))) << a;
        EXPECT_GE(chosenCalls, 1);
        EXPECT_EQ(lastChosen, r->alpha);

        const double best = largestPassing(c);
        EXPECT_LE(r->alpha, best * 1.001);  // the scan's steps are 0.03 %
        EXPECT_GE(r->alpha, best / (kSlackPrecision * c.wiggle));
    }
    // Bisection over the range to the same precision takes 7.
    EXPECT_LE(allTests / std::size(kCurves), 4.0);
}

TEST(SearchStrength, EndsOfTheRange) {
    struct Case {
        const char* name;
        double (*share)(double);
        float alpha;  // expected choice
    } cases[] = {
        {"everything passes", [](double a) { return a; }, kSlackAlphaMax},
        {"nothing passes", [](double a) { return 1.5 + a; }, 0},
        {"only below the range", [](double a) { return std::pow(a / 0.0005, 2); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Curve curve{c.name, c.share, none};
        std::vector<float> asked;
        int chosenCalls = 0;
        auto r = searchStrength(kTargets, kAtZero, {}, [&](float a) -> Result<SsimScore> {
            asked.push_back(a);
            return scoreOf(curve, a);
        }, [&] { ++chosenCalls; });
        ASSERT_TRUE(r);
        EXPECT_FLOAT_EQ(r->alpha, c.alpha);
        EXPECT_LE(r->tests, kSlackMaxTests);
        for (float a : asked) {
            EXPECT_GE(a, kSlackAlphaMin * 0.9999f);
            EXPECT_LE(a, kSlackAlphaMax * 1.0001f);
        }
        if (c.alpha == 0) EXPECT_EQ(chosenCalls, 0);
    }
}

// Without a margin at alpha 0 there is no model; the search still finds a
// pass by bisection where there is one.
TEST(SearchStrength, NoMarginAtZeroFallsBackToBisection) {
    const SsimScore failing{0.981, 0.95};
    auto r = searchStrength(kTargets, failing, {}, [&](float a) -> Result<SsimScore> {
        return SsimScore{a < 0.05f ? 0.985 : 0.97, 0.9};
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tests, kSlackMaxTests);
    EXPECT_LT(r->alpha, 0.05f);
    EXPECT_GE(r->alpha, 0.05f / 1.05f);
}

TEST(SearchStrength, CancelAndTestErrorsEndTheSearch) {
    const Curve c{"far from the first test", [](double a) { return std::pow(a / 0.2, 2); }, none};
    for (int cancelAt = 1; cancelAt <= 3; ++cancelAt) {
        int probes = 0, tests = 0;
        auto r = searchStrength(kTargets, kAtZero, [&] { return ++probes == cancelAt; },
                                [&](float a) -> Result<SsimScore> {
                                    ++tests;
                                    return scoreOf(c, a);
                                });
        ASSERT_FALSE(r);
        EXPECT_TRUE(isCanceled(r.error()));
        EXPECT_EQ(probes, cancelAt);
        EXPECT_EQ(tests, cancelAt - 1);  // asked before each test
    }
    int tests = 0;
    auto r = searchStrength(kTargets, kAtZero, {}, [&](float a) -> Result<SsimScore> {
        if (++tests == 2) return std::unexpected(Error{"falhou"});
        return scoreOf(c, a);
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "falhou");
    EXPECT_EQ(tests, 2);
}

Image photo(const char* name, int longEdge) {
    const auto path = std::filesystem::path(PLUMEO_FIXTURES_DIR) / "photos" / name;
    std::ifstream in(path, std::ios::binary);
    auto decoded = decodeJPEG(Bytes(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(decoded) << name;
    auto ref = std::make_shared<const Image>(std::move(*decoded));
    const Dimensions d = fitLongEdge(ref->width, ref->height, longEdge);
    return *resizeRGBA(ref, d.width, d.height);
}

// A photo at `longEdge` under preset `p`: its reference luma, its transform
// and the quality search's choice, which the target decides (not qMin).
struct AtChoice {
    LumaPlane reference;
    DctImage dct;
    QualityChoice q;
    SsimScore score(const LumaPlane& luma) const { return ssimScore(reference, luma, dct.width, dct.height); }
};

std::optional<AtChoice> atSearchChoice(const char* name, const Preset& p, int longEdge) {
    AtChoice a;
    const Image img = photo(name, longEdge);
    a.reference = lumaFromRGBA(img);
    a.dct = transformImage(img, p.sub);
    auto q = searchQuality(p.qMin, p.qMax, p.mean, p.worst, {}, [&](int quality) -> Result<SsimScore> {
        return a.score(reconstructLumaAt(a.dct, quality, QuantMode::Adaptive));
    });
    EXPECT_TRUE(q);
    if (!q) return std::nullopt;
    EXPECT_GT(q->quality, p.qMin);  // the target decides: there is slack
    if (q->quality <= p.qMin) return std::nullopt;
    a.q = *q;
    return a;
}

// On real photos at the search's quality: the choice is a pass whose levels
// are the returned luma, no weaker than the largest passing strength of a
// fine scan by more than the precision, and the same when the untrellised
// score is measured by the fill itself.
TEST(FillSlack, RealPhotosAtTheSearchsQuality) {
    struct Case { const char* photo; const char* preset; } cases[] = {
        {"Wood.jpg", "alta"},
        {"RainDrops.jpg", "compacta"},
        {"TwoWings.jpg", "maxima"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.preset);
        const Preset& p = lookupPreset(c.preset);
        const std::optional<AtChoice> at = atSearchChoice(c.photo, p, 640);
        if (!at) continue;
        const LumaPlane& reference = at->reference;
        const DctImage& dct = at->dct;
        const QualityChoice* q = &at->q;
        auto score = [&](const LumaPlane& luma) { return at->score(luma); };

        TrellisSetup trellis = trellisSetup(dct, q->quality, false);
        auto r = fillSlack(dct, reference, q->quality, QuantMode::Adaptive, trellis, {p.mean, p.worst}, q->score, {});
        ASSERT_TRUE(r);
        ASSERT_GT(r->alpha, 0);
        EXPECT_EQ(trellis.lumaAlpha, r->alpha);
        EXPECT_LE(r->tests, kSlackMaxTests);
        EXPECT_GE(r->score.mean, p.mean);
        EXPECT_GE(r->score.worst, p.worst);
        // The kept levels are the file's luma, scored as the test was.
        const SsimScore fromLevels =
            score(reconstructLuma(quantizeImage(dct, q->quality, QuantMode::Adaptive, &trellis, &r->luma)));
        EXPECT_EQ(fromLevels.mean, r->score.mean);
        EXPECT_EQ(fromLevels.worst, r->score.worst);

        // A fine scan (steps of 1 %) for the largest passing strength.
        TrellisSetup scan = trellisSetup(dct, q->quality, false);
        LumaPlane luma;
        SparseLevels levels;
        double best = 0;
        for (double a = kSlackAlphaMin; a <= kSlackAlphaMax; a *= 1.01) {
            scan.lumaAlpha = static_cast<float>(a);
            reconstructLumaInto(dct, q->quality, QuantMode::Adaptive, luma, &scan, &levels);
            const SsimScore s = score(luma);
            if (s.mean >= p.mean && s.worst >= p.worst) best = a;
        }
        EXPECT_LE(r->alpha, best * 1.01);
        EXPECT_GE(r->alpha, best / kSlackPrecision);

        TrellisSetup again = trellisSetup(dct, q->quality, false);
        auto measured =
            fillSlack(dct, reference, q->quality, QuantMode::Adaptive, again, {p.mean, p.worst}, std::nullopt, {});
        ASSERT_TRUE(measured);
        EXPECT_EQ(measured->alpha, r->alpha);
        EXPECT_EQ(measured->tests, r->tests);
    }
}

// Photos tall enough are first searched on a sample of their block rows;
// the choice is still a test of the whole image whose levels are the file's,
// and as strong, within the precision, as the search's without the sample.
TEST(FillSlack, TallPhotosStartFromASampleOfTheirRows) {
    struct Case { const char* photo; const char* preset; QuantMode start; } cases[] = {
        {"LadyBird.jpg", "alta", QuantMode::Plain},
        {"Blinds.jpg", "compacta", QuantMode::Plain},
        {"Wood.jpg", "maxima", QuantMode::Adaptive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.preset);
        const Preset& p = lookupPreset(c.preset);
        const std::optional<AtChoice> at = atSearchChoice(c.photo, p, 1600);
        if (!at) continue;
        const LumaPlane& reference = at->reference;
        const DctImage& dct = at->dct;
        const QualityChoice* q = &at->q;
        ASSERT_GE(std::min(dct.width, dct.height), 1000);
        auto score = [&](const LumaPlane& luma) { return at->score(luma); };

        TrellisSetup trellis = trellisSetup(dct, q->quality, false);
        auto r = fillSlack(dct, reference, q->quality, c.start, trellis, {p.mean, p.worst}, std::nullopt, {});
        ASSERT_TRUE(r);
        ASSERT_GT(r->alpha, 0);
        EXPECT_GT(r->sampleTests, 0);
        EXPECT_GE(r->score.mean, p.mean);
        EXPECT_GE(r->score.worst, p.worst);
        const JpegCoefficients kept = quantizeImage(dct, q->quality, c.start, &trellis, &r->luma);
        const SsimScore fromLevels = score(reconstructLuma(kept));
        EXPECT_EQ(fromLevels.mean, r->score.mean);
        EXPECT_EQ(fromLevels.worst, r->score.worst);
        // Those levels are the trellis's own at that strength, also in the
        // rows the sample's choice lent the image's test.
        EXPECT_EQ(kept.planes[0].coef, quantizeImage(dct, q->quality, c.start, &trellis).planes[0].coef);

        // The same search on the whole image only, from its fixed start.
        TrellisSetup whole = trellisSetup(dct, q->quality, false);
        LumaPlane luma;
        reconstructLumaInto(dct, q->quality, c.start, luma);
        auto unsampled = searchStrength({p.mean, p.worst}, score(luma), {}, [&](float a) -> Result<SsimScore> {
            whole.lumaAlpha = a;
            reconstructLumaInto(dct, q->quality, c.start, luma, &whole);
            return score(luma);
        });
        ASSERT_TRUE(unsampled);
        EXPECT_GE(r->alpha, unsampled->alpha / kSlackPrecision);
    }
}

}  // namespace
}  // namespace plumeo
