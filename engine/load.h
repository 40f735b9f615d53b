// Source loading: one photo file into a `Source` record holding its bytes,
// the upright opaque RGBA picture and the metadata outputs may carry
// forward. The HEIF branch lives in engine/heic; the metadata policy that
// reads these records in engine/metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pixel_budget.h"
#include "engine/rename.h"
#include "engine/types.h"

namespace plumeo {

// One loaded photo, owned by the caller that loaded it.
struct Source {
    std::string path;          // as passed in
    Bytes raw;                 // the whole file
    bool isJPEG = false;       // took the JPEG branch
    Image img;                 // upright, opaque, premultiplied RGBA at (0,0)
    int orientation = 1;       // JPEG: the EXIF orientation applied to img; else 1
    Bytes exifPayload;         // APP1 payload beginning "Exif\0\0", or empty
    Bytes xmp;                 // APP1 payload: XMP signature + packet, or empty
    std::vector<Segment> icc;  // ICC profile as APP2 segments, in order
    // Capture time: the EXIF date, else the file's modification time (local
    // wall clock); the zero time when neither could be had.
    CaptureTime taken;
    std::int64_t fileSize = 0;  // bytes read
    // The picture's share of the process's pixel budget, held as long as
    // the record or a copy of it (and whatever the caller derives from img
    // meanwhile).
    std::shared_ptr<const PixelGrant> grant;
};

// Largest picture the loader decodes, in pixels (width × height). A header
// claiming more is refused before any pixel memory is taken, so that a tiny
// file cannot ask for gigabytes. Far above any camera (the largest sensors
// give about 150 megapixels).
inline constexpr std::int64_t kMaxSourcePixels = 200'000'000;

// "foto grande demais: W×H pixels (o limite é 200 megapixels)".
Error tooLargeError(std::int64_t width, std::int64_t height);
// The refusal above when width × height exceeds kMaxSourcePixels.
bool exceedsPixelLimit(std::int64_t width, std::int64_t height);

// The extension of a path: from the last "." of its last element (either
// separator counts), lower-cased, dot included; "" when there is none.
std::string extensionOf(std::string_view path);

// True for .jpg, .jpeg, .jpe, .png, .heic and .heif in any case.
bool SupportedExt(std::string_view path);

// Reads and decodes one photo; the branch is chosen by extension only
// (.heic/.heif, .png, anything else as JPEG). Once the header has given the
// picture's size, waits for it to be admitted by pixelBudget() before
// decoding; canceledError() when `cancel` answers true meanwhile, or, for a
// JPEG, when it answers true between the decode's rows and scans. Safe to
// call concurrently.
Result<Source> loadSource(const std::string& path, const CancelProbe& cancel = {});

// Admits width × height pixels of `src`'s picture (see loadSource).
Result<void> admitPicture(Source& src, std::int64_t width, std::int64_t height, const CancelProbe& cancel);

// A new RGBA image at (0,0): white, with `image` composited over it.
Image flattenOnWhite(const Image& image);

// The ICC profile as APP2 "ICC_PROFILE" chunks of at most 65519 profile
// bytes each; none for an empty profile or one needing more than 255 chunks.
std::vector<Segment> iccSegments(const Bytes& profile);

// Whether an ICC profile (its bytes from the start of the header) describes
// RGB data, the only kind that matches the 3-component output. A CMYK or
// grey profile, or bytes too short for a header, do not.
bool iccProfileIsRGB(std::span<const std::uint8_t> profile);

}  // namespace plumeo
