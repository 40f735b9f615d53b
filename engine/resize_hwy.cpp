// Vector kernels of the two resize passes, compiled once per instruction
// set and chosen at run time. Vectors run across channels and pixels, never
// across taps: every lane keeps its own float32 sum and adds sample × weight
// (a rounded product, then a rounded sum; no fused multiply-add) tap by tap
// in order, so each result equals the plain reference bit for bit.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/resize_hwy.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/aligned_allocator.h"
#include "hwy/highway.h"

#include "engine/resize_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace plumeo::resize_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// clamp8 on every lane: clamping to [0, 255] first gives the same bytes as
// the branches (0 + 0.5 and 255 + 0.5 truncate to 0 and 255).
template <class DF, class V>
HWY_INLINE auto ToBytes(DF df, V sum) {
    const hn::Rebind<std::int32_t, DF> di;
    const hn::Rebind<std::uint8_t, DF> d8;
    V v = hn::Min(hn::Max(sum, hn::Zero(df)), hn::Set(df, 255.0f));
    return hn::DemoteTo(d8, hn::ConvertTo(di, hn::Add(v, hn::Set(df, 0.5f))));
}

#if HWY_TARGET == HWY_SCALAR
// One lane only: the plain loop.
void HorizontalRowsImpl(const Image& src, int from, int to, Image& dst, int dstFirst, const PackedTaps& taps) {
    for (int y = from; y < to; ++y) horizontalRowPlain(src.row(y), dst.row(y - dstFirst), dst.width, taps);
}
#else
// Rows filtered together: one vector holds the four channels of one pixel
// in kRows rows, so a single broadcast weight serves them all.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define PLUMEO_RESIZE_ROWS 2
#else
#define PLUMEO_RESIZE_ROWS 1
#endif
constexpr int kRows = PLUMEO_RESIZE_ROWS;
constexpr std::size_t kFloats = 4 * kRows;  // floats per source pixel in the buffer
using DF = hn::FixedTag<float, kFloats>;

// The pixels of rows r0 and r1 (r1 unused when kRows is 1) as floats,
// pixel by pixel: buf[(x·kRows + r)·4 + c].
void ConvertRows(const std::uint8_t* r0, const std::uint8_t* r1, int width, float* buf) {
    const DF df;
    const hn::Rebind<std::int32_t, DF> di;
    const hn::Rebind<std::uint8_t, DF> d8;
    for (int x = 0; x < width; ++x) {
#if PLUMEO_RESIZE_ROWS == 2
        const hn::FixedTag<std::uint8_t, 4> d4;
        auto bytes = hn::Combine(d8, hn::LoadU(d4, r1 + 4 * x), hn::LoadU(d4, r0 + 4 * x));
#else
        (void)r1;
        auto bytes = hn::LoadU(d8, r0 + 4 * x);
#endif
        hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, bytes)), df, buf + kFloats * x);
    }
}

// Writes one pixel of kRows rows.
HWY_INLINE void StorePixel(hn::Vec<DF> sum, std::uint8_t* d0, std::uint8_t* d1) {
    const DF df;
    auto bytes = ToBytes(df, sum);
#if PLUMEO_RESIZE_ROWS == 2
    const hn::FixedTag<std::uint8_t, 4> d4;
    hn::StoreU(hn::LowerHalf(d4, bytes), d4, d0);
    hn::StoreU(hn::UpperHalf(d4, bytes), d4, d1);
#else
    (void)d1;
    hn::StoreU(bytes, hn::Rebind<std::uint8_t, DF>(), d0);
#endif
}

