// Private to the codec folder: a progressive JPEG seen as two files that
// decode at once, one with the luma's scans and one with the chroma's.
// Progressive AC scans carry one component each, so most of a photo's
// entropy-coded data belongs to exactly one side. Both sides keep every
// marker segment outside the scans (frame, tables, restart interval) in the
// file's order, and the DC scans, which carry every component; a decoder of
// either side meets the same frame and the same tables before each of its
// scans, and its own components' coefficients come out as the whole file's.
#pragma once

#include <optional>
#include <vector>

#include "engine/codec/byte_view.h"

namespace plumeo {

// Each side as pieces of the file, in order, ending with the EOI marker.
struct ScanSplit {
    std::vector<ByteView> luma;
    std::vector<ByteView> chroma;
};

// Nothing unless the file is a whole progressive Huffman-coded frame of
// three components with at most maxScans scans, each of them a DC scan or an
// AC scan of one of the frame's components, with only tables, restart
// intervals, comments and application segments between them, and an EOI
// after the last (bytes after it are not part of either side).
std::optional<ScanSplit> splitScansByComponent(ByteView file, int maxScans);

}  // namespace plumeo
