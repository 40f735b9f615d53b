// What source loading reads from an EXIF payload: the orientation and the
// capture time. Shared by the JPEG and HEIF branches; not a public entry.
#pragma once

#include <optional>

#include "engine/rename.h"
#include "engine/types.h"

namespace plumeo {

// IFD0's first Orientation entry (tag 274) read as an unsigned 16-bit value
// in the block's byte order when 1..8; 1 when the payload does not parse or
// the value is missing, short or out of range.
int exifOrientation(const Bytes& exifPayload);

// The capture date (DateTimeOriginal, else DateTime) as a local time, or
// none when the payload does not parse or the date is not an EXIF date.
std::optional<CaptureTime> exifCaptureTime(const Bytes& exifPayload);

}  // namespace plumeo
