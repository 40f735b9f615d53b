// Adaptive-quantisation field. The per-pixel terms (pre-erosion weight and
// masking root, gamma ratio) are vector kernels; cell sums, the fuzzy
// erosion (1/16 of the pixel rate) and the per-block curve (1/64) are plain
// loops over the band.
#include "engine/jpegenc/aq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once more for each enabled target, so the kernels
// between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE are compiled several times, each time in
// another HWY_NAMESPACE. The constants below have their own guard because those passes share one
// translation unit, and the dispatching functions sit under HWY_ONCE for the same reason.
#define HWY_TARGET_INCLUDE "engine/jpegenc/aq.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef PLUMEO_AQ_CONSTANTS_ONCE
#define PLUMEO_AQ_CONSTANTS_ONCE
namespace plumeo::aqdetail {
// Derivative of butteraugli's "simple gamma" against a cube-root encoding,
// on the 0..255 scale: ratio(v) = A(v) / B(v).
constexpr double kSGmul = 226.0480446705883;
constexpr double kSGRetMul = 18.6580932135 * std::numbers::ln2 / 73.377132366608819;
constexpr double kA2 = 3 * kSGmul * kSGRetMul;                            // 119.52369
constexpr double kA0 = 0.01 * 255 * 255;                                  // 650.25
constexpr double kB3 = std::numbers::ln2 * kSGmul / (255.0 * 255.0);      // 0.002409605
constexpr double kB0 = 255 * (7.14672470003 * std::numbers::ln2 + 0.01);  // 1265.75168
constexpr double kPreErosionOffset = 0.019 * 255;                         // 4.845
constexpr double kGammaOffset = 0.16 * 255;                               // 40.8
// With kDiffLimit as the cap, one pixel's term runs from 0.25 * sqrt(28) = 1.32 on flat luma to
// 0.25 * sqrt(145433 * 0.2 + 28) = 42.66.
constexpr double kMaskSquareMul = 145433.008;  // sqrt(211.50759899638012e8)
constexpr double kMaskSquareAdd = 28.0;
constexpr double kMaskMul = 0.25;
constexpr double kDiffLimit = 0.2;
// The weights add up to 0.31, so a neighbourhood of equal cells comes out as 0.31 times their
// value. The smallest value counts most.
constexpr double kErosionWeights[4] = {0.125, 0.075, 0.06, 0.05};
// 112 is the number of neighbour differences inside an 8x8 block, 7 * 8 horizontal and 8 * 7
// vertical. Dividing by it and by 255 turns the block's sum into a mean on a 0..1 scale.
constexpr double kHfMul = -2.0052193233688884 / (255.0 * 112.0);
constexpr double kGammaMul = -0.15526878023684174;

// Masking curve on the block's eroded sum S.
inline double maskingCurve(double s) {
    // The curve falls as s grows, so busier blocks get a smaller exponent. A flat block has s =
    // 6.56, x = 4.91 and a result of about -0.377; with each pixel at the cap s is about 211.6 and
    // the result about -0.714.
    const double x = std::max(0.74760422233706747 * s, 0.001);
    const double x2 = x * x;
    return -0.74174993 + 3.2353257320940401 / (x2 + 0.5481434926) + 12.906028311180409 / (x + 305.04035728311436) +
           5.0220313103171232 / (x2 + 2.1925739705298404);
}

// Weighted sum of the four smallest of nine values.
inline double fuzzyErode(double* v) {
    // Reorders the caller's array, so v must be a scratch copy. Just the first four places are in
    // a defined order afterwards.
    std::partial_sort(v, v + 4, v + 9);
    return kErosionWeights[0] * v[0] + kErosionWeights[1] * v[1] + kErosionWeights[2] * v[2] +
           kErosionWeights[3] * v[3];
}
}  // namespace plumeo::aqdetail
#endif

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// acc += m, m = 0.25 sqrt(145433 min((w L)^2, 0.2) + 28), L the four-
// neighbour Laplacian residual, w = B/A at Y + 4.845. mid[-1] and mid[n]
// are read.
void PreErosionAccumulate(const float* up, const float* mid, const float* down, int n, float* acc) {
    using namespace aqdetail;
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto a2 = hn::Set(d, kA2), a0 = hn::Set(d, kA0), b3 = hn::Set(d, kB3), b0 = hn::Set(d, kB0);
    const auto off = hn::Set(d, kPreErosionOffset), quarter = hn::Set(d, 0.25f);
    const auto limit = hn::Set(d, kDiffLimit), sqMul = hn::Set(d, kMaskSquareMul), sqAdd = hn::Set(d, kMaskSquareAdd);
    const auto mMul = hn::Set(d, kMaskMul);
    int x = 0;
    // Whole vectors first; the scalar loop below takes the remaining n % N pixels. With widths
    // that are multiples of 8 it has work only when a vector holds more than 8 floats, for example
    // the last 8 of 24 pixels with 16 lanes.
    for (; x + N <= n; x += N) {
        const auto c = hn::LoadU(d, mid + x);
        const auto nb = hn::Add(hn::Add(hn::LoadU(d, mid + x - 1), hn::LoadU(d, mid + x + 1)),
                                hn::Add(hn::LoadU(d, up + x), hn::LoadU(d, down + x)));
        const auto lap = hn::NegMulAdd(quarter, nb, c);
        // Negative luma is clamped for the weight alone; the Laplacian above uses the sample as it
        // is. v is therefore at least 4.845.
        const auto v = hn::Add(hn::Max(c, hn::Zero(d)), off);
        const auto v2 = hn::Mul(v, v);
        // B/A, the inverse of the ratio summed in BlockRowAccumulate. It shrinks with brightness:
        // about 0.366 at Y = 0 and 0.0054 at Y = 255, so the cap on (w L)^2 is reached at a
        // residual of 1.2 in black but only at 83 in white.
        const auto w = hn::Div(hn::MulAdd(b3, hn::Mul(v2, v), b0), hn::MulAdd(a2, v2, a0));
        const auto wl = hn::Mul(w, lap);
        const auto dd = hn::Min(hn::Mul(wl, wl), limit);
        // Adds to what acc already holds, so the caller must clear acc before the first row of
        // each cell row.
        hn::StoreU(hn::MulAdd(mMul, hn::Sqrt(hn::MulAdd(sqMul, dd, sqAdd)), hn::LoadU(d, acc + x)), d, acc + x);
    }
    for (; x < n; ++x) {
        const float c = mid[x];
        const float lap = c - 0.25f * (mid[x - 1] + mid[x + 1] + up[x] + down[x]);
        const float v = std::max(c, 0.0f) + static_cast<float>(kPreErosionOffset);
        const float w = (static_cast<float>(kB3) * v * v * v + static_cast<float>(kB0)) /
                        (static_cast<float>(kA2) * v * v + static_cast<float>(kA0));
        const float dd = std::min(w * lap * w * lap, static_cast<float>(kDiffLimit));
        acc[x] += static_cast<float>(kMaskMul) *
                  std::sqrt(static_cast<float>(kMaskSquareMul) * dd + static_cast<float>(kMaskSquareAdd));
    }
}

