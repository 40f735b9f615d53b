// Lanczos-3 taps, clamp8, fitLongEdge and the two-pass driver. The per-row
// arithmetic is in resize_hwy.cpp; this file only plans taps and rows.
#include "engine/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "engine/parallel.h"
#include "engine/resize_kernels.h"

namespace plumeo {
namespace {

// Target rows per band of the vertical pass, at most.
constexpr int kResizeBandRows = 32;

}  // namespace

// Scales an RGBA image in two passes, first across the columns and then down the rows.
// makeContribs uses lanczos to plan, for each target pixel, a first source index and a run of
// weights, and the same planner serves both axes. packTaps reshapes the horizontal plan to a fixed
// number of taps per pixel, while the vertical pass uses the plan as it is. fitLongEdge works out
// target dimensions separately.
double lanczos(double x) {
    // The formula below would divide zero by zero here; 1 is its limit.
    if (x == 0) return 1;
    if (x <= -3 || x >= 3) return 0;
    double p = std::numbers::pi * x;
    return 3 * std::sin(p) * std::sin(p / 3) / (p * p);
}

std::vector<Contrib> makeContribs(int srcLen, int dstLen) {
    std::vector<Contrib> out(static_cast<std::size_t>(std::max(dstLen, 0)));
    double scale = static_cast<double>(srcLen) / static_cast<double>(dstLen);
    double support = 3;
    double stretch = 1;
    // When shrinking, the kernel is widened by the scale so that source pixels between the target
    // centres still count. Enlarging keeps the plain radius of 3.
    if (scale > 1) {
        support = 3 * scale;
        stretch = scale;
    }
    for (int i = 0; i < dstLen; ++i) {
        // Maps pixel centre to pixel centre. Going from 4 to 2 pixels, target 0 lies at 0.5 * 2 -
        // 0.5 = 0.5, midway between source pixels 0 and 1.
        double centre = (i + 0.5) * scale - 0.5;
        int left = std::max(0, static_cast<int>(std::floor(centre - support)));
        int right = std::min(srcLen - 1, static_cast<int>(std::ceil(centre + support)));
        Contrib& c = out[static_cast<std::size_t>(i)];
        c.start = left;
        double sum = 0;
        for (int j = left; j <= right; ++j) {
            double w = lanczos((j - centre) / stretch);
            c.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        // Dividing by the sum keeps flat areas at their brightness, also at the borders, where the
        // window is clipped and loses taps.
        if (sum != 0)
            for (float& w : c.weights) w = static_cast<float>(static_cast<double>(w) / sum);
    }
    return out;
}

// Lanczos weights can be negative, so sums may leave 0..255. The limits are tested before the
// cast, which truncates; adding 0.5 makes it round.
std::uint8_t clamp8(float v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

ImageRef resizeRGBAWith(int tasks, const ImageRef& image, int width, int height) {
    if (!image) return image;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == image->width && height == image->height) return image;
    const Image& src = *image;
    if (src.empty()) return std::make_shared<const Image>(newImage(width, height));

    // The horizontal pass into an 8-bit intermediate, then the vertical
    // pass, whose target rows each sum whole intermediate rows. The target
    // rows go in bands, and each task keeps only the intermediate rows its
    // current band reaches (the taps' first and last rows rise with the
    // target row), carrying those the next band shares: no intermediate of
    // the whole source height.
    const resize_detail::PackedTaps hTaps = resize_detail::packTaps(makeContribs(src.width, width), src.width);
    const std::vector<Contrib> vTaps = makeContribs(src.height, height);
    // Bands small enough for every task to have some.
    const int bandRows = std::clamp((height + tasks - 1) / std::max(tasks, 1), 1, kResizeBandRows);
    auto reach = [&](int band) {
        const int first = band * bandRows, last = std::min(height, first + bandRows) - 1;
        const Contrib& end = vTaps[static_cast<std::size_t>(last)];
        return std::pair{vTaps[static_cast<std::size_t>(first)].start, end.start + static_cast<int>(end.weights.size())};
    };
    const int bands = (height + bandRows - 1) / bandRows;
    int widest = 1;
    for (int b = 0; b < bands; ++b) {
        const auto [lo, hi] = reach(b);
        widest = std::max(widest, hi - lo);
    }
    auto out = std::make_shared<Image>(unsetImage(width, height));
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    parallelRowsWith(tasks, bands, [&](int from, int to) {
        Image mid = unsetImage(width, widest);
        int have = 0, haveEnd = 0;  // the source rows in mid, from its first row on
        std::vector<const std::uint8_t*> rows;
        for (int b = from; b < to; ++b) {
            const auto [lo, hi] = reach(b);
            if (lo < haveEnd) {
                std::memmove(mid.row(0), mid.row(lo - have), rowBytes * static_cast<std::size_t>(haveEnd - lo));
            } else {
                haveEnd = lo;
            }
            have = lo;
            resize_detail::horizontalRows(src, haveEnd, hi, mid, have, hTaps);
            haveEnd = hi;
            const int last = std::min(height, (b + 1) * bandRows);
            for (int y = b * bandRows; y < last; ++y) {
                const Contrib& c = vTaps[static_cast<std::size_t>(y)];
                rows.resize(c.weights.size());
                for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = mid.row(c.start - have + static_cast<int>(k));
                resize_detail::verticalRow(rows.data(), c.weights.data(), static_cast<int>(rows.size()), out->row(y),
                                           rowBytes);
            }
        }
    });
    return out;
}

ImageRef resizeRGBA(const ImageRef& image, int width, int height) {
    return resizeRGBAWith(defaultParallelism(), image, width, height);
}

Dimensions fitLongEdge(int width, int height, int longEdge) {
    // Never enlarges: an edge of at least both sides returns the size unchanged.
    if (longEdge < 1 || (longEdge >= width && longEdge >= height)) return {width, height};
    auto scaled = [longEdge](int side, int other) {
        double v = static_cast<double>(longEdge) * static_cast<double>(side) / static_cast<double>(other);
        // The short side stays at least 1 pixel. 6000 by 4000 at edge 2048 gives 1365.33, so 2048
        // by 1365.
        return std::max(1, static_cast<int>(std::round(v)));
    };
    if (height > width) return {scaled(width, height), longEdge};
    return {longEdge, scaled(height, width)};
}

namespace resize_detail {

PackedTaps packTaps(const std::vector<Contrib>& contribs, int srcLen) {
    PackedTaps p;
    for (const Contrib& c : contribs) p.taps = std::max(p.taps, static_cast<int>(c.weights.size()));
    p.taps = std::max(p.taps, 1);
    p.starts.resize(contribs.size());
    p.weights.assign(contribs.size() * static_cast<std::size_t>(p.taps), 0.0f);
    for (std::size_t i = 0; i < contribs.size(); ++i) {
        const Contrib& c = contribs[i];
        // Every tap lies in [0, srcLen), so taps <= srcLen and the moved
        // start stays inside the row.
        int start = std::max(0, std::min(c.start, srcLen - p.taps));
        p.starts[i] = start;
        // Moving the start left shifts the weights right by the same amount, and the other slots
        // stay zero. With 10 source pixels, 7 taps and 4 weights from 6, the start becomes 3 and
        // the weights fill slots 3 to 6, still meeting pixels 6 to 9.
        float* w = p.weights.data() + i * static_cast<std::size_t>(p.taps) + (c.start - start);
        std::copy(c.weights.begin(), c.weights.end(), w);
    }
    return p;
}

}  // namespace resize_detail
}  // namespace plumeo
