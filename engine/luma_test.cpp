#include "engine/luma_test.h"

#include <algorithm>

#include "engine/parallel.h"
#include "engine/ssim_detail.h"
#include "engine/uninit_vector.h"

namespace plumeo {

SsimScore lumaTestScore(const DctImage& dct, int quality, QuantMode mode, const LumaPlane& reference,
                        const TrellisSetup* trellis, SparseLevels* levels, int tasks) {
    const int rows = rebuiltRows(dct);
    if (levels) sizeSparse(*levels, dct.planes[0].blocksWide, rows);  // every row written again
    const int width = dct.width;
    const SsimGrid grid = ssimGrid(width, dct.height);
    const bool small = grid.rows == 0;
    const bool tooShort = reference.data.size() < static_cast<std::size_t>(width) * dct.height;
    const bool scored = !small && !tooShort;
    if (!scored && !levels) return small ? SsimScore{1.0, 1.0} : SsimScore{0.0, 0.0};

    UninitVector<float> scores(scored ? static_cast<std::size_t>(grid.columns) * grid.rows : 0);
    // A task owns block rows [from, to): it keeps their levels and makes
    // window rows [2 from, 2 to), which read cell rows 2 from to 2 to, so it
    // also rebuilds the first block row of the next task (not kept).
    parallelRowsWith(tasks > 0 ? tasks : defaultParallelism(), rows, [&](int from, int to) {
        const int lastCell = scored ? std::min(2 * to, grid.rows) : -1;  // windows read cell rows 0..grid.rows
        const int rebuildTo = std::max(levels ? to : from, lastCell / 2 + 1);
        SsimCellStream stream = scored ? ssimCellStream(width) : SsimCellStream{};
        rebuildLumaRows(dct, quality, mode, trellis, from, rebuildTo, levels, to,
                        [&](int by, const std::uint8_t* pixels, std::size_t stride) {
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
                            }
                        });
    });
    if (!scored) return small ? SsimScore{1.0, 1.0} : SsimScore{0.0, 0.0};
    return ssimSummary(scores);
}

}  // namespace plumeo
