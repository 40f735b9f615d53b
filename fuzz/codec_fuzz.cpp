// Image bytes from disk through the codec layer: every decoder answers an
// image or an error for any input, a decoded image agrees with its header,
// the native planes agree with the luma decode, and a decoded PNG survives a
// PNG round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/codec/image_decode.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/image/orient.h"
#include "engine/codec/png.h"

using namespace plumeo;

namespace {

void checkImage(const Image& img) {
    if (img.width <= 0 || img.height <= 0 || img.stride < 4u * img.width ||
        img.pixels.size() < img.stride * static_cast<std::size_t>(img.height))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView file(data, size);
    switch (sniffImageKind(file)) {
        case ImageKind::JPEG: {
            auto h = readJPEGHeader(file);
            auto img = decodeJPEG(file, {size % 2 ? 1 : 8, ChromaUpsampling::Nearest});
            if (img) {
                checkImage(*img);
                if (!h) std::abort();
                const int s = size % 2 ? 1 : 8;
                if (img->width != (h->width + s - 1) / s || img->height != (h->height + s - 1) / s) std::abort();
                const Image up = orient(std::move(*img), static_cast<int>(size % 9));
                checkImage(up);
            }
            DecodedImage native;
            LumaPlane luma;
            auto n = decodeJPEGNativeInto(file, native);
            auto l = decodeJPEGLumaInto(file, luma);
            if (n && l) {
                if (luma.width != native.width || luma.height != native.height) std::abort();
                if (luma.data.size() != static_cast<std::size_t>(luma.width) * luma.height) std::abort();
            }
            break;
        }
        case ImageKind::PNG: {
            auto h = readPNGHeader(file);
            auto img = decodePNG(file);
            if (!img) break;
            checkImage(*img);
            if (!h || h->width != img->width || h->height != img->height) std::abort();
            auto again = encodePNG(*img, size % 2 ? PngLevel::Fastest : PngLevel::Default);
            if (!again) std::abort();
            auto back = decodePNG(*again);
            if (!back || back->width != img->width || back->height != img->height) std::abort();
            break;
        }
        default: (void)decodeImage(file); break;
    }
    return 0;
}
