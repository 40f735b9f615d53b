// Luma planes and the SSIM score the quality search measures with: 8x8
// windows every 4 pixels over the full-resolution luma, the mean of all
// window scores and the mean of the worst 2% from a fixed histogram.
// Neighbours: ssim_detail.h (the score's pieces), ssim_kernel.cpp (SIMD sums),
// compress.h (the search that calls these).
#pragma once

#include "engine/types.h"

namespace plumeo {

struct DecodedImage;  // engine/codec/jpeg_decode.h

// Mean SSIM over all windows and mean over the worst 2% of windows.
struct SsimScore {
    double mean = 1.0;
    double worst = 1.0;
};

// Luma of every pixel, (19595 R + 38470 G + 7471 B + 32768) >> 16; alpha is
// ignored. Rows are spread over parallelRows.
LumaPlane lumaFromRGBA(const Image& image);

// Luma of a decoded image by its form: the grey samples or the Y plane of a
// YCbCr image copied row by row (no colour conversion; a Y plane stored
// smaller than the image is widened by repeating samples); RGBA, the form
// every other colour model is decoded to, through lumaFromRGBA.
LumaPlane lumaFromImage(const DecodedImage& image);

// SSIM of `test` against `reference`, both width x height planes. Images
// narrower or lower than 8 pixels score 1 and 1; a plane holding fewer than
// width x height bytes scores 0 and 0. Thread-safe; reads only.
SsimScore ssimScore(const LumaPlane& reference, const LumaPlane& test, int width, int height);

}  // namespace plumeo
