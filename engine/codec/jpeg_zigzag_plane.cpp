/*
 * Repacks coefficient blocks into one plane per component, reading the coefficients without
 * changing them. zigzagPlanes picks the components that an AC scan codes and gives them masks,
 * counts and packed levels; the others get their DC alone. Components and block rows run in
 * parallel without locks, since each writes to a place fixed by its own index.
 */
#include "engine/codec/jpeg_zigzag_plane.h"

#include <algorithm>
#include <bit>

#include "engine/codec/jpeg_block_masks.h"
#include "engine/codec/jpeg_blocks.h"
#include "engine/parallel.h"

namespace plumeo {
namespace {

using namespace jpegblocks;

// Leaves mask, count and values empty, so rowLevels has nothing to point at for this component.
void fillDc(const Geometry& g, const JpegCoefficients& c, int ci, ZigzagPlane& z) {
    z.wide = g.wide[ci];
    z.dc.resize(static_cast<std::size_t>(g.wide[ci]) * g.high[ci]);
    parallelRows(g.high[ci], [&](int from, int to) {
        for (int by = from; by < to; ++by)
            for (int bx = 0; bx < z.wide; ++bx) z.dc[z.blockAt(bx, by)] = dcLevel(c.planes[ci].block(bx, by)[0]);
    });
}

void fillPlane(const Geometry& g, const JpegCoefficients& c, int ci, ZigzagPlane& z) {
    z.wide = g.wide[ci];
    const std::size_t blocks = static_cast<std::size_t>(g.wide[ci]) * g.high[ci];
    z.dc.resize(blocks);
    z.mask.resize(blocks);
    z.count.resize(blocks);
    z.values.resize(blocks * 63);
    parallelRows(g.high[ci], [&](int from, int to) {
        std::vector<std::uint64_t> natural(static_cast<std::size_t>(z.wide));
        for (int by = from; by < to; ++by) {
            nonzeroMasks(c.planes[ci].block(0, by), z.wide, natural.data());
            // Room for 63 levels per block is the worst case, so rows never overlap: with wide 10,
            // row 2 starts at 1260.
            std::int16_t* out = z.values.data() + z.blockAt(0, by) * 63;
            for (int bx = 0; bx < z.wide; ++bx) {
                const std::int16_t* block = c.planes[ci].block(bx, by);
                const std::size_t b = z.blockAt(bx, by);
                z.dc[b] = dcLevel(block[0]);
                // Bit 0 is the DC, stored apart; without it n stays within 63.
                const std::uint64_t mask = zigzagMaskOf(natural[bx] & ~std::uint64_t{1});
                z.mask[b] = mask;
                int n = 0;
                // Lowest bit first: a mask with bits 1 and 5 writes those positions to out[0] and
                // out[1], and n ends at 2.
                for (std::uint64_t m = mask; m != 0; m &= m - 1) out[n++] = acLevel(block[kNaturalOrder[std::countr_zero(m)]]);
                z.count[b] = static_cast<std::uint8_t>(n);
                out += n;
            }
        }
    });
}

}  // namespace

ZigzagPlanes zigzagPlanes(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans) {
    const Geometry g = geometryOf(coefficients);
    ZigzagPlanes planes;
    // Looking at components[0] is enough, as an AC scan codes a single component.
    std::vector<int> ac;
    for (int ci = 0; ci < g.components; ++ci)
        if (std::any_of(scans.begin(), scans.end(), [&](const JpegScan& s) { return s.ss > 0 && s.components[0] == ci; }))
            ac.push_back(ci);
    // Side by side, each in parallel inside: the smaller fill the cores the
    // largest leaves idle.
    const int n = g.components;
    parallelRowsWith(n, n, [&](int from, int to) {
        for (int ci = from; ci < to; ++ci) {
            if (std::find(ac.begin(), ac.end(), ci) != ac.end()) fillPlane(g, coefficients, ci, planes.planes[ci]);
            else fillDc(g, coefficients, ci, planes.planes[ci]);
        }
    });
    return planes;
}

}  // namespace plumeo
