// loadSource and its JPEG and PNG branches, the extension rule, flattening
// on white and the ICC chunking. The HEIF branch is in heic.cpp.
#include "engine/load.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "engine/codec/jpeg_decode.h"
#include "engine/image/orient.h"
#include "engine/codec/png.h"
#include "engine/exif.h"
#include "engine/files.h"
#include "engine/heic.h"
#include "engine/load_exif.h"
#include "engine/segments.h"
#include "engine/whole_file.h"

namespace plumeo {

// Turns a path into a filled-in Source: the file is read whole, the extension picks a branch, and
// the branch adds metadata and upright opaque pixels. The JPEG and PNG branches keep one order:
// read the header, refuse a picture over the pixel limit, wait for the pixel budget, and only then
// decode, so no full-size image is built before its pixels are admitted. The grant stays in the
// Source and shares its lifetime. A failure travels back as an error, and the half-filled Source
// is dropped with whatever it held.
Error tooLargeError(std::int64_t width, std::int64_t height) {
    return makeError("foto grande demais: " + std::to_string(width) + "×" + std::to_string(height) +
                     " pixels (o limite é 200 megapixels)");
}

// The limit itself passes: 20000 × 10000 is accepted, 20000 × 10001 is not. A zero or negative
// side answers false, so this is no check that a size is valid. The 64-bit product cannot overflow
// for sides that fit in 32 bits.
bool exceedsPixelLimit(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width * height > kMaxSourcePixels;
}

std::string extensionOf(std::string_view path) {
    // Scans from the end, so the last dot wins and a separator met first means no extension:
    // "a.b/c" gives "", "x.tar.PNG" gives ".png". The test i-- > 0 ends the loop before the
    // unsigned index could wrap.
    for (std::size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '/' || c == '\\') return "";
        if (c == '.') {
            std::string ext(path.substr(i));
            // The lambda takes unsigned char because std::tolower is undefined for negative
            // values, which a plain char may hold in non-ASCII names.
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            return ext;
        }
    }
    return "";
}

bool SupportedExt(std::string_view path) {
    const std::string ext = extensionOf(path);
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".png" || ext == ".heic" || ext == ".heif";
}

Image flattenOnWhite(const Image& image) {
    // Source-over onto opaque white with premultiplied colour is exact in
    // integers: out = src + 255·(1 − a/255) = src + 255 − a.
    Image out = newImage(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* s = image.row(y);
        std::uint8_t* d = out.row(y);
        for (int x = 0; x < image.width; ++x, s += 4, d += 4) {
            // Colour 100 at alpha 128 gives under = 127 and a result of 227; a fully transparent
            // pixel gives 255. The clamp matters only when a colour exceeds its alpha, where the
            // sum would pass 255 and wrap in the cast.
            const int under = 255 - s[3];
            d[0] = static_cast<std::uint8_t>(std::min(255, s[0] + under));
            d[1] = static_cast<std::uint8_t>(std::min(255, s[1] + under));
            d[2] = static_cast<std::uint8_t>(std::min(255, s[2] + under));
            d[3] = 255;
        }
    }
    return out;
}

