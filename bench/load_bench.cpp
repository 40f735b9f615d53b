// Source loading against its floors: loadSource of a JPEG against a bare
// libjpeg-turbo decode of the same file (what segments, EXIF and the copy
// cost on top), and the P3 to sRGB conversion (tables, all cores) against
// the same arithmetic with pow() per pixel on one core and against its own
// kernel on one core. Usage: load_bench [PHOTO.jpg] [RUNS]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/heic.h"
#include "engine/load.h"
#include "engine/parallel.h"

using namespace plumeo;

namespace {

// The conversion as a formula: what the two tables replace.
void p3ToSRGBWithPow(Image& img) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto enc = [](double v) {
        if (v <= 0) return 0;
        if (v >= 1) return 255;
        return static_cast<int>(std::lround(255 * (v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
    };
    for (int y = 0; y < img.height; ++y) {
        std::uint8_t* p = img.row(y);
        for (int x = 0; x < img.width; ++x, p += 4) {
            const double r = lin(p[0] / 255.0), g = lin(p[1] / 255.0), b = lin(p[2] / 255.0);
            p[0] = static_cast<std::uint8_t>(enc(1.2249401 * r - 0.2249404 * g));
            p[1] = static_cast<std::uint8_t>(enc(-0.0420569 * r + 1.0420572 * g));
            p[2] = static_cast<std::uint8_t>(enc(-0.0196376 * r - 0.0786361 * g + 1.0982735 * b));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : bench::photoPath("Kleiber-24mp.jpg");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const Bytes file = bench::readFile(path);
    const Image decoded = bench::decodeJpegRGBA(file);
    std::printf("load %s: %dx%d (%.1f MP), %d cores, best of %d\n", std::filesystem::path(path).filename().c_str(),
                decoded.width, decoded.height, decoded.width * double(decoded.height) / 1e6, defaultParallelism(),
                runs);

    const double ours = bench::bestSeconds(runs, [&] {
        auto src = loadSource(path);
        if (!src) std::exit((std::fprintf(stderr, "%s\n", src.error().text.c_str()), 1));
    });
    const double floor = bench::bestSeconds(runs, [&] { bench::decodeJpegRGBA(bench::readFile(path)); });
    bench::printRatio("loadSource vs read + libjpeg-turbo decode", ours, "decode", floor);

    Image work = decoded;
    const double tables = bench::bestSeconds(runs, [&] { p3ToSRGB(work); });
    const double tablesOne = bench::bestSeconds(runs, [&] { p3ToSRGBRows(work, 0, work.height); });
    const double withPow = bench::bestSeconds(std::min(runs, 2), [&] { p3ToSRGBWithPow(work); });
    bench::printRatio("p3ToSRGB, all cores vs pow() per pixel on one core", tables, "pow", withPow);
    bench::printRatio("p3ToSRGB tables on one core vs pow() per pixel", tablesOne, "pow", withPow);
    bench::printRatio("p3ToSRGB, all cores vs one core", tables, "one core", tablesOne);
    return 0;
}
