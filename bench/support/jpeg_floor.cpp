/*
 * Compresses an RGBA image to a JPEG in memory, handing libjpeg-turbo one scanline at a time and
 * copying the finished buffer into Bytes.
 */
#include "bench/support/jpeg_floor.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace plumeo::bench {

Bytes libjpegEncodeProgressive(const Image& image, int quality, bool s444) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);  // a benchmark: libjpeg's default exit on error is fine
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(image.width);
    c.image_height = static_cast<JDIMENSION>(image.height);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBA;
    // Needs in_color_space set first, and must precede the settings below, which it would
    // overwrite.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    // Equal factors give 4:4:4; otherwise the default 2x2 luma sampling stays, which is 4:2:0.
    if (s444)
        for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Copied only after finishing, when out and size are final; destroying the compressor does not
    // free out.
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

}  // namespace plumeo::bench
