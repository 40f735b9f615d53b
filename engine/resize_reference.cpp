// The resize written plainly, one float32 sum per channel and tap order as
// the algorithm reads. Kept as the yardstick for the vector kernels.
#include <algorithm>

#include "engine/resize_kernels.h"

namespace plumeo::resize_detail {

// Reads taps.taps samples for each pixel, zero-weight padding included, and gets no source width
// to check against: starts[x] + taps.taps must stay within the source row.
void horizontalRowPlain(const std::uint8_t* src, std::uint8_t* dst, int dstWidth, const PackedTaps& taps) {
    for (int x = 0; x < dstWidth; ++x) {
        const std::uint8_t* px = src + 4 * static_cast<std::size_t>(taps.starts[static_cast<std::size_t>(x)]);
        const float* w = taps.weights.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(taps.taps);
        float sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < taps.taps; ++k, px += 4)
            for (int ch = 0; ch < 4; ++ch) sum[ch] = sum[ch] + static_cast<float>(px[ch]) * w[k];
        // Negative Lanczos weights can push a sum below 0 or above 255, hence the clamp; 99.5
        // becomes 100.
        for (int ch = 0; ch < 4; ++ch) dst[4 * x + ch] = clamp8(sum[ch]);
    }
}

Image resizeReference(const Image& src, int width, int height) {
    // An unchanged size skips both passes, so no pixel is filtered or rounded.
    if (width == src.width && height == src.height) return src;
    const std::vector<Contrib> hTaps = makeContribs(src.width, width);
    // Width changes first: mid has the target width but still the source height, which the
    // vertical taps index.
    Image mid = newImage(width, src.height);
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* in = src.row(y);
        std::uint8_t* out = mid.row(y);
        for (int x = 0; x < width; ++x) {
            const Contrib& c = hTaps[static_cast<std::size_t>(x)];
            float sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < c.weights.size(); ++k) {
                const std::uint8_t* px = in + 4 * (static_cast<std::size_t>(c.start) + k);
                for (int ch = 0; ch < 4; ++ch) sum[ch] = sum[ch] + static_cast<float>(px[ch]) * c.weights[k];
            }
            // Rounding to bytes between the passes is part of the result: 100.4 enters the
            // vertical pass as 100. Keeping floats here would change the output bytes.
            for (int ch = 0; ch < 4; ++ch) out[4 * x + ch] = clamp8(sum[ch]);
        }
    }

    const std::vector<Contrib> vTaps = makeContribs(src.height, height);
    Image dst = newImage(width, height);
    const std::size_t n = 4 * static_cast<std::size_t>(width);
    std::vector<float> acc(n);
    for (int y = 0; y < height; ++y) {
        const Contrib& c = vTaps[static_cast<std::size_t>(y)];
        // acc is reused for each output row, so it must be cleared before its first tap.
        std::fill(acc.begin(), acc.end(), 0.0f);
        // Taps form the outer loop, yet each acc[i] still adds them in k order, as verticalRow
        // does.
        for (std::size_t k = 0; k < c.weights.size(); ++k) {
            const std::uint8_t* row = mid.row(c.start + static_cast<int>(k));
            for (std::size_t i = 0; i < n; ++i) acc[i] = acc[i] + static_cast<float>(row[i]) * c.weights[k];
        }
        std::uint8_t* out = dst.row(y);
        for (std::size_t i = 0; i < n; ++i) out[i] = clamp8(acc[i]);
    }
    return dst;
}

}  // namespace plumeo::resize_detail
