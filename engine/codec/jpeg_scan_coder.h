// The entropy-coded data of every scan of a file, coded by the writer itself
// with the tables optimalScanTables computed: the very bits libjpeg-turbo's
// Huffman coders write (its sequential coder for a baseline scan, its
// progressive coder for DC first and refinement and AC first and refinement
// scans, end-of-band runs and correction bits included), each 0xFF byte
// followed by a stuffed 0x00 and the last byte padded with one bits. The
// scans are independent bitstreams, so they are coded in parallel; the
// library then writes the markers around them.
#pragma once

#include <vector>

#include "engine/codec/jpeg_huffman.h"
#include "engine/codec/jpeg_writer.h"
#include "engine/codec/jpeg_zigzag_plane.h"
#include "engine/jpegenc/coefficients.h"
#include "engine/types.h"

namespace plumeo {

// One entry per scan of `scans` (a baseline file is one scan of every
// component over 0..63), coded with the tables of the same entry of
// `tables`. The coefficients and the scans are the ones writeJPEG has
// checked; `levels`, when given, are their zigzagPlanes for these scans.
// An error when a table lacks the code of a symbol the scan needs.
Result<std::vector<Bytes>> codeScans(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans,
                                     const std::vector<ScanHuffmanTables>& tables,
                                     const ZigzagPlanes* levels = nullptr);

}  // namespace plumeo
