// The adaptive-quantisation field: one strength per 8x8 luma block that
// widens the dead zone where texture masks the error. Built on the full-
// resolution luma (0..255 float) from a 4x4-cell "pre-erosion" of a gamma-
// weighted Laplacian, a fuzzy erosion over 3x3 cells, and per-block masking,
// high-frequency and gamma modulations of an exponent e. The part that does
// not depend on quality is exp(e) per block ("masking"); aqStrength maps it
// to the strength for a given luma table.
#pragma once

#include <cstddef>
#include <vector>

namespace plumeo {

// Rows of the padded luma plane around a band. Row i holds image row
// firstRow + i; column x (-1..width) is at data[i * stride + x + 1], columns
// -1 and width replicating their neighbours, rows outside the plane
// replicating its first or last row.
struct LumaRows {
    const float* data = nullptr;
    std::size_t stride = 0;
    int firstRow = 0;
    int width = 0;  // padded plane width, a multiple of 8
};

// exp(e) for luma block rows [by0, by1) of a plane planeHeight rows high (a
// multiple of 8), width/8 values per block row. rows must cover image rows
// 8*by0-5 .. 8*by1+4. Per-pixel work is vectorised.
void aqMaskingRows(const LumaRows& rows, int by0, int by1, int planeHeight, float* out);

// Damping by the luma table's first horizontal AC entry q1 (natural index
// 1): 1 below 9, falling linearly to 0 at 65.
float aqDamping(int q1);

// aq = max(0, 0.6 / qf - 1), qf = 0.841 damp masking + 0.40368 (1 - damp).
float aqStrength(float masking, float damping);

// Direct double-precision evaluation of the field on a whole padded plane
// (pw x ph, multiples of 8, rows without gaps): masking per block (tests).
std::vector<float> aqMaskingReference(const float* plane, int pw, int ph);

}  // namespace plumeo
