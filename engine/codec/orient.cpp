// EXIF orientation by destination rows: every output pixel (x, y) reads the
// source pixel its orientation maps it to. Pixels move as whole 32-bit words;
// the swapping cases walk the source in column tiles to stay in cache.
#include "engine/codec/orient.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"

namespace plumeo {
namespace {

inline std::uint32_t load(const Image& img, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, img.row(y) + 4 * static_cast<std::size_t>(x), 4);
    return v;
}

}  // namespace

Image orient(Image image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.empty()) return image;
    const Image& src = image;
    const int W = src.width, H = src.height;
    const bool swap = orientation >= 5;
    Image dst = newImage(swap ? H : W, swap ? W : H);
    const int outW = dst.width;

    // Source coordinates of destination (x, y).
    auto sourceOf = [W, H, orientation](int x, int y, int& sx, int& sy) {
        switch (orientation) {
            case 2: sx = W - 1 - x, sy = y; break;
            case 3: sx = W - 1 - x, sy = H - 1 - y; break;
            case 4: sx = x, sy = H - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = H - 1 - x; break;
            case 7: sx = W - 1 - y, sy = H - 1 - x; break;
            default: sx = W - 1 - y, sy = x; break;  // 8
        }
    };

    if (!swap) {
        parallelRows(dst.height, [&](int from, int to) {
            for (int y = from; y < to; ++y) {
                int sx, sy;
                sourceOf(0, y, sx, sy);
                const std::uint8_t* in = src.row(sy);
                std::uint8_t* out = dst.row(y);
                if (orientation == 4) {
                    std::memcpy(out, in, 4 * static_cast<std::size_t>(W));
                    continue;
                }
                for (int x = 0; x < W; ++x) std::memcpy(out + 4 * x, in + 4 * static_cast<std::size_t>(W - 1 - x), 4);
            }
        });
        return dst;
    }

    // Swapping cases: destination row y is a source column. Work in bands of
    // destination rows and tiles of destination columns.
    constexpr int kTile = 64;
    const int bands = (dst.height + kTile - 1) / kTile;
    parallelRows(bands, [&](int from, int to) {
        for (int band = from; band < to; ++band) {
            const int y0 = band * kTile, y1 = std::min(dst.height, y0 + kTile);
            for (int x0 = 0; x0 < outW; x0 += kTile) {
                const int x1 = std::min(outW, x0 + kTile);
                for (int y = y0; y < y1; ++y) {
                    auto* out = reinterpret_cast<std::uint8_t*>(dst.row(y));
                    for (int x = x0; x < x1; ++x) {
                        int sx, sy;
                        sourceOf(x, y, sx, sy);
                        const std::uint32_t v = load(src, sx, sy);
                        std::memcpy(out + 4 * static_cast<std::size_t>(x), &v, 4);
                    }
                }
            }
        }
    });
    return dst;
}

}  // namespace plumeo
