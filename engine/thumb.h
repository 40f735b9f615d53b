// The photo list's helpers: `Inspect` describes a file from its header
// alone (upright size, no pixels decoded), `Thumbnail` makes a small JPEG
// data URL of it, decoding as little as the target size allows.
#pragma once

#include <string>

#include "engine/records.h"
#include "engine/types.h"

namespace plumeo {

// Path, name, bytes and upright width and height. The error only when the
// file cannot be looked up or opened; an unreadable header gives 0×0.
// A JPEG costs one read of at most 256 KiB, a PNG 24 bytes; a HEIF is read
// whole but not decoded. Safe to call concurrently.
Result<FileInfo> Inspect(const std::string& path);

// "data:image/jpeg;base64,..." of a baseline JPEG (quality 82) of the photo,
// upright, whose long edge is at most `size` (at least 1) pixels; smaller
// photos keep their size. Errors are the system's or the codec's.
Result<std::string> Thumbnail(const std::string& path, int size);
// The photo list's size: 360 pixels.
Result<std::string> Thumbnail(const std::string& path);

// The JPEG decode scale 1/d for a thumbnail of `size`: the largest d of 1,
// 2, 4, 8 with both width / d and height / d (integer division) at least
// `size`.
int thumbnailScale(int width, int height, int size);

}  // namespace plumeo
