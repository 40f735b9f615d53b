/*
 * Describes photos and shrinks them for display, picking the codec by file extension: HEIC/HEIF,
 * PNG, and anything else as JPEG. Inspection treats an unreadable header as a missing size, while
 * making a thumbnail reports it as an error. For PNG and JPEG the thumbnail path reads the header
 * first, checks the pixel limit and takes a share of the pixel budget, and only then decodes. All
 * formats then meet in one image that is fitted, resized, encoded as JPEG and wrapped in a data
 * URL.
 */
#include "engine/thumb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/base64.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/image/orient.h"
#include "engine/codec/png.h"
#include "engine/compress.h"
#include "engine/files.h"
#include "engine/heic.h"
#include "engine/load.h"
#include "engine/load_exif.h"
#include "engine/resize.h"
#include "engine/segments.h"
#include "engine/whole_file.h"

namespace plumeo {
namespace {

// Inspect sees just this much of a JPEG, so a frame header or EXIF segment lying beyond it does
// not count there.
constexpr std::size_t kJpegHeadBytes = 262144;

// unique_ptr skips the deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Up to `max` bytes from the start of the open file, in one read.
Bytes readHead(std::FILE* f, std::size_t max) {
    Bytes out(max);
    // Trims the buffer to what was really read; a file shorter than `max` gives a shorter result,
    // which the header parsers must check.
    out.resize(std::fread(out.data(), 1, max, f));
    return out;
}

// The orientation of the first EXIF segment among the JPEG's segments; 1
// when there is none or it does not parse.
int jpegOrientation(const Bytes& bytes) {
    Result<std::vector<Segment>> segments = readSegments(bytes);
    if (!segments) return 1;
    for (const Segment& s : *segments)
        if (s.isExif()) return exifOrientation(s.data);
    return 1;
}

// Width and height of a PNG's IHDR, which the format puts right after the
// signature.
bool pngSize(const Bytes& head, std::int64_t& width, std::int64_t& height) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The 24 bytes are the signature (8), the chunk length (4), the type (4), the width (4) and
    // the height (4), hence offsets 12, 16 and 20. The length test comes first because memcmp and
    // be32 do not check bounds.
    if (head.size() < 24 || std::memcmp(head.data(), sig, 8) != 0 || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        return false;
    // Big-endian read: 00 00 04 00 gives 1024. Each byte is widened to unsigned before the shift,
    // since a byte of 0x80 or more shifted by 24 would not fit a signed int.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) |
               (std::uint32_t{head[at + 2]} << 8) | std::uint32_t{head[at + 3]};
    };
    width = be32(16);
    height = be32(20);
    return width > 0 && height > 0;
}

// Accepts both separators on every platform; a path without one is returned whole.
std::string lastElement(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// For 4000×3000 and size 360, d doubles up to 8, because 4000/8 = 500 and 3000/8 = 375 still reach
// 360. For 3000×2000 it stops at 4, since 2000/8 = 250 would fall short and the later resize would
// have to enlarge that side.
int thumbnailScale(int width, int height, int size) {
    int d = 1;
    while (d < 8 && width / (2 * d) >= size && height / (2 * d) >= size) d *= 2;
    return d;
}

Result<FileInfo> Inspect(const std::string& path) {
    // Only a regular file is opened: a pipe would block the read.
    const Result<FileKind> kind = fileKind(path);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != FileKind::File) return std::unexpected(systemError(path, *kind == FileKind::Folder ? EISDIR : ENOTSUP));
    const Result<FileTimes> times = fileTimes(path);
    if (!times) return std::unexpected(times.error());
    FileInfo info;
    info.path = path;
    info.name = lastElement(path);
    info.bytes = times->bytes;
    File f(openFile(path, "rb"));
    // errno is read straight after the failed open, before another call can replace it.
    if (!f) return std::unexpected(systemError(path, errno));

    const std::string ext = extensionOf(path);
    if (ext == ".heic" || ext == ".heif") {
        // readWholeFile opens the path itself, so this handle is released first.
        f.reset();
        if (Result<Bytes> whole = readWholeFile(path)) {
            HeicSize size = heicSize(*whole);
            if (size.ok) {
                info.width = size.width;
                info.height = size.height;
            }
        }
    } else if (ext == ".png") {
        // IHDR sizes are unsigned 32-bit values, which can exceed int.
        std::int64_t w = 0, h = 0;
        if (pngSize(readHead(f.get(), 24), w, h)) {
            info.width = w;
            info.height = h;
        }
    } else {
        Bytes head = readHead(f.get(), kJpegHeadBytes);
        Result<JpegHeader> header = readJPEGHeader(head);
        if (header) {
            info.width = header->width;
            info.height = header->height;
            int o = jpegOrientation(head);
            // Orientations 5 to 8 include a quarter turn, so a stored 4000×3000 is reported as
            // 3000×4000.
            if (o >= 5 && o <= 8) std::swap(info.width, info.height);
        }
    }
    return info;
}

Result<std::string> Thumbnail(const std::string& path, int size) {
    size = std::max(size, 1);
    Result<Bytes> file = readWholeFile(path);
    if (!file) return std::unexpected(file.error());

    Image picture;
    PixelGrant grant;  // the decoded picture's share of the pixel budget, held to the end
    const std::string ext = extensionOf(path);
    if (ext == ".heic" || ext == ".heif") {
        Result<Image> img = heicPreviewImage(*file, size, grant);
        if (!img) return std::unexpected(img.error());
        picture = std::move(*img);
    } else if (ext == ".png") {
        Result<PngHeader> header = readPNGHeader(*file);
        if (!header) return std::unexpected(header.error());
        if (exceedsPixelLimit(header->width, header->height))
            return std::unexpected(tooLargeError(header->width, header->height));
        // The header's size is enough to claim the budget before any pixels are allocated. One
        // factor is widened first so the product is computed in 64 bits.
        grant = std::move(*pixelBudget().admit(std::int64_t{header->width} * header->height));
        Result<Image> img = decodePNG(*file);
        if (!img) return std::unexpected(img.error());
        // JPEG has no alpha channel, so transparency is resolved against white before encoding.
        picture = flattenOnWhite(*img);
    } else {
        Result<JpegHeader> header = readJPEGHeader(*file);
        if (!header) return std::unexpected(header.error());
        if (exceedsPixelLimit(header->width, header->height))
            return std::unexpected(tooLargeError(header->width, header->height));
        JpegDecodeOptions options;
        // The stored, not yet rotated size will do here: the scale test treats width and height
        // alike.
        options.scaleDenom = thumbnailScale(header->width, header->height, size);
        options.upsampling = ChromaUpsampling::Nearest;
        // Scaled decoding rounds each side up, so the grant does too: 4001 wide at 1/8 counts as
        // 501. The 64-bit d also carries the product in 64 bits.
        const std::int64_t d = options.scaleDenom;
        grant = std::move(*pixelBudget().admit(((header->width + d - 1) / d) * ((header->height + d - 1) / d)));
        Result<Image> img = decodeJPEG(*file, options);
        if (!img) return std::unexpected(img.error());
        // Rotation comes after the decode, so it moves just the reduced pixels, and before the
        // fit, so the target width and height belong to the upright picture.
        picture = orient(std::move(*img), jpegOrientation(*file));
    }

    auto image = std::make_shared<const Image>(std::move(picture));
    Dimensions to = fitLongEdge(image->width, image->height, size);
    ImageRef small = resizeRGBA(image, to.width, to.height);
    Result<Bytes> jpeg = encodeJPEG(*small, 82, Subsampling::Auto, false, {}, {});
    if (!jpeg) return std::unexpected(jpeg.error());
    return dataUrl("image/jpeg", *jpeg);
}

Result<std::string> Thumbnail(const std::string& path) { return Thumbnail(path, 360); }

}  // namespace plumeo
