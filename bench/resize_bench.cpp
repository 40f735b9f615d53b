// resizeRGBA of a 24 MP photo to a long edge of 2048 against `vips resize`
// with the Lanczos-3 kernel on the same pixels (four bands, like ours), on
// one core and on all cores. Usage: resize_bench [PHOTO.jpg] [RUNS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/parallel.h"
#include "engine/resize.h"
#include "engine/simd_target.h"

using namespace plumeo;

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : bench::photoPath("Kleiber-24mp.jpg");
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    auto src = std::make_shared<const Image>(bench::loadJpegRGBA(path));
    Dimensions to = fitLongEdge(src->width, src->height, 2048);
    int cores = defaultParallelism();
    std::printf("resizeRGBA %s: %dx%d (%.1f MP) -> %dx%d, kernels %s, %d cores, best of %d\n",
                std::filesystem::path(path).filename().c_str(), src->width, src->height,
                src->width * double(src->height) / 1e6, to.width, to.height,
                simdTargetName(0).c_str(), cores, runs);

    double one = bench::bestSeconds(runs, [&] { resizeRGBAWith(1, src, to.width, to.height); });
    double all = bench::bestSeconds(runs, [&] { resizeRGBA(src, to.width, to.height); });

    // vips reads its own uncompressed format through mmap; the image gets an
    // alpha band so both sides filter four channels.
    double vipsOne = -1, vipsAll = -1, vipsFixed = -1;
    if (bench::haveProgram("vips")) {
        auto tmp = std::filesystem::temp_directory_path() / ("plumeo-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(tmp);
        std::string in = (tmp / "in.v").string(), out = (tmp / "out.v").string();
        if (bench::runCommand({"vips", "bandjoin_const", path, in, "255"}) >= 0) {
            std::string hscale = std::to_string(double(to.width) / src->width);
            std::string vscale = std::to_string(double(to.height) / src->height);
            std::vector<std::string> resize = {"vips", "resize", in, out, hscale, "--vscale", vscale, "--kernel",
                                               "lanczos3"};
            vipsOne = bench::bestCommandSeconds(runs, resize, {{"VIPS_CONCURRENCY", "1"}});
            vipsAll = bench::bestCommandSeconds(runs, resize, {{"VIPS_CONCURRENCY", std::to_string(cores)}});
            // Start-up, mapping the input and writing an output of the same
            // size: the part of vips's time that is not resampling.
            vipsFixed = bench::bestCommandSeconds(
                runs, {"vips", "crop", in, out, "0", "0", std::to_string(to.width), std::to_string(to.height)},
                {{"VIPS_CONCURRENCY", "1"}});
        }
        std::filesystem::remove_all(tmp);
    }
    bench::printRatio("1 core", one, "vips", vipsOne);
    bench::printRatio(std::to_string(cores) + " cores", all, "vips", vipsAll);
    if (vipsFixed > 0 && vipsOne > vipsFixed) {
        std::printf("  vips start-up and output write (vips crop to the same size): %.1f ms\n", vipsFixed * 1e3);
        bench::printRatio("1 core, against vips less that", one, "vips", vipsOne - vipsFixed);
    }
    return 0;
}