// Per-row sums of a block row: gsum += A/B at Y + 40.8, hsum += |y[x+1] -
// y[x]|, and with a next row vsum += |next[x] - y[x]|. y[n] is read.
void BlockRowAccumulate(const float* y, const float* next, int n, float* gsum, float* hsum, float* vsum) {
    using namespace aqdetail;
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto a2 = hn::Set(d, kA2), a0 = hn::Set(d, kA0), b3 = hn::Set(d, kB3), b0 = hn::Set(d, kB0);
    const auto off = hn::Set(d, kGammaOffset);
    int x = 0;
    for (; x + N <= n; x += N) {
        const auto c = hn::LoadU(d, y + x);
        const auto v = hn::Add(hn::Max(c, hn::Zero(d)), off);
        const auto v2 = hn::Mul(v, v);
        const auto g = hn::Div(hn::MulAdd(a2, v2, a0), hn::MulAdd(b3, hn::Mul(v2, v), b0));
        hn::StoreU(hn::Add(hn::LoadU(d, gsum + x), g), d, gsum + x);
        // For the last column of a block this is the step into the next block. It is stored all
        // the same, to keep the loop free of branches, and aqMaskingRows leaves it out when it
        // sums the block.
        hn::StoreU(hn::Add(hn::LoadU(d, hsum + x), hn::Abs(hn::Sub(hn::LoadU(d, y + x + 1), c))), d, hsum + x);
        // A null next marks the last row of a block: vsum then stays as it is and ends up with
        // seven row steps, not eight.
        if (next) hn::StoreU(hn::Add(hn::LoadU(d, vsum + x), hn::Abs(hn::Sub(hn::LoadU(d, next + x), c))), d, vsum + x);
    }
    for (; x < n; ++x) {
        const float v = std::max(y[x], 0.0f) + static_cast<float>(kGammaOffset);
        gsum[x] += (static_cast<float>(kA2) * v * v + static_cast<float>(kA0)) /
                   (static_cast<float>(kB3) * v * v * v + static_cast<float>(kB0));
        hsum[x] += std::fabs(y[x + 1] - y[x]);
        if (next) vsum[x] += std::fabs(next[x] - y[x]);
    }
}

