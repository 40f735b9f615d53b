// Private to the codec folder: Catmull-Rom upsampling of decoded JPEG planes
// and the conversion to RGBA with libjpeg's own YCbCr -> RGB arithmetic.
#pragma once

#include <array>

#include "engine/codec/jpeg_decode.h"

namespace plumeo {

// planes: Y, Cb, Cr as the library decoded them; ratioX/ratioY: how many
// image pixels one sample of each plane spans (1, 2, 3 or 4). `out` is
// already sized to the image. Rows are spread with parallelRows.
void planesToRGBA(const std::array<SamplePlane, 3>& planes, const int ratioX[3], const int ratioY[3], Image& out);

// The cubic Catmull-Rom weights of the four samples around a position t in
// [0, 1) past the second one.
std::array<float, 4> catmullRomWeights(float t);

}  // namespace plumeo