void HorizontalRowsImpl(const Image& src, int from, int to, Image& dst, int dstFirst, const PackedTaps& taps) {
    const DF df;
    const int n = taps.taps;
    const int dstWidth = dst.width;
    const std::int32_t* starts = taps.starts.data();
    const float* weights = taps.weights.data();
    auto buf = hwy::AllocateAligned<float>(kFloats * static_cast<std::size_t>(src.width));
    for (int y = from; y < to; y += kRows) {
        // A lone last row is paired with itself; both copies land in its row.
        const int y1 = y + 1 < to ? y + 1 : y;
        ConvertRows(src.row(y), src.row(y1), src.width, buf.get());
        std::uint8_t* d0 = dst.row(y - dstFirst);
        std::uint8_t* d1 = dst.row((kRows == 2 ? y1 : y) - dstFirst);
        int x = 0;
        // Four pixels at a time: four independent sums keep the adders busy.
        for (; x + 4 <= dstWidth; x += 4) {
            const float* b0 = buf.get() + kFloats * static_cast<std::size_t>(starts[x]);
            const float* b1 = buf.get() + kFloats * static_cast<std::size_t>(starts[x + 1]);
            const float* b2 = buf.get() + kFloats * static_cast<std::size_t>(starts[x + 2]);
            const float* b3 = buf.get() + kFloats * static_cast<std::size_t>(starts[x + 3]);
            const float* w0 = weights + static_cast<std::size_t>(x) * n;
            const float* w1 = w0 + n;
            const float* w2 = w1 + n;
            const float* w3 = w2 + n;
            auto s0 = hn::Zero(df), s1 = hn::Zero(df), s2 = hn::Zero(df), s3 = hn::Zero(df);
            for (int k = 0; k < n; ++k) {
                s0 = hn::Add(s0, hn::Mul(hn::LoadU(df, b0 + kFloats * k), hn::Set(df, w0[k])));
                s1 = hn::Add(s1, hn::Mul(hn::LoadU(df, b1 + kFloats * k), hn::Set(df, w1[k])));
                s2 = hn::Add(s2, hn::Mul(hn::LoadU(df, b2 + kFloats * k), hn::Set(df, w2[k])));
                s3 = hn::Add(s3, hn::Mul(hn::LoadU(df, b3 + kFloats * k), hn::Set(df, w3[k])));
            }
            StorePixel(s0, d0 + 4 * x, d1 + 4 * x);
            StorePixel(s1, d0 + 4 * x + 4, d1 + 4 * x + 4);
            StorePixel(s2, d0 + 4 * x + 8, d1 + 4 * x + 8);
            StorePixel(s3, d0 + 4 * x + 12, d1 + 4 * x + 12);
        }
        for (; x < dstWidth; ++x) {
            const float* b = buf.get() + kFloats * static_cast<std::size_t>(starts[x]);
            const float* w = weights + static_cast<std::size_t>(x) * n;
            auto s = hn::Zero(df);
            for (int k = 0; k < n; ++k) s = hn::Add(s, hn::Mul(hn::LoadU(df, b + kFloats * k), hn::Set(df, w[k])));
            StorePixel(s, d0 + 4 * x, d1 + 4 * x);
        }
    }
}
#undef PLUMEO_RESIZE_ROWS
#endif

void VerticalRowImpl(const std::uint8_t* const* rows, const float* weights, int taps, std::uint8_t* dst,
                     std::size_t n) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<std::int32_t, decltype(df)> di;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    const std::size_t lanes = hn::Lanes(df);
    auto load = [&](const std::uint8_t* p) { return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, p))); };
    std::size_t i = 0;
    // Sums stay in registers across all taps; four strips per step.
    for (; i + 4 * lanes <= n; i += 4 * lanes) {
        auto s0 = hn::Zero(df), s1 = hn::Zero(df), s2 = hn::Zero(df), s3 = hn::Zero(df);
        for (int k = 0; k < taps; ++k) {
            const std::uint8_t* r = rows[k] + i;
            const auto w = hn::Set(df, weights[k]);
            s0 = hn::Add(s0, hn::Mul(load(r), w));
            s1 = hn::Add(s1, hn::Mul(load(r + lanes), w));
            s2 = hn::Add(s2, hn::Mul(load(r + 2 * lanes), w));
            s3 = hn::Add(s3, hn::Mul(load(r + 3 * lanes), w));
        }
        hn::StoreU(ToBytes(df, s0), d8, dst + i);
        hn::StoreU(ToBytes(df, s1), d8, dst + i + lanes);
        hn::StoreU(ToBytes(df, s2), d8, dst + i + 2 * lanes);
        hn::StoreU(ToBytes(df, s3), d8, dst + i + 3 * lanes);
    }
    for (; i + lanes <= n; i += lanes) {
        auto s = hn::Zero(df);
        for (int k = 0; k < taps; ++k) s = hn::Add(s, hn::Mul(load(rows[k] + i), hn::Set(df, weights[k])));
        hn::StoreU(ToBytes(df, s), d8, dst + i);
    }
    for (; i < n; ++i) {
        float s = 0;
        for (int k = 0; k < taps; ++k) s = s + static_cast<float>(rows[k][i]) * weights[k];
        dst[i] = clamp8(s);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo::resize_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo::resize_detail {

HWY_EXPORT(HorizontalRowsImpl);
HWY_EXPORT(VerticalRowImpl);

void horizontalRows(const Image& src, int from, int to, Image& dst, int dstFirst, const PackedTaps& taps) {
    HWY_DYNAMIC_DISPATCH(HorizontalRowsImpl)(src, from, to, dst, dstFirst, taps);
}

void verticalRow(const std::uint8_t* const* rows, const float* weights, int taps, std::uint8_t* dst,
                 std::size_t n) {
    HWY_DYNAMIC_DISPATCH(VerticalRowImpl)(rows, weights, taps, dst, n);
}

}  // namespace plumeo::resize_detail
#endif  // HWY_ONCE
