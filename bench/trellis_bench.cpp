// Cost of one luma test of the slack fill, as ratios measured in this
// process: at the quality the "alta" search chose, the luma rebuilt with the
// trellis at a few of the strengths the bisection tries, its levels kept
// compactly (what fillSlack runs per test), against the same rebuild
// without the trellis (what the quality search runs per test); each also
// with its SSIM score, i.e. the whole test.
// Usage: trellis_bench [RUNS] [PHOTO.jpg ...] (default: the 24 MP photo of
// tools/fetch-bench-photos.sh).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/jpeg_floor.h"
#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/compress.h"
#include "engine/jpegenc/transform.h"
#include "engine/parallel.h"
#include "engine/ssim.h"

using namespace plumeo;

namespace {

void benchPhoto(const std::string& path, int runs) {
    const Image img = bench::decodeJpegRGBA(bench::readFile(path));
    const Preset& alta = lookupPreset("alta");
    const Result<Encoded> chosen = compressSmart(img, alta, {}, {}, {});
    if (!chosen) {
        std::fprintf(stderr, "compressSmart: %s\n", chosen.error().text.c_str());
        std::exit(1);
    }
    const int q = chosen->quality;
    const LumaPlane reference = lumaFromRGBA(img);
    const DctImage dct = transformImage(img, alta.sub);
    const double blocks = double(dct.planes[0].blocksWide) * dct.planes[0].blocksHigh;
    std::printf("\n%s: %dx%d (%.1f MP), %d cores, q%d, %.0f luma blocks, best of %d\n",
                std::filesystem::path(path).filename().c_str(), img.width, img.height,
                img.width * double(img.height) / 1e6, defaultParallelism(), q, blocks, runs);

    LumaPlane luma;
    const double plain = bench::bestSeconds(runs, [&] { reconstructLumaInto(dct, q, QuantMode::Adaptive, luma); });
    const double plainTest = bench::bestSeconds(runs, [&] {
        reconstructLumaInto(dct, q, QuantMode::Adaptive, luma);
        (void)ssimScore(reference, luma, dct.width, dct.height);
    });
    std::printf("  plain rebuild %.1f ms, with its score %.1f ms\n", plain * 1e3, plainTest * 1e3);

    TrellisSetup trellis = trellisSetup(dct, q, false);
    SparseLevels levels;
    // The slack fill's first strength, and ones below and above it within
    // the range its searches end in.
    for (const float alpha : {0.011f, 0.03f, 0.08f}) {
        trellis.lumaAlpha = alpha;
        const double rebuild = bench::bestSeconds(runs, [&] {
            reconstructLumaInto(dct, q, QuantMode::Adaptive, luma, &trellis, &levels);
        });
        SsimScore score;
        const double test = bench::bestSeconds(runs, [&] {
            reconstructLumaInto(dct, q, QuantMode::Adaptive, luma, &trellis, &levels);
            score = ssimScore(reference, luma, dct.width, dct.height);
        });
        std::printf("  alpha %.4f: rebuild %.1f ms (%.0f ns a block), test %.1f ms, mean %.6f worst %.6f\n", alpha,
                    rebuild * 1e3, rebuild * 1e9 / blocks, test * 1e3, score.mean, score.worst);
        bench::printRatio("trellis rebuild, alpha " + std::to_string(alpha), rebuild, "plain rebuild", plain);
        bench::printRatio("trellis test, alpha " + std::to_string(alpha), test, "plain test", plainTest);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) runs = std::max(1, std::atoi(a.c_str()));
        else paths.push_back(a);
    }
    if (paths.empty()) paths.push_back(bench::photoPath("Kleiber-24mp.jpg"));
    std::printf("One luma test of the slack fill against one of the quality search\n");
    for (const auto& p : paths) benchPhoto(p, runs);
    return 0;
}
