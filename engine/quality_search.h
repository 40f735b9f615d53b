// The bisection over JPEG qualities: the lowest quality in [qMin, qMax] whose
// test passes both SSIM targets, measuring each quality at most once. The
// measurement itself is injected (compress.cpp reconstructs the luma of the
// test encoding; tests count and order the calls).
#pragma once

#include <functional>

#include "engine/ssim.h"
#include "engine/types.h"

namespace plumeo {

// Measures one test encoding at `quality`.
using QualityTest = std::function<Result<SsimScore>(int quality)>;

struct QualityChoice {
    int quality = 0;
    SsimScore score;  // measured at `quality`
};

// lo = qMin, hi = qMax; before each test the probe is asked and a cancel
// returns canceledError(); a test passes when mean >= meanTarget and worst >=
// worstTarget (equality passes) and moves hi below it, otherwise lo above.
// When nothing passes the choice is qMax with its own measurement. Test
// errors are returned as they are.
Result<QualityChoice> searchQuality(int qMin, int qMax, double meanTarget, double worstTarget,
                                    const CancelProbe& cancel, const QualityTest& test);

}  // namespace plumeo
