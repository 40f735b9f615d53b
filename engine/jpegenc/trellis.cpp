// The trellis: per block, the positions that can be non-zero (usually a
// handful, walked from a mask); a check that proves the start levels are
// already the cheapest, which spares most blocks at small strengths the
// programme; else the candidate levels of those positions in zigzag order
// and a shortest path over them (the quadratic pass is cheap). The inner
// loop selects rather than branches on its data-dependent comparisons.
#include "engine/jpegenc/trellis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "engine/codec/jpeg_block_masks.h"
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

// Returns their sum over the AC positions (in no particular order).
float ZeroCosts(const std::int16_t* dct, const float* invStep, float* out) {
    const hn::CappedTag<float, 16> d;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const std::size_t N = hn::Lanes(d);
    const auto scale = hn::Set(d, 1.0f / kDctScale);
    auto sum = hn::Zero(d);
    for (std::size_t k = 0; k < 64; k += N) {
        const auto f = hn::Mul(hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(d16, dct + k))), scale);
        const auto cost = hn::Mul(hn::Mul(f, f), hn::LoadU(d, invStep + k));
        hn::StoreU(cost, d, out + k);
        sum = hn::Add(sum, cost);
    }
    return hn::GetLane(hn::SumOfLanes(d, sum)) - out[0];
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

// f(b, mask) for each of n blocks of levels (natural order, 64 values a
// block), mask being block b's natural-order non-zero mask; the masks are
// made a chunk of blocks at a time.
template <class F>
void forEachBlockMask(const std::int16_t* levels, int n, F&& f) {
    constexpr int kChunk = 64;
    std::uint64_t masks[kChunk];
    for (int from = 0; from < n; from += kChunk) {
        const int count = std::min(kChunk, n - from);
        nonzeroMasks(levels + 64 * static_cast<std::size_t>(from), count, masks);
        for (int b = 0; b < count; ++b) f(from + b, masks[b]);
    }
}

// The AC positions of a natural-order non-zero mask, as a zigzag-order mask.
std::uint64_t zigzagMask(std::uint64_t nonzero) { return jpegblocks::zigzagMaskOf(nonzero & ~std::uint64_t{1}); }

}  // namespace

void AcHistogram::add(const AcHistogram& o) {
    for (int i = 0; i < 256; ++i) count[i] += o.count[i];
}

