// The encoder front end on a 24 MP photo: transformImage (colour, DCT, AQ
// field), quantizeImage and the reconstruction of the test luma per quality,
// against libjpeg-turbo in the same run: a whole encode (jpeg_set_quality,
// optimised Huffman tables, 4:2:0, baseline) and a decode of its result to
// YCbCr, the work a quality test would cost without the fast path.
// Usage: jpegenc_bench [PHOTO.jpg] [RUNS]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <jpeglib.h>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/jpegenc/color.h"
#include "engine/jpegenc/dct.h"
#include "engine/jpegenc/transform.h"
#include "engine/jpegenc/idct.h"
#include "engine/jpegenc/quantize.h"
#include "engine/parallel.h"

using namespace plumeo;

namespace {

// CPU time of the whole process (all threads), seconds.
double cpuSeconds() {
    timespec ts{};
    // With several threads at work this clock runs faster than wall time: 8 threads busy for 10 ms
    // add about 80 ms.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Wall time best of `runs` after one warm-up run, and the mean CPU time
// (all threads) of those runs.
template <class F>
std::pair<double, double> measure(int runs, F&& f) {
    // The warm-up call comes before the first clock reading, so one-time costs such as first
    // allocations enter neither figure.
    f();
    const double c0 = cpuSeconds();
    const double best = bench::bestSeconds(runs, f);
    // The division relies on bestSeconds calling f exactly `runs` times: 2.0 s of CPU time over 5
    // runs gives 0.4 s per run, which can exceed the best wall time when f uses several threads.
    return {best, (cpuSeconds() - c0) / runs};
}

// Compresses the RGBA rows into a memory buffer on one thread. There is no failure result: the
// standard error manager ends the process on a fatal libjpeg error.
Bytes libjpegEncode(const Image& img, int quality, bool s420) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from a null buffer makes jpeg_mem_dest allocate and grow the output itself. The
    // final address and size are known only after jpeg_finish_compress, and the caller must free
    // the buffer.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 4;
    // The input colour space must be set before jpeg_set_defaults, which derives the file's colour
    // space from it.
    c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // The sampling factors and optimize_coding come after jpeg_set_defaults, which would overwrite
    // them. Chroma keeps its default factors of 1x1, so luma at 2x2 gives 4:2:0 and luma at 1x1
    // gives 4:4:4.
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = s420 ? 2 : 1;
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The cast only satisfies libjpeg's non-const row type; the compressor reads the row and
        // doesn't write to it. jpeg_write_scanlines advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(img.row(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_destroy_compress leaves the output buffer alone, so it is copied here and then freed by
    // hand.
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

// Decodes to interleaved YCbCr, three bytes per pixel with chroma upsampled to full size. A caller
// that passes the same vector again avoids a new allocation when the size is unchanged.
std::size_t libjpegDecodeYcc(const Bytes& data, std::vector<std::uint8_t>& out) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    // Must stand between jpeg_read_header, which sets the default output space, and
    // jpeg_start_decompress, which fixes it. Keeping YCbCr skips the conversion to RGB.
    d.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&d);
    const std::size_t rowBytes = static_cast<std::size_t>(d.output_width) * 3;
    out.resize(rowBytes * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = out.data() + rowBytes * d.output_scanline;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out.size();
}

// Single-threaded kernels over the whole image, vector against the plain
// loops they are tested against.
void kernelRatios(const Image& img, int runs) {
    const DctImage dct = transformImage(img, Subsampling::S420);
    const JpegCoefficients jc = quantizeImage(dct, 85);
    const DctPlane& yp = dct.planes[0];
    const int bw = yp.blocksWide, bh = yp.blocksHigh;
    std::printf("kernels, one thread, whole image\n");

    // One row of each channel, overwritten for every image row, so the output stays small and the
    // timing is mostly arithmetic.
    std::vector<float> y(img.width), cb(img.width), cr(img.width);
    const double colV = bench::bestSeconds(runs, [&] {
        for (int r = 0; r < img.height; ++r) rgbaToYcc(img.row(r), img.width, y.data(), cb.data(), cr.data());
    });
    const double colS = bench::bestSeconds(runs, [&] {
        for (int r = 0; r < img.height; ++r) rgbaToYccScalar(img.row(r), img.width, y.data(), cb.data(), cr.data());
    });
    bench::printRatio("  colour conversion", colV, "plain loop", colS);

    // Luma of the first 8 rows, transformed once per block row of the image.
    std::vector<float> band(static_cast<std::size_t>(bw) * 64);
    // Rows lie bw * 8 floats apart, the stride the DCT calls below use; row 1 starts at band[bw *
    // 8]. The image must have at least 8 rows.
    for (int r = 0; r < 8; ++r) rgbaToYcc(img.row(r), img.width, band.data() + r * bw * 8, cb.data(), cr.data());
    std::vector<std::int16_t> out16(static_cast<std::size_t>(bw) * 64);
    // The same band is transformed bh times, which gives the block count of the whole luma plane
    // while touching the memory of only one block row.
    const double dctV = bench::bestSeconds(runs, [&] {
        for (int r = 0; r < bh; ++r) forwardDctBand(band.data(), bw * 8, bw, out16.data());
    });
    float fout[64];
    const double dctS = bench::bestSeconds(runs, [&] {
        for (int r = 0; r < bh; ++r)
            for (int b = 0; b < bw; ++b) forwardDctBlockScalar(band.data() + 8 * b, bw * 8, fout);
    });
    bench::printRatio("  forward DCT (luma)", dctV, "plain loop", dctS);

    float recip[64], zero[64] = {}, aq[1] = {0.3f};
    // One factor undoes the transform's scale and divides by the quantiser step: a step of 16
    // gives 1 / (16 * kDctScale).
    for (int k = 0; k < 64; ++k) recip[k] = 1.0f / (kDctScale * jc.lumaQuant[k]);
    std::vector<std::int16_t> q16(yp.coef.size());
    // Blocks are passed one at a time, as in the plain loop, so both sides pay the same call
    // pattern. Block 3 starts at coefficient 192.
    const double qV = bench::bestSeconds(runs, [&] {
        for (std::size_t b = 0; b < yp.coef.size() / 64; ++b)
            quantizeBlocks(yp.coef.data() + 64 * b, 1, recip, zero, zero, aq, q16.data() + 64 * b);
    });
    const double qS = bench::bestSeconds(runs, [&] {
        for (std::size_t b = 0; b < yp.coef.size() / 64; ++b)
            quantizeBlockScalar(yp.coef.data() + 64 * b, recip, zero, zero, aq[0], q16.data() + 64 * b);
    });
    bench::printRatio("  quantiser (luma)", qV, "plain loop", qS);

    std::int32_t dq[64];
    for (int k = 0; k < 64; ++k) dq[k] = jc.lumaQuant[k];
    std::vector<std::uint8_t> pix(static_cast<std::size_t>(bw) * 64);
    const CoefPlane& cp = jc.planes[0];
    // Each call rebuilds a whole block row from its first block and the count bw. The 8 pixel rows
    // in pix are overwritten every time, and the plain version fills the same layout block by
    // block.
    const double iV = bench::bestSeconds(runs, [&] {
        for (int r = 0; r < bh; ++r) idctIslowBlocks(cp.block(0, r), bw, dq, pix.data(), bw * 8);
    });
    const double iS = bench::bestSeconds(runs, [&] {
        for (int r = 0; r < bh; ++r)
            for (int b = 0; b < bw; ++b) idctIslowBlockScalar(cp.block(b, r), dq, pix.data() + 8 * b, bw * 8);
    });
    bench::printRatio("  islow IDCT (luma, q85)", iV, "plain butterfly", iS);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : bench::photoPath("Kleiber-24mp.jpg");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const Image img = bench::loadJpegRGBA(path);
    std::printf("encoder front end %s: %dx%d (%.1f MP), %d cores, best of %d\n",
                std::filesystem::path(path).filename().c_str(), img.width, img.height,
                img.width * double(img.height) / 1e6, defaultParallelism(), runs);

    for (bool s420 : {true, false}) {
        const char* sub = s420 ? "4:2:0" : "4:4:4";
        // Declared outside the timed call so that the last run's transform feeds every quality
        // below; file likewise carries the encoded JPEG to the decode timing.
        DctImage dct;
        const auto [tTransform, cTransform] =
            measure(runs, [&] { dct = transformImage(img, s420 ? Subsampling::S420 : Subsampling::S444); });
        Bytes file;
        const auto [tEncode, cEncode] = measure(runs, [&] { file = libjpegEncode(img, 85, s420); });
        std::vector<std::uint8_t> ycc;
        const double tDecode = bench::bestSeconds(runs, [&] { libjpegDecodeYcc(file, ycc); });
        std::printf("%s\n", sub);
        bench::printRatio(std::string("  transformImage vs libjpeg encode q85"), tTransform, "libjpeg", tEncode);
        std::printf("    cpu time: transformImage %.1f ms, libjpeg encode %.1f ms (one thread), mean per run\n", cTransform * 1e3,
                    cEncode * 1e3);
        for (int q : {50, 75, 85, 95}) {
            JpegCoefficients jc;
            const auto [tQuant, cQuant] = measure(runs, [&] { jc = quantizeImage(dct, q); });
            // Needs the jc left by the quantizeImage timing above, whereas reconstructLumaAt goes
            // straight from dct to the luma in one call.
            const auto [tRecon, cRecon] = measure(runs, [&] { (void)reconstructLuma(jc); });
            const auto [tFused, cFused] = measure(runs, [&] { (void)reconstructLumaAt(dct, q); });
            std::printf("  q%d: quantizeImage %.1f ms (cpu %.1f), reconstructLuma %.1f ms (cpu %.1f), "
                        "reconstructLumaAt %.1f ms (cpu %.1f)\n",
                        q, tQuant * 1e3, cQuant * 1e3, tRecon * 1e3, cRecon * 1e3, tFused * 1e3, cFused * 1e3);
            // The transform's time is left out of this ratio, since one transform serves all four
            // qualities, while the libjpeg side repeats encode and decode for each. Its time is
            // measured at quality 85 only and reused for every q.
            bench::printRatio("  q" + std::to_string(q) + " test luma (reconstructLumaAt) vs encode+decode", tFused,
                              "libjpeg", tEncode + tDecode);
        }
    }
    kernelRatios(img, runs);
    return 0;
}
