// Forward DCT kernels. With D[u][x] = C(u)/2 cos((2x+1)u pi/16) the 2-D
// transform is D f D^T. With eight float lanes each 1-D pass is an even/odd
// butterfly over the block's eight rows, with a transpose after each pass;
// narrower targets write both products as broadcast-multiply-adds over rows,
// which need no transpose.
#include "engine/jpegenc/dct.h"

#include <array>
#include <cmath>
#include <numbers>

#undef HWY_TARGET_INCLUDE
// Names this file for foreach_target.h, which compiles the kernels below once per target. The
// matrices have their own guard so that the passes share one definition.
#define HWY_TARGET_INCLUDE "engine/jpegenc/dct.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/jpegenc/transpose-inl.h"

#ifndef PLUMEO_DCT_MATRIX_ONCE
#define PLUMEO_DCT_MATRIX_ONCE
namespace plumeo::dctdetail {
// The same matrix in both layouts: the second product of DctBlock loads rows of dt, which are
// columns of D, and so avoids a transpose.
struct Matrices {
    alignas(64) float d[64];   // d[u*8+x] = D[u][x]
    alignas(64) float dt[64];  // dt[x*8+u] = D[u][x]
};
inline const Matrices& matrices() {
    // Built on the first call and shared by later ones; initialisation of a local static is
    // thread-safe in C++.
    static const Matrices m = [] {
        Matrices r{};
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) {
                // The smaller factor for u = 0 makes the rows of D orthonormal; row 0 is 0.3536
                // throughout.
                const double c = (u == 0 ? std::numbers::sqrt2 / 2 : 1.0) / 2.0;
                const float v = static_cast<float>(c * std::cos((2 * x + 1) * u * std::numbers::pi / 16));
                r.d[u * 8 + x] = v;
                r.dt[x * 8 + u] = v;
            }
        return r;
    }();
    return m;
}
}  // namespace plumeo::dctdetail
#endif

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
#define PLUMEO_DCT_EVEN_ODD 1
// One 1-D DCT over eight vectors (lane-wise) by its even/odd split:
// out[u] = sum_i D[u][i] (v[i] + v[7-i]) for even u, (v[i] - v[7-i]) for odd u.
template <class D, class V>
HWY_INLINE void Dct1D(D d, V* v, const dctdetail::Matrices& m) {
    V s[4], t[4];
    // Sums and differences go into separate arrays before v is overwritten, which is what allows
    // the transform to work in place.
    for (int i = 0; i < 4; ++i) {
        s[i] = hn::Add(v[i], v[7 - i]);
        t[i] = hn::Sub(v[i], v[7 - i]);
    }
    for (int u = 0; u < 8; ++u) {
        // Row u of D is symmetric for even u and antisymmetric for odd u, so the first four
        // entries are enough. Each output takes four multiplications instead of eight.
        const V* in = (u & 1) ? t : s;
        auto acc = hn::Mul(hn::Set(d, m.d[u * 8]), in[0]);
        for (int i = 1; i < 4; ++i) acc = hn::MulAdd(hn::Set(d, m.d[u * 8 + i]), in[i], acc);
        v[u] = acc;
    }
}

// Full-width form: columns, transpose, rows, transpose back.
HWY_INLINE void DctBlock8(const float* HWY_RESTRICT src, std::size_t stride, float* HWY_RESTRICT out,
                          const dctdetail::Matrices& m) {
    const hn::CappedTag<float, 8> d;
    const auto shift = hn::Set(d, 128.0f);
    decltype(hn::Zero(d)) v[8];
    for (int y = 0; y < 8; ++y) v[y] = hn::Sub(hn::LoadU(d, src + y * stride), shift);
    // At first v[y] is a row of samples, so this pass runs down the columns. The transpose then
    // brings the horizontal position into the vector index for the second pass, and the last
    // transpose returns to one vector per vertical frequency, the natural order.
    Dct1D(d, v, m);
    Transpose8x8(d, v);
    Dct1D(d, v, m);
    Transpose8x8(d, v);
    for (int u = 0; u < 8; ++u) hn::StoreU(v[u], d, out + u * 8);
}
#else
#define PLUMEO_DCT_EVEN_ODD 0
#endif

