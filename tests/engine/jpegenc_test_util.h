// Helpers of the encoder front-end tests: libjpeg-turbo used directly to
// read photos and to decode a file's Y plane and tables the way the default
// decoder does; synthetic images.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/jpegenc/coefficients.h"
#include "engine/jpegenc/transform.h"
#include "engine/types.h"

namespace plumeo::testing_jpeg {

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Decodes a JPEG to RGBA (opaque), optionally cropped to w x h from the origin.
inline Image decodeRgba(const Bytes& data, int cropW = 0, int cropH = 0) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    const int w = cropW > 0 ? cropW : static_cast<int>(d.output_width);
    const int h = cropH > 0 ? cropH : static_cast<int>(d.output_height);
    Image img = newImage(w, h);
    std::vector<std::uint8_t> row(d.output_width * 4);
    while (d.output_scanline < d.output_height) {
        const int y = static_cast<int>(d.output_scanline);
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        if (y < h) std::copy(row.begin(), row.begin() + 4 * w, img.row(y));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return img;
}

struct DecodedY {
    LumaPlane y;
    unsigned short lumaQuant[64];
    unsigned short chromaQuant[64];
};

// Default-mode decode (islow) to YCbCr; keeps the Y samples and the tables.
inline DecodedY decodeY(const Bytes& data) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    DecodedY out{};
    for (int k = 0; k < 64; ++k) {
        out.lumaQuant[k] = d.quant_tbl_ptrs[0]->quantval[k];
        out.chromaQuant[k] = d.quant_tbl_ptrs[1]->quantval[k];
    }
    d.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&d);
    out.y.width = static_cast<int>(d.output_width);
    out.y.height = static_cast<int>(d.output_height);
    out.y.data.resize(static_cast<std::size_t>(out.y.width) * out.y.height);
    std::vector<std::uint8_t> row(d.output_width * 3);
    while (d.output_scanline < d.output_height) {
        const int y = static_cast<int>(d.output_scanline);
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (int x = 0; x < out.y.width; ++x) out.y.data[static_cast<std::size_t>(y) * out.y.width + x] = row[3 * x];
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Grey image (R = G = B = v) of the given size.
inline Image greyImage(int w, int h, std::uint8_t v) {
    Image img = newImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return img;
}

// Mid-grey plus Gaussian noise of deviation sigma, grey pixels.
inline Image noiseImage(int w, int h, double sigma, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(128.0, sigma);
    Image img = newImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = std::clamp(std::round(n(rng)), 0.0, 255.0);
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
            p[3] = 255;
        }
    return img;
}

// noiseImage(w, h, 30) with a diagonal gradient in the red channel under
// the noise, so that every band of rows differs from the others.
inline Image gradientNoiseImage(int w, int h) {
    Image img = noiseImage(w, h, 30.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.row(y)[4 * x] = static_cast<std::uint8_t>((x + y) & 255);
    return img;
}

// Whether two transforms hold the same planes and field.
inline bool sameTransform(const DctImage& a, const DctImage& b) {
    if (a.width != b.width || a.height != b.height || a.masking != b.masking) return false;
    for (int c = 0; c < 3; ++c) {
        const DctPlane& p = a.planes[c];
        const DctPlane& q = b.planes[c];
        if (p.blocksWide != q.blocksWide || p.blocksHigh != q.blocksHigh ||
            !std::equal(p.coef.begin(), p.coef.end(), q.coef.begin(), q.coef.end()))
            return false;
    }
    return true;
}

}  // namespace plumeo::testing_jpeg
