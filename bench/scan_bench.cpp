// The final file's entropy coding on one large photo, on the encoder's own
// 4:2:0 coefficients at a high and a low quality: the scan choice (every
// candidate scan sized exactly) and the write with the chosen script (the
// record handed over, as compressSmart does), each against libjpeg-turbo's
// whole progressive optimised encode of the photo at the same quality.
// Usage: scan_bench [PHOTO.jpg] [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/jpeg_floor.h"
#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_scan_choice.h"
#include "engine/codec/jpeg_writer.h"
#include "engine/jpegenc/transform.h"
#include "engine/parallel.h"

using namespace plumeo;

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : bench::photoPath("Kleiber-24mp.jpg");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    auto image = decodeJPEG(bench::readFile(path));
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().text.c_str());
        return 1;
    }
    std::printf("scan choice and final write, %s: %dx%d (%.1f MP), %d cores, best of %d\n",
                std::filesystem::path(path).filename().c_str(), image->width, image->height,
                image->width * double(image->height) / 1e6, defaultParallelism(), runs);
    const DctImage dct = transformImage(*image, Subsampling::S420);
    for (int q : {88, 60}) {
        const JpegCoefficients coefficients = quantizeImage(dct, q);
        double choice = 1e300, write = 1e300;
        std::size_t bytes = 0;
        for (int i = 0; i < runs; ++i) {
            JpegCoefficients in = coefficients;  // the write takes the record over
            JpegWriteOptions options;
            options.progressive = true;
            choice = std::min(choice, bench::bestSeconds(1, [&] {
                ScanScript script = smallestScanScript(in);
                options.scans = std::move(script.scans);
                options.tables = std::move(script.tables);
                options.levels = std::move(script.levels);
            }));
            write = std::min(write, bench::bestSeconds(1, [&] { bytes = writeJPEG(std::move(in), options).value().size(); }));
        }
        const double library = bench::bestSeconds(runs, [&] { (void)bench::libjpegEncodeProgressive(*image, q, false); });
        std::printf(" q%d: %zu bytes\n", q, bytes);
        bench::printRatio("  scan choice", choice, "libjpeg-turbo progressive encode", library);
        bench::printRatio("  final write", write, "libjpeg-turbo progressive encode", library);
        bench::printRatio("  both", choice + write, "libjpeg-turbo progressive encode", library);
    }
    return 0;
}
