// RGB -> YCbCr (JFIF, full range) for the encoder's front end, in float on the
// 0..255 scale, and the 2x2 box average of 4:2:0 chroma. The engine's images are premultiplied RGBA; the RGB bytes are
// taken as they are, which is the image composited over black (what the
// luma reference of the quality search sees as well, since it ignores alpha).
#pragma once

#include <cstdint>

namespace plumeo {

// Converts n pixels (4 bytes each, R,G,B,A) to Y, Cb and Cr. cb and cr may
// both be null when only luma is wanted. Vectorised, dispatched at run time.
void rgbaToYcc(const std::uint8_t* rgba, int n, float* y, float* cb, float* cr);

// 4:2:0 chroma: out[x] = (a[2x] + a[2x+1] + b[2x] + b[2x+1]) / 4 for
// x < n, a and b two consecutive full-resolution rows. Vectorised.
void downsample2x2(const float* a, const float* b, int n, float* out);
void downsample2x2Scalar(const float* a, const float* b, int n, float* out);

// Plain-loop reference of rgbaToYcc (tests).
void rgbaToYccScalar(const std::uint8_t* rgba, int n, float* y, float* cb, float* cr);

}  // namespace plumeo
