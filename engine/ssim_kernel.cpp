// SIMD cell sums for the SSIM windows: for 4 rows of the reference and test
// luma, the sums of x, y, x*x, y*y and x*y over each 4x4 cell; the
// reference luma of RGBA rows; the histogram bins of window scores and
// their range of magnitudes; and
// the scores of a row of windows from the sums of their 4x4 cells, in
// float64 with ssimFromSums's operations in its order (no fused
// multiply-add: built with -ffp-contract=off), so bit for bit its results.
// Compiled once per Highway target and chosen at run time; ssim.cpp holds the
// plain driver, ssim_detail.h the scalar loop the tests compare against.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/ssim_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/ssim_detail.h"

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void CellSums4(const std::uint8_t* const ref[4], const std::uint8_t* const test[4], int cells,
               std::uint32_t* sx, std::uint32_t* sy, std::uint32_t* sxx, std::uint32_t* syy, std::uint32_t* sxy) {
    int c = 0;
#if HWY_TARGET != HWY_SCALAR
    // Pixels widened to 16 bits; multiply-adds of neighbouring lanes give
    // the sums of column pairs over the 4 rows (at most 8 * 255 * 255, so
    // exact in 32 bits), and the even plus the odd pairs of two vectors
    // give the cells.
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const hn::RebindToUnsigned<decltype(d32)> du32;
    using V32 = hn::Vec<decltype(d32)>;
    const int n = static_cast<int>(hn::Lanes(d16));
    const auto one = hn::Set(d16, 1);
    auto pairSums = [&](int x, V32* out) {
        auto a = hn::Zero(d16), b = hn::Zero(d16);
        V32 aa = hn::Zero(d32), bb = aa, ab = aa, aa1 = aa, bb1 = aa, ab1 = aa;
        for (int r = 0; r < 4; ++r) {
            const auto p = hn::PromoteTo(d16, hn::LoadU(d8, ref[r] + x));
            const auto q = hn::PromoteTo(d16, hn::LoadU(d8, test[r] + x));
            a = hn::Add(a, p);  // at most 4 * 255
            b = hn::Add(b, q);
            aa = hn::ReorderWidenMulAccumulate(d32, p, p, aa, aa1);
            bb = hn::ReorderWidenMulAccumulate(d32, q, q, bb, bb1);
            ab = hn::ReorderWidenMulAccumulate(d32, p, q, ab, ab1);
        }
        V32 a1 = hn::Zero(d32), b1 = hn::Zero(d32);
        out[0] = hn::RearrangeToOddPlusEven(hn::ReorderWidenMulAccumulate(d32, a, one, hn::Zero(d32), a1), a1);
        out[1] = hn::RearrangeToOddPlusEven(hn::ReorderWidenMulAccumulate(d32, b, one, hn::Zero(d32), b1), b1);
        out[2] = hn::RearrangeToOddPlusEven(aa, aa1);
        out[3] = hn::RearrangeToOddPlusEven(bb, bb1);
        out[4] = hn::RearrangeToOddPlusEven(ab, ab1);
    };
    std::uint32_t* const sums[5] = {sx, sy, sxx, syy, sxy};
    const int step = n / 2;  // cells per pair of vectors
    for (; c + step <= cells; c += step) {
        V32 lo[5], hi[5];
        pairSums(4 * c, lo);
        pairSums(4 * c + n, hi);
        for (int k = 0; k < 5; ++k) {
            const V32 cell = hn::Add(hn::ConcatEven(d32, hi[k], lo[k]), hn::ConcatOdd(d32, hi[k], lo[k]));
            hn::StoreU(hn::BitCast(du32, cell), du32, sums[k] + c);
        }
    }
#endif
    ssimCellSumsPlain(ref, test, c, cells, sx, sy, sxx, syy, sxy);
}

void LumaRow(const std::uint8_t* rgba, int width, std::uint8_t* out) {
    const hn::CappedTag<std::int32_t, 16> d;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto wr = hn::Set(d, 19595), wg = hn::Set(d, 38470), wb = hn::Set(d, 7471), half = hn::Set(d, 32768);
    int x = 0;
    for (; x + n <= width; x += n) {
        hn::Vec<decltype(d8)> r, g, b, a;
        hn::LoadInterleaved4(d8, rgba + 4 * static_cast<std::size_t>(x), r, g, b, a);
        const auto sum = hn::Add(hn::Add(hn::Mul(wr, hn::PromoteTo(d, r)), hn::Mul(wg, hn::PromoteTo(d, g))),
                                 hn::Add(hn::Mul(wb, hn::PromoteTo(d, b)), half));
        hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<16>(sum)), d8, out + x);  // at most 255
    }
    lumaRowPlain(rgba, x, width, out);
}

