// The trellis: per block, the candidate levels of every AC position in
// zigzag order, then a shortest path over the positions that can be
// non-zero (usually a handful per block, so the quadratic pass is cheap).
#include "engine/jpegenc/trellis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "engine/codec/jpeg_blocks.h"
#include "engine/jpegenc/dct.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/jpegenc/trellis.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// The per-coefficient work of a block, vectorised: the AC energy and the
// distortion of zeroing each coefficient, F^2 / Q, in natural order.
HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

float BlockEnergy(const std::int16_t* dct) {
    const hn::CappedTag<float, 16> d;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const std::size_t N = hn::Lanes(d);
    auto sum = hn::Zero(d);
    for (std::size_t k = 0; k < 64; k += N) {
        const auto v = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(d16, dct + k)));
        sum = hn::MulAdd(v, v, sum);
    }
    const float dc = dct[0];
    return (hn::GetLane(hn::SumOfLanes(d, sum)) - dc * dc) * (1.0f / (kDctScale * kDctScale));
}

void ZeroCosts(const std::int16_t* dct, const float* invStep, float* out) {
    const hn::CappedTag<float, 16> d;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const std::size_t N = hn::Lanes(d);
    const auto scale = hn::Set(d, 1.0f / kDctScale);
    for (std::size_t k = 0; k < 64; k += N) {
        const auto f = hn::Mul(hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(d16, dct + k))), scale);
        hn::StoreU(hn::Mul(hn::Mul(f, f), hn::LoadU(d, invStep + k)), d, out + k);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(BlockEnergy);
HWY_EXPORT(ZeroCosts);

namespace {

using jpegblocks::kNaturalOrder;

constexpr float kC2 = 58.5225f;  // the SSIM constant (0.03 * 255)^2
constexpr float kInvScale = 1.0f / kDctScale;

inline int magnitudeBits(int v) { return v == 0 ? 0 : std::bit_width(static_cast<unsigned>(v)); }

}  // namespace

void AcHistogram::add(const AcHistogram& o) {
    for (int i = 0; i < 256; ++i) count[i] += o.count[i];
}

void countAcSymbols(const std::int16_t* levels, AcHistogram& h) {
    int run = 0;
    for (int i = 1; i < 64; ++i) {
        const int v = std::abs(levels[kNaturalOrder[i]]);
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run >= 16; run -= 16) ++h.count[0xF0];
        ++h.count[(run << 4) | magnitudeBits(v)];
        run = 0;
    }
    if (run > 0) ++h.count[0x00];
}

AcRateModel rateModel(const AcHistogram& h) {
    double total = 0;
    for (std::uint32_t c : h.count) total += c;
    AcRateModel m;
    // Half a count for every symbol keeps unseen ones finite; codes are
    // 1 to 16 bits long.
    const double denom = total + 0.5 * 256;
    for (int i = 0; i < 256; ++i) {
        const double bits = -std::log2((h.count[i] + 0.5) / denom);
        m.bits[i] = static_cast<float>(std::clamp(bits, 1.0, 16.0));
    }
    return m;
}

TrellisTable trellisTable(const QuantTable& q) {
    TrellisTable t;
    double sum = 0;
    for (int k = 0; k < 64; ++k) {
        t.step[k] = q[k];
        t.invStep[k] = 1.0f / q[k];
        if (k > 0) sum += double(q[k]) * q[k];
    }
    t.rmsStep = static_cast<float>(std::sqrt(sum / 63));
    return t;
}

float trellisBlockScale(const std::int16_t* dct, const TrellisTable& t) {
    // The DCT is orthonormal: the AC energy over 64 is the pixel variance.
    const float variance = HWY_DYNAMIC_DISPATCH(BlockEnergy)(dct) / 64;
    return t.rmsStep * std::sqrt((2 * variance + kC2) / (200 + kC2));
}

