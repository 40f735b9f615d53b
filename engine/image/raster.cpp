// Fill, copy and over for premultiplied RGBA. Each operation works on the
// clipped rectangle row by row; rows are spread with parallelRows.
#include "engine/image/raster.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"

namespace plumeo {
namespace {

// The overlap of two images: its corner in dst, the same corner in src, and the size common to
// both.
struct Clip {
    int dx0, dy0, sx0, sy0, w, h;
    bool empty() const { return w <= 0 || h <= 0; }
};

// For a dst 100 wide and a src 50 wide at x = -10, the overlap runs from 0 to 40: sx0 is 10 and w
// is 40. At x = 120 w becomes -20, which empty() catches. The sums are 64-bit because x + width
// can overflow an int.
Clip clip(const Image& dst, const Image& src, int x, int y) {
    const long long x0 = std::max<long long>(0, x), y0 = std::max<long long>(0, y);
    const long long x1 = std::min<long long>(dst.width, static_cast<long long>(x) + src.width);
    const long long y1 = std::min<long long>(dst.height, static_cast<long long>(y) + src.height);
    return Clip{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x0 - x), static_cast<int>(y0 - y),
                static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// Divides by 255 with rounding, using shifts only: c = 200, a = 128 gives t = 25728, then (25728 +
// 100) >> 8 = 100.
inline std::uint8_t premul(std::uint8_t c, std::uint8_t a) {
    const unsigned t = unsigned(c) * a + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

}  // namespace

void fill(Image& dst, Rgba8 colour) {
    const std::uint8_t px[4] = {premul(colour.r, colour.a), premul(colour.g, colour.a), premul(colour.b, colour.a),
                                colour.a};
    parallelRows(dst.height, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            std::uint8_t* p = dst.row(y);
            for (int x = 0; x < dst.width; ++x) std::memcpy(p + 4 * static_cast<std::size_t>(x), px, 4);
        }
    });
}

void copySource(Image& dst, const Image& src, int x, int y) {
    const Clip c = clip(dst, src, x, y);
    if (c.empty()) return;
    // Bands run as parallel tasks and memcpy forbids overlap, so src must not share pixels with
    // dst.
    parallelRows(c.h, [&](int from, int to) {
        for (int r = from; r < to; ++r)
            std::memcpy(dst.row(c.dy0 + r) + 4 * static_cast<std::size_t>(c.dx0),
                        src.row(c.sy0 + r) + 4 * static_cast<std::size_t>(c.sx0), 4 * static_cast<std::size_t>(c.w));
    });
}

void drawOver(Image& dst, const Image& src, int x, int y, std::uint8_t mask) {
    const Clip c = clip(dst, src, x, y);
    if (c.empty() || mask == 0) return;
    constexpr std::uint64_t M = 65535;
    const std::uint64_t m16 = std::uint64_t(mask) * 257;
    parallelRows(c.h, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const std::uint8_t* s = src.row(c.sy0 + r) + 4 * static_cast<std::size_t>(c.sx0);
            std::uint8_t* d = dst.row(c.dy0 + r) + 4 * static_cast<std::size_t>(c.dx0);
            for (int i = 0; i < c.w; ++i, s += 4, d += 4) {
                // The weight left for dst, with the 257 that widens d already folded in. An opaque
                // source at mask 255 gives 0, so src replaces dst; a transparent one leaves dst as
                // it was.
                const std::uint64_t a = (M - (std::uint64_t(s[3]) * 257 * m16 / M)) * 257;
                // Alpha blends like the colours. White at mask 128 over opaque black gives 32896
                // >> 8 = 128 per colour and 65535 >> 8 = 255 for alpha. The sum can exceed 32
                // bits, hence the 64-bit terms.
                for (int k = 0; k < 4; ++k)
                    d[k] = static_cast<std::uint8_t>(((std::uint64_t(d[k]) * a + std::uint64_t(s[k]) * 257 * m16) / M) >> 8);
            }
        }
    });
}

}  // namespace plumeo
