// The progressive scan script a file is written with, chosen by size: the
// writer's tables give the exact bytes of any scan (jpeg_huffman.h), and the
// scans of a script code independent parts of the coefficients (the DC of a
// group of components, an AC band of one component at one bit depth), so the
// script can be put together from the smallest choice for each part. The
// choice is lossless: every script codes the same coefficients.
#pragma once

#include <memory>
#include <vector>

#include "engine/codec/jpeg_writer.h"
#include "engine/jpegenc/coefficients.h"

namespace plumeo {

// Among these scripts, the one that codes `coefficients` in the fewest
// bytes (byte stuffing aside):
// - DC: all components in one scan, luma alone and chroma together, or each
//   alone; all in one scan also with one bit of successive approximation;
// - luma AC: 1-63, or split at 1, 2, 1 and 5, or 2 and 8, with 0, 1 or 2
//   bits of successive approximation (the refinement scans then cover
//   1..63); or split at 5 with 2 bits;
// - chroma AC: 1-63, or split at 2, 5 or 8; 1-63 and the split at 2 also
//   with 1 bit.
// Both libjpeg-turbo's default progression and spectralScanScript are among
// them. The order shows a coarse picture early: DC, the AC bands from low to
// high, then the refinements.
// With the script come its scans' tables, counted on the way, and the
// levels they were counted from, for writeJPEG to code the file with
// (JpegWriteOptions::tables and levels) instead of making them again.
struct ScanScript {
    std::vector<JpegScan> scans;
    std::vector<ScanHuffmanTables> tables;
    std::shared_ptr<const ZigzagPlanes> levels;
};
ScanScript smallestScanScript(const JpegCoefficients& coefficients);
// Every scan the choice weighs for these coefficients, once each.
std::vector<JpegScan> candidateScans(const JpegCoefficients& coefficients);
// The same from the coefficients' zigzagPlanes for candidateScans, made by
// the caller: the coefficients' values are not read (see ZigzagPlanes).
ScanScript smallestScanScript(const JpegCoefficients& coefficients, std::shared_ptr<const ZigzagPlanes> levels);

}  // namespace plumeo
