// Forward 8x8 DCT of the encoder: the T.81 transform of level-shifted samples,
// F(u,v) = 1/4 C(u) C(v) sum f(x,y) cos((2x+1)u pi/16) cos((2y+1)v pi/16),
// computed in float as two 8x8 matrix products (accurate to about 1e-4).
// Coefficients are kept as round(kDctScale * F) in int16, natural order
// (index 8 * vertical frequency + horizontal frequency).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plumeo {

inline constexpr float kDctScale = 16.0f;  // |F| <= 1024, so 16F fits int16

// Transforms `blocks` side-by-side blocks of a band of 8 rows of samples on
// the 0..255 scale (row r starts at src + r * stride; block b covers columns
// 8b..8b+7) and writes 64 values per block to out. Vectorised.
void forwardDctBand(const float* src, std::size_t stride, int blocks, std::int16_t* out);

// One block with float output (unscaled F), the same kernel (tests).
void forwardDctBlock(const float* src, std::size_t stride, float* out);

// The same two matrix products in plain float loops (benchmark comparator).
void forwardDctBlockScalar(const float* src, std::size_t stride, float* out);

// Direct double-precision evaluation of the defining sum (tests).
void forwardDctBlockReference(const float* src, std::size_t stride, double* out);

}  // namespace plumeo
