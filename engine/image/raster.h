// Raster compositing on engine images (premultiplied 8-bit RGBA): uniform
// fill, source-mode copy and Porter-Duff "over". New images come from
// newImage in engine/types.h. Positions may lie partly or wholly outside the
// destination; what falls outside is not drawn. None of these can fail.
#pragma once

#include <cstdint>

#include "engine/types.h"

namespace plumeo {

// A colour with straight (not premultiplied) alpha.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Every pixel of `dst` becomes `colour`, premultiplied (each channel
// round(c * a / 255)).
void fill(Image& dst, Rgba8 colour);

// Source mode: the pixels of `src` replace those of `dst` with src's
// top-left corner at (x, y) in dst; nothing is blended.
void copySource(Image& dst, const Image& src, int x, int y);

// Porter-Duff source-over with src's top-left at (x, y), on premultiplied
// colours, src scaled by a uniform mask alpha m (255 = none). In 16-bit
// arithmetic, with M = 65535, S = src * 257, A = srcAlpha * 257 and
// m16 = m * 257, each channel d becomes
//   ((d * 257 * (M - A * m16 / M) + S * m16) / M) >> 8.
void drawOver(Image& dst, const Image& src, int x, int y, std::uint8_t mask = 255);

}  // namespace plumeo
