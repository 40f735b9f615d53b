// Slack fill: the quality search picks an integer quality, and the chosen
// one usually passes the SSIM targets with some margin. At that quality the
// trellis strength is bisected (log scale) with the same fast luma test as
// the search, keeping the largest strength whose mean and worst still meet
// both targets; the final file is quantised with it. The quantisation
// tables, and so the quality written into the file, stay those of the
// search's choice.
#pragma once

#include "engine/jpegenc/transform.h"
#include "engine/ssim.h"
#include "engine/types.h"

namespace plumeo {

struct SlackTargets {
    double mean = 0;
    double worst = 0;
};

struct SlackChoice {
    float alpha = 0;   // 0: no strength passed, the trellis is not used
    SsimScore score;   // the test at alpha (unset when alpha is 0)
    SparseLevels luma;  // the test's luma levels, for quantizeImage (empty when alpha is 0)
};

// Bisects trellis->lumaAlpha over [kSlackAlphaMin, kSlackAlphaMax] in
// `steps` tests of the luma reconstructed from `start` levels plus the
// trellis at `quality`, scored against `reference`. The probe is asked
// before each test; a cancel returns canceledError(). trellis->lumaAlpha is
// left at the choice. The chosen test's luma levels come back with it, kept
// compactly: they are the file's luma at that strength, so the final file
// reuses them instead of running the trellis over the luma again.
inline constexpr float kSlackAlphaMin = 0.001f;
inline constexpr float kSlackAlphaMax = 0.32f;
Result<SlackChoice> fillSlack(const DctImage& dct, const LumaPlane& reference, int quality, QuantMode start,
                              TrellisSetup& trellis, const SlackTargets& targets, const CancelProbe& cancel,
                              int steps = 7);

}  // namespace plumeo
