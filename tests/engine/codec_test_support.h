// Helpers shared by the codec tests: fixture files and an independent reader
// of a JPEG's quantised coefficients (libjpeg-turbo's jpeg_read_coefficients).
#pragma once

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "engine/jpegenc/coefficients.h"
#include "engine/types.h"

namespace plumeo::testing {

#ifdef PLUMEO_FIXTURES_DIR
// Takes a codec test from a fixture path to file bytes and on to the quantised coefficients
// libjpeg reads from them, or builds a coefficient record with no file at all. Both routes end in
// a JpegCoefficients, so a test can feed either one to the writer and read the result back with a
// decoder that shares no code with it. A libjpeg error inside the reader jumps back to its setjmp
// point and comes out as an empty optional, so a bad file does not end the test process.
inline std::string fixture(const std::string& rel) { return std::string(PLUMEO_FIXTURES_DIR) + "/" + rel; }
#endif

// A file that can't be opened gives empty Bytes, not an error.
inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// pub has to stay the first member: libjpeg keeps only a pointer to it, and the error handler
// casts that pointer back to the whole struct.
struct JumpErr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's default error_exit ends the process, and a replacement must not return to the library,
// hence the longjmp.
inline void jumpOnError(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }

// The file's coefficients as the writer takes them, or nothing when the file
// is neither 4:2:0 nor 4:4:4 YCbCr nor grey.
inline std::optional<JpegCoefficients> readCoefficients(const Bytes& file) {
    jpeg_decompress_struct ci{};
    JumpErr err{};
    JpegCoefficients out;  // before the jump point: a longjmp must not skip its destructor
    // jpeg_std_error fills in every handler, so error_exit can only be replaced after it.
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    // Set before jpeg_create_decompress, which can itself raise an error; ci starts zeroed, so
    // destroying it at that stage does nothing.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&ci);
        return std::nullopt;
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, file.data(), file.size());
    jpeg_read_header(&ci, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&ci);
    out.width = static_cast<int>(ci.image_width);
    out.height = static_cast<int>(ci.image_height);
    const bool grey = ci.num_components == 1;
    const bool s420 = !grey && ci.comp_info[0].h_samp_factor == 2 && ci.comp_info[0].v_samp_factor == 2;
    const bool s444 = !grey && ci.comp_info[0].h_samp_factor == 1 && ci.comp_info[0].v_samp_factor == 1;
    bool ok = grey || (ci.num_components == 3 && ci.jpeg_color_space == JCS_YCbCr && (s420 || s444));
    for (int c = 1; ok && c < ci.num_components; ++c)
        ok = ci.comp_info[c].h_samp_factor == 1 && ci.comp_info[c].v_samp_factor == 1;
    if (!ok) {
        jpeg_destroy_decompress(&ci);
        return std::nullopt;
    }
    out.s420 = s420;
    for (int c = 0; c < ci.num_components; ++c) {
        const jpeg_component_info& comp = ci.comp_info[c];
        const int f = (c == 0 && s420) ? 2 : 1;
        CoefPlane& p = out.planes[c];
        // Rounds up to whole MCUs: a 4:2:0 luma plane 17 pixels wide has 3 blocks, stored as 4.
        p.blocksWide = static_cast<int>((comp.width_in_blocks + f - 1) / f * f);
        p.blocksHigh = static_cast<int>((comp.height_in_blocks + f - 1) / f * f);
        p.coef.assign(64 * static_cast<std::size_t>(p.blocksWide) * p.blocksHigh, 0);
        for (int by = 0; by < p.blocksHigh; ++by) {
            JBLOCKARRAY row = (*ci.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&ci), arrays[c],
                                                            static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < p.blocksWide; ++bx)
                for (int k = 0; k < 64; ++k) p.block(bx, by)[k] = row[0][bx][k];
        }
        QuantTable& q = c == 0 ? out.lumaQuant : out.chromaQuant;
        for (int k = 0; k < 64; ++k) q[k] = comp.quant_table->quantval[k];
    }
    // Grey has no chroma component to take a table from.
    if (grey) out.chromaQuant = out.lumaQuant;
    jpeg_destroy_decompress(&ci);
    return out;
}

// A small synthetic record: every block gets a DC ramp and a few AC terms.
inline JpegCoefficients synthetic(int w, int h, bool s420, int acValue = 5) {
    JpegCoefficients c;
    c.width = w;
    c.height = h;
    c.s420 = s420;
    const int f = s420 ? 2 : 1;
    // MCU counts, rounded up: w = 17 with 4:2:0 gives (17 + 15) / 16 = 2, so 4 luma blocks and 2
    // chroma blocks across.
    const int mw = (w + 8 * f - 1) / (8 * f), mh = (h + 8 * f - 1) / (8 * f);
    for (int p = 0; p < 3; ++p) {
        CoefPlane& pl = c.planes[p];
        pl.blocksWide = p == 0 ? mw * f : mw;
        pl.blocksHigh = p == 0 ? mh * f : mh;
        pl.coef.assign(64 * static_cast<std::size_t>(pl.blocksWide) * pl.blocksHigh, 0);
        for (int by = 0; by < pl.blocksHigh; ++by)
            for (int bx = 0; bx < pl.blocksWide; ++bx) {
                std::int16_t* b = pl.block(bx, by);
                // Stays within -20..19; block (3, 2) gets 27 - 20 = 7.
                b[0] = static_cast<std::int16_t>((bx * 7 + by * 3) % 40 - 20);
                b[1] = static_cast<std::int16_t>(acValue);
                b[8] = static_cast<std::int16_t>(-acValue);
            }
    }
    c.lumaQuant.fill(4);
    c.chromaQuant.fill(6);
    return c;
}

}  // namespace plumeo::testing
