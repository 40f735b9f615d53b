// Internals of the resizer shared by its driver (resize.cpp), the vector
// kernels (resize_hwy.cpp), the plain reference (resize_reference.cpp) and
// their tests. No SIMD types here: the kernels are plain functions that
// dispatch at run time to the best instruction set this CPU has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/resize.h"

namespace plumeo::resize_detail {

// Horizontal taps padded to one count per axis, so a kernel runs a fixed
// number of steps per pixel. Padding weights are 0 and sit before or after
// the real taps (the start moves left where a pixel's taps would otherwise
// run past the row's end); adding 0·sample to a running sum leaves it
// unchanged, so every sum equals the unpadded one bit for bit.
struct PackedTaps {
    int taps = 0;                  // weights per target sample
    std::vector<std::int32_t> starts;  // first source sample per target sample
    std::vector<float> weights;    // taps consecutive weights per target sample
};
PackedTaps packTaps(const std::vector<Contrib>& contribs, int srcLen);

// Rows [from, to) of the horizontal pass: dst.width RGBA pixels per row of
// src, source row y into dst's row y - dstFirst.
void horizontalRows(const Image& src, int from, int to, Image& dst, int dstFirst, const PackedTaps& taps);
// One such row without vectors (the one-lane build uses it).
void horizontalRowPlain(const std::uint8_t* src, std::uint8_t* dst, int dstWidth, const PackedTaps& taps);

// One row of the vertical pass: n bytes, dst[i] = clamp8(Σk rows[k][i]·weights[k]),
// summed in k order.
void verticalRow(const std::uint8_t* const* rows, const float* weights, int taps, std::uint8_t* dst,
                 std::size_t n);

// The resize done plainly, one sum at a time exactly as the algorithm reads;
// the vector kernels must match it byte for byte.
Image resizeReference(const Image& image, int width, int height);

}  // namespace plumeo::resize_detail
