/*
 * Packs rows of quantised blocks into position and value pairs and unpacks them again. sizeSparse
 * must come first, as it fixes the slot and count offsets that keepRow and expandRow both compute
 * from the row number. Within a slot the entries of successive blocks follow one another without
 * gaps, so a block's start is known only by adding up the counts before it, and both functions
 * walk a row from its left end.
 */
#include "engine/jpegenc/sparse_levels.h"

#include <algorithm>
#include <bit>

#include "engine/codec/jpeg_block_masks.h"
#include "engine/codec/jpeg_blocks.h"

namespace plumeo {
namespace {

// Entries in a row's slot: room for every level.
std::size_t slotSize(int blocksWide) { return static_cast<std::size_t>(blocksWide) * 64; }

}  // namespace

// A matching size returns early with the old contents still in place, so each row must be kept
// again before it is expanded.
void sizeSparse(SparseLevels& s, int blocksWide, int rows) {
    if (s.blocksWide == blocksWide && s.rows == rows) return;
    // Dropping the old buffers first makes the resizes below allocate anew instead of carrying old
    // entries over.
    s = SparseLevels{};
    s.blocksWide = blocksWide;
    s.rows = rows;
    const std::size_t n = static_cast<std::size_t>(rows);
    s.counts.resize(n * static_cast<std::size_t>(blocksWide));
    s.levels.resize(n * slotSize(blocksWide));
}

void keepRow(const std::int16_t* levels, SparseLevels& s, int row) {
    SparseLevel* slot = s.levels.data() + slotSize(s.blocksWide) * static_cast<std::size_t>(row);
    std::uint8_t* counts = s.counts.data() + static_cast<std::size_t>(row) * s.blocksWide;
    std::size_t j = 0;
    constexpr int kChunk = 64;  // blocks whose masks are made at once
    std::uint64_t masks[kChunk];
    for (int from = 0; from < s.blocksWide; from += kChunk) {
        const int n = std::min(kChunk, s.blocksWide - from);
        nonzeroMasks(levels + 64 * static_cast<std::size_t>(from), n, masks);
        for (int b = 0; b < n; ++b) {
            const std::int16_t* block = levels + 64 * static_cast<std::size_t>(from + b);
            std::uint64_t m = masks[b];
            counts[from + b] = static_cast<std::uint8_t>(jpegblocks::bitCount(m));  // at most 64
            // Clearing the lowest set bit each turn visits positions in ascending order: nonzero
            // levels at 0 and 5 give mask 33, count 2 and entries at 0, then 5. j is not reset
            // between blocks.
            for (; m; m &= m - 1, ++j) {
                const int k = std::countr_zero(m);
                slot[j].at = static_cast<std::uint8_t>(k);
                slot[j].value = block[k];
            }
        }
    }
}

void expandRow(const SparseLevels& s, int row, std::int16_t* levels) {
    const SparseLevel* slot = s.levels.data() + slotSize(s.blocksWide) * static_cast<std::size_t>(row);
    const std::uint8_t* counts = s.counts.data() + static_cast<std::size_t>(row) * s.blocksWide;
    // Only nonzero levels are stored, so the zeros have to be laid down before the entries are
    // scattered.
    std::fill(levels, levels + static_cast<std::size_t>(s.blocksWide) * 64, std::int16_t{0});
    std::size_t j = 0;
    for (int b = 0; b < s.blocksWide; ++b) {
        std::int16_t* block = levels + 64 * static_cast<std::size_t>(b);
        for (int i = 0; i < counts[b]; ++i, ++j) block[slot[j].at] = slot[j].value;
    }
}

}  // namespace plumeo
