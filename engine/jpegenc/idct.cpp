// islow inverse DCT. The scalar form follows the published LL&M butterfly
// with libjpeg's 13-bit constants. On 8-lane targets the same butterfly runs
// on whole rows (pass 1) and, after a transpose, on whole columns (pass 2).
// Every operation before the single rounding of each pass is an integer
// addition or a multiplication by a constant, so each pass is also an
// integer 8x8 matrix M (taken by running the butterfly on unit vectors)
// followed by the same rounding; narrower targets multiply by M with
// broadcasts. DC-only blocks take a shortcut to their one value, and on
// 8-lane targets blocks whose samples stay near 0..255 are clamped by the
// narrowing rather than range-limited value by value.
#include "engine/jpegenc/idct.h"

#include <array>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/jpegenc/idct.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/jpegenc/transpose-inl.h"

#ifndef PLUMEO_IDCT_ONCE
#define PLUMEO_IDCT_ONCE
namespace plumeo::idctdetail {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int64_t FIX_0_298631336 = 2446;
constexpr std::int64_t FIX_0_390180644 = 3196;
constexpr std::int64_t FIX_0_541196100 = 4433;
constexpr std::int64_t FIX_0_765366865 = 6270;
constexpr std::int64_t FIX_0_899976223 = 7373;
constexpr std::int64_t FIX_1_175875602 = 9633;
constexpr std::int64_t FIX_1_501321110 = 12299;
constexpr std::int64_t FIX_1_847759065 = 15137;
constexpr std::int64_t FIX_1_961570560 = 16069;
constexpr std::int64_t FIX_2_053119869 = 16819;
constexpr std::int64_t FIX_2_562915447 = 20995;
constexpr std::int64_t FIX_3_072711026 = 25172;

// One 1-D pass before descaling: in[0..7] -> out[0..7] scaled by 2^13.
constexpr void butterfly(const std::int64_t* in, std::int64_t* out) {
    // Even part.
    std::int64_t z2 = in[2], z3 = in[6];
    std::int64_t z1 = (z2 + z3) * FIX_0_541196100;
    std::int64_t tmp2 = z1 + z3 * -FIX_1_847759065;
    std::int64_t tmp3 = z1 + z2 * FIX_0_765366865;
    std::int64_t tmp0 = (in[0] + in[4]) * (std::int64_t{1} << kConstBits);
    std::int64_t tmp1 = (in[0] - in[4]) * (std::int64_t{1} << kConstBits);
    const std::int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const std::int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    // Odd part.
    tmp0 = in[7];
    tmp1 = in[5];
    tmp2 = in[3];
    tmp3 = in[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    std::int64_t z4 = tmp1 + tmp3;
    const std::int64_t z5 = (z3 + z4) * FIX_1_175875602;
    tmp0 *= FIX_0_298631336;
    tmp1 *= FIX_2_053119869;
    tmp2 *= FIX_3_072711026;
    tmp3 *= FIX_1_501321110;
    z1 *= -FIX_0_899976223;
    z2 *= -FIX_2_562915447;
    z3 = z3 * -FIX_1_961570560 + z5;
    z4 = z4 * -FIX_0_390180644 + z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    out[0] = tmp10 + tmp3;
    out[7] = tmp10 - tmp3;
    out[1] = tmp11 + tmp2;
    out[6] = tmp11 - tmp2;
    out[2] = tmp12 + tmp1;
    out[5] = tmp12 - tmp1;
    out[3] = tmp13 + tmp0;
    out[4] = tmp13 - tmp0;
}

constexpr std::int64_t descale(std::int64_t x, int n) { return (x + (std::int64_t{1} << (n - 1))) >> n; }

// libjpeg's post-IDCT range limit, indexed by the descaled value & 1023:
// 0..127 -> 128..255, 128..511 -> 255, 512..895 -> 0, 896..1023 -> 0..127.
constexpr std::uint8_t rangeLimit(std::int64_t v) {
    const int i = static_cast<int>(v) & 1023;
    if (i < 128) return static_cast<std::uint8_t>(i + 128);
    if (i < 512) return 255;
    if (i < 896) return 0;
    return static_cast<std::uint8_t>(i - 896);
}

// mt[k*8+o] = M[o][k]: output o's weight of input k.
struct Matrix {
    alignas(64) std::int32_t mt[64];
};
constexpr Matrix makeMatrix() {
    Matrix m{};
    for (int k = 0; k < 8; ++k) {
        std::int64_t in[8] = {};
        std::int64_t out[8] = {};
        in[k] = 1;
        butterfly(in, out);
        for (int o = 0; o < 8; ++o) m.mt[k * 8 + o] = static_cast<std::int32_t>(out[o]);
    }
    return m;
}
inline constexpr Matrix kMatrix = makeMatrix();

}  // namespace plumeo::idctdetail
#endif

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;


#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
#define PLUMEO_IDCT_BUTTERFLY8 1
// The butterfly's last step: the even part's four sums with the odd
// part's four outputs.
template <class V>
HWY_INLINE void JoinParts(V e0, V e1, V e2, V e3, V o0, V o1, V o2, V o3, V* out) {
    out[0] = hn::Add(e0, o3);
    out[7] = hn::Sub(e0, o3);
    out[1] = hn::Add(e1, o2);
    out[6] = hn::Sub(e1, o2);
    out[2] = hn::Add(e2, o1);
    out[5] = hn::Sub(e2, o1);
    out[3] = hn::Add(e3, o0);
    out[4] = hn::Sub(e3, o0);
}

// One 1-D pass of the butterfly on eight vectors (lane-wise), in place,
// before descaling; the same integer operations as idctdetail::butterfly.
template <class D, class V>
HWY_INLINE void ButterflyV(D d, V* v) {
    using namespace idctdetail;
    auto c = [&](std::int64_t k) { return hn::Set(d, static_cast<std::int32_t>(k)); };
    const V z1e = hn::Mul(hn::Add(v[2], v[6]), c(FIX_0_541196100));
    const V tmp2e = hn::Add(z1e, hn::Mul(v[6], c(-FIX_1_847759065)));
    const V tmp3e = hn::Add(z1e, hn::Mul(v[2], c(FIX_0_765366865)));
    const V tmp0e = hn::ShiftLeft<kConstBits>(hn::Add(v[0], v[4]));
    const V tmp1e = hn::ShiftLeft<kConstBits>(hn::Sub(v[0], v[4]));
    const V tmp10 = hn::Add(tmp0e, tmp3e), tmp13 = hn::Sub(tmp0e, tmp3e);
    const V tmp11 = hn::Add(tmp1e, tmp2e), tmp12 = hn::Sub(tmp1e, tmp2e);
    V tmp0 = v[7], tmp1 = v[5], tmp2 = v[3], tmp3 = v[1];
    V z1 = hn::Add(tmp0, tmp3), z2 = hn::Add(tmp1, tmp2), z3 = hn::Add(tmp0, tmp2), z4 = hn::Add(tmp1, tmp3);
    const V z5 = hn::Mul(hn::Add(z3, z4), c(FIX_1_175875602));
    tmp0 = hn::Mul(tmp0, c(FIX_0_298631336));
    tmp1 = hn::Mul(tmp1, c(FIX_2_053119869));
    tmp2 = hn::Mul(tmp2, c(FIX_3_072711026));
    tmp3 = hn::Mul(tmp3, c(FIX_1_501321110));
    z1 = hn::Mul(z1, c(-FIX_0_899976223));
    z2 = hn::Mul(z2, c(-FIX_2_562915447));
    z3 = hn::Add(hn::Mul(z3, c(-FIX_1_961570560)), z5);
    z4 = hn::Add(hn::Mul(z4, c(-FIX_0_390180644)), z5);
    tmp0 = hn::Add(tmp0, hn::Add(z1, z3));
    tmp1 = hn::Add(tmp1, hn::Add(z2, z4));
    tmp2 = hn::Add(tmp2, hn::Add(z2, z3));
    tmp3 = hn::Add(tmp3, hn::Add(z1, z4));
    JoinParts(tmp10, tmp11, tmp12, tmp13, tmp0, tmp1, tmp2, tmp3, v);
}

// Whether every centred sample of v[0..7] lies within 384 of 0..255, where
// libjpeg's range limit is a clamp (the saturating narrowing to bytes
// makes it); only further out does it wrap.
template <class D, class V>
HWY_INLINE bool ClampIsRangeLimit(D d, const V* v) {
    V least = hn::Set(d, 0), most = hn::Set(d, 255);
    for (int k = 0; k < 8; ++k) {
        least = hn::Min(least, v[k]);
        most = hn::Max(most, v[k]);
    }
    return hn::AllFalse(d, hn::Or(hn::Lt(least, hn::Set(d, -384)), hn::Gt(most, hn::Set(d, 255 + 384))));
}

// libjpeg's range limit of a descaled vector (see idctdetail::rangeLimit).
template <class D, class V>
HWY_INLINE V RangeLimitV(D d, V descaled) {
    const auto i = hn::And(descaled, hn::Set(d, 1023));
    auto v = hn::IfThenElse(hn::Lt(i, hn::Set(d, 896)), hn::Zero(d), hn::Sub(i, hn::Set(d, 896)));
    v = hn::IfThenElse(hn::Lt(i, hn::Set(d, 512)), hn::Set(d, 255), v);
    return hn::IfThenElse(hn::Lt(i, hn::Set(d, 128)), hn::Add(i, hn::Set(d, 128)), v);
}

// Full-width form (8 int32 lanes): butterfly on rows for pass 1, transpose,
// butterfly for pass 2, transpose back.
HWY_INLINE void IdctButterfly8(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out,
                               std::size_t stride) {
    using namespace idctdetail;
    const hn::CappedTag<std::int32_t, 8> d;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    decltype(hn::Zero(d)) v[8];
    for (int k = 0; k < 8; ++k)
        v[k] = hn::Mul(hn::PromoteTo(d, hn::LoadU(d16, coef + k * 8)), hn::LoadU(d, dequant + k * 8));
    ButterflyV(d, v);
    const auto round1 = hn::Set(d, 1 << (kConstBits - kPass1Bits - 1));
    for (int r = 0; r < 8; ++r) v[r] = hn::ShiftRight<kConstBits - kPass1Bits>(hn::Add(v[r], round1));
    Transpose8x8(d, v);
    ButterflyV(d, v);
    const auto round2 = hn::Set(d, 1 << (kConstBits + kPass1Bits + 3 - 1));
    const auto centre = hn::Set(d, 128);
    for (int x = 0; x < 8; ++x) v[x] = hn::Add(hn::ShiftRight<kConstBits + kPass1Bits + 3>(hn::Add(v[x], round2)), centre);
    if (!ClampIsRangeLimit(d, v))
        for (int x = 0; x < 8; ++x) v[x] = RangeLimitV(d, hn::Sub(v[x], centre));
    Transpose8x8(d, v);
    for (int r = 0; r < 8; ++r) hn::StoreU(hn::DemoteTo(d8, v[r]), d8, out + r * stride);
}
#if HWY_ARCH_X86 && HWY_MAX_BYTES >= 32
#define PLUMEO_IDCT_PAIRS 1
// Two side-by-side blocks at once in 16-bit lanes, as libjpeg-turbo's own
// vector code works: a vector holds a row (or a column) of both blocks,
// each in its 128-bit half, and every product term of the butterfly pairs
// two inputs with two constants in one multiply-add. While the dequantised
// coefficients and the first pass's results lie in [-2^14, 2^14) (those
// of 8-bit photos do), the sums are the same integers as ButterflyV's; and
// while every sample lies within 384 of 0..255, the range limit is the
// clamp the saturating narrowing makes. Blocks outside either go the
// 32-bit way.
using D16 = hn::CappedTag<std::int16_t, 16>;
using D32 = hn::Repartition<std::int32_t, D16>;
using V16 = hn::Vec<D16>;
using V32 = hn::Vec<D32>;

// The constant pairs of the multiply-adds, each repeated over the lanes.
struct PairConstants {
    alignas(32) std::int16_t c[10][16];
};
constexpr PairConstants makePairConstants() {
    using namespace idctdetail;
    constexpr std::int64_t kOne = std::int64_t{1} << kConstBits;
    const std::int64_t pairs[10][2] = {
        {FIX_0_541196100 + FIX_0_765366865, FIX_0_541196100},  // tmp3 of in2, in6
        {FIX_0_541196100, FIX_0_541196100 - FIX_1_847759065},  // tmp2
        {kOne, kOne},                                          // tmp0 of in0, in4
        {kOne, -kOne},                                         // tmp1
        {FIX_1_175875602 - FIX_1_961570560, FIX_1_175875602},  // z3 of in7 + in3, in5 + in1, with z5
        {FIX_1_175875602, FIX_1_175875602 - FIX_0_390180644},  // z4
        {FIX_0_298631336 - FIX_0_899976223, -FIX_0_899976223},  // tmp0 + z1 of in7, in1
        {-FIX_0_899976223, FIX_1_501321110 - FIX_0_899976223},  // tmp3 + z1
        {FIX_2_053119869 - FIX_2_562915447, -FIX_2_562915447},  // tmp1 + z2 of in5, in3
        {-FIX_2_562915447, FIX_3_072711026 - FIX_2_562915447},  // tmp2 + z2
    };
    PairConstants out{};
    for (int i = 0; i < 10; ++i)
        for (int l = 0; l < 16; ++l) out.c[i][l] = static_cast<std::int16_t>(pairs[i][l % 2]);
    return out;
}
inline constexpr PairConstants kPairConstants = makePairConstants();

// One half (positions 0-3 or 4-7 of each block) of a 1-D pass: the eight
// outputs before descaling, from the interleaved input pairs.
HWY_INLINE void ButterflyHalf(const V16& p26, const V16& p04, const V16& pz, const V16& p71, const V16& p53,
                              V32* out) {
    const D16 d16;
    const D32 d32;
    auto mul = [&](const V16& ab, int constants) {
        V32 odd = hn::Zero(d32);
        const V32 even =
            hn::ReorderWidenMulAccumulate(d32, ab, hn::Load(d16, kPairConstants.c[constants]), hn::Zero(d32), odd);
        return hn::RearrangeToOddPlusEven(even, odd);
    };
    const V32 tmp3 = mul(p26, 0), tmp2 = mul(p26, 1);
    const V32 tmp0 = mul(p04, 2), tmp1 = mul(p04, 3);
    const V32 tmp10 = hn::Add(tmp0, tmp3), tmp13 = hn::Sub(tmp0, tmp3);
    const V32 tmp11 = hn::Add(tmp1, tmp2), tmp12 = hn::Sub(tmp1, tmp2);
    const V32 z3 = mul(pz, 4), z4 = mul(pz, 5);
    const V32 o0 = hn::Add(mul(p71, 6), z3);
    const V32 o3 = hn::Add(mul(p71, 7), z4);
    const V32 o1 = hn::Add(mul(p53, 8), z4);
    const V32 o2 = hn::Add(mul(p53, 9), z3);
    JoinParts(tmp10, tmp11, tmp12, tmp13, o0, o1, o2, o3, out);
}

// A 1-D pass over the lanes of in[0..7] (the same position of each of the
// eight inputs), descaled by `shift` with `bias` added after it, narrowed
// back to 16 bits with saturation.
template <int kShift>
HWY_INLINE void PassPairs(V16* v, std::int32_t bias) {
    const D16 d16;
    const D32 d32;
    auto pairs = [&](const V16& a, const V16& b, V16& lo, V16& hi) {
        lo = hn::InterleaveLower(d16, a, b);
        hi = hn::InterleaveUpper(d16, a, b);
    };
    V16 p26[2], p04[2], pz[2], p71[2], p53[2];
    pairs(v[2], v[6], p26[0], p26[1]);
    pairs(v[0], v[4], p04[0], p04[1]);
    pairs(hn::Add(v[7], v[3]), hn::Add(v[5], v[1]), pz[0], pz[1]);
    pairs(v[7], v[1], p71[0], p71[1]);
    pairs(v[5], v[3], p53[0], p53[1]);
    V32 lo[8], hi[8];
    ButterflyHalf(p26[0], p04[0], pz[0], p71[0], p53[0], lo);
    ButterflyHalf(p26[1], p04[1], pz[1], p71[1], p53[1], hi);
    const V32 round = hn::Set(d32, 1 << (kShift - 1));
    const V32 after = hn::Set(d32, bias);
    for (int k = 0; k < 8; ++k) {
        const V32 a = hn::Add(hn::ShiftRight<kShift>(hn::Add(lo[k], round)), after);
        const V32 b = hn::Add(hn::ShiftRight<kShift>(hn::Add(hi[k], round)), after);
        v[k] = hn::ReorderDemote2To(d16, a, b);  // per half: a's four, then b's four
    }
}

// 8x8 transposes of 16-bit lanes inside each 128-bit half.
HWY_INLINE void TransposeHalves(V16* r) {
    const D16 d16;
    const hn::Repartition<std::int32_t, D16> d32;
    const hn::Repartition<std::int64_t, D16> d64;
    V16 t[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = hn::InterleaveLower(d16, r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = hn::InterleaveUpper(d16, r[2 * i], r[2 * i + 1]);
    }
    hn::Vec<decltype(d32)> u[8];
    for (int h = 0; h < 2; ++h) {  // rows 0-3, rows 4-7
        const auto a0 = hn::BitCast(d32, t[4 * h]), a1 = hn::BitCast(d32, t[4 * h + 1]);
        const auto b0 = hn::BitCast(d32, t[4 * h + 2]), b1 = hn::BitCast(d32, t[4 * h + 3]);
        u[4 * h] = hn::InterleaveLower(d32, a0, b0);      // columns 0, 1
        u[4 * h + 1] = hn::InterleaveUpper(d32, a0, b0);  // 2, 3
        u[4 * h + 2] = hn::InterleaveLower(d32, a1, b1);  // 4, 5
        u[4 * h + 3] = hn::InterleaveUpper(d32, a1, b1);  // 6, 7
    }
    for (int i = 0; i < 4; ++i) {
        const auto top = hn::BitCast(d64, u[i]), bottom = hn::BitCast(d64, u[4 + i]);
        r[2 * i] = hn::BitCast(d16, hn::InterleaveLower(d64, top, bottom));
        r[2 * i + 1] = hn::BitCast(d16, hn::InterleaveUpper(d64, top, bottom));
    }
}

// Whether no lane of `outside` (bits gathered where a value left
// [-2^14, 2^14)) is set.
HWY_INLINE bool NoneOutside(const V16& outside) { return hn::AllTrue(D16(), hn::Eq(outside, hn::Zero(D16()))); }

// Blocks `coef` and `coef + 64` into out and out + 8; false, having written
// nothing, when either lies outside the range above.
HWY_INLINE bool IdctPair(const std::int16_t* coef, const std::int16_t* dequant, std::uint8_t* out,
                         std::size_t stride) {
    using namespace idctdetail;
    const D16 d16;
    const hn::Half<D16> d8;
    const hn::Rebind<std::uint8_t, D16> du8;
    V16 v[8];
    V16 outside = hn::Zero(d16);  // nonzero bits where a value leaves the range
    for (int k = 0; k < 8; ++k) {
        const V16 c = hn::Combine(d16, hn::LoadU(d8, coef + 64 + k * 8), hn::LoadU(d8, coef + k * 8));
        const V16 q = hn::Combine(d16, hn::LoadU(d8, dequant + k * 8), hn::LoadU(d8, dequant + k * 8));
        const V16 lo = hn::Mul(c, q), hi = hn::MulHigh(c, q);
        // The 32-bit product hi:lo is in range when bits 14 to 31 are all
        // its sign.
        const V16 sign = hn::ShiftRight<15>(lo);
        outside = hn::Or(outside, hn::Or(hn::Xor(hi, sign), hn::Xor(hn::ShiftRight<14>(lo), sign)));
        v[k] = lo;
    }
    if (!NoneOutside(outside)) return false;
    PassPairs<kConstBits - kPass1Bits>(v, 0);
    for (int k = 0; k < 8; ++k) outside = hn::Or(outside, hn::Xor(hn::ShiftRight<14>(v[k]), hn::ShiftRight<15>(v[k])));
    if (!NoneOutside(outside)) return false;
    TransposeHalves(v);
    PassPairs<kConstBits + kPass1Bits + 3>(v, 128);
    if (!ClampIsRangeLimit(d16, v)) return false;
    TransposeHalves(v);
    for (int r = 0; r < 8; ++r) hn::StoreU(hn::DemoteTo(du8, v[r]), du8, out + r * stride);
    return true;
}
#else
#define PLUMEO_IDCT_PAIRS 0
#endif
#else
#define PLUMEO_IDCT_BUTTERFLY8 0
#define PLUMEO_IDCT_PAIRS 0
#endif

// Matrix form for targets with fewer than 8 int32 lanes.
HWY_INLINE void IdctMatrix(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out,
                           std::size_t stride) {
    using namespace idctdetail;
    const hn::CappedTag<std::int32_t, 8> d;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const std::size_t N = hn::Lanes(d);
    alignas(64) std::int32_t ws[64];
    // Rows and columns of coefficients that hold a non-zero value: zero
    // inputs add nothing to the exact sums, so they are skipped.
    unsigned rowMask = 0;
    std::uint64_t colOr0 = 0, colOr1 = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t a, b;
        std::memcpy(&a, coef + k * 8, 8);
        std::memcpy(&b, coef + k * 8 + 4, 8);
        if (a | b) rowMask |= 1u << k;
        colOr0 |= a;
        colOr1 |= b;
    }
    unsigned colMask = 0;
    for (int c = 0; c < 4; ++c) {
        if ((colOr0 >> (16 * c)) & 0xFFFF) colMask |= 1u << c;
        if ((colOr1 >> (16 * c)) & 0xFFFF) colMask |= 1u << (c + 4);
    }
    // Pass 1, columns: ws[r][c] = descale(sum_k M[r][k] in[k][c], 11); lanes are c.
    for (std::size_t c0 = 0; c0 < 8; c0 += N) {
        decltype(hn::Zero(d)) in[8];
        for (unsigned mk = rowMask; mk; mk &= mk - 1) {
            const int k = __builtin_ctz(mk);
            in[k] = hn::Mul(hn::PromoteTo(d, hn::LoadU(d16, coef + k * 8 + c0)), hn::LoadU(d, dequant + k * 8 + c0));
        }
        const auto round1 = hn::Set(d, 1 << (kConstBits - kPass1Bits - 1));
        for (int r = 0; r < 8; ++r) {
            auto acc = round1;
            for (unsigned mk = rowMask; mk; mk &= mk - 1) {
                const int k = __builtin_ctz(mk);
                acc = hn::Add(acc, hn::Mul(hn::Set(d, kMatrix.mt[k * 8 + r]), in[k]));
            }
            hn::StoreU(hn::ShiftRight<kConstBits - kPass1Bits>(acc), d, ws + r * 8 + c0);
        }
    }
    // Pass 2, rows: out[r][x] = limit(descale(sum_k M[x][k] ws[r][k], 18)); lanes are x.
    const auto round2 = hn::Set(d, 1 << (kConstBits + kPass1Bits + 3 - 1));
    const auto m1023 = hn::Set(d, 1023);
    const auto c128 = hn::Set(d, 128);
    const auto c255 = hn::Set(d, 255);
    const auto c512 = hn::Set(d, 512);
    const auto c896 = hn::Set(d, 896);
    for (std::size_t x0 = 0; x0 < 8; x0 += N) {
        decltype(hn::Zero(d)) mt[8];
        for (int k = 0; k < 8; ++k) mt[k] = hn::LoadU(d, kMatrix.mt + k * 8 + x0);
        for (int r = 0; r < 8; ++r) {
            auto acc = round2;
            for (unsigned mk = colMask; mk; mk &= mk - 1) {
                const int k = __builtin_ctz(mk);
                acc = hn::Add(acc, hn::Mul(hn::Set(d, ws[r * 8 + k]), mt[k]));
            }
            const auto i = hn::And(hn::ShiftRight<kConstBits + kPass1Bits + 3>(acc), m1023);
            auto v = hn::IfThenElse(hn::Lt(i, c896), hn::Zero(d), hn::Sub(i, c896));
            v = hn::IfThenElse(hn::Lt(i, c512), c255, v);
            v = hn::IfThenElse(hn::Lt(i, c128), hn::Add(i, c128), v);
            hn::StoreU(hn::DemoteTo(d8, v), d8, out + r * stride + x0);
        }
    }
}

HWY_INLINE void IdctOne(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out, std::size_t stride) {
    // A block with only a DC coefficient decodes to one value (the decoder's
    // zero-AC shortcuts give the same), common at the qualities searched.
    std::uint64_t ac = 0;
    for (int k = 0; k < 64; k += 4) {
        std::uint64_t w;
        std::memcpy(&w, coef + k, 8);
        ac |= k == 0 ? (w & ~std::uint64_t{0xFFFF}) : w;
    }
    if (ac == 0) {
        using namespace idctdetail;
        const std::int64_t ws = descale(std::int64_t{coef[0]} * dequant[0] * (1 << kConstBits), kConstBits - kPass1Bits);
        const std::uint8_t v = rangeLimit(descale(ws * (1 << kConstBits), kConstBits + kPass1Bits + 3));
        for (int r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
        return;
    }
#if PLUMEO_IDCT_BUTTERFLY8
    if constexpr (hn::MaxLanes(hn::CappedTag<std::int32_t, 8>()) == 8) {
        IdctButterfly8(coef, dequant, out, stride);
        return;
    }
#endif
    IdctMatrix(coef, dequant, out, stride);
}

void IdctIslowBlock(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out, std::size_t stride) {
    IdctOne(coef, dequant, out, stride);
}

void IdctIslowBlocks(const std::int16_t* coef, int n, const std::int32_t* dequant, std::uint8_t* out,
                     std::size_t stride) {
    int i = 0;
#if PLUMEO_IDCT_PAIRS
    alignas(16) std::int16_t narrow[64];
    bool fits = true;  // the table in 16 bits
    for (int k = 0; k < 64; ++k) {
        fits = fits && dequant[k] >= 0 && dequant[k] <= 32767;
        narrow[k] = static_cast<std::int16_t>(dequant[k]);
    }
    if (fits)
        for (; i + 2 <= n; i += 2)
            if (!IdctPair(coef + 64 * i, narrow, out + 8 * i, stride)) {
                IdctOne(coef + 64 * i, dequant, out + 8 * i, stride);
                IdctOne(coef + 64 * (i + 1), dequant, out + 8 * (i + 1), stride);
            }
#endif
    for (; i < n; ++i) IdctOne(coef + 64 * i, dequant, out + 8 * i, stride);
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#undef PLUMEO_IDCT_BUTTERFLY8
#undef PLUMEO_IDCT_PAIRS

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(IdctIslowBlock);
HWY_EXPORT(IdctIslowBlocks);

void idctIslowBlocks(const std::int16_t* coef, int n, const std::int32_t* dequant, std::uint8_t* out,
                     std::size_t stride) {
    HWY_DYNAMIC_DISPATCH(IdctIslowBlocks)(coef, n, dequant, out, stride);
}

void idctIslowBlock(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out, std::size_t stride) {
    HWY_DYNAMIC_DISPATCH(IdctIslowBlock)(coef, dequant, out, stride);
}

void idctIslowBlockScalar(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out,
                          std::size_t stride) {
    using namespace idctdetail;
    std::int64_t ws[64];
    for (int c = 0; c < 8; ++c) {
        std::int64_t in[8], res[8];
        bool acZero = true;
        for (int k = 0; k < 8; ++k) {
            in[k] = static_cast<std::int64_t>(coef[k * 8 + c]) * dequant[k * 8 + c];
            if (k > 0 && coef[k * 8 + c] != 0) acZero = false;
        }
        if (acZero) {  // the decoder's shortcut; the same value as the full pass
            for (int r = 0; r < 8; ++r) ws[r * 8 + c] = in[0] * (1 << kPass1Bits);
            continue;
        }
        butterfly(in, res);
        for (int r = 0; r < 8; ++r) ws[r * 8 + c] = descale(res[r], kConstBits - kPass1Bits);
    }
    for (int r = 0; r < 8; ++r) {
        std::int64_t res[8];
        butterfly(ws + r * 8, res);
        for (int x = 0; x < 8; ++x) out[r * stride + x] = rangeLimit(descale(res[x], kConstBits + kPass1Bits + 3));
    }
}
}  // namespace plumeo
#endif
