// The codec layer on one large photo: decode forms against the RGBA decode
// (grey output skips the chroma inverse DCT), a reused output buffer against
// a fresh one per decode, the coefficient writer against libjpeg-turbo's own
// whole encode and its own tables and scan coder against the library's two passes, and the EXIF rotation against a plain copy of the image.
// Usage: codec_bench [PHOTO.jpg] [RUNS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/support/jpeg_floor.h"
#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_writer.h"
#include "engine/image/orient.h"
#include "engine/parallel.h"
#include "tests/engine/codec_test_support.h"

using namespace plumeo;

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : bench::photoPath("Kleiber-24mp.jpg");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const Bytes file = bench::readFile(path);
    Image rgba;
    if (auto ok = decodeJPEGInto(file, {}, rgba); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().text.c_str());
        return 1;
    }
    std::printf("codecs %s: %dx%d (%.1f MP), %d cores, best of %d\n", std::filesystem::path(path).filename().c_str(),
                rgba.width, rgba.height, rgba.width * double(rgba.height) / 1e6, defaultParallelism(), runs);

    // A 4:2:0 encoding of the photo, so the writer sees an encoder's coefficients.
    const Bytes encoded = bench::libjpegEncodeProgressive(rgba, 85, false);
    const auto coefs = plumeo::testing::readCoefficients(encoded);
    if (!coefs) {
        std::fprintf(stderr, "cannot read coefficients\n");
        return 1;
    }
    const Bytes baseline = writeJPEG(*coefs, {}).value();
    for (const auto& [name, data] : {std::pair{"the photo", &file}, std::pair{"baseline 4:2:0 q85 of it", &baseline}}) {
        const Bytes& file = *data;
        std::printf(" decoding %s (%.1f MB)\n", name, file.size() / 1e6);
        const double reused = bench::bestSeconds(runs, [&] { (void)decodeJPEGInto(file, {}, rgba); });
        const double fresh = bench::bestSeconds(runs, [&] { Image img = decodeJPEG(file).value(); });
        const double nearest =
            bench::bestSeconds(runs, [&] { (void)decodeJPEGInto(file, {1, ChromaUpsampling::Nearest}, rgba); });
        Image scaled;
        const double eighth = bench::bestSeconds(runs, [&] { (void)decodeJPEGInto(file, {8, ChromaUpsampling::Nearest}, scaled); });
        DecodedImage native;
        const double nativeT = bench::bestSeconds(runs, [&] { (void)decodeJPEGNativeInto(file, native); });
        LumaPlane luma;
        const double lumaT = bench::bestSeconds(runs, [&] { (void)decodeJPEGLumaInto(file, luma); });
        bench::printRatio("RGBA decode, reused buffer", reused, "a fresh buffer per decode", fresh);
        bench::printRatio("RGBA decode, nearest chroma", nearest, "smooth chroma", reused);
        const double cubic =
            bench::bestSeconds(runs, [&] { (void)decodeJPEGInto(file, {1, ChromaUpsampling::CatmullRom}, rgba); });
        bench::printRatio("RGBA decode, Catmull-Rom chroma", cubic, "smooth chroma", reused);
        bench::printRatio("RGBA decode at 1/8", eighth, "full scale", reused);
        bench::printRatio("native YCbCr decode", nativeT, "RGBA decode", reused);
        bench::printRatio("luma (grey) decode", lumaT, "RGBA decode", reused);

    }

    const double whole = bench::bestSeconds(runs, [&] { (void)bench::libjpegEncodeProgressive(rgba, 85, false); });
    for (bool progressive : {false, true}) {
        JpegWriteOptions opt;
        opt.progressive = progressive;
        const double t = bench::bestSeconds(runs, [&] { (void)writeJPEG(*coefs, opt); });
        bench::printRatio(progressive ? "writer, progressive" : "writer, baseline", t,
                          "libjpeg-turbo whole progressive encode q85", whole);
        opt.libraryHuffmanPass = true;
        const double library = bench::bestSeconds(runs, [&] { (void)writeJPEG(*coefs, opt); });
        bench::printRatio(progressive ? "writer, progressive, own tables" : "writer, baseline, own tables", t,
                          "the library's statistics pass", library);
    }

    Image copy;
    const double copyT = bench::bestSeconds(runs, [&] {
        copy = newImage(rgba.width, rgba.height);
        std::memcpy(copy.pixels.data(), rgba.pixels.data(), rgba.pixels.size());
    });
    for (int o : {3, 6, 8}) {
        double t = 1e300;  // the orient call alone, its input handed over by move
        for (int i = 0; i < runs; ++i) {
            Image in = rgba;
            t = std::min(t, bench::bestSeconds(1, [&] { Image r = orient(std::move(in), o); }));
        }
        bench::printRatio("orient " + std::to_string(o), t, "one-thread copy into a new image", copyT);
    }
    return 0;
}
