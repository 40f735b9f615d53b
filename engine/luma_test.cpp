#include "engine/luma_test.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/parallel.h"
#include "engine/ssim_detail.h"
#include "engine/uninit_vector.h"

namespace plumeo {

namespace {

// Block rows a watched task rebuilds between looks at the running mean.
constexpr int kWatchRows = 8;
// What the certainty keeps in hand for sums made in another order than the
// score's own (their difference is some 1e-10 of the mean at most).
constexpr double kWatchMargin = 1e-6;

// The running sum of a test's window scores, shared by its tasks.
struct MeanWatch {
    double floor = 0;
    std::size_t windows = 0;  // the test's, all of them
    std::mutex lock;
    double sum = 0;
    std::size_t seen = 0;
    std::atomic<bool> below{false};

    void add(double scores, std::size_t n) {
        std::scoped_lock hold(lock);
        sum += scores;
        seen += n;
        const double best = (sum + static_cast<double>(windows - seen)) / static_cast<double>(windows);
        if (best < floor - kWatchMargin) below = true;
    }
};

double sumOf(const float* v, int n) {
    double s[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) s[k] += v[i + k];
    for (; i < n; ++i) s[0] += v[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

std::optional<SsimScore> scoreTest(const DctImage& dct, int quality, QuantMode mode, const LumaPlane& reference,
                                   const TrellisSetup* trellis, SparseLevels* levels, int tasks,
                                   const KnownRows* known, std::optional<double> meanFloor) {
    const int rows = rebuiltRows(dct);
    if (levels) sizeSparse(*levels, dct.planes[0].blocksWide, rows);  // every row written again
    const int width = dct.width;
    const SsimGrid grid = ssimGrid(width, dct.height);
    const bool small = grid.rows == 0;
    const bool tooShort = reference.data.size() < static_cast<std::size_t>(width) * dct.height;
    const bool scored = !small && !tooShort;
    if (!scored && !levels) return small ? SsimScore{1.0, 1.0} : SsimScore{0.0, 0.0};

    UninitVector<float> scores(scored ? static_cast<std::size_t>(grid.columns) * grid.rows : 0);
    std::optional<MeanWatch> watch;
    if (meanFloor && scored) {
        watch.emplace();
        watch->floor = *meanFloor;
        watch->windows = scores.size();
    }
    // A task owns block rows [from, to): it keeps their levels and makes
    // window rows [2 from, 2 to), which read cell rows 2 from to 2 to, so it
    // also rebuilds the first block row of the next task (not kept).
    parallelRowsWith(tasks > 0 ? tasks : defaultParallelism(), rows, [&](int from, int to) {
        const int lastCell = scored ? std::min(2 * to, grid.rows) : -1;  // windows read cell rows 0..grid.rows
        const int rebuildTo = std::max(levels ? to : from, lastCell / 2 + 1);
        SsimCellStream stream = scored ? ssimCellStream(width) : SsimCellStream{};
        double pieceSum = 0;  // of the windows made since the last look
        std::size_t pieceWindows = 0;
        const RebuiltRowFn use = [&](int by, const std::uint8_t* pixels, std::size_t stride) {
            for (int half = 0; half < 2; ++half) {
                const int cell = 2 * by + half;
                if (cell < 2 * from || cell > lastCell) continue;
                const std::uint8_t* ref[4];
                const std::uint8_t* test[4];
                for (int r = 0; r < 4; ++r) {
                    ref[r] = reference.data.data() + static_cast<std::size_t>(4 * cell + r) * width;
                    test[r] = pixels + static_cast<std::size_t>(4 * half + r) * stride;
                }
                float* windowRow =
                    cell > 2 * from ? scores.data() + static_cast<std::size_t>(cell - 1) * grid.columns
                                    : nullptr;
                addSsimCellRow(stream, ref, test, windowRow);
                if (watch && windowRow) {
                    pieceSum += sumOf(windowRow, grid.columns);
                    pieceWindows += static_cast<std::size_t>(grid.columns);
                }
            }
        };
        if (!watch) {
            rebuildLumaRows(dct, quality, mode, trellis, from, rebuildTo, levels, to, known, use);
            return;
        }
        for (int at = from; at < rebuildTo && !watch->below; at += kWatchRows) {
            rebuildLumaRows(dct, quality, mode, trellis, at, std::min(rebuildTo, at + kWatchRows), levels, to, known,
                            use);
            watch->add(pieceSum, pieceWindows);
            pieceSum = 0;
            pieceWindows = 0;
        }
    });
    if (!scored) return small ? SsimScore{1.0, 1.0} : SsimScore{0.0, 0.0};
    if (watch && watch->below) return std::nullopt;
    return ssimSummary(scores);
}

}  // namespace

SsimScore lumaTestScore(const DctImage& dct, int quality, QuantMode mode, const LumaPlane& reference,
                        const TrellisSetup* trellis, SparseLevels* levels, int tasks, const KnownRows* known) {
    return *scoreTest(dct, quality, mode, reference, trellis, levels, tasks, known, std::nullopt);
}

std::optional<SsimScore> lumaTestScoreUnlessBelow(const DctImage& dct, int quality, QuantMode mode,
                                                  const LumaPlane& reference, double meanFloor, int tasks) {
    return scoreTest(dct, quality, mode, reference, nullptr, nullptr, tasks, nullptr, meanFloor);
}

}  // namespace plumeo