// Fuzzy erosion of one cell row: for each cell the four smallest of its 3x3
// neighbourhood, weighted. Rows carry one replicated cell at both ends
// (cell cx at index cx + 1). Sorting network plus branch-free insertion.
void ErodeRow(const float* up, const float* mid, const float* down, int n, float* out) {
    using namespace aqdetail;
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto w0 = hn::Set(d, kErosionWeights[0]), w1 = hn::Set(d, kErosionWeights[1]);
    const auto w2 = hn::Set(d, kErosionWeights[2]), w3 = hn::Set(d, kErosionWeights[3]);
    int x = 0;
    for (; x + N <= n; x += N) {
        // Because of the replicated cell in front, offsets x, x + 1 and x + 2 are the left, centre
        // and right neighbours of output cell x.
        auto s0 = hn::LoadU(d, up + x), s1 = hn::LoadU(d, up + x + 1), s2 = hn::LoadU(d, up + x + 2);
        auto s3 = hn::LoadU(d, mid + x);
        auto sortPair = [&](decltype(s0)& a, decltype(s0)& b) {
            const auto lo = hn::Min(a, b);
            b = hn::Max(a, b);
            a = lo;
        };
        // Five compare-exchanges sort four values: 4,2,3,1 becomes 2,4,1,3 after the first two,
        // 1,3,2,4 after the next two and 1,2,3,4 after the last. The insertion below relies on s0
        // <= s1 <= s2 <= s3.
        sortPair(s0, s1);
        sortPair(s2, s3);
        sortPair(s0, s2);
        sortPair(s1, s3);
        sortPair(s1, s2);
        const decltype(s0) rest[5] = {hn::LoadU(d, mid + x + 1), hn::LoadU(d, mid + x + 2), hn::LoadU(d, down + x),
                                      hn::LoadU(d, down + x + 1), hn::LoadU(d, down + x + 2)};
        for (const auto& v : rest) {
            // The update must go from s3 down to s0, since each step needs the old value of the
            // one below. Inserting 2.5 into 1,2,3,4 gives s3 = 3, s2 = 2.5, s1 = 2, s0 = 1; the 4
            // drops out.
            s3 = hn::Min(s3, hn::Max(s2, v));
            s2 = hn::Min(s2, hn::Max(s1, v));
            s1 = hn::Min(s1, hn::Max(s0, v));
            s0 = hn::Min(s0, v);
        }
        hn::StoreU(hn::MulAdd(w0, s0, hn::MulAdd(w1, s1, hn::MulAdd(w2, s2, hn::Mul(w3, s3)))), d, out + x);
    }
    for (; x < n; ++x) {
        // Copied into a local array because fuzzyErode reorders its input, and the cell rows are
        // read again for neighbouring cells and rows.
        double v[9] = {up[x], up[x + 1], up[x + 2], mid[x], mid[x + 1], mid[x + 2], down[x], down[x + 1], down[x + 2]};
        out[x] = static_cast<float>(fuzzyErode(v));
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(PreErosionAccumulate);
HWY_EXPORT(BlockRowAccumulate);
HWY_EXPORT(ErodeRow);

using namespace aqdetail;

// Builds the pre-erosion cells for the whole band first, then for each block row erodes its two
// cell rows, gathers the gamma and difference sums per column, and folds both into one exponent
// per block. Since the extra cell rows are computed here, bands can be processed independently and
// in any order.
void aqMaskingRows(const LumaRows& rows, int by0, int by1, int planeHeight, float* out) {
    const int W = rows.width;
    const int cellsW = W / 4;
    const int cellsH = planeHeight / 4;
    const int bw = W / 8;
    // The + 1 skips the replicated column -1, so index 0 is image column 0 and the kernels may
    // read indexes -1 and W.
    auto row = [&](int y) { return rows.data + static_cast<std::size_t>(y - rows.firstRow) * rows.stride + 1; };

    // Pre-erosion cells for cell rows crLo..crHi (one beyond the band each
    // side, or the edge cell replicated), each row with one replicated cell
    // at both ends.
    const int crLo = std::max(0, 2 * by0 - 1);
    const int crHi = std::min(cellsH - 1, 2 * by1);
    const std::size_t cstride = static_cast<std::size_t>(cellsW) + 2;
    std::vector<float> cells(static_cast<std::size_t>(crHi - crLo + 1) * cstride);
    std::vector<float> acc(W), hsum(W), vsum(W), gsum(W);
    for (int cr = crLo; cr <= crHi; ++cr) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int y = 4 * cr; y < 4 * cr + 4; ++y)
            HWY_DYNAMIC_DISPATCH(PreErosionAccumulate)(row(y - 1), row(y), row(y + 1), W, acc.data());
        float* c = cells.data() + static_cast<std::size_t>(cr - crLo) * cstride;
        // Sixteen terms divided by 4, so a cell is four times the mean term: 5.29 where the luma
        // is flat. maskingCurve expects this scale.
        for (int cx = 0; cx < cellsW; ++cx)
            c[cx + 1] = (acc[4 * cx] + acc[4 * cx + 1] + acc[4 * cx + 2] + acc[4 * cx + 3]) * 0.25f;
        // Must follow the loop above, which fills the cells copied here.
        c[0] = c[1];
        c[cellsW + 1] = c[cellsW];
    }
    // Clamps to the plane, not the band, so the top and bottom cell rows stand in for their
    // missing neighbours. The result stays within crLo..crHi for the rows asked for below.
    auto cellRow = [&](int cr) {
        return cells.data() + static_cast<std::size_t>(std::clamp(cr, 0, cellsH - 1) - crLo) * cstride;
    };

    std::vector<float> eroded(static_cast<std::size_t>(2) * cellsW);
    for (int by = by0; by < by1; ++by) {
        for (int half = 0; half < 2; ++half) {
            const int cr = 2 * by + half;
            HWY_DYNAMIC_DISPATCH(ErodeRow)(cellRow(cr - 1), cellRow(cr), cellRow(cr + 1), cellsW,
                                           eroded.data() + static_cast<std::size_t>(half) * cellsW);
        }
        std::fill(gsum.begin(), gsum.end(), 0.0f);
        std::fill(hsum.begin(), hsum.end(), 0.0f);
        std::fill(vsum.begin(), vsum.end(), 0.0f);
        // The eighth row passes no next row, so no vertical difference crosses into the block
        // below.
        for (int y = 8 * by; y < 8 * by + 8; ++y)
            HWY_DYNAMIC_DISPATCH(BlockRowAccumulate)(row(y), y < 8 * by + 7 ? row(y + 1) : nullptr, W, gsum.data(),
                                                     hsum.data(), vsum.data());
        float* o = out + static_cast<std::size_t>(by - by0) * bw;
        for (int bx = 0; bx < bw; ++bx) {
            // The block's 2x2 eroded cells: two from the upper cell row and two from the lower,
            // which starts at cellsW.
            const double s = eroded[2 * bx] + eroded[2 * bx + 1] + eroded[cellsW + 2 * bx] + eroded[cellsW + 2 * bx + 1];
            double h = 0, gr = 0;
            for (int x = 8 * bx; x < 8 * bx + 8; ++x) {
                // Column 7 is skipped because its difference reaches into the block to the right.
                if (x < 8 * bx + 7) h += hsum[x];
                h += vsum[x];
                gr += gsum[x];
            }
            // gr / 64 is the mean A/B ratio. In a flat black block it is 139.7, which adds 0.094
            // to the curve's -0.377; with h = 0, e is -0.284 and the output 0.753.
            const double e = maskingCurve(s) + kHfMul * h + kGammaMul * std::log(gr / 64.0 / 255.0);
            o[bx] = static_cast<float>(std::exp(e));
        }
    }
}

