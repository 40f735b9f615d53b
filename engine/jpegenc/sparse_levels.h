// Quantised levels of a coefficient plane kept compactly: after the trellis
// most levels are zero, so each block row keeps, per block, the count of its
// nonzero levels, and for each of them its position in the block and its
// value. The slack fill keeps its chosen luma this way while the next
// strength is tested, and the final file's plane is expanded from it.
//
// Each row has a slot with room for all its levels, but the slots are one
// fresh allocation (at 4 bytes a level, large enough for the allocator to
// map it afresh for any photo worth the saving) left untouched until
// written: only the pages a row's nonzero levels fill take memory (four
// bytes a level, a byte a block), against 128 bytes a block for a plane.
// Rows are written from several threads, each into its own slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/jpegenc/large_buffer.h"

namespace plumeo {

struct SparseLevel {
    std::uint8_t at;  // position in its block, 0..63 natural order (no initialisers: slots stay untouched)
    std::int16_t value;
};

struct SparseLevels {
    int blocksWide = 0;
    int rows = 0;                      // block rows kept, from the top of the plane
    UninitVector<std::uint8_t> counts;  // nonzero levels per block, row by row
    UninitVector<SparseLevel> levels;   // per row a slot of them

    bool empty() const { return rows == 0; }
};

// Levels made before for some block rows of a plane, at the quality,
// quantiser and trellis strength of the rebuild they stand in for: plane
// row `by` is row rowOf[by] of `levels`, none where that is -1 or past
// rowOf's end.
struct KnownRows {
    const SparseLevels* levels = nullptr;
    std::vector<int> rowOf;

    int rowFor(int by) const { return by < static_cast<int>(rowOf.size()) ? rowOf[by] : -1; }
};

// Sizes `s` for `rows` rows of `blocksWide` blocks, keeping its buffers
// when it already has that size.
void sizeSparse(SparseLevels& s, int blocksWide, int rows);

// Keeps the `s.blocksWide` blocks of 64 levels at `levels` as row `row`.
void keepRow(const std::int16_t* levels, SparseLevels& s, int row);

// Writes row `row`'s blocks of 64 levels back, zeros included.
void expandRow(const SparseLevels& s, int row, std::int16_t* levels);

}  // namespace plumeo
