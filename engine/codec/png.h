// PNG over libpng's classic API. Decoding brings every colour type and bit
// depth (1..16, palette, grey, grey+alpha, RGB, RGBA, tRNS, interlaced) to the
// engine's 8-bit premultiplied RGBA: 16-bit samples are scaled to 8 bits with
// rounding (png_set_scale_16), and no gamma or colour correction is applied.
// Every call owns its codec object, so calls from several threads are safe.
#pragma once

#include "engine/codec/byte_view.h"
#include "engine/types.h"

namespace plumeo {

struct PngHeader {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colorType = 0;  // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    bool interlaced = false;
};

Result<PngHeader> readPNGHeader(ByteView data);
// The embedded ICC profile (iCCP chunk), decompressed; empty when the file
// has none or libpng finds it unusable.
Bytes readPNGProfile(ByteView data);
Result<Image> decodePNG(ByteView data);

enum class PngLevel { Default, Fastest };

// Writes `image` (premultiplied RGBA) as 8-bit PNG: RGB when every pixel is
// opaque, else RGBA with the colours un-premultiplied.
Result<Bytes> encodePNG(const Image& image, PngLevel level = PngLevel::Default);

}  // namespace plumeo