float aqDamping(int q1) {
    if (q1 < 9) return 1.0f;
    // For example q1 = 37 gives 1 - 28/56 = 0.5. The max keeps entries above 65 from turning
    // negative.
    return std::max(0.0f, 1.0f - static_cast<float>(q1 - 9) / 56.0f);
}

float aqStrength(float masking, float damping) {
    // With damping 1, a masking value of 0.713 or more gives strength 0, while 0.5 gives 0.6 /
    // 0.4205 - 1 = 0.43. With damping 0 the masking drops out and the strength is 0.49 for each
    // block. Masking must be positive, as exp(e) is, or qf can reach zero.
    const float qf = 0.841f * damping * masking + 0.40368f * (1.0f - damping);
    return std::max(0.0f, 0.6f / qf - 1.0f);
}

// Clamps coordinates on each access where the band version reads replicated borders, and works
// pixel by pixel in double. Both share the constants, maskingCurve and fuzzyErode, so an error in
// those does not show up as a difference between the two.
std::vector<float> aqMaskingReference(const float* plane, int pw, int ph) {
    auto Y = [&](int x, int y) -> double {
        return plane[static_cast<std::size_t>(std::clamp(y, 0, ph - 1)) * pw + std::clamp(x, 0, pw - 1)];
    };
    auto A = [](double v) { return kA2 * v * v + kA0; };
    auto B = [](double v) { return kB3 * v * v * v + kB0; };
    const int cw = pw / 4, ch = ph / 4, bw = pw / 8, bh = ph / 8;
    std::vector<double> cells(static_cast<std::size_t>(cw) * ch, 0.0);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const double c = Y(x, y);
            const double lap = c - (Y(x - 1, y) + Y(x + 1, y) + Y(x, y - 1) + Y(x, y + 1)) / 4;
            const double v = std::max(c, 0.0) + kPreErosionOffset;
            const double w = B(v) / A(v);
            const double d = std::min((w * lap) * (w * lap), kDiffLimit);
            // Dividing each term by 4 matches the 0.25 that aqMaskingRows applies to the sum of
            // sixteen.
            cells[static_cast<std::size_t>(y / 4) * cw + x / 4] += kMaskMul * std::sqrt(kMaskSquareMul * d + kMaskSquareAdd) / 4;
        }
    auto cell = [&](int cx, int cy) {
        return cells[static_cast<std::size_t>(std::clamp(cy, 0, ch - 1)) * cw + std::clamp(cx, 0, cw - 1)];
    };
    std::vector<float> out(static_cast<std::size_t>(bw) * bh);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            double s = 0;
            for (int cy = 2 * by; cy < 2 * by + 2; ++cy)
                for (int cx = 2 * bx; cx < 2 * bx + 2; ++cx) {
                    double v[9];
                    int i = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) v[i++] = cell(cx + dx, cy + dy);
                    s += fuzzyErode(v);
                }
            double h = 0, r = 0;
            for (int y = 8 * by; y < 8 * by + 8; ++y)
                for (int x = 8 * bx; x < 8 * bx + 8; ++x) {
                    if (x < 8 * bx + 7) h += std::fabs(Y(x + 1, y) - Y(x, y));
                    if (y < 8 * by + 7) h += std::fabs(Y(x, y + 1) - Y(x, y));
                    const double v = std::max(Y(x, y), 0.0) + kGammaOffset;
                    // The division by 64 happens here, so the logarithm below divides by 255
                    // alone.
                    r += A(v) / B(v) / 64;
                }
            const double e = maskingCurve(s) + kHfMul * h + kGammaMul * std::log(r / 255.0);
            out[static_cast<std::size_t>(by) * bw + bx] = static_cast<float>(std::exp(e));
        }
    return out;
}

}  // namespace plumeo
#endif
