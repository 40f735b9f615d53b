// Quantised DCT coefficients of a whole image: what the encoder's front end
// (colour conversion, DCT, adaptive quantisation) hands to the entropy-coding
// writer over libjpeg-turbo, and what the quality search reconstructs luma from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/jpegenc/large_buffer.h"

namespace plumeo {

enum class Subsampling { Auto, S444, S420 };  // Auto means 4:2:0 for colour images

// One component's blocks, row by row, 64 coefficients per block in natural
// (row-major) order. Sized up to whole MCUs: for 4:2:0 the luma plane is
// 2*ceil(W/16) x 2*ceil(H/16) blocks and each chroma plane ceil(W/16) x
// ceil(H/16); for 4:4:4 all three are ceil(W/8) x ceil(H/8).
struct CoefPlane {
    int blocksWide = 0;
    int blocksHigh = 0;
    UninitVector<std::int16_t> coef;  // 64 * blocksWide * blocksHigh

    std::int16_t* block(int bx, int by) { return coef.data() + 64 * (static_cast<std::size_t>(by) * blocksWide + bx); }
    const std::int16_t* block(int bx, int by) const {
        return coef.data() + 64 * (static_cast<std::size_t>(by) * blocksWide + bx);
    }
};

using QuantTable = std::array<std::uint16_t, 64>;  // natural order, 1..255

struct JpegCoefficients {
    int width = 0;    // image size in pixels
    int height = 0;
    bool s420 = true;  // luma sampled 2x2 against chroma, else 4:4:4
    std::array<CoefPlane, 3> planes;  // Y, Cb, Cr; values within +-1023
    QuantTable lumaQuant{};           // table 0 (Y)
    QuantTable chromaQuant{};         // table 1 (Cb, Cr)
};

}  // namespace plumeo
