// The nonzero masks: per block one comparison with zero and one mask store
// per vector of coefficients narrowed to bytes.
#include "engine/codec/jpeg_block_masks.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/codec/jpeg_block_masks.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void NonzeroMasks(const std::int16_t* blocks, int count, std::uint64_t* masks) {
#if HWY_TARGET != HWY_SCALAR
    // Coefficients narrowed to bytes with saturation (nonzero stays nonzero),
    // then one comparison and one byte mask per vector: mask bits of 16-bit
    // lanes would need a bit gather, microcoded and slow on some processors.
    const hn::CappedTag<std::int16_t, 32> d16;
    const hn::Rebind<std::int8_t, decltype(d16)> dHalf;
    const hn::Twice<decltype(dHalf)> d8;
    const std::size_t N = hn::Lanes(d16);
    if (hn::Lanes(d8) % 8 == 0 && 64 % (2 * N) == 0) {  // whole bytes of mask per vector
        const auto zero = hn::Zero(d8);
        for (int i = 0; i < count; ++i) {
            const std::int16_t* b = blocks + 64 * static_cast<std::ptrdiff_t>(i);
            std::uint8_t bytes[8];
            for (std::size_t k = 0; k < 64; k += 2 * N) {
                const auto lo = hn::DemoteTo(dHalf, hn::LoadU(d16, b + k));
                const auto hi = hn::DemoteTo(dHalf, hn::LoadU(d16, b + k + N));
                hn::StoreMaskBits(d8, hn::Ne(hn::Combine(d8, hi, lo), zero), bytes + k / 8);
            }
            std::uint64_t m = 0;
            for (int j = 7; j >= 0; --j) m = (m << 8) | bytes[j];
            masks[i] = m;
        }
        return;
    }
#endif
    for (int i = 0; i < count; ++i) {
        std::uint64_t m = 0;
        for (int k = 0; k < 64; ++k) m |= std::uint64_t{blocks[64 * i + k] != 0} << k;
        masks[i] = m;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(NonzeroMasks);

void nonzeroMasks(const std::int16_t* blocks, int count, std::uint64_t* masks) {
    HWY_DYNAMIC_DISPATCH(NonzeroMasks)(blocks, count, masks);
}

}  // namespace plumeo
#endif
