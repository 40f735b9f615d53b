// Per-block quantisation of the stored DCT values with the adaptive dead
// zone: y = F/Q; an AC coefficient with |y| < offset[k] + aq * mul[k] becomes
// 0, every other one is y rounded to nearest (ties to even) and clamped to
// +-1023. With offset and mul all 0 this is plain rounding; DC passes
// offset 0 and mul 0, so it is always rounded plainly.
#pragma once

#include <cstdint>

namespace plumeo {

// dct: 64 values round(kDctScale * F); recip[k] = 1 / (kDctScale * Q[k]).
// Vectorised, dispatched at run time.
void quantizeBlock(const std::int16_t* dct, const float* recip, const float* offset, const float* mul, float aq,
                   std::int16_t* out);

// n consecutive blocks (64 values each), block i with strength aq[i].
void quantizeBlocks(const std::int16_t* dct, int n, const float* recip, const float* offset, const float* mul,
                    const float* aq, std::int16_t* out);

// Plain-loop reference of quantizeBlock (tests).
void quantizeBlockScalar(const std::int16_t* dct, const float* recip, const float* offset, const float* mul,
                         float aq, std::int16_t* out);

}  // namespace plumeo
