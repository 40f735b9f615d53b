// Helpers of the encoder front-end tests: libjpeg-turbo used directly to
// read photos, to entropy-code our coefficients, and to decode a file's Y
// plane and tables the way the default decoder does.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/jpegenc/coefficients.h"
#include "engine/types.h"

namespace plumeo::testing_jpeg {

// Runs f once for every vector target compiled in and supported here (the
// dispatched kernels then take that target's code), passing its name.
inline void forEachTarget(const std::function<void(const char*)>& f) {
    const std::int64_t supported = hwy::SupportedTargets() & HWY_TARGETS;
    for (std::int64_t t = 1; t != 0 && t <= supported; t <<= 1) {
        if (!(supported & t)) continue;
        hwy::SetSupportedTargetsForTest(t);
        f(hwy::TargetName(t));
    }
    hwy::SetSupportedTargetsForTest(0);
}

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

// Entropy-codes the coefficients as a baseline file with optimised tables.
inline Bytes writeCoefficients(const JpegCoefficients& jc) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = jc.width;
    c.image_height = jc.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCbCr);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = jc.s420 ? 2 : 1;
    for (int ci = 1; ci < 3; ++ci) c.comp_info[ci].h_samp_factor = c.comp_info[ci].v_samp_factor = 1;
    unsigned int ql[64], qc[64];
    for (int k = 0; k < 64; ++k) {
        ql[k] = jc.lumaQuant[k];
        qc[k] = jc.chromaQuant[k];
    }
    jpeg_add_quant_table(&c, 0, ql, 100, TRUE);
    jpeg_add_quant_table(&c, 1, qc, 100, TRUE);
    c.optimize_coding = TRUE;
    jvirt_barray_ptr arrays[3];
    for (int ci = 0; ci < 3; ++ci)
        arrays[ci] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, TRUE,
                                                   jc.planes[ci].blocksWide, jc.planes[ci].blocksHigh,
                                                   c.comp_info[ci].v_samp_factor);
    jpeg_write_coefficients(&c, arrays);
    for (int ci = 0; ci < 3; ++ci) {
        const CoefPlane& p = jc.planes[ci];
        for (int by = 0; by < p.blocksHigh; ++by) {
            JBLOCKARRAY rows =
                (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[ci], by, 1, TRUE);
            for (int bx = 0; bx < p.blocksWide; ++bx)
                std::copy(p.block(bx, by), p.block(bx, by) + 64, rows[0][bx]);
        }
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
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

}  // namespace plumeo::testing_jpeg
