// How the entropy coder walks a file's blocks, shared by the statistics, the
// scan sizes and the scan coder: the zigzag order, the limits libjpeg-turbo's
// coders apply, and each component's blocks and MCUs.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "engine/codec/jpeg_huffman.h"
#include "engine/jpegenc/coefficients.h"

namespace plumeo::jpegblocks {

// Natural index of each zigzag position (T.81 figure A.6).
inline constexpr std::array<std::uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Zigzag position of each natural index.
inline constexpr std::array<std::uint8_t, 64> kZigzagOf = [] {
    std::array<std::uint8_t, 64> z{};
    for (int k = 0; k < 64; ++k) z[kNaturalOrder[k]] = static_cast<std::uint8_t>(k);
    return z;
}();

// The zigzag-order mask of a natural-order mask, a byte at a time: entry
// [i][v] holds the zigzag bits of natural bits 8i.. 8i+7 set as in v.
inline constexpr auto kZigzagBits = [] {
    std::array<std::array<std::uint64_t, 256>, 8> t{};
    for (int i = 0; i < 8; ++i)
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b)
                if (v >> b & 1) t[i][v] |= std::uint64_t{1} << kZigzagOf[8 * i + b];
    return t;
}();

inline std::uint64_t zigzagMaskOf(std::uint64_t natural) {
    std::uint64_t z = 0;
    for (int i = 0; i < 8; ++i) z |= kZigzagBits[i][(natural >> (8 * i)) & 0xFF];
    return z;
}

// A block's AC levels as the coder takes them (within +-1023), in zigzag
// order: bit k of `nonzero` for each nonzero position k (1..63), and their
// values; value[k] is set only where the mask has it. From the block and its
// natural-order nonzero mask (nonzeroMasks).
struct ZigzagLevels {
    std::uint64_t nonzero = 0;
    std::int16_t value[64];
};

// An AC level as the coder takes it.
inline std::int16_t acLevel(std::int16_t v) { return static_cast<std::int16_t>(entropyCoefficient(v, 1)); }
// A DC level as the coder takes it.
inline std::int16_t dcLevel(std::int16_t v) { return static_cast<std::int16_t>(entropyCoefficient(v, 0)); }

inline ZigzagLevels zigzagLevels(const std::int16_t* b, std::uint64_t naturalMask) {
    ZigzagLevels z;
    z.nonzero = zigzagMaskOf(naturalMask & ~std::uint64_t{1});
    for (std::uint64_t m = z.nonzero; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        z.value[k] = acLevel(b[kNaturalOrder[k]]);
    }
    return z;
}

// The set bits of a mask. std::popcount is a library call on the baseline
// x86-64 target; this is the same count inline.
inline int bitCount(std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

// The positions ss..se of a zigzag mask.
inline std::uint64_t bandMask(int ss, int se) {
    const std::uint64_t upTo = se >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (se + 1)) - 1;
    return upTo & ~((std::uint64_t{1} << ss) - 1);
}

// The library forces an end-of-band run out at this length, and in a
// refinement scan once more correction bits wait than its buffer holds.
inline constexpr unsigned kMaxEobRun = 0x7FFF;
inline constexpr unsigned kMaxWaitingBits = 1000 - 64 + 1;

inline int ceilDiv(int a, int b) { return (a + b - 1) / b; }
inline int bitLength(unsigned v) { return std::bit_width(v); }
inline int tableOf(int component) { return component == 0 ? 0 : 1; }

struct Geometry {
    int components = 1;
    int factor[3] = {1, 1, 1};       // sampling factor per component
    int wide[3] = {}, high[3] = {};  // the component's real blocks
    int mcuCols = 0, mcuRows = 0;    // MCUs of an interleaved scan
};

inline Geometry geometryOf(const JpegCoefficients& c) {
    Geometry g;
    const bool grey = c.planes[1].coef.empty() && c.planes[2].coef.empty();
    g.components = grey ? 1 : 3;
    const int maxF = (!grey && c.s420) ? 2 : 1;
    for (int i = 0; i < g.components; ++i) {
        g.factor[i] = i == 0 ? maxF : 1;
        g.wide[i] = ceilDiv(c.width * g.factor[i], 8 * maxF);
        g.high[i] = ceilDiv(c.height * g.factor[i], 8 * maxF);
    }
    g.mcuCols = ceilDiv(c.width, 8 * maxF);
    g.mcuRows = ceilDiv(c.height, 8 * maxF);
    return g;
}

// The rows of a scan that codes DC: rows of MCUs, or of blocks for one
// component.
inline int dcRows(const Geometry& g, const JpegScan& s) {
    return s.components.size() == 1 ? g.high[s.components[0]] : g.mcuRows;
}

// Calls visit(component, bx, by, dc) for every block of rows from..to-1 of a
// scan that codes DC, in coding order, dc = dcOf(component, bx, by); a
// stand-in block has bx = by = -1 and the previous block's DC.
template <class D, class F>
void walkDcBlocks(const Geometry& g, const JpegScan& s, int from, int to, const D& dcOf, F visit) {
    if (s.components.size() == 1) {
        const int ci = s.components[0];
        for (int by = from; by < to; ++by)
            for (int bx = 0; bx < g.wide[ci]; ++bx) visit(ci, bx, by, dcOf(ci, bx, by));
        return;
    }
    for (int my = from; my < to; ++my)
        for (int mx = 0; mx < g.mcuCols; ++mx) {
            int previous = 0;
            for (int ci : s.components) {
                const int f = g.factor[ci];
                for (int y = 0; y < f; ++y)
                    for (int x = 0; x < f; ++x) {
                        const int bx = mx * f + x, by = my * f + y;
                        if (bx < g.wide[ci] && by < g.high[ci]) {
                            previous = dcOf(ci, bx, by);
                            visit(ci, bx, by, previous);
                        } else {
                            visit(ci, -1, -1, previous);
                        }
                    }
            }
        }
}

// A real block's DC as the coder takes it, from the planes.
inline auto planeDc(const JpegCoefficients& c) {
    return [&c](int ci, int bx, int by) { return entropyCoefficient(c.planes[ci].block(bx, by)[0], 0); };
}

// A real block's DC as the coder takes it, from the levels.
inline auto levelsDc(const ZigzagPlanes& z) {
    return [&z](int ci, int bx, int by) -> int { return z[ci].dc[z[ci].blockAt(bx, by)]; };
}

// As walkDcBlocks over the planes: visit(component, block, dc), a stand-in
// block null.
template <class F>
void forEachDcBlock(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, int from, int to, F visit) {
    walkDcBlocks(g, s, from, to, planeDc(c), [&](int ci, int bx, int by, int dc) {
        visit(ci, bx < 0 ? static_cast<const std::int16_t*>(nullptr) : c.planes[ci].block(bx, by), dc);
    });
}

// The DC predictions a scan's coder holds when it reaches row `row`: each
// component's last DC value (shifted by al) before it.
template <class D>
void predictionsBefore(const Geometry& g, const JpegScan& s, int row, const D& dcOf, int last[3]) {
    if (row == 0) return;
    walkDcBlocks(g, s, row - 1, row, dcOf, [&](int ci, int, int, int value) { last[ci] = value >> s.al; });
}

}  // namespace plumeo::jpegblocks
