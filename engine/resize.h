// Resampling: a separable Lanczos-3 filter over engine images, and the
// target size of an output from its long edge. The two passes run on
// parallelRows; the vector kernels live in resize_hwy.cpp, the tap packing
// and a plain reference in resize_kernels.h.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types.h"

namespace plumeo {

// The filter taps of one output sample along one axis: one weight per
// consecutive source sample from `start` on, summing to 1 (up to float32
// rounding) unless all are 0.
struct Contrib {
    int start = 0;
    std::vector<float> weights;
};

// The Lanczos-3 kernel: 1 at 0, 0 outside (-3, 3), else 3·sin(πx)·sin(πx/3)/(πx)².
double lanczos(double x);

// Taps for resampling `srcLen` samples to `dstLen` (at least 1), one
// Contrib per target sample. Taps falling outside the source are left out
// and the rest renormalised.
std::vector<Contrib> makeContribs(int srcLen, int dstLen);

// 0 for v <= 0, 255 for v >= 255, otherwise v + 0.5 truncated (halves up).
std::uint8_t clamp8(float v);

// `image` resized to width×height (each at least 1) with float32
// accumulation in tap order. Returns `image` itself when the size is
// unchanged, so callers that draw on the result must copy it first.
// Thread-safe; runs its passes on parallelRows.
ImageRef resizeRGBA(const ImageRef& image, int width, int height);
// Same with at most `tasks` concurrent row tasks (benchmarks, tests).
ImageRef resizeRGBAWith(int tasks, const ImageRef& image, int width, int height);

struct Dimensions {
    int width = 0;
    int height = 0;
    bool operator==(const Dimensions&) const = default;
};

// The size of an output whose long edge is `longEdge` pixels; never
// enlarges (longEdge < 1, or not below both sides, keeps the size) and
// never gives a side of 0.
Dimensions fitLongEdge(int width, int height, int longEdge);

}  // namespace plumeo
