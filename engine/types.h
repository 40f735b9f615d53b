// Types every part of the engine shares: byte buffers, the engine image
// (8-bit premultiplied RGBA at the origin), the luma plane, one JPEG marker
// segment, and the error value every fallible operation returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/uninit_vector.h"

namespace plumeo {

using Bytes = std::vector<std::uint8_t>;

// An error as a value. `text` is what the user reads (Portuguese for the
// engine's own messages). `canceled` marks the cancellation error and
// survives wrapping, so callers can recognise it by identity.
struct Error {
    std::string text;
    bool canceled = false;
};

template <class T>
using Result = std::expected<T, Error>;

// A plain error with the given text.
Error makeError(std::string text);
// "context: cause" keeping the cause's identity (cancellation).
Error wrapError(std::string_view context, const Error& cause);
// "context: reason" for the operating system's error number `err`, the
// reason in Portuguese for the common ones (disk full, read-only, no
// permission, not found, ...) and the system's own text for the rest. The
// one place where an OS error becomes an Error.
Error systemError(std::string_view context, int err);
// The reason alone, as systemError words it.
std::string systemReason(int err);
// The one cancellation error, text "cancelado".
Error canceledError();
inline bool isCanceled(const Error& e) { return e.canceled; }

// Answers true once the batch is cancelled; an empty probe never stops.
using CancelProbe = std::function<bool()>;
inline bool probeCanceled(const CancelProbe& p) { return p && p(); }

// 8-bit RGBA, alpha premultiplied, origin (0,0). Pixel (x,y) is the four
// bytes R,G,B,A at y*stride + 4x.
struct Image {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes per row, at least 4*width
    UninitVector<std::uint8_t> pixels;  // newImage zeroes it; decoders write every byte

    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride; }
    bool empty() const { return width <= 0 || height <= 0; }
};

// A new zeroed (transparent black) image with a tight stride.
Image newImage(int width, int height);
// The same with its pixels left unset, for producers that write every byte:
// no serial zero-fill first, and the pages are first touched by the
// (usually parallel) writers.
Image unsetImage(int width, int height);

// Shared read-only image: the resizer hands the same object back when the
// size does not change, so images travel behind this handle.
using ImageRef = std::shared_ptr<const Image>;

// width*height luma bytes, rows without gaps.
struct LumaPlane {
    int width = 0;
    int height = 0;
    UninitVector<std::uint8_t> data;  // every maker writes every byte
};

// One JPEG marker segment: the marker's second byte (0xE0..0xEF for APPn,
// 0xFE for COM) and the content after the two length bytes.
struct Segment {
    std::uint8_t marker = 0;
    Bytes data;

    bool isExif() const;
    bool isXMP() const;
    bool isICC() const;
};

// Largest content of one segment (65535 minus the two length bytes).
inline constexpr std::size_t kMaxSegmentData = 65533;

}  // namespace plumeo