void ScoreBins(const float* scores, int n, std::uint16_t* bins) {
    const hn::CappedTag<double, 8> d;
    const hn::Rebind<float, decltype(d)> df;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<std::uint16_t, decltype(d)> d16;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto one = hn::Set(d, 1.0), half = hn::Set(d, 0.5), top = hn::Set(d, kSsimBins - 1.0);
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto v = hn::Mul(hn::Mul(hn::Add(one, hn::PromoteTo(d, hn::LoadU(df, scores + i))), half), top);
        // NaN and anything at or below 0 go to bin 0: Max gives its second
        // operand when the first is NaN.
        const auto clamped = hn::Min(hn::Max(v, hn::Zero(d)), top);
        hn::StoreU(hn::DemoteTo(d16, hn::DemoteTo(di, clamped)), d16, bins + i);  // truncating
    }
    for (; i < n; ++i) bins[i] = static_cast<std::uint16_t>(ssimScoreBin(scores[i]));
}

bool ScoreMagnitudes(const float* scores, int n, float* least, float* most) {
    const hn::CappedTag<float, 8> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto inf = hn::Set(d, INFINITY), largest = hn::Set(d, FLT_MAX), zero = hn::Zero(d);
    auto lo = inf, hi = zero;
    auto notFinite = hn::FirstN(d, 0);
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto a = hn::Abs(hn::LoadU(d, scores + i));
        notFinite = hn::Or(notFinite, hn::Not(hn::Le(a, largest)));
        hi = hn::Max(hi, a);
        lo = hn::Min(lo, hn::IfThenElse(hn::Gt(a, zero), a, inf));
    }
    float l = hn::GetLane(hn::MinOfLanes(d, lo)), h = hn::GetLane(hn::MaxOfLanes(d, hi));
    bool finite = hn::AllFalse(d, notFinite);
    for (; i < n; ++i) {
        const float a = std::fabs(scores[i]);
        finite = finite && a <= FLT_MAX;
        h = a > h ? a : h;
        l = a > 0 && a < l ? a : l;
    }
    *least = l;
    *most = h;
    return finite;
}

int WindowRow(const std::uint32_t* const above[5], const std::uint32_t* const below[5], int columns, float* out) {
    const hn::CappedTag<double, 8> d;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<float, decltype(d)> df;
    const int n = static_cast<int>(hn::Lanes(d));
    // Every sum is at most 64 * 255 * 255, so it is exact as an int32.
    auto window = [&](int k, int i) {
        const auto* a = reinterpret_cast<const std::int32_t*>(above[k]) + i;
        const auto* b = reinterpret_cast<const std::int32_t*>(below[k]) + i;
        const auto sum = hn::Add(hn::Add(hn::LoadU(di, a), hn::LoadU(di, a + 1)),
                                 hn::Add(hn::LoadU(di, b), hn::LoadU(di, b + 1)));
        return hn::Mul(hn::PromoteTo(d, sum), hn::Set(d, 1.0 / 64));  // exact, as the division by 64
    };
    const auto c1 = hn::Set(d, kSsimC1), c2 = hn::Set(d, kSsimC2), two = hn::Set(d, 2.0);
    int i = 0;
    for (; i + n <= columns; i += n) {
        const auto mx = window(0, i), my = window(1, i);
        const auto vx = hn::Sub(window(2, i), hn::Mul(mx, mx));
        const auto vy = hn::Sub(window(3, i), hn::Mul(my, my));
        const auto cxy = hn::Sub(window(4, i), hn::Mul(mx, my));
        const auto num = hn::Mul(hn::Add(hn::Mul(hn::Mul(two, mx), my), c1), hn::Add(hn::Mul(two, cxy), c2));
        const auto den = hn::Mul(hn::Add(hn::Add(hn::Mul(mx, mx), hn::Mul(my, my)), c1), hn::Add(hn::Add(vx, vy), c2));
        hn::StoreU(hn::DemoteTo(df, hn::Div(num, den)), df, out + i);
    }
    return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(CellSums4);
HWY_EXPORT(WindowRow);
HWY_EXPORT(LumaRow);
HWY_EXPORT(ScoreBins);
HWY_EXPORT(ScoreMagnitudes);

void ssimScoreBins(const float* scores, int n, std::uint16_t* bins) {
    HWY_DYNAMIC_DISPATCH(ScoreBins)(scores, n, bins);
}

bool ssimScoreMagnitudes(const float* scores, int n, float* least, float* most) {
    return HWY_DYNAMIC_DISPATCH(ScoreMagnitudes)(scores, n, least, most);
}

void lumaRow(const std::uint8_t* rgba, int width, std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(LumaRow)(rgba, width, out);
}

void ssimCellSums(const std::uint8_t* const ref[4], const std::uint8_t* const test[4], int cells,
                  std::uint32_t* sx, std::uint32_t* sy, std::uint32_t* sxx, std::uint32_t* syy, std::uint32_t* sxy) {
    HWY_DYNAMIC_DISPATCH(CellSums4)(ref, test, cells, sx, sy, sxx, syy, sxy);
}
void ssimWindowRow(const std::uint32_t* const above[5], const std::uint32_t* const below[5], int columns,
                   float* out) {
    for (int i = HWY_DYNAMIC_DISPATCH(WindowRow)(above, below, columns, out); i < columns; ++i) {
        std::uint32_t s[5];
        for (int k = 0; k < 5; ++k) s[k] = above[k][i] + above[k][i + 1] + below[k][i] + below[k][i + 1];
        out[i] = static_cast<float>(ssimFromSums(s[0], s[1], s[2], s[3], s[4]));
    }
}
}  // namespace plumeo
#endif
