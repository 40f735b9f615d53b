// The pieces of ssimScore, for tests and benchmarks: the window scores (fast
// and scalar-reference forms), the list-order mean and the histogram worst-2%.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/types.h"

namespace plumeo {

// Window grid for a width x height plane: (W-8)/4+1 columns, (H-8)/4+1 rows;
// 0 x 0 when either side is below 8.
struct SsimGrid {
    int columns = 0;
    int rows = 0;
};
SsimGrid ssimGrid(int width, int height);

// The SSIM constants (0.01 * 255)^2 and (0.03 * 255)^2.
constexpr double kSsimC1 = 6.5025;
constexpr double kSsimC2 = 58.5225;

// One window's SSIM from its integer sums over 64 pixel pairs.
double ssimFromSums(std::uint32_t sx, std::uint32_t sy, std::uint32_t sxx, std::uint32_t syy,
                    std::uint32_t sxy);

// Every window's score, row by row. The fast form sums 4x4 cells with the
// best SIMD target and spreads rows of windows over parallelRows; the
// reference form sums each window's 64 pixels one by one on one thread.
// `tasks` limits the row tasks (0: as many as parallelRows takes).
std::vector<float> ssimWindowScores(const std::uint8_t* reference, const std::uint8_t* test,
                                    int width, int height, int tasks = 0);
std::vector<float> ssimWindowScoresReference(const std::uint8_t* reference, const std::uint8_t* test,
                                             int width, int height);

// Window scores made as the rows come, for callers that rebuild the test
// luma band by band: cell rows (4 pixel rows each, in grid order from any
// first one) are added one after another; each after the first completes
// the window row between it and the one before.
struct SsimCellStream {
    int columns = 0;  // windows per row
    bool started = false;
    std::vector<std::uint32_t> above, below;  // 5 arrays of columns + 1 cell sums each
};
// A stream for planes `width` pixels wide (at least 8).
SsimCellStream ssimCellStream(int width);
// Adds the cell row whose 4 reference and test rows are given. From the
// second call on, the scores of the window row above it go to `windowRow`
// (`columns` of them).
void addSsimCellRow(SsimCellStream& s, const std::uint8_t* const ref[4], const std::uint8_t* const test[4],
                    float* windowRow);

// The worst-2% histogram's bin of a score: (1 + s) / 2 * 4095 in float64,
// truncated, within 0..4095 (NaN in bin 0).
constexpr int kSsimBins = 4096;
inline int ssimScoreBin(float s) {
    const double v = (1.0 + static_cast<double>(s)) * 0.5 * 4095.0;
    if (v >= kSsimBins - 1) return kSsimBins - 1;
    return v > 0 ? static_cast<int>(v) : 0;
}
// The bins of n scores, by the dispatched target.
void ssimScoreBins(const float* scores, int n, std::uint16_t* bins);
// The least non-zero and the largest magnitude of n scores (infinity and 0
// where there is none), by the dispatched target; false when a score is
// not finite.
bool ssimScoreMagnitudes(const float* scores, int n, float* least, float* most);

// Mean of the scores, widened to float64 and added in list order.
double ssimMean(const std::vector<float>& scores);
// Mean of the worst max(1, n/50) scores from the 4096-bin histogram.
double ssimWorst(const std::vector<float>& scores);
// Both in one pass over the scores (what ssimScore uses); equal to the two above.
struct SsimScore;
SsimScore ssimSummary(std::span<const float> scores);

// Sums over each 4x4 cell of the 4 rows ref[0..3] and test[0..3], for
// cells 0..cells-1 (columns 0..4 cells - 1), into the five arrays (length
// >= cells), by the vector kernel of the dispatched target
// (engine/simd_target.h chooses one for tests).
void ssimCellSums(const std::uint8_t* const ref[4], const std::uint8_t* const test[4], int cells,
                  std::uint32_t* sx, std::uint32_t* sy, std::uint32_t* sxx, std::uint32_t* syy, std::uint32_t* sxy);

// The luma of pixels [from, to) of an RGBA row: (19595 R + 38470 G +
// 7471 B + 32768) >> 16, the plain loop (the vector kernel's tail).
inline void lumaRowPlain(const std::uint8_t* rgba, int from, int to, std::uint8_t* out) {
    for (int x = from; x < to; ++x) {
        const std::uint32_t r = rgba[4 * x], g = rgba[4 * x + 1], b = rgba[4 * x + 2];
        out[x] = static_cast<std::uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    }
}
// The same for a whole row of `width` pixels, by the dispatched target.
void lumaRow(const std::uint8_t* rgba, int width, std::uint8_t* out);

// The scores (as floats) of the `columns` windows of one window row, window
// i from cells i and i + 1 of the cell rows above and below it; above[k]
// and below[k] hold sum k of each cell (x, y, xx, yy, xy; columns + 1
// cells). Equal to ssimFromSums of each window's sums.
void ssimWindowRow(const std::uint32_t* const above[5], const std::uint32_t* const below[5], int columns,
                   float* out);

// The plain loop of ssimCellSums for cells from..to-1 (also the vector
// kernel's tail).
inline void ssimCellSumsPlain(const std::uint8_t* const ref[4], const std::uint8_t* const test[4], int from, int to,
                              std::uint32_t* sx, std::uint32_t* sy, std::uint32_t* sxx, std::uint32_t* syy,
                              std::uint32_t* sxy) {
    for (int c = from; c < to; ++c) {
        std::uint32_t a = 0, b = 0, aa = 0, bb = 0, ab = 0;
        for (int r = 0; r < 4; ++r)
            for (int x = 4 * c; x < 4 * c + 4; ++x) {
                const std::uint32_t p = ref[r][x], q = test[r][x];
                a += p;
                b += q;
                aa += p * p;
                bb += q * q;
                ab += p * q;
            }
        sx[c] = a;
        sy[c] = b;
        sxx[c] = aa;
        syy[c] = bb;
        sxy[c] = ab;
    }
}

}  // namespace plumeo
