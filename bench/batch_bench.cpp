// A batch of real 12-24 MP photographs through plumeo-cli under "alta",
// against a reference pipeline of public tools (djpeg/cjpeg quality
// bisection plus the same SSIM, bench/reference-pipeline.sh) run with the
// same number of photos at once. Reports seconds per photo, bytes saved and
// peak memory. Usage: batch_bench [COUNT]   (default 21 photos)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/process.h"

using namespace plumeo;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 21;
    std::vector<bench::PhotoInfo> photos = bench::photos(12, 24.5);
    if (photos.empty()) {
        std::fprintf(stderr, "batch_bench: no 12-24 MP photos in %s: run tools/fetch-bench-photos.sh\n",
                     bench::photoDir().c_str());
        return 2;
    }
    // The process id in the name keeps two runs at the same time out of each other's folders.
    const fs::path tmp = fs::temp_directory_path() / ("plumeo-batch-bench-" + std::to_string(getpid()));
    fs::create_directories(tmp / "in");
    fs::create_directories(tmp / "out-ref");
    std::int64_t before = 0;
    double megapixels = 0;
    for (int i = 0; i < count; ++i) {
        // Photos are reused in turn when `count` exceeds what is there: with 5 photos, i = 7 takes
        // photos[2].
        const bench::PhotoInfo& p = photos[static_cast<std::size_t>(i) % photos.size()];
        char name[32];
        // The index keeps names distinct when a photo recurs: with 5 photos, the first appears
        // under both "00-" and "05-".
        std::snprintf(name, sizeof name, "%02d-", i);
        fs::path link = tmp / "in" / (name + fs::path(p.path).filename().string());
        // A hard link costs no copying or extra disk space, but needs the photos and the temporary
        // folder on the same filesystem; otherwise this call throws and the benchmark ends.
        fs::create_hard_link(p.path, link);
        before += static_cast<std::int64_t>(fs::file_size(link));
        megapixels += p.megapixels();
    }
    const int workers = defaultWorkers();
    std::printf("batch of %d photos (%zu distinct real photographs cycled, %.1f MP on average), alta, %d at once\n",
                count, photos.size(), megapixels / count, workers);

    bench::CommandRun ours = bench::runCapture(
        {PLUMEO_CLI, "--json", "--preset", "alta", "--out", (tmp / "out-plumeo").string(), (tmp / "in").string()});
    std::int64_t oursAfter = 0;
    {
        std::istringstream lines(ours.out);
        std::string line, last;
        // With --json the output is read as one JSON value per line, and the totals are taken from
        // the last line that is not empty.
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        nlohmann::json fim = nlohmann::json::parse(last, nullptr, false);
        // The discarded test has to come before value(), which throws on anything but an object. A
        // last line of another type counts as a failed run even with status 0.
        if (ours.status != 0 || fim.is_discarded() || fim.value("type", "") != "fim") {
            std::fprintf(stderr, "batch_bench: plumeo-cli failed (status %d)\n", ours.status);
            return 1;
        }
        oursAfter = fim["summary"]["afterAll"].get<std::int64_t>();
    }

    // The reference runs `jobs` photos at once, each on one core.
    const std::string script = std::string(PLUMEO_SOURCE_DIR) + "/bench/reference-pipeline.sh";
    // Runs the script once per photo through xargs, `jobs` at a time, and sums the output sizes
    // into `after`. The returned run carries the time and peak memory for the report.
    auto reference = [&](int jobs, std::int64_t& after) {
        // Emptied before each run, so the second reference run starts from the same state as the
        // first.
        fs::remove_all(tmp / "out-ref");
        fs::create_directories(tmp / "out-ref");
        // Names travel separated by NUL bytes, so blanks in them do no harm. Only names ending in
        // ".jpg" are picked up; a photo with another extension would leave `done` short of
        // `count`.
        const std::string cmd = "find '" + (tmp / "in").string() + "' -name '*.jpg' -print0 | xargs -0 -P " +
                                std::to_string(jobs) + " -I{} '" + script + "' '" + PLUMEO_SSIM_TOOL + "' {} '" +
                                (tmp / "out-ref").string() + "'";
        bench::CommandRun run = bench::runCapture({"bash", "-c", cmd});
        std::istringstream lines(run.out);
        int q = 0, done = 0;
        std::int64_t bytes = 0;
        after = 0;
        // The script's output is read as pairs of numbers, one per photo. `q` is read only to get
        // to the byte count after it. Reading stops at the first thing that is not a number, and
        // the count below then catches the shortfall.
        while (lines >> q >> bytes) {
            after += bytes;
            ++done;
        }
        if (run.status != 0 || done != count) {
            std::fprintf(stderr, "batch_bench: the reference pipeline failed (status %d, %d photos)\n", run.status,
                         done);
            std::exit(1);
        }
        return run;
    };
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::int64_t refAfter = 0, refAllAfter = 0;
    // The reference is timed twice: at the application's own number of photos at once, for a
    // like-for-like comparison, and at one photo per hardware thread.
    bench::CommandRun ref = reference(workers, refAfter);
    bench::CommandRun refAll = reference(cores, refAllAfter);

    // The saving is relative to the input bytes: 100,000,000 in and 40,000,000 out prints 60.0%.
    // Time is the whole run's wall time divided by `count`, so photos worked on side by side lower
    // it.
    auto report = [&](const char* who, const bench::CommandRun& r, std::int64_t after) {
        std::printf("  %-22s %6.2f s per photo, saved %5.1f%% (%lld of %lld bytes), peak memory %ld MiB\n", who,
                    r.seconds / count, 100.0 * static_cast<double>(before - after) / static_cast<double>(before),
                    static_cast<long long>(before - after), static_cast<long long>(before), r.peakKiB / 1024);
    };
    report("plumeo-cli", ours, oursAfter);
    report(("reference, " + std::to_string(workers) + " at once").c_str(), ref, refAfter);
    report(("reference, " + std::to_string(cores) + " at once").c_str(), refAll, refAllAfter);
    // Below 1 means plumeo-cli was faster or wrote fewer bytes. Both time ratios are printed, but
    // the byte ratio uses only the first reference run.
    std::printf("  ratio plumeo/reference: time %.2f (%.2f against %d at once), output bytes %.3f\n",
                ours.seconds / ref.seconds, ours.seconds / refAll.seconds, cores,
                static_cast<double>(oursAfter) / static_cast<double>(refAfter));
    std::printf("  (peak memory: plumeo-cli is one process holding up to %d photos; the reference's figure is its\n"
                "   largest single process)\n",
                workers);
    fs::remove_all(tmp);
    return 0;
}