std::vector<Segment> iccSegments(const Bytes& profile) {
    constexpr std::size_t kChunk = 65519;  // 65533 minus the 14-byte chunk header
    // Rounds up: 65519 bytes make one chunk, 65520 make two, and an empty profile none. The cap of
    // 255 follows from the chunk number and the count being one byte each.
    const std::size_t n = (profile.size() + kChunk - 1) / kChunk;
    std::vector<Segment> out;
    if (n == 0 || n > 255) return out;
    static constexpr char kTag[] = "ICC_PROFILE";  // 11 bytes + NUL
    for (std::size_t i = 0; i < n; ++i) {
        Segment seg;
        seg.marker = 0xE2;
        const std::size_t from = i * kChunk, to = std::min(from + kChunk, profile.size());
        seg.data.reserve(14 + (to - from));
        // Twelve bytes, so that the string's terminating NUL is copied as part of the signature.
        seg.data.assign(kTag, kTag + 12);
        seg.data.push_back(static_cast<std::uint8_t>(i + 1));
        seg.data.push_back(static_cast<std::uint8_t>(n));
        seg.data.insert(seg.data.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
                        profile.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back(std::move(seg));
    }
    return out;
}

bool iccProfileIsRGB(std::span<const std::uint8_t> profile) {
    constexpr std::size_t kHeaderBytes = 128;
    // The colour space field sits at bytes 16 to 19 of the header; the size test comes first so
    // that the comparison stays inside the data.
    return profile.size() >= kHeaderBytes && std::memcmp(profile.data() + 16, "RGB ", 4) == 0;
}

int exifOrientation(const Bytes& exifPayload) {
    auto tree = parseExif(exifPayload);
    if (!tree) return 1;
    const auto v = tree->u16(tree->ifd0, exiftag::kOrientation);
    return v && *v >= 1 && *v <= 8 ? *v : 1;
}

std::optional<CaptureTime> exifCaptureTime(const Bytes& exifPayload) {
    auto tree = parseExif(exifPayload);
    if (!tree) return std::nullopt;
    return parseExifDate(tree->dateOriginal());
}

namespace {

constexpr char kJpegInvalid[] = "JPEG inválido ou corrompido";
constexpr char kPngInvalid[] = "PNG inválido ou corrompido";

Result<void> loadJPEGBranch(Source& src, const CancelProbe& cancel) {
    src.isJPEG = true;
    auto segments = readSegments(src.raw);
    if (!segments) return std::unexpected(segments.error());
    for (Segment& seg : *segments) {
        if (seg.isExif()) {
            // The first EXIF payload wins and later ones are ignored; the same holds for XMP,
            // while ICC chunks are all gathered.
            if (src.exifPayload.empty()) src.exifPayload = std::move(seg.data);
        } else if (seg.isXMP()) {
            if (src.xmp.empty()) src.xmp = std::move(seg.data);
        } else if (seg.isICC()) {
            src.icc.push_back(std::move(seg));
        }
    }
    // The profile's header is in the chunk numbered 1, after the 14 bytes of
    // "ICC_PROFILE", NUL, number and count.
    const auto first = std::find_if(src.icc.begin(), src.icc.end(),
                                    [](const Segment& s) { return s.data.size() > 14 && s.data[12] == 1; });
    // One verdict covers the whole profile: without a chunk numbered 1, or with fewer than 128
    // profile bytes in it, all chunks go. The end test must stay first, as it guards the
    // dereference.
    if (first == src.icc.end() || !iccProfileIsRGB(std::span(first->data).subspan(14))) src.icc.clear();
    if (!src.exifPayload.empty()) {
        // One parse serves both reads; a payload that does not parse changes nothing.
        if (auto tree = parseExif(src.exifPayload)) {
            const auto v = tree->u16(tree->ifd0, exiftag::kOrientation);
            if (v && *v >= 1 && *v <= 8) src.orientation = *v;
            // Replaces the file time that loadSource stored beforehand; without a readable date
            // that time stands.
            if (auto taken = parseExifDate(tree->dateOriginal())) src.taken = *taken;
        }
    }

    auto header = readJPEGHeader(src.raw);
    if (!header) return std::unexpected(makeError(kJpegInvalid));
    if (exceedsPixelLimit(header->width, header->height)) {
        return std::unexpected(tooLargeError(header->width, header->height));
    }
    // The unrotated size serves here, since turning the picture swaps the sides but keeps their
    // product.
    if (auto admitted = admitPicture(src, header->width, header->height, cancel); !admitted) return admitted;
    auto decoded = decodeJPEG(src.raw, JpegDecodeOptions{1, ChromaUpsampling::CatmullRom}, cancel);
    // Cancellation keeps its own error so that callers can tell it from a damaged file; other
    // decoder errors become the one message.
    if (!decoded) return std::unexpected(isCanceled(decoded.error()) ? decoded.error() : makeError(kJpegInvalid));
    // orient hands the image back unchanged for 1; the decoder already gives
    // a tight RGBA image at the origin, so no further copy is needed.
    src.img = orient(std::move(*decoded), src.orientation);
    return {};
}

Result<void> loadPNGBranch(Source& src, const CancelProbe& cancel) {
    auto header = readPNGHeader(src.raw);
    if (!header) return std::unexpected(makeError(kPngInvalid));
    if (exceedsPixelLimit(header->width, header->height)) {
        return std::unexpected(tooLargeError(header->width, header->height));
    }
    if (auto admitted = admitPicture(src, header->width, header->height, cancel); !admitted) return admitted;
    auto decoded = decodePNG(src.raw);
    if (!decoded) return std::unexpected(makeError(kPngInvalid));
    src.img = flattenOnWhite(*decoded);
    // A missing profile comes back too short for a header, fails the RGB test and leaves src.icc
    // empty.
    if (const Bytes icc = readPNGProfile(src.raw); iccProfileIsRGB(icc)) src.icc = iccSegments(icc);
    return {};
}

}  // namespace

Result<void> admitPicture(Source& src, std::int64_t width, std::int64_t height, const CancelProbe& cancel) {
    Result<PixelGrant> grant = pixelBudget().admit(width * height, cancel);
    if (!grant) return std::unexpected(grant.error());
    // Shared ownership lets copies of the Source hold the one grant instead of asking the budget
    // again.
    src.grant = std::make_shared<const PixelGrant>(std::move(*grant));
    return {};
}

Result<Source> loadSource(const std::string& path, const CancelProbe& cancel) {
    auto raw = readWholeFile(path);
    if (!raw) return std::unexpected(raw.error());

    Source src;
    // Set before the branch runs, so that it acts as the fallback for a capture date found in the
    // metadata.
    if (const Result<FileTimes> times = fileTimes(path))
        src.taken = localCaptureTime(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(times->mtimeNs))));
    src.path = path;
    src.raw = std::move(*raw);
    // Measured on src.raw because the local buffer has just been moved from.
    src.fileSize = static_cast<std::int64_t>(src.raw.size());
    src.orientation = 1;

    const std::string ext = extensionOf(path);
    Result<void> done;
    if (ext == ".heic" || ext == ".heif") {
        done = loadHEIC(src, cancel);
    } else if (ext == ".png") {
        done = loadPNGBranch(src, cancel);
    } else {
        done = loadJPEGBranch(src, cancel);
    }
    if (!done) return std::unexpected(done.error());
    return src;
}

}  // namespace plumeo