void countAcSymbols(const std::int16_t* levels, int n, AcHistogram& h) {
    forEachBlockMask(levels, n, [&](int b, std::uint64_t mask) {
        const std::int16_t* block = levels + 64 * static_cast<std::size_t>(b);
        int last = 0;  // zigzag position of the previous non-zero
        for (std::uint64_t m = zigzagMask(mask); m; m &= m - 1) {
            const int i = std::countr_zero(m);
            int run = i - last - 1;
            for (; run >= 16; run -= 16) ++h.count[0xF0];
            ++h.count[(run << 4) | magnitudeBits(std::abs(block[kNaturalOrder[i]]))];
            last = i;
        }
        if (last < 63) ++h.count[0x00];
    });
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

namespace {

// Lower bounds on symbol bits the check needs, per magnitude size: the
// least of any run, and the least of a run longer than r (up to 15).
struct SymbolFloors {
    std::array<float, 16> any;
    std::array<std::array<float, 16>, 16> longer;  // [r][size]; r = 15: none, infinite
};

SymbolFloors symbolFloors(const AcRateModel& rate) {
    SymbolFloors f;
    for (int size = 0; size < 16; ++size) {
        float least = INFINITY;
        for (int run = 15; run >= 0; --run) {
            f.longer[run][size] = least;
            least = std::min(least, rate.bits[(run << 4) | size]);
        }
        f.any[size] = least;
    }
    return f;
}

// The block's non-zero positions, as the programme sees them.
struct BlockStates {
    int count = 1;  // states[0] is the DC "start" state 0
    int at[64];     // zigzag positions
};

// Whether the start levels are the programme's choice for certain: every
// allowed change at every non-zero position costs more distortion than
// lambda times the most rate it could save, with a margin above the float
// error of the programme's sums. The rate a change saves is bounded by its
// own symbol and magnitude bits (down to the cheapest symbol of the new
// size when it drops by one), plus, when it becomes zero, the ZRLs before
// it and what the next non-zero's symbol could save once its run grows
// (to at most the zeros before it, with a ZRL from 16 on); the EOB is never
// saved and merged runs never need fewer ZRLs. A change's bound counts
// only what no other change's does, so any set of changes saves at most
// the sum of their bounds.
bool keepsItsLevels(const std::int16_t* dct, const TrellisTable& t, const AcRateModel& rate,
                    const SymbolFloors& floors, float lambda, float zeroTotal, const BlockStates& st,
                    const std::int16_t* levels) {
    const float zrl = rate.bits[0xF0];
    // About 25 times the programme's worst float error on its sums of up to
    // 63 distortion terms (relative 63 * 2^-24 of their total) and of rates
    // (at most 32 bits a position).
    const float margin = 1e-4f * (zeroTotal + lambda * 64 * 32);
    float nextExcess = 0;  // what the next non-zero's symbol could save
    for (int s = st.count - 1; s >= 1; --s) {
        const int i = st.at[s];
        const int n = kNaturalOrder[i];
        const int a = std::abs(levels[n]);
        const int run = i - st.at[s - 1] - 1;
        const int size = magnitudeBits(a);
        const float symbol = rate.bits[((run & 15) << 4) | size];
        const float f = std::fabs(dct[n] * kInvScale);
        const float e = f - a * t.step[n];
        const float kept = e * e;
        const float zeroSaves = symbol + size + (run >> 4) * zrl + nextExcess;
        if ((f * f - kept) * t.invStep[n] - lambda * zeroSaves <= margin) return false;
        if (a > 1) {
            const float e1 = e + t.step[n];
            const int size1 = magnitudeBits(a - 1);
            const float dropSaves = symbol + size - floors.any[size1] - size1;
            if ((e1 * e1 - kept) * t.invStep[n] - lambda * dropSaves <= margin) return false;
        }
        // Its run can only grow, up to the i - 1 zeros before it.
        float least = floors.any[size];
        if (run < 16) least = std::min(floors.longer[run][size], i - 1 >= 16 ? least + zrl : INFINITY);
        nextExcess = std::max(0.0f, symbol - least);
    }
    return true;
}

// The trellis of one block whose start levels have the natural-order
// non-zero mask `nonzero`.
void trellisOne(const std::int16_t* dct, const TrellisTable& t, const AcRateModel& rate,
                const SymbolFloors& floors, float lambda, std::uint64_t nonzero, std::int16_t* levels) {
    if (!(lambda > 0)) return;
    // The non-zero AC positions in zigzag order.
    std::uint64_t zigzag = zigzagMask(nonzero);
    if (zigzag == 0) return;
    BlockStates st;
    st.at[0] = 0;
    for (; zigzag; zigzag &= zigzag - 1) st.at[st.count++] = std::countr_zero(zigzag);
    const int nStates = st.count;
    const int* states = st.at;

    alignas(64) float zeroOne[64];
    const float zeroTotal = HWY_DYNAMIC_DISPATCH(ZeroCosts)(dct, t.invStep.data(), zeroOne);
    if (keepsItsLevels(dct, t, rate, floors, lambda, zeroTotal, st, levels)) return;

    // zeroCost[s]: distortion of zeroing states 1..s (prefix sums). The
    // positions between states are zero on every path, so their distortion
    // is the same for all and left out.
    float zeroCost[64];
    zeroCost[0] = 0;
    for (int s = 1; s < nStates; ++s) zeroCost[s] = zeroCost[s - 1] + zeroOne[kNaturalOrder[states[s]]];

    const float eob = lambda * rate.bits[0x00];
    const float zrl = lambda * rate.bits[0xF0];
    float best[64];      // cost of the path whose last non-zero is this position
    int from[64];        // that path's previous non-zero position
    std::int16_t pick[64];  // and the magnitude it chose here
    best[0] = 0;
    // floorBefore[p]: the least best[states[q]] - zeroCost[q] over q in 0..p.
    float floorBefore[64];
    floorBefore[0] = 0;
    // The block ends after its last non-zero position: EOB unless that is
    // 63. Each path's end is weighed as soon as its cost is known.
    const float zeroAll = zeroCost[nStates - 1];
    int last = 0;
    float total = zeroAll + eob;
    for (int s = 1; s < nStates; ++s) {
        const int i = states[s];
        const int n = kNaturalOrder[i];
        const int a = std::abs(levels[n]);
        const float f = std::fabs(dct[n] * kInvScale);
        // The kept magnitude and the one below it (when that is not 0: an
        // own cost no path takes).
        const float e0 = f - a * t.step[n];
        const float e1 = f - (a - 1) * t.step[n];
        const int size0 = magnitudeBits(a), size1 = magnitudeBits(a - 1);
        const float own0 = e0 * e0 * t.invStep[n] + lambda * size0;
        const float own1 = a > 1 ? e1 * e1 * t.invStep[n] + lambda * size1 : INFINITY;
        float bestCost = INFINITY;
        int bestChoice = 0;  // previous position << 16 | magnitude
        // Every path through predecessor states[p] or an earlier one costs at
        // least floorBefore[p] + zeroCost[s - 1] + the cheapest own cost and
        // a one-bit symbol; latest predecessor first, stop once that bound
        // reaches the best path so far. Ties keep the earlier candidate.
        const float ownMin = std::min(own0, own1) + lambda;
        for (int p = s - 1; p >= 0; --p) {
            if (floorBefore[p] + zeroCost[s - 1] + ownMin >= bestCost) break;
            const int j = states[p];
            const float zeros = zeroCost[s - 1] - zeroCost[p];
            const int run = i - j - 1;
            const float base = best[j] + zeros + (run >> 4) * zrl;
            const float* bits = rate.bits.data() + ((run & 15) << 4);
            const float cost0 = base + lambda * bits[size0] + own0;
            const float cost1 = base + lambda * bits[size1] + own1;
            // The cheaper candidate (the kept magnitude on a tie), taken when
            // it beats the best so far: selects, not branches.
            const bool drop = cost1 < cost0;
            const float cost = drop ? cost1 : cost0;
            const int choice = (j << 16) | (a - drop);
            const int take = -static_cast<int>(cost < bestCost);  // all ones or 0
            bestChoice ^= (bestChoice ^ choice) & take;
            bestCost = std::min(bestCost, cost);
        }
        const int bestFrom = bestChoice >> 16;
        const int bestLevel = bestChoice & 0xFFFF;
        best[i] = bestCost;
        from[i] = bestFrom;
        pick[i] = static_cast<std::int16_t>(bestLevel);
        floorBefore[s] = std::min(floorBefore[s - 1], bestCost - zeroCost[s]);
        const float end = bestCost + (zeroAll - zeroCost[s]) + (i < 63 ? eob : 0.0f);
        const bool better = end < total;
        total = better ? end : total;
        last = better ? i : last;
    }
    // The chosen path's magnitudes, every other state's level zero; signs stay.
    std::int16_t keep[64];
    for (int s = 1; s < nStates; ++s) keep[states[s]] = 0;
    for (int i = last; i > 0; i = from[i]) keep[i] = pick[i];
    for (int s = 1; s < nStates; ++s) {
        std::int16_t& v = levels[kNaturalOrder[states[s]]];
        const int negative = v >> 15;  // 0 or -1
        v = static_cast<std::int16_t>((keep[states[s]] ^ negative) - negative);
    }
}

}  // namespace

void trellisBlocks(const std::int16_t* dct, int n, const TrellisTable& t, const AcRateModel& rate,
                   const float* lambda, std::int16_t* levels) {
    const SymbolFloors floors = symbolFloors(rate);
    forEachBlockMask(levels, n, [&](int b, std::uint64_t mask) {
        const std::size_t at = 64 * static_cast<std::size_t>(b);
        trellisOne(dct + at, t, rate, floors, lambda[b], mask, levels + at);
    });
}

}  // namespace plumeo
#endif