void trellisBlock(const std::int16_t* dct, const TrellisTable& t, const AcRateModel& rate, float lambda,
                  std::int16_t* levels) {
    if (!(lambda > 0)) return;
    // zeroCost[i]: distortion of zeroing positions 1..i (prefix sums).
    float zeroCost[64];
    int states[64];  // zigzag positions that may be non-zero, after the DC "start" state 0
    int nStates = 1;
    states[0] = 0;
    alignas(64) float zeroOne[64];
    HWY_DYNAMIC_DISPATCH(ZeroCosts)(dct, t.invStep.data(), zeroOne);
    zeroCost[0] = 0;
    for (int i = 1; i < 64; ++i) {
        const int n = kNaturalOrder[i];
        zeroCost[i] = zeroCost[i - 1] + zeroOne[n];
        if (levels[n] != 0) states[nStates++] = i;
    }
    if (nStates == 1) return;

    const float eob = lambda * rate.bits[0x00];
    const float zrl = lambda * rate.bits[0xF0];
    float best[64];      // cost of the path whose last non-zero is this position
    int from[64];        // that path's previous non-zero position
    std::int16_t pick[64];  // and the magnitude it chose here
    best[0] = 0;
    // floorBefore[p]: the least best[j] - zeroCost[j] over states[0..p].
    float floorBefore[64];
    floorBefore[0] = 0;
    for (int s = 1; s < nStates; ++s) {
        const int i = states[s];
        const int n = kNaturalOrder[i];
        const int a = std::abs(levels[n]);
        const float f = std::fabs(dct[n] * kInvScale);
        // The kept magnitude and the one below it (when that is not 0).
        const int nv = a > 1 ? 2 : 1;
        int size[2];
        float own[2];
        for (int c = 0; c < nv; ++c) {
            const int v = a - c;
            const float e = f - v * t.step[n];
            size[c] = magnitudeBits(v);
            own[c] = e * e * t.invStep[n] + lambda * size[c];
        }
        float bestCost = INFINITY;
        int bestFrom = 0;
        std::int16_t bestLevel = 0;
        // Every path through predecessor states[p] or an earlier one costs at
        // least floorBefore[p] + zeroCost[i - 1] + the cheapest own cost and
        // a one-bit symbol; latest predecessor first, stop once that bound
        // reaches the best path so far.
        const float ownMin = std::min(own[0], own[nv - 1]) + lambda;
        for (int p = s - 1; p >= 0; --p) {
            if (floorBefore[p] + zeroCost[i - 1] + ownMin >= bestCost) break;
            const int j = states[p];
            const float zeros = zeroCost[i - 1] - zeroCost[j];
            const int run = i - j - 1;
            const float base = best[j] + zeros + (run >> 4) * zrl;
            const float* bits = rate.bits.data() + ((run & 15) << 4);
            for (int c = 0; c < nv; ++c) {
                const float cost = base + lambda * bits[size[c]] + own[c];
                if (cost < bestCost) {
                    bestCost = cost;
                    bestFrom = j;
                    bestLevel = static_cast<std::int16_t>(a - c);
                }
            }
        }
        best[i] = bestCost;
        from[i] = bestFrom;
        pick[i] = bestLevel;
        floorBefore[s] = std::min(floorBefore[s - 1], bestCost - zeroCost[i]);
    }

    // The block ends after its last non-zero position: EOB unless that is 63.
    int last = 0;
    float total = zeroCost[63] + eob;
    for (int s = 1; s < nStates; ++s) {
        const int i = states[s];
        const float c = best[i] + (zeroCost[63] - zeroCost[i]) + (i < 63 ? eob : 0.0f);
        if (c < total) {
            total = c;
            last = i;
        }
    }
    std::int16_t sign[64];
    for (int s = 1; s < nStates; ++s) {
        const int n = kNaturalOrder[states[s]];
        sign[states[s]] = levels[n] < 0 ? -1 : 1;
        levels[n] = 0;
    }
    for (int i = last; i > 0; i = from[i]) levels[kNaturalOrder[i]] = static_cast<std::int16_t>(sign[i] * pick[i]);
}

}  // namespace plumeo
#endif
