// JPEG decoding over libjpeg-turbo: the header, a decode to the engine's RGBA
// image at scale 1/1, 1/2, 1/4 or 1/8, and a decode in the file's own colour
// form (YCbCr planes or grey) for measuring, without colour conversion.
// No orientation is ever applied here (see orient.h). Every function owns its
// codec object, so calls from several threads at once are safe; output
// records are reused so repeated decodes do not reallocate.
//
// Every decode refuses, before allocating the picture, a Huffman-coded file
// too short to hold its claimed size (each block takes at least two bits in
// a sequential scan, one in a progressive file's first DC scan), stops at
// once when a scan runs out of data, and refuses a file with more than
// kMaxJpegScans scans or a scan out of progression order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codec/byte_view.h"
#include "engine/types.h"

namespace plumeo {

// How chroma planes stored at reduced resolution are brought to full size.
// Nearest repeats samples; Smooth interpolates them linearly (libjpeg-turbo's
// "fancy" upsampling); CatmullRom uses the cubic Catmull-Rom kernel at the
// samples' centred positions, on planes from the library, with the library's
// own YCbCr -> RGB arithmetic. At scale 1/2 and below, 4:2:0 chroma is
// expanded inside the inverse DCT and all three give the same pixels
// (CatmullRom then means Smooth, as it does for files that are not YCbCr).
enum class ChromaUpsampling { Nearest, Smooth, CatmullRom };

struct JpegDecodeOptions {
    int scaleDenom = 1;  // 1, 2, 4 or 8: the result is ceil(W/s) x ceil(H/s)
    ChromaUpsampling upsampling = ChromaUpsampling::Smooth;
};

// The most scans a progressive file may have; real encoders write about 10.
inline constexpr int kMaxJpegScans = 300;

struct JpegHeader {
    int width = 0;   // stored orientation
    int height = 0;
    int components = 0;
    bool progressive = false;
};

Result<JpegHeader> readJPEGHeader(ByteView data);

// Decodes into `out` (premultiplied RGBA, opaque), reusing its pixel buffer.
// `cancel` is asked between rows and between scans (for a progressive file,
// from two threads at once); when it answers true the decode ends with
// canceledError().
Result<void> decodeJPEGInto(ByteView data, const JpegDecodeOptions& options, Image& out,
                            const CancelProbe& cancel = {});
Result<Image> decodeJPEG(ByteView data, const JpegDecodeOptions& options = {}, const CancelProbe& cancel = {});

// One 8-bit sample plane; rows may be padded (stride >= width).
struct SamplePlane {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    UninitVector<std::uint8_t> data;  // every byte written by the decoder

    std::uint8_t* row(int y) { return data.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t* row(int y) const { return data.data() + static_cast<std::size_t>(y) * stride; }
};

enum class PixelForm { RGBA, Grey, YCbCr };

// A decoded image in the form the file stores it. Grey: planes[0]. YCbCr:
// planes Y, Cb, Cr, each at its own (possibly subsampled) size as the file
// gives it. RGBA (files in other colour spaces, converted): `rgba`.
struct DecodedImage {
    PixelForm form = PixelForm::RGBA;
    int width = 0;
    int height = 0;
    std::array<SamplePlane, 3> planes;
    Image rgba;
};

// Full-scale decode in the file's own form, reusing `out`'s buffers. Where
// luma is stored at full resolution (every file but the rare one whose luma is
// itself subsampled), the Y plane equals libjpeg-turbo's grey output of the
// same file byte for byte.
Result<void> decodeJPEGNativeInto(ByteView data, DecodedImage& out);
Result<DecodedImage> decodeJPEGNative(ByteView data);

// The luma plane of the file at full scale, the cheapest way: libjpeg-turbo's
// grey output (no chroma inverse DCT). For YCbCr and grey files this is the
// stored Y; for RGB-coded files the library's luma, which uses the weights
// (19595 R + 38470 G + 7471 B + 32768) >> 16; CMYK files are decoded to RGB
// and weighted the same way. Reuses `out`'s buffer.
Result<void> decodeJPEGLumaInto(ByteView data, LumaPlane& out);

}  // namespace plumeo
