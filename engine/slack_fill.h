// Slack fill: the quality search picks an integer quality, and the chosen
// one usually passes the SSIM targets with some margin. At that quality the
// trellis strength is searched (log scale) with the same fast luma test as
// the search, keeping the largest tested strength whose mean and worst still
// meet both targets; the final file is quantised with it. The quantisation
// tables, and so the quality written into the file, stay those of the
// search's choice.
#pragma once

#include <functional>
#include <optional>

#include "engine/jpegenc/transform.h"
#include "engine/ssim.h"
#include "engine/types.h"

namespace plumeo {

struct SlackTargets {
    double mean = 0;
    double worst = 0;
};

// Strengths are searched in [kSlackAlphaMin, kSlackAlphaMax].
inline constexpr float kSlackAlphaMin = 0.001f;
inline constexpr float kSlackAlphaMax = 0.32f;
// The search stops once the largest passing strength lies within this
// factor of the smallest failing one above it, or of where the loss model
// puts the targets; at most kSlackMaxTests tests.
inline constexpr double kSlackPrecision = 1.03;
inline constexpr int kSlackMaxTests = 7;

// Measures the luma test at trellis strength `alpha`.
using StrengthTest = std::function<Result<SsimScore>(float alpha)>;

struct StrengthChoice {
    float alpha = 0;  // the largest tested strength that passed; 0 when none did
    SsimScore score;  // its test's (unset when alpha is 0)
    int tests = 0;
    double slope = 0;  // the loss model's last slope (log share over log alpha)
};

// Where a search starts: its first strength, and the model's slope until
// two tests fit one.
struct StrengthPrior {
    double alpha = 0.03;
    double slope = 3;
};

// The strength search. `atZero` is the score without trellis (the search's
// own test at that quality); the loss of SSIM against it, as a share of the
// margin each target leaves, is modelled as a power of alpha through the
// tests made so far, and the next strength is the model's estimate of where
// the binding target is reached, kept inside the bracket of passing and
// failing strengths (bisection when it leaves it or cannot be made). The
// probe is asked before each test; a cancel returns canceledError(). Test
// errors are returned as they are. `chosen`, when given, is called right
// after the test that becomes the choice so far.
Result<StrengthChoice> searchStrength(const SlackTargets& targets, const SsimScore& atZero,
                                      const CancelProbe& cancel, const StrengthTest& test,
                                      const std::function<void()>& chosen = {}, const StrengthPrior& prior = {});

struct SlackChoice {
    float alpha = 0;   // 0: no strength passed, the trellis is not used
    SsimScore score;   // the test at alpha (unset when alpha is 0)
    SparseLevels luma;  // the test's luma levels, for quantizeImage (empty when alpha is 0)
    int tests = 0;     // luma tests of the whole image made with the trellis
    int sampleTests = 0;  // tests of the sample, each a few times cheaper
};

// Searches trellis->lumaAlpha with tests of the luma reconstructed from
// `start` levels plus the trellis at `quality`, scored against `reference`.
// `atZero` is that luma's score without trellis; when it is not known it is
// measured first (after a probe, not counted in `tests`). trellis->lumaAlpha
// is left at the choice. On photos tall enough, the search first runs on a
// sample of the luma's block rows (a few times cheaper a test), and the
// whole image's search starts where the sample's ended, with its slope: it
// then usually ends after one or two whole tests, and its first takes the
// sample's levels for the rows the sample holds. The chosen test's luma
// levels come back with it, kept compactly: they are the file's luma at
// that strength, so the final file reuses them instead of running the
// trellis over the luma again.
Result<SlackChoice> fillSlack(const DctImage& dct, const LumaPlane& reference, int quality, QuantMode start,
                              TrellisSetup& trellis, const SlackTargets& targets,
                              std::optional<SsimScore> atZero, const CancelProbe& cancel);

}  // namespace plumeo
