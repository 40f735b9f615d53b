// 8x8 transpose of 32-bit lanes held in eight 8-lane vectors, for the DCT
// and IDCT kernels (per-target code: include after <hwy/highway.h> inside a
// foreach_target file; only for targets with 128-bit blocks and 8 lanes).
#if defined(PLUMEO_JPEGENC_TRANSPOSE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef PLUMEO_JPEGENC_TRANSPOSE_INL_H_
#undef PLUMEO_JPEGENC_TRANSPOSE_INL_H_
#else
#define PLUMEO_JPEGENC_TRANSPOSE_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
// r[i] holds row i (lanes are columns); afterwards r[j] holds column j.
template <class D, class V>
HWY_INLINE void Transpose8x8(D d, V* r) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::Repartition<std::int64_t, D> d64;
    V t[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = hn::InterleaveLower(d, r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = hn::InterleaveUpper(d, r[2 * i], r[2 * i + 1]);
    }
    V u[8];
    for (int h = 0; h < 2; ++h) {  // rows 0-3, rows 4-7
        const auto a0 = hn::BitCast(d64, t[4 * h]), a1 = hn::BitCast(d64, t[4 * h + 1]);
        const auto b0 = hn::BitCast(d64, t[4 * h + 2]), b1 = hn::BitCast(d64, t[4 * h + 3]);
        u[4 * h] = hn::BitCast(d, hn::InterleaveLower(d64, a0, b0));      // col 0 | col 4
        u[4 * h + 1] = hn::BitCast(d, hn::InterleaveUpper(d64, a0, b0));  // col 1 | col 5
        u[4 * h + 2] = hn::BitCast(d, hn::InterleaveLower(d64, a1, b1));  // col 2 | col 6
        u[4 * h + 3] = hn::BitCast(d, hn::InterleaveUpper(d64, a1, b1));  // col 3 | col 7
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = hn::ConcatLowerLower(d, u[4 + i], u[i]);
        r[i + 4] = hn::ConcatUpperUpper(d, u[4 + i], u[i]);
    }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#endif  // include guard toggle
