// Speed of the quality search, as ratios measured in this process:
//  - compressSmart under "alta" against the floor: one libjpeg-turbo decode
//    of the photo plus one progressive optimised libjpeg-turbo encode of the
//    same image at the quality the search chose; and the same search with
//    the final file written plainly (no slack fill, default scans);
//  - one fast test (quantise + rebuild the luma + score, after the transform
//    made once per call) against one literal test (baseline encode, native
//    decode, luma, score).
// Usage: compress_bench [RUNS] [PHOTO.jpg ...] (default: the 12, 18 and 24 MP
// photos of tools/fetch-bench-photos.sh).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/jpeg_floor.h"
#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/compress_detail.h"
#include "engine/jpegenc/transform.h"
#include "engine/luma_test.h"
#include "engine/parallel.h"
#include "engine/ssim.h"

using namespace plumeo;

namespace {

void benchPhoto(const std::string& path, int runs) {
    const Bytes file = bench::readFile(path);
    const Image img = bench::decodeJpegRGBA(file);
    std::printf("\n%s: %dx%d (%.1f MP), %d cores, best of %d\n", std::filesystem::path(path).filename().c_str(),
                img.width, img.height, img.width * double(img.height) / 1e6, defaultParallelism(), runs);
    const Preset& alta = lookupPreset("alta");

    Result<Encoded> r;
    const double smart = bench::bestSeconds(runs, [&] {
        r = compressSmart(img, alta, {}, {}, {});
    });
    if (!r) {
        std::fprintf(stderr, "compressSmart: %s\n", r.error().text.c_str());
        std::exit(1);
    }
    Image scratch;
    const double decode = bench::bestSeconds(runs, [&] { (void)decodeJPEGInto(file, {}, scratch); });
    Bytes floorFile;
    const double encode = bench::bestSeconds(runs, [&] { floorFile = bench::libjpegEncodeProgressive(img, r->quality, false); });
    std::printf("  chose q%d: %zu bytes (libjpeg-turbo at q%d: %zu bytes), mean %.5f, worst-2%% %.5f\n", r->quality,
                r->data.size(), r->quality, floorFile.size(), r->mean, r->worst);
    std::printf("  floor: decode %.1f ms + progressive optimised encode %.1f ms\n", decode * 1e3, encode * 1e3);
    bench::printRatio("compressSmart \"alta\"", smart, "floor", decode + encode);
    // The same search without the final file's slack fill and scan choice.
    const SmartOptions searchOnly{QuantMode::Adaptive, false, FinalQuant::Search, 0, false, false};
    Result<Encoded> plainFinal;
    const double searchOnlySeconds = bench::bestSeconds(runs, [&] {
        plainFinal = compressSmartWith(img, alta.qMin, alta.qMax, alta.sub, {}, {}, alta.mean, alta.worst, {}, searchOnly);
    });
    if (plainFinal)
        std::printf("  without slack fill and scan choice: %zu bytes (%.3fx of those)\n", plainFinal->data.size(),
                    double(r->data.size()) / double(plainFinal->data.size()));
    bench::printRatio("compressSmart \"alta\" without slack fill and scan choice", searchOnlySeconds, "floor",
                      decode + encode);

    // One test at the middle of the range, both ways.
    const int q = (alta.qMin + alta.qMax) / 2;
    const LumaPlane reference = lumaFromRGBA(img);
    DctImage dct;
    const double transform = bench::bestSeconds(runs, [&] { dct = transformImage(img, alta.sub); });
    SsimScore fastScore, literalScore;
    const double fast = bench::bestSeconds(runs, [&] {
        fastScore = ssimScore(reference, reconstructLumaAt(dct, q), img.width, img.height);
    });
    const double literal = bench::bestSeconds(runs, [&] {
        literalScore = *referenceQualityTest(img, reference, q, alta.sub);
    });
    std::printf("  test at q%d: fast mean %.6f worst %.6f, literal mean %.6f worst %.6f (%s); transform once per call %.1f ms\n",
                q, fastScore.mean, fastScore.worst, literalScore.mean, literalScore.worst,
                fastScore.mean == literalScore.mean && fastScore.worst == literalScore.worst ? "equal" : "DIFFERENT",
                transform * 1e3);
    bench::printRatio("test: fast", fast, "literal encode+decode test", literal);
    // The search's own form of the fast test: rebuilt and scored band by
    // band, without the rebuilt plane.
    SsimScore bandedScore;
    const double banded = bench::bestSeconds(runs, [&] { bandedScore = lumaTestScore(dct, q, QuantMode::Adaptive, reference); });
    std::printf("  banded test %s the plane's\n",
                bandedScore.mean == fastScore.mean && bandedScore.worst == fastScore.worst ? "equals" : "DIFFERS FROM");
    bench::printRatio("test: banded", banded, "rebuilt plane then scored", fast);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) runs = std::max(1, std::atoi(a.c_str()));
        else paths.push_back(a);
    }
    if (paths.empty())
        for (const char* name : {"Sunset-12mp.jpg", "Elephants-18mp.jpg", "Kleiber-24mp.jpg"})
            paths.push_back(bench::photoPath(name));
    std::printf("compressSmart under \"alta\" against one libjpeg-turbo decode + one progressive optimised encode\n");
    for (const auto& p : paths) benchPhoto(p, runs);
    return 0;
}
