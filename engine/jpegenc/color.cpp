// JFIF colour conversion: Y = 0.299R + 0.587G + 0.114B,
// Cb = 128 - 0.168736R - 0.331264G + 0.5B, Cr = 128 + 0.5R - 0.418688G - 0.081312B.
// The vector kernel reads four pixels as 32-bit lanes and unpacks the bytes.
#include "engine/jpegenc/color.h"

#include <cstring>

#undef HWY_TARGET_INCLUDE
// Must be this file's own include path, because foreach_target.h includes it again to compile the
// kernels for each target.
#define HWY_TARGET_INCLUDE "engine/jpegenc/color.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef PLUMEO_YCC_CONSTANTS_ONCE
#define PLUMEO_YCC_CONSTANTS_ONCE
namespace plumeo {
namespace ycc {
constexpr float kYR = 0.299f, kYG = 0.587f, kYB = 0.114f;
// The weights of each chroma row add up to 0 and those of luma to 1, so a grey pixel keeps its
// value in Y and gets 128 in Cb and Cr.
constexpr float kCbR = -0.168735892f, kCbG = -0.331264108f, kCbB = 0.5f;
constexpr float kCrR = 0.5f, kCrG = -0.418687589f, kCrB = -0.081312411f;
}  // namespace ycc
}  // namespace plumeo
#endif

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void RgbaToYcc(const std::uint8_t* rgba, int n, float* y, float* cb, float* cr) {
    using namespace ycc;
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const int N = static_cast<int>(hn::Lanes(df));
    const auto mask = hn::Set(du, 0xFFu);
    const auto c128 = hn::Set(df, 128.0f);
    int x = 0;
    for (; x + N <= n; x += N) {
        // Each 32-bit lane takes one pixel. On a little-endian machine R is the lowest byte, then
        // G and B; the alpha byte is masked away.
        const auto px = hn::LoadU(du, reinterpret_cast<const std::uint32_t*>(rgba + 4 * x));
        // The masked value is at most 255, so reading it as signed changes nothing and allows the
        // signed conversion to float.
        const auto r = hn::ConvertTo(df, hn::BitCast(di, hn::And(px, mask)));
        const auto g = hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<8>(px), mask)));
        const auto b = hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<16>(px), mask)));
        hn::StoreU(hn::MulAdd(hn::Set(df, kYR), r, hn::MulAdd(hn::Set(df, kYG), g, hn::Mul(hn::Set(df, kYB), b))), df,
                   y + x);
        // Only cb is tested, so cr must be null or valid together with it. Results are not
        // clamped: pure blue gives Cb = 0.5 * 255 + 128 = 255.5.
        if (cb) {
            hn::StoreU(hn::MulAdd(hn::Set(df, kCbR), r,
                                  hn::MulAdd(hn::Set(df, kCbG), g, hn::MulAdd(hn::Set(df, kCbB), b, c128))),
                       df, cb + x);
            hn::StoreU(hn::MulAdd(hn::Set(df, kCrR), r,
                                  hn::MulAdd(hn::Set(df, kCrG), g, hn::MulAdd(hn::Set(df, kCrB), b, c128))),
                       df, cr + x);
        }
    }
    for (; x < n; ++x) {
        const float r = rgba[4 * x], g = rgba[4 * x + 1], b = rgba[4 * x + 2];
        // The brackets follow the nesting of the vector code, so pixels in the tail differ from it
        // at most by the rounding of fused multiply-adds.
        y[x] = kYR * r + (kYG * g + kYB * b);
        if (cb) {
            cb[x] = kCbR * r + (kCbG * g + (kCbB * b + 128.0f));
            cr[x] = kCrR * r + (kCrG * g + (kCrB * b + 128.0f));
        }
    }
}

void Downsample2x2(const float* a, const float* b, int n, float* out) {
    int x = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto quarter = hn::Set(d, 0.25f);
    for (; x + N <= n; x += N) {
        // N outputs consume 2N inputs from each row, hence two loads per row. Both rows must hold
        // 2n samples.
        const auto alo = hn::LoadU(d, a + 2 * x), ahi = hn::LoadU(d, a + 2 * x + N);
        const auto blo = hn::LoadU(d, b + 2 * x), bhi = hn::LoadU(d, b + 2 * x + N);
        // With four lanes the even lanes are a0,a2,a4,a6 and the odd ones a1,a3,a5,a7, so one
        // addition yields the four horizontal pair sums in output order. These operations need at
        // least two lanes, which is why the scalar target skips this loop.
        const auto sa = hn::Add(hn::ConcatEven(d, ahi, alo), hn::ConcatOdd(d, ahi, alo));
        const auto sb = hn::Add(hn::ConcatEven(d, bhi, blo), hn::ConcatOdd(d, bhi, blo));
        hn::StoreU(hn::Mul(quarter, hn::Add(sa, sb)), d, out + x);
    }
#endif
    // Groups the additions as the vector loop does, so a pixel's value does not depend on which
    // loop handles it.
    for (; x < n; ++x) out[x] = 0.25f * ((a[2 * x] + a[2 * x + 1]) + (b[2 * x] + b[2 * x + 1]));
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(RgbaToYcc);
HWY_EXPORT(Downsample2x2);

void downsample2x2(const float* a, const float* b, int n, float* out) {
    HWY_DYNAMIC_DISPATCH(Downsample2x2)(a, b, n, out);
}

void downsample2x2Scalar(const float* a, const float* b, int n, float* out) {
    for (int x = 0; x < n; ++x) out[x] = 0.25f * ((a[2 * x] + a[2 * x + 1]) + (b[2 * x] + b[2 * x + 1]));
}

void rgbaToYcc(const std::uint8_t* rgba, int n, float* y, float* cb, float* cr) {
    HWY_DYNAMIC_DISPATCH(RgbaToYcc)(rgba, n, y, cb, cr);
}

void rgbaToYccScalar(const std::uint8_t* rgba, int n, float* y, float* cb, float* cr) {
    using namespace ycc;
    for (int x = 0; x < n; ++x) {
        const float r = rgba[4 * x], g = rgba[4 * x + 1], b = rgba[4 * x + 2];
        // Adds the terms in another order than the kernel, so the two can differ in the last bits
        // and need a tolerance when compared.
        y[x] = kYR * r + kYG * g + kYB * b;
        if (cb) {
            cb[x] = 128.0f + kCbR * r + kCbG * g + kCbB * b;
            cr[x] = 128.0f + kCrR * r + kCrG * g + kCrB * b;
        }
    }
}
}  // namespace plumeo
#endif
