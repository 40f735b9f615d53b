/*
 * Builds the engine's error values and blank images, and tells a JPEG segment's kind from its
 * marker plus the signature its content starts with.
 */
#include "engine/types.h"

#include <cstring>

#include "engine/jpegenc/large_buffer.h"

namespace plumeo {

Error makeError(std::string text) { return Error{std::move(text), false}; }

Error wrapError(std::string_view context, const Error& cause) {
    std::string t(context);
    t += ": ";
    t += cause.text;
    return Error{std::move(t), cause.canceled};
}

Error canceledError() { return Error{"cancelado", true}; }

Image newImage(int width, int height) {
    Image img;
    img.width = width;
    img.height = height;
    // Widened before multiplying, so byte counts are computed in size_t, not int: 4000 × 3000
    // gives stride 16000 and 48000000 bytes.
    img.stride = static_cast<std::size_t>(width) * 4;
    img.pixels.assign(img.stride * static_cast<std::size_t>(height), 0);
    return img;
}

Image unsetImage(int width, int height) {
    Image img;
    img.width = width;
    img.height = height;
    img.stride = static_cast<std::size_t>(width) * 4;
    resizeLarge(img.pixels, img.stride * static_cast<std::size_t>(height));
    return img;
}

namespace {
// Uses memcmp because the signatures contain NUL bytes that must match too; the size test comes
// first so short data is never read past its end.
bool startsWith(const Bytes& data, const char* sig, std::size_t n) {
    return data.size() >= n && std::memcmp(data.data(), sig, n) == 0;
}
constexpr char kXmpSig[] = "http://ns.adobe.com/xap/1.0/";  // 28 bytes + NUL
}  // namespace

bool Segment::isExif() const { return marker == 0xE1 && data.size() > 5 && startsWith(data, "Exif\0\0", 6); }
// Length 29 takes in the literal's own terminating NUL.
bool Segment::isXMP() const { return marker == 0xE1 && data.size() > 28 && startsWith(data, kXmpSig, 29); }
bool Segment::isICC() const { return marker == 0xE2 && data.size() > 11 && startsWith(data, "ICC_PROFILE\0", 12); }

}  // namespace plumeo
