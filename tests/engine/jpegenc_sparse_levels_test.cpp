// sanitizers: address
// Compactly kept levels come back exactly, whatever a block holds and on
// every vector target of the non-zero mask; a row
// kept again over a denser one forgets the old levels, and rows kept next
// to each other stay apart.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/jpegenc/sparse_levels.h"
#include "engine/simd_target.h"

namespace plumeo {
namespace {

constexpr int kBlocks = 4;
using Row = std::vector<std::int16_t>;

Row expanded(const SparseLevels& s, int row) {
    Row back(64 * kBlocks, 7);  // stale values the expansion must clear
    expandRow(s, row, back.data());
    return back;
}

TEST(SparseLevels, KeepAndExpandGiveTheLevelsBack) {
    std::mt19937 rng(5);
    Row full(64 * kBlocks), empty(64 * kBlocks, 0), mixed(64 * kBlocks, 0);
    for (auto& v : full) v = static_cast<std::int16_t>((static_cast<int>(rng() % 2047) - 1023) | 1);  // never 0
    mixed[0] = -1023;        // first level of the row
    mixed[63] = 1023;        // last of a block
    mixed[64 * 2 + 17] = -2;
    mixed[64 * kBlocks - 1] = 1;  // last of the row

    // Each order keeps every row again over the previous order's levels.
    const std::array<std::array<const Row*, 3>, 3> orders = {{{&full, &mixed, &empty},
                                                              {&empty, &mixed, &full},
                                                              {&mixed, &full, &empty}}};
    forEachSimdTarget([&](std::int64_t target) {
        SCOPED_TRACE(simdTargetName(target));
        SparseLevels s;
        for (std::size_t o = 0; o < orders.size(); ++o) {
            sizeSparse(s, kBlocks, 3);
            // Last row first: a row kept after its neighbour must leave it be.
            for (int r = 2; r >= 0; --r) keepRow(orders[o][r]->data(), s, r);
            for (int r = 0; r < 3; ++r) EXPECT_EQ(expanded(s, r), *orders[o][r]) << "order " << o << " row " << r;
        }
    });
}

}  // namespace
}  // namespace plumeo
