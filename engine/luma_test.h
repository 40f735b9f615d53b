// The luma test of the quality search and the slack fill: the SSIM of the
// luma a decoder rebuilds from the quantised levels against the reference,
// made without a rebuilt plane. Each row task rebuilds its block rows one at
// a time and scores the windows over them at once, so the test holds an
// 8-row strip per task instead of a whole image's luma.
#pragma once

#include <optional>

#include "engine/jpegenc/transform.h"
#include "engine/ssim.h"

namespace plumeo {

// ssimScore(reference, reconstructLumaInto(dct, quality, mode, trellis,
// levels), width, height) of the image's own size, without the plane: the
// same score, and with `levels` the same kept levels (every rebuilt row,
// also those no window reads). `tasks` limits the row tasks (0: as many as
// parallelRows takes). Rows `known` has take its levels, made before at
// this quality, mode and trellis strength, instead of being quantised
// again. Thread-safe on shared const inputs.
SsimScore lumaTestScore(const DctImage& dct, int quality, QuantMode mode, const LumaPlane& reference,
                        const TrellisSetup* trellis = nullptr, SparseLevels* levels = nullptr, int tasks = 0,
                        const KnownRows* known = nullptr);

// The same score, or nothing once its mean is certain to stay below
// `meanFloor`: the tasks add up the windows they have scored as they go, and
// stop when even windows all scoring 1 (no window scores more) could not
// lift the mean to the floor. For the search, which needs only to know that
// such a quality fails.
std::optional<SsimScore> lumaTestScoreUnlessBelow(const DctImage& dct, int quality, QuantMode mode,
                                                  const LumaPlane& reference, double meanFloor, int tasks = 0);

}  // namespace plumeo
