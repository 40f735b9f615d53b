// Private to the codec folder: a progressive JPEG seen as two files that
// decode at once, one with the luma's scans and one with the chroma's.
// Progressive AC scans carry one component each, so most of a photo's
// entropy-coded data belongs to exactly one side. Both sides keep every
// marker segment outside the scans (frame, tables, restart interval) in the
// file's order, and the DC scans, which carry every component; a decoder of
// either side meets the same frame and the same tables before each of its
// scans, and its own components' coefficients come out as the whole file's.
// The luma's side is also cut into stages, files of the same kind, that
// decode at once into one set of coefficients (jpeg_split_decode.cpp).
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "engine/codec/byte_view.h"

namespace plumeo {

// The progression of one component's coefficients as libjpeg keeps it: for
// each, the bit position its last scan left (-1 before any scan).
using CoefficientBits = std::array<int, 64>;

// Part of the luma's scans, as a file of its own like the luma side.
struct LumaStage {
    std::vector<ByteView> pieces;
    int acScans = 0;                // the AC scans in it
    CoefficientBits bitsBefore{};   // the luma's progression before its first scan
    CoefficientBits bitsAfter{};    // and after its last
};

// Each side as pieces of the file, in order, ending with the EOI marker.
struct ScanSplit {
    std::vector<ByteView> luma;
    std::vector<ByteView> chroma;
    // The luma's scans once more, in stages that can decode at once, row
    // behind row: a stage ends before the first AC scan that refines a
    // coefficient one of its own AC scans sent, so block row r of a stage
    // needs only block row r of the stages before it. The DC scans go to
    // the first stage. Empty when there is one stage, or when the luma's
    // scans do not make a whole progression that libjpeg would accept.
    std::vector<LumaStage> lumaStages;
};

// The most luma stages a split makes; later scans join the last.
constexpr int kMaxLumaStages = 3;

// Nothing unless the file is a whole progressive Huffman-coded frame of
// three components with at most maxScans scans, each of them a DC scan or an
// AC scan of one of the frame's components, with only tables, restart
// intervals, comments and application segments between them, and an EOI
// after the last (bytes after it are not part of either side).
std::optional<ScanSplit> splitScansByComponent(ByteView file, int maxScans);

}  // namespace plumeo
