// The strict HEVC decoder plugin (see hevc_strict.h): libheif hands over the
// hvcC parameter sets and the item's data as NAL units with 4-byte sizes;
// they are fed to libde265 one by one, and any size running past the data,
// any decoder error and any decoder warning fails the picture. The decoded
// planes are copied into a YCbCr (or monochrome) heif_image at the stream's
// own chroma format and bit depth; libheif converts it from there.
#include "engine/codec/hevc_strict.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace plumeo {
namespace {

// Implements the callbacks libheif drives when this plugin is chosen: a decoder object is made,
// data is pushed into it, and one decode call does the work on the collected bytes. That call
// splits them into NAL units, feeds a fresh libde265 context, takes the first picture out, checks
// the warnings and copies the planes into a new heif_image. The libde265 context ends with the
// call, and the output image is set only after all planes are copied.
constexpr char kId[] = "plumeo-libde265-strict";

heif_error ok() { return {heif_error_Ok, heif_suberror_Unspecified, "ok"}; }
// heif_error holds just the pointer, so `text` must outlive the returned value; callers pass
// literals or libde265's constant error texts.
heif_error failure(const char* text) { return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, text}; }

struct Decoder {
    std::vector<std::uint8_t> data;
};

const char* pluginName() { return kId; }

int supports(heif_compression_format format) { return format == heif_compression_HEVC ? 110 : 0; }

heif_error newDecoder(void** out) {
    *out = new Decoder;
    return ok();
}

void freeDecoder(void* d) { delete static_cast<Decoder*>(d); }

// Only collects: chunks are joined in order, and the NAL sizes are parsed later in decodeImage(),
// so a unit may span two pushes.
heif_error pushData(void* d, const void* data, size_t size) {
    auto* dec = static_cast<Decoder*>(d);
    const auto* p = static_cast<const std::uint8_t*>(data);
    dec->data.insert(dec->data.end(), p, p + size);
    return ok();
}

void setStrict(void*, int) {}  // always strict

// Warnings that say nothing about the picture.
bool harmless(de265_error w) {
    return w == DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING || w == DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM;
}

struct Context {
    de265_decoder_context* ctx = de265_new_decoder();
    ~Context() {
        if (ctx) de265_free_decoder(ctx);
    }
};

// On success the caller owns `*out`; on failure the partly built image is released here and `*out`
// is left as it was. Plane sizes are read per channel, since chroma planes may be smaller than
// luma.
heif_error copyPicture(const de265_image* pic, heif_image** out) {
    const de265_chroma chroma = de265_get_chroma_format(pic);
    const bool mono = chroma == de265_chroma_mono;
    heif_chroma hc = heif_chroma_monochrome;
    if (chroma == de265_chroma_420) hc = heif_chroma_420;
    if (chroma == de265_chroma_422) hc = heif_chroma_422;
    if (chroma == de265_chroma_444) hc = heif_chroma_444;
    const int w = de265_get_image_width(pic, 0), h = de265_get_image_height(pic, 0);
    heif_image* img = nullptr;
    heif_error err = heif_image_create(w, h, mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, hc, &img);
    if (err.code != heif_error_Ok) return err;
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        const int cw = de265_get_image_width(pic, c), ch = de265_get_image_height(pic, c);
        const int bits = de265_get_bits_per_pixel(pic, c);
        int srcStride = 0;
        const std::uint8_t* src = de265_get_image_plane(pic, c, &srcStride);
        if (!src || cw <= 0 || ch <= 0 || bits < 8 || bits > 16) {
            heif_image_release(img);
            return failure("plano HEVC ausente");
        }
        err = heif_image_add_plane(img, channels[c], cw, ch, bits);
        if (err.code != heif_error_Ok) {
            heif_image_release(img);
            return err;
        }
        int dstStride = 0;
        std::uint8_t* dst = heif_image_get_plane(img, channels[c], &dstStride);
        // Above 8 bits a sample takes two bytes: a 10-bit row of 1920 samples is 3840 bytes. Rows
        // are copied singly because the two strides can differ.
        const std::size_t rowBytes = static_cast<std::size_t>(cw) * (bits > 8 ? 2 : 1);
        for (int y = 0; y < ch; ++y) {
            std::memcpy(dst + static_cast<std::size_t>(y) * dstStride, src + static_cast<std::size_t>(y) * srcStride,
                        rowBytes);
        }
    }
    *out = img;
    return ok();
}

heif_error decodeImage(void* d, heif_image** out) {
    *out = nullptr;
    const std::vector<std::uint8_t>& data = static_cast<Decoder*>(d)->data;
    Context de;
    if (!de.ctx) return failure("sem memória para o decodificador HEVC");
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 4) return failure("dados HEVC truncados");
        const std::size_t n = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                              (std::size_t{data[at + 2]} << 8) | std::size_t{data[at + 3]};
        at += 4;
        // Compared with what remains, not as at + n, so a huge size can't overflow the sum. With
        // 10 bytes left, n = 10 passes and 11 fails.
        if (n > data.size() - at) return failure("dados HEVC truncados");
        if (!de265_isOK(de265_push_NAL(de.ctx, data.data() + at, static_cast<int>(n), 0, nullptr))) {
            return failure("dados HEVC inválidos");
        }
        at += n;
    }
    // Marks the end of input, so libde265 finishes pending pictures instead of waiting for more
    // data.
    if (!de265_isOK(de265_flush_data(de.ctx))) return failure("dados HEVC inválidos");
    const de265_image* pic = nullptr;
    int more = 1;
    // One de265_decode() call may only advance the work, so it repeats until a picture appears or
    // libde265 reports nothing more to do.
    while (more && !pic) {
        more = 0;
        const de265_error err = de265_decode(de.ctx, &more);
        if (!de265_isOK(err)) return failure(de265_get_error_text(err));
        pic = de265_get_next_picture(de.ctx);
    }
    // Each call takes one warning off the queue. It is drained before the copy, so a warning that
    // matters stops the picture from being handed on.
    for (de265_error w = de265_get_warning(de.ctx); w != DE265_OK; w = de265_get_warning(de.ctx)) {
        if (!harmless(w)) return failure(de265_get_error_text(w));
    }
    if (!pic) return failure("o HEVC não trouxe imagem");
    const heif_error copied = copyPicture(pic, out);
    // The picture belongs to libde265, so it is given back only after its planes are copied.
    de265_release_next_picture(de.ctx);
    return copied;
}

heif_decoder_plugin makePlugin() {
    heif_decoder_plugin p{};
    p.plugin_api_version = 3;
    p.get_plugin_name = pluginName;
    p.does_support_format = supports;
    p.new_decoder = newDecoder;
    p.free_decoder = freeDecoder;
    p.push_data = pushData;
    p.decode_image = decodeImage;
    p.set_strict_decoding = setStrict;
    p.id_name = kId;
    return p;
}

}  // namespace

const char* strictHevcDecoderId() {
    // libheif keeps the pointer it is given, so the plugin must be static. Function-local statics
    // also make registration run once, after the plugin is built.
    static const heif_decoder_plugin plugin = makePlugin();
    static const bool registered = heif_register_decoder_plugin(&plugin).code == heif_error_Ok;
    return registered ? kId : nullptr;
}

}  // namespace plumeo
