// Inverse DCT exactly as libjpeg-turbo's default decoder does it ("islow":
// the Loeffler-Ligtenberg-Moschytz integer transform, CONST_BITS 13,
// PASS1_BITS 2, the same descaling and range limiting), so reconstructed
// samples equal the decoder's byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plumeo {

// Dequantises coef (64 values, natural order) with dequant (the table as
// int32) and writes 8 rows of 8 samples to out + r * stride. Vectorised in
// 32-bit lanes (the butterfly on 8-lane targets, an equal integer matrix
// product on narrower ones): exact while every pre-descale sum fits 32 bits,
// which holds for any coefficients that come from 8-bit samples.
void idctIslowBlock(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out, std::size_t stride);

// n side-by-side blocks (64 coefficients each) into 8 rows of 8n samples.
void idctIslowBlocks(const std::int16_t* coef, int n, const std::int32_t* dequant, std::uint8_t* out,
                     std::size_t stride);

// Straight transcription of the butterfly in 64-bit arithmetic (tests).
void idctIslowBlockScalar(const std::int16_t* coef, const std::int32_t* dequant, std::uint8_t* out,
                          std::size_t stride);

}  // namespace plumeo
