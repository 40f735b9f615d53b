// Optimal Huffman tables for every scan of a file, computed from the
// quantised coefficients exactly as libjpeg-turbo's statistics pass would
// (the same symbols and end-of-band runs, T.81 K.2 with the library's
// limiting to 16 bits), so the writer can hand them over and have the
// library code each scan once. The work is split over block rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/codec/jpeg_writer.h"
#include "engine/codec/jpeg_zigzag_plane.h"
#include "engine/jpegenc/coefficients.h"

namespace plumeo {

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
// The same from the coefficients' zigzagPlanes for these scans.
std::vector<ScanHuffmanTables> optimalScanTables(const JpegCoefficients& coefficients,
                                                 const std::vector<JpegScan>& scans, const ZigzagPlanes& levels);

// Per scan of `scans`: the tables optimalScanTables gives it, and the bytes
// it adds to the file when coded with them: its DHT segments, its SOS header
// and its entropy-coded data (codes, magnitude, correction and end-of-band
// run bits, padded to a byte), all but the 0x00 the coder stuffs after each
// 0xFF byte. The scans are independent, so any script's size is the sum of
// its scans'; the scans are sized in parallel.
struct ScanSizes {
    std::vector<std::size_t> bytes;
    std::vector<ScanHuffmanTables> tables;
};
ScanSizes scanSizes(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans);
// The same from the coefficients' zigzagPlanes for these scans, made by the
// caller (to code the chosen scans from them as well).
ScanSizes scanSizes(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans,
                    const ZigzagPlanes& levels);

}  // namespace plumeo
