// The nonzero AC levels of a component's blocks in zigzag order, the form in
// which the scan choice counts them and the scan coder codes them: made
// once for both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codec/jpeg_writer.h"
#include "engine/jpegenc/coefficients.h"
#include "engine/uninit_vector.h"

namespace plumeo {

// Per block its DC level, clamped to the coder's -1024..1023; for a
// component that AC scans code, also its zigzag mask of nonzero AC levels
// and how many there are, and the levels in zigzag order, clamped to the
// coder's +-1023, block after block, each row in a slot of its own (pages
// past a row's levels are never touched).
struct ZigzagPlane {
    int wide = 0;
    UninitVector<std::int16_t> dc;
    UninitVector<std::uint64_t> mask;
    UninitVector<std::uint8_t> count;
    UninitVector<std::int16_t> values;

    std::size_t blockAt(int bx, int by) const { return static_cast<std::size_t>(by) * wide + bx; }
    // Where row by's levels begin; each block's follow the one before's.
    const std::int16_t* rowLevels(int by) const { return values.data() + blockAt(0, by) * 63; }
};

// By component. What the scans code is all here: with the planes made, the
// coefficients' values are read no more by the counts of jpeg_huffman.h or
// by the progressive scans' coder.
struct ZigzagPlanes {
    std::array<ZigzagPlane, 3> planes;

    const ZigzagPlane& operator[](int ci) const { return planes[ci]; }
};

// The DC of every component, and the AC of the components that AC scans of
// `scans` code.
ZigzagPlanes zigzagPlanes(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans);

}  // namespace plumeo
