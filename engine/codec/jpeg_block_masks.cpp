// The nonzero masks: per block one comparison with zero and one mask store
// per vector of coefficients.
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
    const hn::CappedTag<std::int16_t, 64> d;
    const std::size_t N = hn::Lanes(d);
    if (N % 8 != 0) {  // a mask store of fewer than 8 lanes fills no whole byte
        for (int i = 0; i < count; ++i) {
            std::uint64_t m = 0;
            for (int k = 0; k < 64; ++k) m |= std::uint64_t{blocks[64 * i + k] != 0} << k;
            masks[i] = m;
        }
        return;
    }
    const auto zero = hn::Zero(d);
    for (int i = 0; i < count; ++i) {
        const std::int16_t* b = blocks + 64 * static_cast<std::ptrdiff_t>(i);
        std::uint8_t bytes[8];
        for (std::size_t k = 0; k < 64; k += N) hn::StoreMaskBits(d, hn::Ne(hn::LoadU(d, b + k), zero), bytes + k / 8);
        std::uint64_t m = 0;
        for (int j = 7; j >= 0; --j) m = (m << 8) | bytes[j];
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
