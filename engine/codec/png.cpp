// libpng adapter. libpng reports fatal errors by longjmp to png_jmpbuf; each
// function keeps the libpng objects and every C++ object it needs in one
// Codec record made before the jump point, and turns the message into an
// Error value. Warnings are dropped.
#include "engine/codec/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/codec/pixel_limits.h"

namespace plumeo {
namespace {

// Turns PNG bytes in memory into premultiplied 8-bit RGBA images and back, and reads headers and
// colour profiles. Each public call builds one record; the read calls check the signature and
// attach the byte source through openRead, while encodePNG sets up its own record. Then setjmp is
// armed in the frame that drives libpng, so an error raised in a callback lands there with the
// text already stored in the record. The destructor releases whatever was created, on success,
// early return or exception alike.
struct Codec {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;
    char message[200] = {};
    // memory source
    ByteView in;
    std::size_t pos = 0;
    // memory destination
    Bytes* out = nullptr;
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> scratch;

    ~Codec() {
        if (!png) return;
        if (writing)
            png_destroy_write_struct(&png, &info);
        else
            png_destroy_read_struct(&png, &info, nullptr);
    }
};

void onError(png_structp png, png_const_charp msg) {
    auto* c = static_cast<Codec*>(png_get_error_ptr(png));
    // The text is copied, cut to 199 characters if longer, because it is read only after the jump
    // has abandoned this frame.
    std::snprintf(c->message, sizeof c->message, "%s", msg ? msg : "PNG error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep dst, png_size_t n) {
    auto* c = static_cast<Codec*>(png_get_io_ptr(png));
    // Comparing with what is left, rather than testing pos + n, cannot overflow; pos never passes
    // the end because it advances only after this check.
    if (n > c->in.size() - c->pos) png_error(png, "unexpected end of PNG data");
    std::memcpy(dst, c->in.data() + c->pos, n);
    c->pos += n;
}

void writeData(png_structp png, png_bytep src, png_size_t n) {
    auto* c = static_cast<Codec*>(png_get_io_ptr(png));
    bool failed = false;
    // A C++ exception must not travel through libpng's C frames, so it becomes a flag here, and
    // the jump is made only once the handler has been left.
    try {
        c->out->insert(c->out->end(), src, src + n);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) png_error(png, "out of memory");
}

// Memory needs no flushing, but a function must be given: with a null one libpng falls back to its
// stdio flush and would treat the Codec pointer as a FILE.
void flushData(png_structp) {}

bool hasSignature(ByteView data) { return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0; }

Error notPNG() { return makeError("Not a PNG file"); }

// The signature test consumes nothing: pos stays 0 and libpng reads the same eight bytes again. On
// failure the half-built record is left to its destructor. No jump point is set here, since it
// would be dead once this function returned; callers set their own before reading.
Result<bool> openRead(Codec& c, ByteView data) {
    if (!hasSignature(data)) return std::unexpected(notPNG());
    c.in = data;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, onError, onWarning);
    if (!c.png) return std::unexpected(makeError("out of memory"));
    c.info = png_create_info_struct(c.png);
    if (!c.info) return std::unexpected(makeError("out of memory"));
    png_set_read_fn(c.png, &c, readData);
    return true;
}

Result<PngHeader> header(Codec& c) {
    if (setjmp(png_jmpbuf(c.png))) return std::unexpected(makeError(c.message));
    png_read_info(c.png, c.info);
    PngHeader h;
    h.width = static_cast<int>(png_get_image_width(c.png, c.info));
    h.height = static_cast<int>(png_get_image_height(c.png, c.info));
    h.bitDepth = png_get_bit_depth(c.png, c.info);
    h.colorType = png_get_color_type(c.png, c.info);
    h.interlaced = png_get_interlace_type(c.png, c.info) != PNG_INTERLACE_NONE;
    return h;
}

// Rounds v * a / 255 without dividing. For v = 200, a = 128: t = 25728, t >> 8 = 100, and 25828 >>
// 8 gives 100 (exact value 100.39).
inline std::uint8_t premul(std::uint8_t v, std::uint8_t a) {
    const unsigned t = unsigned(v) * a + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

Result<void> decode(Codec& c, Image& img) {
    if (setjmp(png_jmpbuf(c.png))) return std::unexpected(makeError(c.message));
    png_read_info(c.png, c.info);
    const png_uint_32 w = png_get_image_width(c.png, c.info);
    const png_uint_32 h = png_get_image_height(c.png, c.info);
    const int type = png_get_color_type(c.png, c.info);
    const int depth = png_get_bit_depth(c.png, c.info);
    // Checked before any pixel memory is requested; png_error jumps back to the setjmp above and
    // comes out as an ordinary Error.
    if (!pixelCountAllowed(w, h)) png_error(c.png, kTooLargeText);

    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(c.png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(c.png);
    const bool trns = png_get_valid(c.png, c.info, PNG_INFO_tRNS) != 0;
    if (trns) png_set_tRNS_to_alpha(c.png);
    if (depth == 16) png_set_scale_16(c.png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(c.png);
    // Only images still without alpha get the constant fourth byte; a tRNS chunk has already
    // supplied one. Every type thus arrives at R, G, B, A.
    if (!(type & PNG_COLOR_MASK_ALPHA) && !trns) png_set_filler(c.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(c.png);
    // Must follow all the transform requests and precede the row size query, which otherwise would
    // describe the file's layout instead of the converted one.
    png_read_update_info(c.png, c.info);
    // libpng writes straight into the image's rows, so a converted row must be exactly four bytes
    // per pixel: 5 pixels of 16-bit grey must come to 20 bytes.
    if (png_get_rowbytes(c.png, c.info) != 4 * static_cast<std::size_t>(w))
        png_error(c.png, "unexpected PNG row layout");

    // Allocation may throw bad_alloc; it propagates through this frame only.
    img = newImage(static_cast<int>(w), static_cast<int>(h));
    // The pointer table lives in the record, so an error during reading cannot jump past its
    // destructor.
    c.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) c.rows[y] = img.row(static_cast<int>(y));
    png_read_image(c.png, c.rows.data());

    // Runs after the whole image is read, so interlaced passes are complete and each pixel is
    // multiplied once. Alpha 255 would change nothing and is skipped; alpha 0 turns the colour to
    // zero.
    if (type & PNG_COLOR_MASK_ALPHA || trns) {
        for (int y = 0; y < img.height; ++y) {
            std::uint8_t* p = img.row(y);
            for (int x = 0; x < img.width; ++x, p += 4)
                if (p[3] != 255) p[0] = premul(p[0], p[3]), p[1] = premul(p[1], p[3]), p[2] = premul(p[2], p[3]);
        }
    }
    return {};
}

// Rounded division; a must not be 0. For v = 100, a = 128 it gives 25564 / 128 = 199, so a round
// trip from 200 can lose a step. The clamp covers colours larger than their alpha.
inline std::uint8_t unpremul(std::uint8_t v, std::uint8_t a) {
    return static_cast<std::uint8_t>(std::min(255u, (unsigned(v) * 255u + a / 2u) / a));
}

Result<void> encode(Codec& c, const Image& img, PngLevel level, bool opaque) {
    if (setjmp(png_jmpbuf(c.png))) return std::unexpected(makeError(c.message));
    png_set_write_fn(c.png, &c, writeData, flushData);
    png_set_IHDR(c.png, c.info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (level == PngLevel::Fastest) {
        png_set_compression_level(c.png, Z_BEST_SPEED);
        // A single fixed filter spares libpng from trying several on each row.
        png_set_filter(c.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    } else {
        png_set_compression_level(c.png, Z_DEFAULT_COMPRESSION);
    }
    png_write_info(c.png, c.info);
    const int channels = opaque ? 3 : 4;
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t* p = img.row(y);
        std::uint8_t* q = c.scratch.data();
        for (int x = 0; x < img.width; ++x, p += 4, q += channels) {
            if (opaque) {
                // At alpha 255 premultiplied and straight colours are equal, so the bytes are
                // copied as they are.
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
            } else if (p[3] == 0) {
                // Handled apart because unpremul would divide by zero.
                q[0] = q[1] = q[2] = q[3] = 0;
            } else {
                q[0] = unpremul(p[0], p[3]), q[1] = unpremul(p[1], p[3]), q[2] = unpremul(p[2], p[3]), q[3] = p[3];
            }
        }
        png_write_row(c.png, c.scratch.data());
    }
    png_write_end(c.png, c.info);
    return {};
}

}  // namespace

Result<PngHeader> readPNGHeader(ByteView data) {
    Codec c;
    auto ok = openRead(c, data);
    if (!ok) return std::unexpected(ok.error());
    return header(c);
}

Bytes readPNGProfile(ByteView data) {
    try {
        Codec c;
        if (!openRead(c, data)) return {};
        if (setjmp(png_jmpbuf(c.png))) return {};
        png_read_info(c.png, c.info);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(c.png, c.info, &name, &compression, &profile, &length) != PNG_INFO_iCCP || !profile)
            return {};
        // The profile belongs to libpng's info struct, so it is copied out before the record is
        // destroyed.
        return Bytes(profile, profile + length);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

Result<Image> decodePNG(ByteView data) {
    try {
        Codec c;
        auto ok = openRead(c, data);
        if (!ok) return std::unexpected(ok.error());
        Image img;
        if (auto d = decode(c, img); !d) return std::unexpected(d.error());
        return img;
    } catch (const std::bad_alloc&) {
        return std::unexpected(makeError("memória insuficiente para decodificar o PNG"));
    }
}

Result<Bytes> encodePNG(const Image& image, PngLevel level) {
    if (image.empty()) return std::unexpected(makeError("imagem vazia"));
    try {
        Bytes out;
        // Only a starting guess of one byte per pixel; writeData grows the buffer when the file is
        // larger.
        out.reserve(static_cast<std::size_t>(image.width) * image.height + 1024);
        Codec c;
        // Set before the struct exists so that the destructor picks the write-side release even if
        // the next creation step fails.
        c.writing = true;
        c.out = &out;
        // One pixel below 255 settles it: the break leaves the row and the loop condition stops
        // the remaining rows.
        bool opaque = true;
        for (int y = 0; y < image.height && opaque; ++y) {
            const std::uint8_t* p = image.row(y);
            for (int x = 0; x < image.width; ++x)
                if (p[4 * x + 3] != 255) {
                    opaque = false;
                    break;
                }
        }
        // Sized for four channels, which also fits RGB rows, and allocated before encode sets its
        // jump point.
        c.scratch.resize(4 * static_cast<std::size_t>(image.width));
        c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, onError, onWarning);
        if (!c.png) return std::unexpected(makeError("out of memory"));
        c.info = png_create_info_struct(c.png);
        if (!c.info) return std::unexpected(makeError("out of memory"));
        if (auto e = encode(c, image, level, opaque); !e) return std::unexpected(e.error());
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(makeError("memória insuficiente para codificar o PNG"));
    }
}

}  // namespace plumeo
