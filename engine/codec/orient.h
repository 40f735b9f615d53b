// The EXIF orientation transform on an engine image (the JPEG codec's orient
// operation): the stored picture turned upright.
#pragma once

#include "engine/types.h"

namespace plumeo {

// Applies EXIF orientation 2..8 and returns a new image at the origin with a
// tight stride; 5..8 swap width and height. Any other value returns `image`
// unchanged (moved through). Rows are spread over tasks with parallelRows.
//   2 mirror left-right      3 rotate 180        4 mirror top-bottom
//   5 transpose              6 rotate 90 cw      7 transverse
//   8 rotate 90 ccw
Image orient(Image image, int orientation);

}  // namespace plumeo
