// Content sniffing and the dispatch of the generic decode.
#include "engine/codec/image_decode.h"

#include <cstring>
#include <string_view>

#include "engine/codec/jpeg_decode.h"
#include "engine/codec/png.h"

namespace plumeo {
namespace {

// Recognises an image by its leading bytes and passes it to the matching decoder. Sniffing tries
// JPEG, PNG and then HEIF, checking lengths before reading, so short or empty input ends as
// Unknown, which the dispatch turns into an error. This helper reads the big-endian box size for
// the HEIF test.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool heifBrand(const std::uint8_t* p) {
    static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                                   "heis", "hevm", "hevs", "mif1", "msf1"};
    const std::string_view b(reinterpret_cast<const char*>(p), 4);
    for (std::string_view k : kBrands)
        if (b == k) return true;
    return false;
}

bool isHEIF(ByteView d) {
    if (d.size() < 16 || std::memcmp(d.data() + 4, "ftyp", 4) != 0) return false;
    std::size_t boxSize = be32(d.data());
    // A size below 16 or past the data is replaced by the whole length, which keeps the brand scan
    // in bounds.
    if (boxSize < 16 || boxSize > d.size()) boxSize = d.size();
    if (heifBrand(d.data() + 8)) return true;  // major brand
    // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand; a 24-byte box is
    // tested at 16 and 20.
    for (std::size_t off = 16; off + 4 <= boxSize; off += 4)
        if (heifBrand(d.data() + off)) return true;  // compatible brands
    return false;
}

}  // namespace

ImageKind sniffImageKind(ByteView d) {
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageKind::JPEG;
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) return ImageKind::PNG;
    if (isHEIF(d)) return ImageKind::HEIF;
    return ImageKind::Unknown;
}

Result<Image> decodeImage(ByteView data, const HeifDecodeFn& heif) {
    switch (sniffImageKind(data)) {
        case ImageKind::JPEG: return decodeJPEG(data, {1, ChromaUpsampling::Smooth});
        case ImageKind::PNG: return decodePNG(data);
        case ImageKind::HEIF:
            // Calling an empty std::function would throw, so its absence becomes an error value
            // first.
            if (!heif) return std::unexpected(makeError("decodificador HEIF indisponível"));
            return heif(data);
        case ImageKind::Unknown: break;
    }
    return std::unexpected(makeError("formato de imagem não reconhecido"));
}

}  // namespace plumeo
