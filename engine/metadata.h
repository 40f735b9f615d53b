// The metadata policy: what one output JPEG carries from its source. The
// EXIF block is rewritten for the output (size, orientation, no thumbnail or
// maker data, location on request, artist and copyright), the ICC profile
// always travels, and the XMP packet is kept, edited, in the keeping modes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/load.h"
#include "engine/types.h"

namespace plumeo {

struct OutputMetadata {
    std::optional<Bytes> exifPayload;  // APP1 payload "Exif\0\0"...; none for no EXIF
    std::vector<Segment> segments;     // ICC APP2 chunks in source order, then the XMP APP1
};

// mode: "manter", "semGPS", anything else means "remover" (compared exactly).
// width × height: the pixel size to record. reusedData: true when the output
// keeps the source JPEG's own (unrotated) compressed data, so the source's
// orientation is restored in EXIF and the XMP orientation is left alone;
// false for re-encoded upright pixels (orientation 1 everywhere).
// Never fails; reads `src` only, so concurrent calls are safe.
OutputMetadata metadataFor(const Source& src, std::string_view mode, std::string_view artist,
                           std::string_view copyright, int width, int height, bool reusedData);

// The XMP edits on their own: orientation set to 1; GPS properties and the
// location in words (city, state, country, sublocation, country code, the
// IPTC location structures) removed; none when the patterns cannot be run
// on the packet (match limit).
std::optional<Bytes> xmpWithOrientationOne(const Bytes& xmp);
std::optional<Bytes> xmpWithoutGPS(const Bytes& xmp);

}  // namespace plumeo
