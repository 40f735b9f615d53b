// JPEG marker segments: listing the APPn and COM segments in front of the
// image data, appending one segment, and rebuilding a JPEG around a new set
// of metadata segments with its image data untouched. Works only on its
// arguments; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/types.h"

namespace plumeo {

// The APPn (E0..EF) and COM (FE) segments before the first frame header or
// SOS, in file order, each with its own copy of the data. A damaged list just
// ends early; "arquivo não é um JPEG válido" when the file is shorter than 4
// bytes or does not begin with SOI (FF D8).
Result<std::vector<Segment>> readSegments(std::span<const std::uint8_t> file);

// The first frame header (SOF0..SOF15) in front of the image data: its
// marker and sample precision in bits. None when the segment list ends
// before one (damaged, or not a JPEG).
struct FrameHeader {
    std::uint8_t marker = 0;
    int precision = 0;
};
std::optional<FrameHeader> readFrameHeader(std::span<const std::uint8_t> file);

// Appends FF, marker, the big-endian length (data + 2) and the data. Data
// over kMaxSegmentData bytes is left out: nothing is written.
void writeSegment(Bytes& out, std::uint8_t marker, std::span<const std::uint8_t> data);

// The same JPEG with all its APPn and COM segments (up to SOS) replaced by
// `segments`, in the given order, preceded by a JFIF APP0 segment unless one
// of them is an EXIF block. Tables, frame header and everything from SOS on
// are copied unchanged. "arquivo não é um JPEG válido" for a file that is too
// short, lacks SOI, or has a segment whose length is below 2 or runs past
// the end.
Result<Bytes> rewriteSegments(std::span<const std::uint8_t> file, const std::vector<Segment>& segments);

}  // namespace plumeo
