// The nonzero masks on every vector target this processor has, against a
// plain loop: values that saturate a byte, the sign extremes and lone
// nonzero coefficients at every position.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/codec/jpeg_block_masks.h"
#include "engine/simd_target.h"

namespace plumeo {
namespace {

TEST(JpegBlockMasks, EveryTargetMarksExactlyTheNonzeroCoefficients) {
    const std::int16_t values[] = {1, -1, 127, -128, 128, -129, 256, -256, 32767, -32768, 512, 0x7F00};
    std::vector<std::int16_t> blocks;
    for (int k = 0; k < 64; ++k) {  // one coefficient alone, each value in turn
        std::vector<std::int16_t> b(64, 0);
        b[k] = values[k % std::size(values)];
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < 40; ++i)  // mixed blocks
        for (int k = 0; k < 64; ++k) {
            seed = seed * 1103515245u + 12345u;
            const int pick = static_cast<int>(seed >> 16) % (2 * static_cast<int>(std::size(values)));
            blocks.push_back(pick < static_cast<int>(std::size(values)) ? values[pick] : 0);
        }
    const int count = static_cast<int>(blocks.size() / 64);
    std::vector<std::uint64_t> want(count);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 64; ++k) want[i] |= std::uint64_t{blocks[64 * i + k] != 0} << k;
    forEachSimdTarget([&](std::int64_t target) {
        SCOPED_TRACE(simdTargetName(target));
        std::vector<std::uint64_t> got(count);
        nonzeroMasks(blocks.data(), count, got.data());
        EXPECT_EQ(got, want);
    });
}

}  // namespace
}  // namespace plumeo
