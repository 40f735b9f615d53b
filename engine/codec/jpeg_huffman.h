// Optimal Huffman tables for every scan of a file, computed from the
// quantised coefficients exactly as libjpeg-turbo's statistics pass would
// (the same symbols and end-of-band runs, T.81 K.2 with the library's
// limiting to 16 bits), so the writer can hand them over and have the
// library code each scan once. The work is split over block rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/codec/jpeg_writer.h"
#include "engine/jpegenc/coefficients.h"

namespace plumeo {

// A table as DHT carries it: bits[n] codes of n bits (n = 1..16, bits[0]
// unused) and the symbols in code order.
struct HuffmanTable {
    std::array<std::uint8_t, 17> bits{};
    std::vector<std::uint8_t> values;
    bool operator==(const HuffmanTable&) const = default;
};

// The tables one scan sends before its data, by table number (0 luma,
// 1 chroma); empty where the scan sends none (a DC refinement scan sends none,
// a DC scan no AC table, an AC scan no DC table).
struct ScanHuffmanTables {
    std::array<std::optional<HuffmanTable>, 2> dc;
    std::array<std::optional<HuffmanTable>, 2> ac;
};

// The value the entropy coder is given for coefficient k of a block: AC
// within +-1023, DC within -1024..1023.
inline int entropyCoefficient(std::int16_t v, int k) {
    return k == 0 ? std::clamp<int>(v, -1024, 1023) : std::clamp<int>(v, -1023, 1023);
}

// Code lengths from symbol counts (index 0..255) the way libjpeg-turbo's
// jpeg_gen_optimal_table assigns them, ties and all.
HuffmanTable optimalHuffmanTable(const std::array<long, 256>& counts);

// One entry per scan of `scans` (a baseline file is one scan of every
// component over 0..63). The coefficients and the scans are the ones writeJPEG
// has checked.
std::vector<ScanHuffmanTables> optimalScanTables(const JpegCoefficients& coefficients,
                                                 const std::vector<JpegScan>& scans);

// The bytes each scan of `scans` adds to the file when coded with those
// tables: its DHT segments, its SOS header and its entropy-coded data (codes,
// magnitude, correction and end-of-band run bits, padded to a byte), all but
// the 0x00 the coder stuffs after each 0xFF byte. The scans are independent,
// so any script's size is the sum of its scans'; the scans are sized in
// parallel.
std::vector<std::size_t> scanSizes(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans);

}  // namespace plumeo
