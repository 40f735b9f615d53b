// RGB -> YCbCr (JFIF, full range) for the encoder's front end, in float on the
// 0..255 scale. The engine's images are premultiplied RGBA; the RGB bytes are
// taken as they are, which is the image composited over black (what the
// luma reference of the quality search sees as well, since it ignores alpha).
#pragma once

#include <cstdint>

namespace plumeo {

// Converts n pixels (4 bytes each, R,G,B,A) to Y, Cb and Cr. cb and cr may
// both be null when only luma is wanted. Vectorised, dispatched at run time.
void rgbaToYcc(const std::uint8_t* rgba, int n, float* y, float* cb, float* cr);

// Plain-loop reference of rgbaToYcc (tests).
void rgbaToYccScalar(const std::uint8_t* rgba, int n, float* y, float* cb, float* cr);

}  // namespace plumeo
