// ssim_tool SOURCE.ppm TEST.jpg: prints "mean worst", the engine's SSIM of
// the test JPEG's luma against the source picture's own luma, for the
// reference pipeline of batch_bench (bench/reference-pipeline.sh).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/support/photos.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/ssim.h"

using namespace plumeo;

namespace {

// A binary PPM (P6, maxval 255) as opaque RGBA.
bool readPPM(const std::string& path, Image& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    if (!in || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return false;
    in.get();
    out = newImage(w, h);
    std::string row(static_cast<std::size_t>(w) * 3, '\0');
    for (int y = 0; y < h; ++y) {
        if (!in.read(row.data(), static_cast<std::streamsize>(row.size()))) return false;
        std::uint8_t* d = out.row(y);
        for (int x = 0; x < w; ++x) {
            d[4 * x] = static_cast<std::uint8_t>(row[3 * x]);
            d[4 * x + 1] = static_cast<std::uint8_t>(row[3 * x + 1]);
            d[4 * x + 2] = static_cast<std::uint8_t>(row[3 * x + 2]);
            d[4 * x + 3] = 255;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ssim_tool SOURCE.ppm TEST.jpg\n");
        return 2;
    }
    Image source;
    if (!readPPM(argv[1], source)) {
        std::fprintf(stderr, "ssim_tool: cannot read %s\n", argv[1]);
        return 2;
    }
    LumaPlane test;
    if (!decodeJPEGLumaInto(bench::readFile(argv[2]), test)) {
        std::fprintf(stderr, "ssim_tool: cannot decode %s\n", argv[2]);
        return 2;
    }
    SsimScore s = ssimScore(lumaFromRGBA(source), test, source.width, source.height);
    std::printf("%.6f %.6f\n", s.mean, s.worst);
    return 0;
}
