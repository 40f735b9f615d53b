// Dead-zone quantiser kernels: multiply by the reciprocal table, compare the
// magnitude with the per-coefficient threshold, round, clamp, mask, pack.
#include "engine/jpegenc/quantize.h"

#include <algorithm>
#include <cmath>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each extra instruction set, so the path
// has to follow this file if it moves.
#define HWY_TARGET_INCLUDE "engine/jpegenc/quantize.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

HWY_INLINE void QuantizeOne(const std::int16_t* dct, const float* recip, const float* offset, const float* mul,
                            float aq, std::int16_t* out) {
    // At most 16 lanes, and a power of two, so N divides 64 and the loop needs no tail.
    const hn::CappedTag<float, 16> d;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const std::size_t N = hn::Lanes(d);
    const auto vaq = hn::Set(d, aq);
    const auto hi = hn::Set(d, 1023.0f);
    const auto lo = hn::Set(d, -1023.0f);
    // A whole number within +-1023 plus 1.5 * 2^23 sits in the mantissa's
    // low bits: the float's bits less the constant's are the integer,
    // without a conversion and its out-of-range fix-ups.
    const auto magic = hn::Set(d, 12582912.0f);
    // For -3 the sum is 12582909, bits 0x4B3FFFFD, and subtracting 0x4B400000 leaves -3.
    const auto magicBits = hn::Set(di, 0x4B400000);
    for (std::size_t k = 0; k < 64; k += N) {
        const auto v = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(d16, dct + k)));
        const auto y = hn::Mul(v, hn::LoadU(d, recip + k));
        const auto thr = hn::MulAdd(vaq, hn::LoadU(d, mul + k), hn::LoadU(d, offset + k));
        // The unrounded magnitude is compared, and equality keeps the value: with a threshold of
        // 0.65, y = 0.6 becomes 0 although it would round to 1. A threshold of 0 keeps everything,
        // leaving only the rounding.
        const auto keep = hn::Ge(hn::Abs(y), thr);
        // Rounding and clamping must come before the addition of magic, which yields the integer
        // only for whole numbers in that range.
        const auto r = hn::IfThenElseZero(keep, hn::Min(hn::Max(hn::Round(y), lo), hi));
        const auto level = hn::Sub(hn::BitCast(di, hn::Add(r, magic)), magicBits);
        hn::StoreU(hn::DemoteTo(d16, level), d16, out + k);
    }
}

void QuantizeBlock(const std::int16_t* dct, const float* recip, const float* offset, const float* mul, float aq,
                   std::int16_t* out) {
    QuantizeOne(dct, recip, offset, mul, aq, out);
}

// The loop sits inside the per-target code, so a whole run of blocks costs one dispatch. The
// tables are shared and only aq changes from block to block; n = 0 writes nothing.
void QuantizeBlocks(const std::int16_t* dct, int n, const float* recip, const float* offset, const float* mul,
                    const float* aq, std::int16_t* out) {
    for (int i = 0; i < n; ++i) QuantizeOne(dct + 64 * i, recip, offset, mul, aq[i], out + 64 * i);
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from by the running CPU;
// HWY_ONCE keeps this part from being compiled once per target.
HWY_EXPORT(QuantizeBlock);
HWY_EXPORT(QuantizeBlocks);

void quantizeBlocks(const std::int16_t* dct, int n, const float* recip, const float* offset, const float* mul,
                    const float* aq, std::int16_t* out) {
    HWY_DYNAMIC_DISPATCH(QuantizeBlocks)(dct, n, recip, offset, mul, aq, out);
}

void quantizeBlock(const std::int16_t* dct, const float* recip, const float* offset, const float* mul, float aq,
                   std::int16_t* out) {
    HWY_DYNAMIC_DISPATCH(QuantizeBlock)(dct, recip, offset, mul, aq, out);
}

void quantizeBlockScalar(const std::int16_t* dct, const float* recip, const float* offset, const float* mul,
                         float aq, std::int16_t* out) {
    for (int k = 0; k < 64; ++k) {
        const float y = static_cast<float>(dct[k]) * recip[k];
        const float thr = aq * mul[k] + offset[k];
        // Negated so that a NaN gives 0, as the failed lane comparison does in the vector kernel.
        if (!(std::fabs(y) >= thr)) {
            out[k] = 0;
            continue;
        }
        // nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5
        // gives 4.
        out[k] = static_cast<std::int16_t>(std::clamp(std::nearbyint(y), -1023.0f, 1023.0f));
    }
}
}  // namespace plumeo
#endif
