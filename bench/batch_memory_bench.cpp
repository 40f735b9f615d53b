// Memory under load: batches of 500 and of 5000 small real photos through
// Run, the resident set sampled every 2 ms. A batch keeps at most three
// photos in work, so the larger batch should need no more memory than the
// smaller one: the ratio of their growths (5000 / 500) stays near 1, and
// the time per photo near the same. Photos: the benchmark photographs (or
// the test fixtures when those are missing), decoded at 1/8 and resized to
// 64-112 pixels, written with the engine's own encoder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/pipeline.h"
#include "engine/resize.h"

namespace fs = std::filesystem;
using namespace plumeo;

namespace {

// Skips the six characters of "VmRSS:" and lets strtol pass the blanks and stop at the unit.
// Answers 0 when the line is not found.
long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::vector<ImageRef> pictures() {
    std::vector<std::string> files;
    for (const auto& p : bench::photos(0, 30)) files.push_back(p.path);
    if (files.empty()) {
        for (const auto& e : fs::directory_iterator(std::string(PLUMEO_SOURCE_DIR) + "/.fixtures/photos"))
            if (e.path().extension() == ".jpg") files.push_back(e.path().string());
        // Directory order is unspecified; sorting makes photo i come from the same picture on
        // every run.
        std::sort(files.begin(), files.end());
    }
    std::vector<ImageRef> out;
    for (const std::string& f : files) {
        JpegDecodeOptions o;
        o.scaleDenom = 8;
        // A file that does not decode is passed over; the program gives up only when no picture at
        // all is left.
        if (auto img = decodeJPEG(bench::readFile(f), o)) out.push_back(std::make_shared<const Image>(std::move(*img)));
    }
    if (out.empty()) {
        std::fprintf(stderr, "no photos: run tools/fetch-bench-photos.sh or tools/fetch-fixtures.sh\n");
        std::exit(1);
    }
    return out;
}

struct Figures {
    double seconds = 0;
    long growthKiB = 0;
    std::size_t inWork = 0;
    std::int64_t ok = 0;
};

// Writes n photos, runs them as one batch and measures it. `dir` is deleted with all its content
// both before and after, so it must be a folder used for nothing else.
Figures batch(const std::vector<ImageRef>& pics, int n, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "fotos");
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        const ImageRef& pic = pics[static_cast<std::size_t>(i) % pics.size()];
        // The long edge cycles through 64, 80, 96 and 112 and the quality through 80 to 95, so
        // reused pictures still give varied files: i = 5 gives 80 pixels at quality 85.
        const Dimensions d = fitLongEdge(pic->width, pic->height, 64 + 16 * (i % 4));
        auto jpeg = encodeJPEG(*resizeRGBA(pic, d.width, d.height), 80 + i % 16, Subsampling::S420, false, {}, {});
        const fs::path p = dir / "fotos" / ("foto-" + std::to_string(i) + ".jpg");
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                 static_cast<std::streamsize>(jpeg->size()));
        paths.push_back(p.string());
    }
    Settings s;
    s.quality = "alta";
    Size original;
    original.enabled = true;
    original.name = "Original";
    s.sizes = {original};
    s.metadata.mode = "remover";
    s.delivery.outputDir = (dir / "saida").string();

    // Taken after the photos are written, so the decoded pictures and whatever the preparation
    // still holds are in the baseline and not in the growth.
    const long before = rssKiB();
    // Shared between the sampler, which alone updates it, and this thread. Starting at `before`
    // keeps the growth from going negative.
    std::atomic<long> peak{before};
    std::atomic<bool> running{true};
    std::jthread sampler([&] {
        while (running) {
            peak = std::max(peak.load(), rssKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::set<std::string> open;
    Figures f;
    const auto t0 = std::chrono::steady_clock::now();
    auto summary = Run(nullptr, paths, [&](const Event& e) {
        if (e.type != "arquivo" || e.path.empty()) return;
        // A photo is in work from its "processando" event until its next event with another
        // status. Being a set, `open` counts a path once even if the event repeats.
        if (e.status == "processando") open.insert(e.path);
        else open.erase(e.path);
        f.inWork = std::max(f.inWork, open.size());
    }, s);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    running = false;
    // The sampler must have finished before `peak` is read, or a late sample could still change
    // it.
    sampler.join();
    f.growthKiB = peak - before;
    // A failed run gives -1, which can never match the expected count in main.
    f.ok = summary ? summary->outputs : -1;
    fs::remove_all(dir);
    return f;
}

}  // namespace

int main() {
    const auto pics = pictures();
    const fs::path dir = fs::temp_directory_path() / ("plumeo-batch-memory-" + std::to_string(::getpid()));
    const Figures small = batch(pics, 500, dir);
    const Figures large = batch(pics, 5000, dir);
    for (const auto& [n, f] : {std::pair{500, small}, std::pair{5000, large}})
        std::printf("  %d photos: %lld written in %.2f s (%.2f ms each), at most %zu in work, resident +%ld KiB\n", n,
                    static_cast<long long>(f.ok), f.seconds, f.seconds * 1e3 / n, f.inWork, f.growthKiB);
    // The floor of 1 KiB avoids a division by zero when the small batch did not grow at all.
    std::printf("  resident growth 5000 / 500: %.2f\n",
                static_cast<double>(large.growthKiB) / static_cast<double>(std::max(small.growthKiB, 1L)));
    bench::printRatio("time per photo, 5000 against 500", large.seconds / 5000, "500-photo batch", small.seconds / 500);
    // The exit status depends only on the number of outputs written; the memory and time ratios
    // are printed for the reader and fail nothing.
    return small.ok == 500 && large.ok == 5000 ? 0 : 1;
}
