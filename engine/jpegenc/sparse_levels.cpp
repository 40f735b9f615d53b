#include "engine/jpegenc/sparse_levels.h"

#include <algorithm>

namespace plumeo {
namespace {

// Entries in a row's slot: room for every level.
std::size_t slotSize(int blocksWide) { return static_cast<std::size_t>(blocksWide) * 64; }

}  // namespace

void sizeSparse(SparseLevels& s, int blocksWide, int rows) {
    if (s.blocksWide == blocksWide && s.rows == rows) return;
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
    for (int b = 0; b < s.blocksWide; ++b) {
        const std::int16_t* block = levels + 64 * static_cast<std::size_t>(b);
        const std::size_t first = j;
        // Every level is written, and only a nonzero one advances past its
        // own entry (which is never beyond the level's own index).
        for (int k = 0; k < 64; ++k) {
            slot[j].at = static_cast<std::uint8_t>(k);
            slot[j].value = block[k];
            j += block[k] != 0;
        }
        counts[b] = static_cast<std::uint8_t>(j - first);
    }
}

void expandRow(const SparseLevels& s, int row, std::int16_t* levels) {
    const SparseLevel* slot = s.levels.data() + slotSize(s.blocksWide) * static_cast<std::size_t>(row);
    const std::uint8_t* counts = s.counts.data() + static_cast<std::size_t>(row) * s.blocksWide;
    std::fill(levels, levels + static_cast<std::size_t>(s.blocksWide) * 64, std::int16_t{0});
    std::size_t j = 0;
    for (int b = 0; b < s.blocksWide; ++b) {
        std::int16_t* block = levels + 64 * static_cast<std::size_t>(b);
        for (int i = 0; i < counts[b]; ++i, ++j) block[slot[j].at] = slot[j].value;
    }
}

}  // namespace plumeo
