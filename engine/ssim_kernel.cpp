// SIMD column sums for the SSIM windows: for 4 rows of the reference and test
// luma, the per-column sums of x, y, x*x, y*y and x*y in 32-bit lanes.
// Compiled once per Highway target and chosen at run time; ssim.cpp holds the
// plain driver, ssim_detail.h the scalar loop the tests compare against.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/ssim_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <cstdint>

#include "engine/ssim_detail.h"

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void ColumnSums4(const std::uint8_t* const ref[4], const std::uint8_t* const test[4], int width,
                 std::uint32_t* sx, std::uint32_t* sy, std::uint32_t* sxx, std::uint32_t* syy,
                 std::uint32_t* sxy) {
    const hn::ScalableTag<std::uint32_t> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    int x = 0;
    for (; x + n <= width; x += n) {
        auto ax = hn::Zero(d32), ay = hn::Zero(d32), axx = hn::Zero(d32), ayy = hn::Zero(d32),
             axy = hn::Zero(d32);
        for (int r = 0; r < 4; ++r) {
            const auto a = hn::PromoteTo(d32, hn::LoadU(d8, ref[r] + x));
            const auto b = hn::PromoteTo(d32, hn::LoadU(d8, test[r] + x));
            ax = hn::Add(ax, a);
            ay = hn::Add(ay, b);
            axx = hn::Add(axx, hn::Mul(a, a));
            ayy = hn::Add(ayy, hn::Mul(b, b));
            axy = hn::Add(axy, hn::Mul(a, b));
        }
        hn::StoreU(ax, d32, sx + x);
        hn::StoreU(ay, d32, sy + x);
        hn::StoreU(axx, d32, sxx + x);
        hn::StoreU(ayy, d32, syy + x);
        hn::StoreU(axy, d32, sxy + x);
    }
    ssimColumnSumsPlain(ref, test, x, width, sx, sy, sxx, syy, sxy);
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(ColumnSums4);

void ssimColumnSums(const std::uint8_t* const ref[4], const std::uint8_t* const test[4], int width,
                        std::uint32_t* sx, std::uint32_t* sy, std::uint32_t* sxx, std::uint32_t* syy,
                        std::uint32_t* sxy) {
    HWY_DYNAMIC_DISPATCH(ColumnSums4)(ref, test, width, sx, sy, sxx, syy, sxy);
}
}  // namespace plumeo
#endif
