// EXIF blocks from photos: parse, prepare for an output and encode must never
// crash or read out of bounds, and what encode writes must parse again and
// encode to the same bytes. Input is a JPEG (its first EXIF segment is used)
// or a bare APP1 payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/exif.h"
#include "engine/segments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    plumeo::Bytes payload(input.begin(), input.end());
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        auto segs = plumeo::readSegments(input);
        if (!segs) return 0;
        payload.clear();
        for (const auto& s : *segs)
            if (s.isExif()) {
                payload = s.data;
                break;
            }
    }
    auto tree = plumeo::parseExif(payload);
    if (!tree) return 0;
    (void)tree->dateOriginal();
    bool gps = size % 2 == 0;
    tree->prepare(4000, 3000, gps, "Fotógrafa", gps ? "" : "© 2026");
    auto encoded = tree->encode();
    if (!encoded) return 0;
    auto again = plumeo::parseExif(*encoded);
    if (!again) std::abort();
    auto twice = again->encode();
    if (!twice || *twice != *encoded) std::abort();
    return 0;
}
