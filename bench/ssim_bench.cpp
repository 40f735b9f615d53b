// ssimScore of a 24 MP photo's luma against the luma of a libjpeg-turbo
// encoding of it (q83, 4:2:0), on one core and on all cores, against the
// one-thread per-window scalar reference and against one libjpeg-turbo
// decode of the same photo. Usage: ssim_bench [PHOTO.jpg] [RUNS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/jpeg_floor.h"
#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/parallel.h"
#include "engine/ssim.h"
#include "engine/ssim_detail.h"

using namespace plumeo;

// Each stage is timed with its inputs prepared beforehand, so reading, encoding and decoding the
// pictures stay out of the SSIM figures.
int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : bench::photoPath("Kleiber-24mp.jpg");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const Bytes file = bench::readFile(path);
    // These pixels serve both as the reference luma and as the encoder's input, so the score
    // compares the encoding with exactly what was encoded.
    const Image img = bench::decodeJpegRGBA(file);
    const LumaPlane reference = lumaFromRGBA(img);
    LumaPlane test;
    // The encoding stays in memory; false asks for 4:2:0 instead of 4:4:4.
    if (auto ok = decodeJPEGLumaInto(bench::libjpegEncodeProgressive(img, 83, false), test); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().text.c_str());
        return 1;
    }
    const int w = img.width, h = img.height, cores = defaultParallelism();
    std::printf("ssimScore %s: %dx%d (%.1f MP), %d cores, best of %d\n",
                std::filesystem::path(path).filename().c_str(), w, h, w * double(h) / 1e6, cores, runs);

    SsimScore s;
    const double all = bench::bestSeconds(runs, [&] { s = ssimScore(reference, test, w, h); });
    // The final 1 keeps the window pass on one thread; the summary is inside the timer, so this is
    // a whole score.
    const double one = bench::bestSeconds(runs, [&] {
        auto scores = ssimWindowScores(reference.data.data(), test.data.data(), w, h, 1);
        s = ssimSummary(scores);
    });
    // Computed once outside the timer, so the next measurement covers ssimSummary alone.
    std::vector<float> scores = ssimWindowScores(reference.data.data(), test.data.data(), w, h);
    const double meanWorst = bench::bestSeconds(runs, [&] { s = ssimSummary(scores); });
    // Runs once, whatever RUNS says. Every timed block above overwrites s, so the mean and worst
    // printed below are those of this reference.
    const double scalar = bench::bestSeconds(1, [&] {
        auto r = ssimWindowScoresReference(reference.data.data(), test.data.data(), w, h);
        s = {ssimMean(r), ssimWorst(r)};
    });
    Image scratch;
    const double decode = bench::bestSeconds(runs, [&] { (void)decodeJPEGInto(file, {}, scratch); });
    std::printf("  mean %.6f, worst-2%% %.6f; list-order mean and histogram alone %.1f ms\n", s.mean, s.worst,
                meanWorst * 1e3);
    // Ratios are ours divided by theirs: 100 ms against 400 ms prints 0.25, and below 1 the engine
    // is faster.
    bench::printRatio("1 core", one, "one-thread scalar reference", scalar);
    bench::printRatio(std::to_string(cores) + " cores", all, "one-thread scalar reference", scalar);
    bench::printRatio(std::to_string(cores) + " cores", all, "libjpeg-turbo RGBA decode of the photo", decode);
    return 0;
}
