// Watermark: decoding the mark, fitting it to each photo, bilinear
// enlargement and the blend. Reductions use the photo resampler.
#include "engine/watermark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/base64.h"
#include "engine/codec/png.h"
#include "engine/load.h"
#include "engine/parallel.h"
#include "engine/resize.h"

namespace plumeo {

namespace {

constexpr char kEmptyMark[] = "marca d'água vazia: escreva um texto ou escolha um logo";
constexpr char kNotPNG[] = "não consegui ler a imagem da marca d'água (use PNG)";

// x to the nearest whole number, halves away from zero.
int nearest(double x) { return static_cast<int>(std::round(x)); }

// The range is tested before the cast, because converting a float that does not fit the byte is
// undefined. Adding 0.5 makes the truncation round.
std::uint8_t clampByte(float v) {
    if (v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Source coordinate of output sample i when n samples cover src samples:
// the lower neighbour, the upper one and the fraction between them.
struct Tap {
    int lo = 0;
    int hi = 0;
    float frac = 0;
};

Tap tapFor(int i, int n, int src) {
    // Lines up pixel centres rather than edges: with 2 source samples spread over 4, output 1
    // falls at 1.5 · 2 / 4 − 0.5 = 0.25, a quarter of the way from sample 0 to sample 1.
    double s = (i + 0.5) * src / n - 0.5;
    // The first outputs of an enlargement fall before the centre of sample 0 and simply repeat it.
    if (s < 0) s = 0;
    int lo = static_cast<int>(s);
    if (lo >= src - 1) lo = std::max(src - 2, 0);
    // A source of one sample has no upper neighbour, so both indices are 0.
    const int hi = lo + 1 < src ? lo + 1 : src - 1;
    return {lo, hi, static_cast<float>(s - lo)};
}

}  // namespace

Result<std::optional<Watermarker>> newWatermarker(const Watermark& settings) {
    // A mark that is off is a success holding an empty optional, which applyWatermark later skips;
    // callers must tell it apart from the error.
    if (!settings.enabled) return std::optional<Watermarker>{};

    std::string_view payload = settings.png;
    if (payload.size() >= 5 && payload.starts_with("data:")) {
        // Drops a data URL's prefix up to the first comma; bare base64 passes through as it is.
        if (const auto comma = payload.find(','); comma != std::string_view::npos) payload = payload.substr(comma + 1);
    }
    const auto bytes = decodeBase64(payload);
    if (!bytes || bytes->empty()) return std::unexpected(makeError(kEmptyMark));

    // A mark is a small logo; a header claiming hundreds of megapixels is
    // refused before decoding like any source photo.
    const auto header = readPNGHeader(*bytes);
    if (!header || exceedsPixelLimit(header->width, header->height)) return std::unexpected(makeError(kNotPNG));
    auto decoded = decodePNG(*bytes);
    if (!decoded) return std::unexpected(makeError(kNotPNG));

    // Copied row by row because the decoded rows may be padded; the shared mark ends up with a
    // tight stride.
    Image mark = newImage(decoded->width, decoded->height);
    for (int y = 0; y < decoded->height; ++y) {
        std::memcpy(mark.row(y), decoded->row(y), static_cast<std::size_t>(decoded->width) * 4);
    }
    Watermarker wm;
    wm.img = std::make_shared<const Image>(std::move(mark));
    wm.cfg = settings;
    // Zero or negative counts as unset. An opacity above 100 also falls back to 100, so an opacity
    // of 0 draws at full strength.
    if (wm.cfg.scale <= 0) wm.cfg.scale = 30;
    if (wm.cfg.opacity <= 0 || wm.cfg.opacity > 100) wm.cfg.opacity = 100;
    return std::optional<Watermarker>(std::move(wm));
}

// Sizes follow the photo's short side, so portrait and landscape shots get the same mark. A
// 200×100 mark at scale 30 and margin 2 on 4000×3000 becomes 900×450 with a margin of 60, so "br"
// puts it at (3040, 2490).
MarkPlacement placeMark(const Watermark& cfg, int W, int H, int mW, int mH) {
    MarkPlacement p;
    // Also protects the divisions by mW and mH below; p still has draw false here.
    if (W <= 0 || H <= 0 || mW <= 0 || mH <= 0) return p;
    const double shortSide = std::min(W, H);
    int w = nearest(cfg.scale * shortSide / 100);
    if (w > W) w = W;
    // Applied after the limit to W, so on a photo narrower than 8 pixels the mark may stick out;
    // compositeMark clips it.
    if (w < 8) w = 8;
    int h = nearest(static_cast<double>(w) * mH / mW);
    // A tall mark is refitted by height to keep its proportions: 100×400 at width 800 would need
    // 3200 rows, so on a photo 1000 high it becomes 250×1000.
    if (h > H) {
        w = nearest(static_cast<double>(H) * mW / mH);
        h = H;
    }
    // Rounding can erase a very flat mark: 1000×1 at width 100 has height 0.1, which rounds to 0.
    if (w <= 0 || h <= 0) return p;

    const int d = nearest(cfg.margin * shortSide / 100);
    // The first letter picks the row and the last the column; other letters mean bottom and right.
    // The default for an empty position also keeps front() and back() valid.
    const std::string_view pos = cfg.position.empty() ? std::string_view("br") : std::string_view(cfg.position);
    const char row = pos.front(), col = pos.back();
    // A centred axis ignores the margin.
    p.y = row == 'm' ? (H - h) / 2 : row == 't' ? d : H - h - d;
    p.x = col == 'c' ? (W - w) / 2 : col == 'l' ? d : W - w - d;
    p.width = w;
    p.height = h;
    // The clamp keeps the byte conversion in range even for a cfg that did not pass through
    // newWatermarker.
    p.alpha = static_cast<std::uint8_t>(std::clamp(nearest(cfg.opacity / 100 * 255), 0, 255));
    p.draw = true;
    return p;
}

Image upscaleNearestSmooth(const Image& src, int width, int height) {
    Image out = newImage(width, height);
    if (src.empty() || width <= 0 || height <= 0) return out;
    std::vector<Tap> cols(static_cast<std::size_t>(width));
    // Column positions are the same for every row, so they are computed once and then only read by
    // the row workers.
    for (int c = 0; c < width; ++c) cols[static_cast<std::size_t>(c)] = tapFor(c, width, src.width);
    // Each row index writes just its own row of `out`, so the workers need no lock.
    parallelRows(height, [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            const Tap ty = tapFor(r, height, src.height);
            const std::uint8_t* row0 = src.row(ty.lo);
            const std::uint8_t* row1 = src.row(ty.hi);
            std::uint8_t* d = out.row(r);
            for (int c = 0; c < width; ++c) {
                const Tap& tx = cols[static_cast<std::size_t>(c)];
                const std::uint8_t* p00 = row0 + 4 * tx.lo;
                const std::uint8_t* p01 = row0 + 4 * tx.hi;
                const std::uint8_t* p10 = row1 + 4 * tx.lo;
                const std::uint8_t* p11 = row1 + 4 * tx.hi;
                // All four channels are blended alike, which is right for premultiplied colour:
                // transparent pixels hold zero colour and leave no fringe at the edges.
                for (int k = 0; k < 4; ++k) {
                    const float top = p00[k] * (1 - tx.frac) + p01[k] * tx.frac;
                    const float bottom = p10[k] * (1 - tx.frac) + p11[k] * tx.frac;
                    d[4 * c + k] = clampByte(top * (1 - ty.frac) + bottom * ty.frac);
                }
            }
        }
    });
    return out;
}

void compositeMark(Image& photo, const Image& mark, int x, int y, std::uint8_t alpha) {
    // Clips to the overlap: with x = −20 drawing starts at photo column 0 and mark column 20, the
    // x0 − x used below.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + mark.width, photo.width), y1 = std::min(y + mark.height, photo.height);
    if (x0 >= x1 || y0 >= y1) return;
    const std::uint32_t a = alpha;
    for (int py = y0; py < y1; ++py) {
        const std::uint8_t* m = mark.row(py - y) + 4 * (x0 - x);
        std::uint8_t* d = photo.row(py) + 4 * x0;
        for (int px = x0; px < x1; ++px, m += 4, d += 4) {
            // mark·a/255 + photo·(1 − markAlpha·a/255²), rounded, in integers.
            const std::uint32_t keep = 65025 - m[3] * a;
            for (int k = 0; k < 4; ++k) {
                // 65025 is 255² and 32512 half of it, for rounding. White at alpha 128 over 100
                // gives (8323200 + 100 · 32385 + 32512) / 65025 = 178. The result fits a byte as
                // long as no mark colour exceeds its own alpha, the premultiplied rule.
                d[k] = static_cast<std::uint8_t>((m[k] * a * 255 + d[k] * keep + 32512) / 65025);
            }
        }
    }
}

void Watermarker::apply(Image& photo) const {
    if (!img) return;
    const Image& mark = *img;
    const MarkPlacement p = placeMark(cfg, photo.width, photo.height, mark.width, mark.height);
    if (!p.draw) return;
    // Width alone chooses the path, since the height follows from it. Reductions go through the
    // photo resampler because bilinear taps read just two samples per axis and would skip source
    // pixels.
    if (p.width < mark.width) {
        // The temporary handle keeps the resized mark alive until compositeMark returns.
        compositeMark(photo, *resizeRGBA(img, p.width, p.height), p.x, p.y, p.alpha);
    } else if (p.width > mark.width) {
        compositeMark(photo, upscaleNearestSmooth(mark, p.width, p.height), p.x, p.y, p.alpha);
    } else {
        compositeMark(photo, mark, p.x, p.y, p.alpha);
    }
}

void applyWatermark(const std::optional<Watermarker>& wm, Image& photo) {
    if (wm) wm->apply(photo);
}

}  // namespace plumeo