// F = D (f - 128) D^T into out (64 floats).
HWY_INLINE void DctBlock(const float* HWY_RESTRICT src, std::size_t stride, float* HWY_RESTRICT out,
                         const dctdetail::Matrices& m) {
    const hn::CappedTag<float, 8> d;
#if PLUMEO_DCT_EVEN_ODD
    // DctBlock8 needs exactly eight lanes, since its transposes work on a full 8x8 square. Smaller
    // vectors fall through to the strip loops below.
    if constexpr (hn::MaxLanes(d) == 8) {
        DctBlock8(src, stride, out, m);
        return;
    }
#endif
    const std::size_t N = hn::Lanes(d);
    alignas(64) float tmp[64];
    const auto shift = hn::Set(d, 128.0f);
    // First product, tmp = D (f - 128), in strips of N columns. With four lanes that is two
    // strips, x0 = 0 and 4.
    for (std::size_t x0 = 0; x0 < 8; x0 += N) {
        decltype(hn::Zero(d)) rows[8];
        for (int y = 0; y < 8; ++y) rows[y] = hn::Sub(hn::LoadU(d, src + y * stride + x0), shift);
        for (int u = 0; u < 8; ++u) {
            auto acc = hn::Mul(hn::Set(d, m.d[u * 8]), rows[0]);
            for (int y = 1; y < 8; ++y) acc = hn::MulAdd(hn::Set(d, m.d[u * 8 + y]), rows[y], acc);
            hn::StoreU(acc, d, tmp + u * 8 + x0);
        }
    }
    // Second product, tmp D^T. Row x of dt holds D[v][x] for consecutive v, so each lane is one
    // horizontal frequency and the sum over x directly gives a piece of output row u.
    for (std::size_t v0 = 0; v0 < 8; v0 += N) {
        decltype(hn::Zero(d)) cols[8];
        for (int x = 0; x < 8; ++x) cols[x] = hn::LoadU(d, m.dt + x * 8 + v0);
        for (int u = 0; u < 8; ++u) {
            auto acc = hn::Mul(hn::Set(d, tmp[u * 8]), cols[0]);
            for (int x = 1; x < 8; ++x) acc = hn::MulAdd(hn::Set(d, tmp[u * 8 + x]), cols[x], acc);
            hn::StoreU(acc, d, out + u * 8 + v0);
        }
    }
}

void ForwardDctBand(const float* src, std::size_t stride, int blocks, std::int16_t* out) {
    const auto& m = dctdetail::matrices();
    const hn::CappedTag<float, 8> d;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const std::size_t N = hn::Lanes(d);
    const auto scale = hn::Set(d, kDctScale);
    alignas(64) float f[64];
    for (int b = 0; b < blocks; ++b) {
        DctBlock(src + 8 * b, stride, f, m);
        for (std::size_t k = 0; k < 64; k += N) {
            // Scaled by 16 and rounded to the nearest integer. A flat block of 255 has a DC of 8 *
            // 127 = 1016, stored as 16256; a flat block of 0 gives -1024, stored as -16384. Both
            // fit int16, and DemoteTo saturates beyond it.
            const auto v = hn::NearestInt(hn::Mul(hn::Load(d, f + k), scale));
            hn::StoreU(hn::DemoteTo(d16, v), d16, out + 64 * b + k);
        }
    }
}

// Leaves out the scaling and rounding of the band version, so the kernel's own accuracy can be
// measured.
void ForwardDctBlock(const float* src, std::size_t stride, float* out) {
    DctBlock(src, stride, out, dctdetail::matrices());
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#undef PLUMEO_DCT_EVEN_ODD

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(ForwardDctBand);
HWY_EXPORT(ForwardDctBlock);

void forwardDctBand(const float* src, std::size_t stride, int blocks, std::int16_t* out) {
    HWY_DYNAMIC_DISPATCH(ForwardDctBand)(src, stride, blocks, out);
}

void forwardDctBlock(const float* src, std::size_t stride, float* out) {
    HWY_DYNAMIC_DISPATCH(ForwardDctBlock)(src, stride, out);
}

void forwardDctBlockScalar(const float* src, std::size_t stride, float* out) {
    const auto& m = dctdetail::matrices();
    float tmp[64];
    // Both passes read m.d: the second indexes it as D[v][x], so the transposed copy is not needed
    // here.
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            float acc = 0;
            for (int y = 0; y < 8; ++y) acc += m.d[u * 8 + y] * (src[y * stride + x] - 128.0f);
            tmp[u * 8 + x] = acc;
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            float acc = 0;
            for (int x = 0; x < 8; ++x) acc += tmp[u * 8 + x] * m.d[v * 8 + x];
            out[u * 8 + v] = acc;
        }
}

// Here v is the vertical and u the horizontal frequency, while in the kernels u is the vertical
// one. The output index 8 * vertical + horizontal is the same in both. The cosines are evaluated
// in double for each term, independently of the float matrices.
void forwardDctBlockReference(const float* src, std::size_t stride, double* out) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += (src[y * stride + x] - 128.0) * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                         std::cos((2 * y + 1) * v * std::numbers::pi / 16);
            const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
            const double cv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
            out[v * 8 + u] = 0.25 * cu * cv * s;
        }
}
}  // namespace plumeo
#endif
