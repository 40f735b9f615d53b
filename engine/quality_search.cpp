#include "engine/quality_search.h"

#include <map>

namespace plumeo {

Result<QualityChoice> searchQuality(int qMin, int qMax, double meanTarget, double worstTarget,
                                    const CancelProbe& cancel, const QualityTest& test) {
    std::map<int, SsimScore> cache;  // this call's test results by quality
    auto measure = [&](int q) -> Result<SsimScore> {
        if (auto hit = cache.find(q); hit != cache.end()) return hit->second;
        if (probeCanceled(cancel)) return std::unexpected(canceledError());
        Result<SsimScore> r = test(q);
        if (r) cache.emplace(q, *r);
        return r;
    };

    int lo = qMin, hi = qMax, best = -1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;  // lo, hi > 0: the same as (lo + hi) / 2
        Result<SsimScore> r = measure(mid);
        if (!r) return std::unexpected(r.error());
        if (r->mean >= meanTarget && r->worst >= worstTarget) {
            best = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    if (best < 0) best = qMax;  // nothing passed: the search has tested qMax (unless qMin > qMax)
    Result<SsimScore> atBest = measure(best);
    if (!atBest) return std::unexpected(atBest.error());
    return QualityChoice{best, *atBest};
}

}  // namespace plumeo
