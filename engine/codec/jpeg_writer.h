// The lower layer of the JPEG encoder: quantised coefficients (from the
// encoder's front end in engine/jpegenc) to JPEG bytes through libjpeg-turbo,
// with optimised Huffman tables and no restart markers. The tables are
// computed here (jpeg_huffman.h), or handed over by a caller that has counted
// them already, and the scans coded here, all at once
// (jpeg_scan_coder.h); the library writes the markers around them.
//
// File layout: SOI; the EXIF payload as APP1, or without one a JFIF APP0
// (version 1.01, no units, density 1x1, no thumbnail); the extra segments in
// the given order; DQT; SOF0 (baseline) or SOF2 (progressive); DHT and scans;
// EOI.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/jpegenc/coefficients.h"
#include "engine/types.h"

namespace plumeo {

struct ZigzagPlanes;  // engine/codec/jpeg_zigzag_plane.h

// One scan of a progressive file as T.81 describes it: the components it
// codes (0 Y, 1 Cb, 2 Cr; several only for a DC scan), its spectral range
// ss..se and its successive-approximation bits ah/al.
struct JpegScan {
    std::vector<int> components;
    int ss = 0, se = 0, ah = 0, al = 0;
};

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

struct JpegWriteOptions {
    bool progressive = false;
    // Progressive only: the scans to write; empty for libjpeg-turbo's default
    // progression (jpeg_simple_progression). A script the library refuses is
    // an error.
    std::vector<JpegScan> scans;
    Bytes exifPayload;              // APP1 content beginning "Exif\0\0"; empty for none
    std::vector<Segment> segments;  // APPn (0xE0..0xEF) or COM (0xFE), written in order
    // Each scan's tables, one entry per scan of the script, computed from
    // these very coefficients (as optimalScanTables and smallestScanScript
    // give them); empty to have them computed here. Tables that lack a code
    // the data needs are an error.
    std::vector<ScanHuffmanTables> tables;
    // The coefficients' zigzagPlanes for the AC scans of the script (as
    // smallestScanScript made them for its count); empty to make them here.
    // With them, a progressive file reads nothing of the coefficients but
    // their sizes and tables: their values may have been let go.
    std::shared_ptr<const ZigzagPlanes> levels;
    // Let libjpeg-turbo gather the Huffman statistics itself in an extra pass
    // over every scan instead of taking the tables computed here; the same
    // bytes, slower. The reference the own tables are checked against.
    bool libraryHuffmanPass = false;
};

// A progressive script without successive approximation: one DC scan of all
// components, then for each component AC 1-2 and AC 3-63. Smooth pictures at
// lower qualities often code smaller this way than with the default script.
std::vector<JpegScan> spectralScanScript(int components);

// Error texts: "unsupported format" for a side of 0 or over 65535 pixels;
// "invalid marker segment" for an EXIF payload or segment over 65533 bytes or
// a marker other than APPn or COM. Coefficients are clamped to the range the
// entropy coder accepts (AC within +-1023, DC within -1024..1023).
// A coefficient record whose chroma planes are empty is written as a
// one-component (grey) JPEG from the Y plane.
// Thread-safe: every call owns its codec object.
// The library reads the coefficients in place: the rvalue form clamps the
// record it is given and needs no second copy; the other copies it first.
Result<Bytes> writeJPEG(JpegCoefficients&& coefficients, const JpegWriteOptions& options);
Result<Bytes> writeJPEG(const JpegCoefficients& coefficients, const JpegWriteOptions& options);

// The checks writeJPEG makes on the options before any encoding work, so a
// caller can refuse early; the same error texts.
Result<void> checkJpegWriteOptions(int width, int height, const JpegWriteOptions& options);

}  // namespace plumeo
