// EXIF orientation. The size-keeping cases (2-4) swap and mirror rows in
// place; the side-swapping ones (5-8) fill a new image by destination tiles,
// every output pixel (x, y) reading the source pixel its orientation maps it
// to. Pixels move as whole 32-bit words.
#include "engine/image/orient.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
        // 2, 3 and 4 keep the size: done in place on the buffer handed in,
        // which spares allocating (and faulting in) a second image.
        Image& img = image;
        const std::size_t rowBytes = 4 * static_cast<std::size_t>(W);
        auto mirrorRow = [W](std::uint8_t* p) {
            for (int a = 0, b = W - 1; a < b; ++a, --b) {
                std::uint32_t u, v;
                std::memcpy(&u, p + 4 * static_cast<std::size_t>(a), 4);
                std::memcpy(&v, p + 4 * static_cast<std::size_t>(b), 4);
                std::memcpy(p + 4 * static_cast<std::size_t>(a), &v, 4);
                std::memcpy(p + 4 * static_cast<std::size_t>(b), &u, 4);
            }
        };
        if (orientation == 2) {
            parallelRows(H, [&](int from, int to) {
                for (int y = from; y < to; ++y) mirrorRow(img.row(y));
            });
            return image;
        }
        // 3 and 4: swap row y with row H-1-y (the middle row of an odd
        // height stays), mirroring both for 3.
        parallelRows((H + 1) / 2, [&](int from, int to) {
            std::vector<std::uint8_t> tmp(rowBytes);
            for (int y = from; y < to; ++y) {
                std::uint8_t* a = img.row(y);
                std::uint8_t* b = img.row(H - 1 - y);
                if (a != b) {
                    std::memcpy(tmp.data(), a, rowBytes);
                    std::memcpy(a, b, rowBytes);
                    std::memcpy(b, tmp.data(), rowBytes);
                }
                if (orientation == 3) {
                    mirrorRow(a);
                    if (a != b) mirrorRow(b);
                }
            }
        });
        return image;
    }

    // Swapping cases: destination row y is a source column. Work in bands of
    // destination rows and tiles of destination columns.
    Image dst = unsetImage(H, W);
    const int outW = dst.width;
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
