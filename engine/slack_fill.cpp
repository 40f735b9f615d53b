#include "engine/slack_fill.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "engine/luma_test.h"

namespace plumeo {

namespace {

// Measured on the byte report's photos (full size and long edge 2048, every
// preset, where the target decides the quality): the chosen strengths lie
// between 0.01 and 0.29, most near 0.03; near the targets the loss grows
// about as alpha^3 (local log-log slopes of 2 to 4), much flatter below:
// hence StrengthPrior's defaults (slack_fill.h).
// A fitted slope below this is noise or the flat part of the curve: the
// prior is used instead.
constexpr double kMinSlope = 0.3;
// Each estimate is aimed this factor under the model's target, so most
// tests pass and the bracket closes from below.
constexpr double kAim = 1.01;
// Shares of the margin are kept in [kMinShare, kMaxShare] before the log:
// a test can score at or above the untrellised luma (no loss), and a zero
// margin makes any loss infinitely large.
constexpr double kMinShare = 1e-3;
constexpr double kMaxShare = 1e6;

struct Tested {
    double x = 0;  // log alpha
    double g = 0;  // log of the share of the margin the test used (1 is the target)
    bool pass = false;
};

bool meets(const SsimScore& s, const SlackTargets& t) { return s.mean >= t.mean && s.worst >= t.worst; }

double shareOf(double loss, double margin) {
    if (margin > 0) return loss / margin;
    return loss > 0 ? kMaxShare : 0;
}

// The larger of the two targets' shares: the binding one decides.
double logShare(const SsimScore& s, const SsimScore& atZero, const SlackTargets& t) {
    const double share = std::max(shareOf(atZero.mean - s.mean, atZero.mean - t.mean),
                                  shareOf(atZero.worst - s.worst, atZero.worst - t.worst));
    return std::log(std::clamp(share, kMinShare, kMaxShare));
}

struct Model {
    double target = 0;  // log alpha
    double slope = 0;
};

// Where the power law through the two tests nearest the target (the prior
// slope through one) reaches it, in log alpha.
Model modelTarget(std::vector<Tested> tested, double priorSlope) {
    std::sort(tested.begin(), tested.end(), [](const Tested& a, const Tested& b) { return std::abs(a.g) < std::abs(b.g); });
    const Tested& a = tested[0];
    double slope = priorSlope;
    if (tested.size() >= 2 && std::abs(a.x - tested[1].x) > 1e-9) {
        const double fitted = (a.g - tested[1].g) / (a.x - tested[1].x);
        if (fitted >= kMinSlope) slope = fitted;
    }
    return {a.x - a.g / slope, slope};
}

// The sample: stripes of kStripeRows luma block rows, one every kStripePeriod
// (an eighth of the image), stacked into an image of their own; photos with
// fewer than kMinStripes stripes are searched whole from the start. Blocks
// are coded and rebuilt independently, so a stripe's rebuilt luma is the
// same rows of the whole image's; only the windows across the seams are
// new, and they are a small share.
constexpr int kStripeRows = 2;
constexpr int kStripePeriod = 16;
constexpr int kMinStripes = 8;
// The seam windows mix two stripes' content and lose less SSIM than the
// image's own: the sample's loss runs about a tenth under the whole
// image's at the same strength (measured on the benchmark photos), so the
// sample may use only this share of each margin. Of the shares tried on 31
// fills (benchmark and fixture photos, three presets, two sizes), 0.90 left
// the fewest whole-image tests: 1.5 on average, against 1.7 at 0.87 and 1.9
// at 0.93.
constexpr double kSampleMargin = 0.90;

struct Sample {
    DctImage dct;           // the stripes' luma blocks and their AQ field
    LumaPlane reference;    // the reference's rows under them
    std::vector<int> rowOf;  // per block row of the image: its row here, or -1
};

std::optional<Sample> sampleStripes(const DctImage& dct, const LumaPlane& reference) {
    const DctPlane& y = dct.planes[0];
    const int stripeHeight = 8 * kStripeRows;
    std::vector<int> firstRows;  // of each stripe, in block rows; all of it inside the image
    for (int by = kStripePeriod / 2 - 1; 8 * by + stripeHeight <= dct.height; by += kStripePeriod)
        firstRows.push_back(by);
    if (static_cast<int>(firstRows.size()) < kMinStripes) return std::nullopt;

    Sample s;
    const int stripes = static_cast<int>(firstRows.size());
    s.dct.width = dct.width;
    s.dct.height = stripes * stripeHeight;
    s.dct.s420 = dct.s420;
    DctPlane& sy = s.dct.planes[0];
    sy.blocksWide = y.blocksWide;
    sy.blocksHigh = stripes * kStripeRows;
    const std::size_t rowValues = static_cast<std::size_t>(y.blocksWide) * 64;
    resizeLarge(sy.coef, rowValues * sy.blocksHigh);
    const bool masked = !dct.masking.empty();
    if (masked) s.dct.masking.resize(static_cast<std::size_t>(y.blocksWide) * sy.blocksHigh);
    s.reference.width = dct.width;
    s.reference.height = s.dct.height;
    const std::size_t rowBytes = static_cast<std::size_t>(dct.width) * stripeHeight;
    resizeLarge(s.reference.data, rowBytes * stripes);
    s.rowOf.assign(static_cast<std::size_t>(rebuiltRows(dct)), -1);
    for (int k = 0; k < stripes; ++k) {
        const int by = firstRows[k];
        for (int r = 0; r < kStripeRows; ++r) s.rowOf[static_cast<std::size_t>(by + r)] = k * kStripeRows + r;
        std::copy_n(y.block(0, by), rowValues * kStripeRows, sy.block(0, k * kStripeRows));
        if (masked)
            std::copy_n(dct.masking.data() + static_cast<std::size_t>(by) * y.blocksWide, y.blocksWide * kStripeRows,
                        s.dct.masking.data() + static_cast<std::size_t>(k * kStripeRows) * y.blocksWide);
        std::copy_n(reference.data.data() + static_cast<std::size_t>(8 * by) * dct.width, rowBytes,
                    s.reference.data.data() + rowBytes * k);
    }
    return s;
}

}  // namespace

Result<StrengthChoice> searchStrength(const SlackTargets& targets, const SsimScore& atZero,
                                      const CancelProbe& cancel, const StrengthTest& test,
                                      const std::function<void()>& chosen, const StrengthPrior& prior) {
    // Without a margin at alpha 0 there is nothing to model: bisection only.
    const bool modelled = meets(atZero, targets);
    const double xMin = std::log(kSlackAlphaMin), xMax = std::log(kSlackAlphaMax);
    const double close = std::log(kSlackPrecision);
    constexpr double kNone = std::numeric_limits<double>::infinity();

    StrengthChoice choice;
    choice.slope = prior.slope;
    std::vector<Tested> tested;
    double lo = -kNone;  // log of the choice
    double x = std::clamp(std::log(prior.alpha), xMin, xMax);
    while (choice.tests < kSlackMaxTests) {
        if (probeCanceled(cancel)) return std::unexpected(canceledError());
        const float alpha = static_cast<float>(std::exp(x));
        Result<SsimScore> s = test(alpha);
        if (!s) return std::unexpected(s.error());
        ++choice.tests;
        x = std::log(alpha);
        const bool pass = meets(*s, targets);
        tested.push_back({x, modelled ? logShare(*s, atZero, targets) : 0, pass});
        if (pass && x > lo) {
            lo = x;
            choice.alpha = alpha;
            choice.score = *s;
            if (chosen) chosen();
        }
        // The bracket: the choice and the smallest failing strength above it.
        double hi = kNone;
        for (const Tested& t : tested)
            if (!t.pass && t.x > lo) hi = std::min(hi, t.x);
        const bool passed = lo > -kNone;
        if (pass && x >= xMax) break;     // the strongest allowed passes
        if (!passed && hi <= xMin) break;  // the weakest fails
        const Model model = modelled ? modelTarget(tested, prior.slope) : Model{0, prior.slope};
        const double target = model.target;
        choice.slope = model.slope;
        if (passed && (hi - lo <= close || (modelled && target - lo <= close))) break;

        const double lower = passed ? lo : xMin, upper = std::min(hi, xMax);
        double next = modelled ? target - std::log(kAim) : (lower + upper) / 2;
        if (!(next > lower && next < upper)) {
            if (!passed && next <= xMin) next = xMin;        // untested: it would have ended the search
            else if (hi > xMax && next >= xMax) next = xMax;  // likewise
            else next = (lower + upper) / 2;
        }
        x = next;
    }
    return choice;
}

Result<SlackChoice> fillSlack(const DctImage& dct, const LumaPlane& reference, int quality, QuantMode start,
                              TrellisSetup& trellis, const SlackTargets& targets,
                              std::optional<SsimScore> atZero, const CancelProbe& cancel) {
    if (!atZero) {
        if (probeCanceled(cancel)) return std::unexpected(canceledError());
        atZero = lumaTestScore(dct, quality, start, reference);
    }
    SlackChoice choice;
    // The sample's search, where the whole image leaves a margin to model
    // and the photo is tall enough. Its targets sit below the sample's own
    // untrellised score by kSampleMargin of the whole image's margins.
    StrengthPrior prior;
    // The levels of the sample's choice are those of the image's rows under
    // it at that strength (blocks are quantised on their own), and the
    // image's search starts there: its test takes them for those rows.
    SparseLevels sampleLevels, sampleChosen;
    KnownRows known;
    float knownAlpha = 0;
    if (meets(*atZero, targets)) {
        if (std::optional<Sample> sample = sampleStripes(dct, reference)) {
            auto sampleTest = [&](float alpha) -> Result<SsimScore> {
                trellis.lumaAlpha = alpha;
                if (!(alpha > 0)) return lumaTestScore(sample->dct, quality, start, sample->reference);
                return lumaTestScore(sample->dct, quality, start, sample->reference, &trellis, &sampleLevels);
            };
            if (probeCanceled(cancel)) return std::unexpected(canceledError());
            const SsimScore sampleZero = *sampleTest(0);
            const SlackTargets sampleTargets{sampleZero.mean - kSampleMargin * (atZero->mean - targets.mean),
                                             sampleZero.worst - kSampleMargin * (atZero->worst - targets.worst)};
            Result<StrengthChoice> sampled = searchStrength(sampleTargets, sampleZero, cancel, sampleTest,
                                                            [&] { std::swap(sampleChosen, sampleLevels); });
            if (!sampled) return std::unexpected(sampled.error());
            choice.sampleTests = sampled->tests;
            if (sampled->alpha > 0) {
                prior = {sampled->alpha, sampled->slope};
                known = {&sampleChosen, std::move(sample->rowOf)};
                knownAlpha = sampled->alpha;
            }
        }
    }
    sampleLevels = SparseLevels{};
    SparseLevels levels;
    const StrengthTest test = [&](float alpha) -> Result<SsimScore> {
        trellis.lumaAlpha = alpha;
        const bool atKnown = knownAlpha > 0 && alpha == knownAlpha;
        return lumaTestScore(dct, quality, start, reference, &trellis, &levels, 0, atKnown ? &known : nullptr);
    };
    // The next test writes into the other set of levels.
    Result<StrengthChoice> found =
        searchStrength(targets, *atZero, cancel, test, [&] { std::swap(choice.luma, levels); }, prior);
    if (!found) return std::unexpected(found.error());
    choice.alpha = found->alpha;
    choice.score = found->score;
    choice.tests = found->tests;
    trellis.lumaAlpha = choice.alpha;
    return choice;
}

}  // namespace plumeo
