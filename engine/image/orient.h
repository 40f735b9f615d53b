// The EXIF orientation transform on an engine image (the JPEG codec's orient
// operation): the stored picture turned upright.
#pragma once

#include "engine/types.h"

namespace plumeo {

// Applies EXIF orientation 2..8 and returns the upright image at the origin;
// 5..8 swap width and height and give a new image with a tight stride, 2..4
// rework the given buffer in place (hand it over with std::move to avoid a
// copy). Any other value returns `image` unchanged. Rows are spread over
// tasks with parallelRows.
//   2 mirror left-right      3 rotate 180        4 mirror top-bottom
//   5 transpose              6 rotate 90 cw      7 transverse
//   8 rotate 90 ccw
Image orient(Image image, int orientation);

}  // namespace plumeo
