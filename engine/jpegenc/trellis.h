// Rate-distortion ("trellis") quantisation of one block's AC coefficients.
// Starting from the levels another quantiser chose (plain rounding or the
// adaptive dead zone), each coefficient may keep its level, drop it by one
// or become zero; a dynamic programme over the zigzag positions, whose state
// is the last non-zero position, picks the set that minimises
//   distortion + lambda * rate.
// Rate: the estimated bits of the (run, size) Huffman symbols (ZRL for runs
// of 16 or more, EOB when the block ends early) plus the magnitude bits.
// Distortion: (F - level * Q)^2 / Q per coefficient, F the DCT value, Q the
// table step. DC is never changed.
#pragma once

#include <array>
#include <cstdint>

#include "engine/jpegenc/coefficients.h"

namespace plumeo {

// Counts of one component's AC Huffman symbols, index run * 16 + size
// (0x00 is EOB, 0xF0 ZRL), as a sequential scan would code them.
struct AcHistogram {
    std::array<std::uint32_t, 256> count{};
    void add(const AcHistogram& o);
};

// Adds the symbols of n consecutive blocks of levels (natural order, 64
// values a block).
void countAcSymbols(const std::int16_t* levels, int n, AcHistogram& h);

// Estimated bits per symbol: -log2 of its smoothed frequency, within 1..16.
struct AcRateModel {
    std::array<float, 256> bits{};
};
AcRateModel rateModel(const AcHistogram& h);

// The per-component constants of the trellis at one quality.
struct TrellisTable {
    std::array<float, 64> step{};     // Q in natural order
    std::array<float, 64> invStep{};  // 1 / Q
    float rmsStep = 0;                // RMS of the 63 AC steps
};
TrellisTable trellisTable(const QuantTable& q);

// The block's lambda before the strength: the RMS AC step times the SSIM-
// shaped factor sqrt((2 s2 + C2) / (200 + C2)), s2 the block's AC variance
// in pixel units (flat blocks, where SSIM is most sensitive, get less).
// dct holds round(kDctScale * F) in natural order.
float trellisBlockScale(const std::int16_t* dct, const TrellisTable& t);

// Rewrites levels[1..63] (natural order, start levels in, chosen levels out)
// of n consecutive blocks, block b for strength lambda[b]; dct as above
// (64 values a block). A lambda <= 0 leaves its block alone.
void trellisBlocks(const std::int16_t* dct, int n, const TrellisTable& t, const AcRateModel& rate,
                   const float* lambda, std::int16_t* levels);

}  // namespace plumeo
