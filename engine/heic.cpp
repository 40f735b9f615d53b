// The HEIF branch of loadSource over the libheif adapter, and the P3 to sRGB
// conversion with its two tables, built once before main and only read after.
#include "engine/heic.h"

#include <array>
#include <cmath>
#include <cstring>

#include "engine/codec/heif_decode.h"
#include "engine/load_exif.h"
#include "engine/parallel.h"

namespace plumeo {

namespace {

// Returned by loadHEIC for both a failed open and a failed decode, so whatever the decoder
// reported does not reach its caller.
constexpr char kHeicInvalid[] = "HEIC inválido ou de um tipo que o Plumeo ainda não abre";
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // 28 bytes + the NUL = 29
// Counts the terminating NUL, which belongs to the XMP signature and must be copied with it.
constexpr std::size_t kXmpSignatureSize = 29;

// Display P3 and sRGB share one transfer curve and differ in primaries, so one decoding and one
// encoding table serve the conversion, with the matrix applied between them.
struct P3Tables {
    std::array<float, 256> linear{};        // sRGB byte -> linear light
    std::array<std::uint8_t, 4096> encode{};  // linear i/4095 -> sRGB byte

    P3Tables() {
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            linear[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        // Entry 1 shows the dark end: 1/4095 * 12.92 * 255 is about 0.80, which rounds to byte 1.
        // Entry 4095 gives 255.
        for (int i = 0; i < 4096; ++i) {
            const double v = i / 4095.0;
            const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            encode[i] = static_cast<std::uint8_t>(std::round(s * 255.0));  // halves away from zero
        }
    }
};

// Filled by a constructor that runs at start-up, so static initializers in other source files must
// not convert pixels: the order between files is not fixed.
const P3Tables kTables;

// Display P3 (D65) to sRGB (D65) in linear light, row-major.
constexpr float kP3ToSRGB[9] = {
    1.22494006f,    -0.224940404f,  0.0f,
    -0.0420568995f, 1.04205716f,    0.0f,
    -0.0196375996f, -0.0786361024f, 1.09827352f,
};

// P3 colours outside sRGB come out of the matrix below 0 or above 1; clamping first keeps the
// index within 0 to 4095. Pure P3 red gives about 1.225, -0.042 and -0.020, hence 255, 0, 0.
inline std::uint8_t encodeLinear(float x) {
    if (x <= 0.0f) return 0;
    if (x >= 1.0f) return 255;
    return kTables.encode[static_cast<int>(x * 4095.0f + 0.5f)];
}

Result<HeifFile> openHeif(const Bytes& file) { return HeifFile::open(file); }

// An EXIF APP1 payload: "Exif\0\0" and the TIFF block.
Bytes exifPayloadOf(const Bytes& block) {
    static constexpr std::uint8_t kHead[6] = {'E', 'x', 'i', 'f', 0, 0};
    Bytes out(sizeof kHead + block.size());
    std::memcpy(out.data(), kHead, sizeof kHead);
    // An empty block may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!block.empty()) std::memcpy(out.data() + sizeof kHead, block.data(), block.size());
    return out;
}

}  // namespace

void p3ToSRGBRows(Image& image, int from, int to) {
    const float* m = kP3ToSRGB;
    for (int y = from; y < to; ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            const float r = kTables.linear[p[0]];
            const float g = kTables.linear[p[1]];
            const float b = kTables.linear[p[2]];
            // All three inputs were read before this first write, since every output mixes them.
            // Each matrix row sums to about 1, which keeps greys neutral.
            p[0] = encodeLinear((m[0] * r + m[1] * g) + m[2] * b);
            p[1] = encodeLinear((m[3] * r + m[4] * g) + m[5] * b);
            p[2] = encodeLinear((m[6] * r + m[7] * g) + m[8] * b);
        }
    }
}

void p3ToSRGB(Image& image) {
    parallelRows(image.height, [&image](int from, int to) { p3ToSRGBRows(image, from, to); });
}

Result<void> loadHEIC(Source& src, const CancelProbe& cancel) {
    auto file = openHeif(src.raw);
    if (!file) return std::unexpected(makeError(kHeicInvalid));
    if (exceedsPixelLimit(file->displayWidth(), file->displayHeight())) {
        return std::unexpected(tooLargeError(file->displayWidth(), file->displayHeight()));
    }
    // A failure here is passed on as it is, unlike the decoder's errors.
    if (auto admitted = admitPicture(src, file->displayWidth(), file->displayHeight(), cancel); !admitted)
        return admitted;
    auto pic = file->decodePrimary();
    if (!pic) return std::unexpected(makeError(kHeicInvalid));

    src.img = flattenOnWhite(pic->image);
    src.orientation = 1;  // irot/imir are applied by the decoder

    // With an RGB profile the pixels stay in their own space and the profile travels with them.
    // Without one nothing would mark them as P3, so they are converted. Other primaries are left
    // as decoded.
    if (iccProfileIsRGB(pic->icc)) {
        src.icc = iccSegments(pic->icc);
    } else if (pic->colourPrimaries == kPrimariesP3) {
        p3ToSRGB(src.img);
    }

    // A TIFF header alone takes 8 bytes, so a block no longer than that holds no metadata.
    if (auto exif = file->rawExif(); exif && exif->size() > 8) {
        Bytes payload = exifPayloadOf(*exif);
        // The time is read before the payload is moved into the record.
        if (auto taken = exifCaptureTime(payload)) src.taken = *taken;
        src.exifPayload = std::move(payload);
    }
    // Signature and packet must fit one segment together; a larger packet is dropped and the load
    // still succeeds.
    if (auto xmp = file->rawXMP(); xmp && !xmp->empty() && xmp->size() + kXmpSignatureSize <= kMaxSegmentData) {
        Bytes payload(kXmpSignature, kXmpSignature + kXmpSignatureSize);
        payload.insert(payload.end(), xmp->begin(), xmp->end());
        src.xmp = std::move(payload);
    }
    return {};
}

namespace {

int orientationOf(const HeifFile& heif) {
    auto exif = heif.rawExif();
    if (!exif || exif->size() < 8) return 1;
    return exifOrientation(exifPayloadOf(*exif));
}

// A 4032 x 3024 header with orientation 6 gives 3024 x 4032. A side of zero or less gives a size
// whose ok is false, which also makes the preview skip the thumbnail.
HeicSize uprightSize(const HeifFile& heif) {
    const int w = heif.headerWidth(), h = heif.headerHeight();
    if (w <= 0 || h <= 0) return {};
    if (orientationOf(heif) < 5) return {w, h, true};
    return {h, w, true};
}

}  // namespace

int heicOrientation(const Bytes& file) {
    auto heif = openHeif(file);
    return heif ? orientationOf(*heif) : 1;
}

HeicSize heicSize(const Bytes& file) {
    auto heif = openHeif(file);
    return heif ? uprightSize(*heif) : HeicSize{};
}

Result<Image> heicPreviewImage(const Bytes& file, int size, PixelGrant& grant) {
    auto heif = openHeif(file);
    if (!heif) return std::unexpected(heif.error());
    if (const HeicSize up = uprightSize(*heif); up.ok) {
        if (auto ts = heif->thumbnailSize()) {
            const auto [tw, th] = *ts;
            // Compares only landscape with portrait, a square counting as landscape. For a 3024 x
            // 4032 photo, a 240 x 320 thumbnail passes and a 320 x 240 one does not.
            const bool sameShape = (th <= tw) == (up.height <= up.width);
            if (sameShape && (tw >= size || th >= size) && !exceedsPixelLimit(tw, th)) {
                grant = std::move(*pixelBudget().admit(std::int64_t{tw} * th));  // waits without a probe: never fails
                if (auto thumb = heif->decodeThumbnail()) return flattenOnWhite(*thumb);
                // Gives the thumbnail's share back before the wait below; keeping it would hold
                // budget while asking for more.
                grant.reset();
            }
        }
    }
    // Reached when the thumbnail is absent, unsuitable or fails to decode, so a bad thumbnail does
    // not fail the preview.
    if (exceedsPixelLimit(heif->displayWidth(), heif->displayHeight())) {
        return std::unexpected(tooLargeError(heif->displayWidth(), heif->displayHeight()));
    }
    grant = std::move(*pixelBudget().admit(std::int64_t{heif->displayWidth()} * heif->displayHeight()));
    auto pic = heif->decodePrimary();
    if (!pic) return std::unexpected(pic.error());
    return flattenOnWhite(pic->image);
}

Result<Image> heicPreviewImage(const Bytes& file, int size) {
    PixelGrant grant;
    return heicPreviewImage(file, size, grant);
}

}  // namespace plumeo
