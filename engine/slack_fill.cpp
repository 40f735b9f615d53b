#include "engine/slack_fill.h"

#include <cmath>
#include <utility>

namespace plumeo {

Result<SlackChoice> fillSlack(const DctImage& dct, const LumaPlane& reference, int quality, QuantMode start,
                              TrellisSetup& trellis, const SlackTargets& targets, const CancelProbe& cancel,
                              int steps) {
    SlackChoice choice;
    LumaPlane luma;
    SparseLevels levels;
    // The ends are not tested: the midpoints of `steps` halvings reach
    // within a factor (max/min)^(2^-steps) of either.
    double lo = std::log(kSlackAlphaMin), hi = std::log(kSlackAlphaMax);
    for (int i = 0; i < steps; ++i) {
        if (probeCanceled(cancel)) return std::unexpected(canceledError());
        const double mid = (lo + hi) / 2;
        trellis.lumaAlpha = static_cast<float>(std::exp(mid));
        reconstructLumaInto(dct, quality, start, luma, &trellis, &levels);
        const SsimScore s = ssimScore(reference, luma, dct.width, dct.height);
        if (s.mean >= targets.mean && s.worst >= targets.worst) {
            choice.alpha = trellis.lumaAlpha;
            choice.score = s;
            std::swap(choice.luma, levels);  // the next test writes into the other set
            lo = mid;
        } else {
            hi = mid;
        }
    }
    trellis.lumaAlpha = choice.alpha;
    return choice;
}

}  // namespace plumeo
