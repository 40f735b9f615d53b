// The whole plumeo-cli process on one photo ("alta", one size at the
// photo's own size) against one libjpeg-turbo decode piped into one
// progressive optimised encode at the quality plumeo-cli chose:
//   djpeg -ppm PHOTO | cjpeg -quality Q -optimize -progressive -sample 2x2
// Both run in turns on the processors the benchmark is given (taskset), the
// one that goes first alternating from round to round, so that neither
// gains from running after the other; the best wall time of each counts,
// and the processor time shows how much work each does.
// Usage: whole_bench [ROUNDS [PHOTO...]]   (default 7 rounds, the benchmark
// photos of 16.5 to 24.5 MP)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/photos.h"
#include "bench/support/timing.h"

using namespace plumeo;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> cliArgs(const std::string& photo, const fs::path& out) {
    return {PLUMEO_CLI, "--json", "--preset", "alta", "--size", "Original=0", "--out", out.string(), photo};
}

// The quality plumeo-cli chose for the photo, or -1 when it failed.
int chosenQuality(const std::string& photo, const fs::path& out) {
    fs::remove_all(out);
    const bench::CommandRun run = bench::runCapture(cliArgs(photo, out));
    if (run.status != 0) return -1;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded() || event.value("type", "") != "arquivo" || !event.contains("outputs")) continue;
        for (const auto& o : event["outputs"]) return o.value("quality", -1);
    }
    return -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) paths.push_back(bench::photoPath(argv[i]));
    if (paths.empty())
        for (const bench::PhotoInfo& p : bench::photos(16.5, 24.5)) paths.push_back(p.path);
    if (paths.empty()) {
        std::fprintf(stderr, "whole_bench: no 16.5-24.5 MP photos in %s: run tools/fetch-bench-photos.sh\n",
                     bench::photoDir().c_str());
        return 2;
    }
    for (const char* tool : {"djpeg", "cjpeg"})
        if (!bench::haveProgram(tool)) {
            std::fprintf(stderr, "whole_bench: %s not found (package libjpeg-turbo-progs)\n", tool);
            return 2;
        }
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("whole plumeo-cli (\"alta\", one size) against djpeg | cjpeg -optimize -progressive at its quality\n");
    std::printf("%d cores, best and median of %d rounds, the order alternating\n\n", cores, rounds);

    const fs::path out = fs::temp_directory_path() / ("plumeo-whole-bench-" + std::to_string(getpid()));
    int status = 0;
    for (const std::string& photo : paths) {
        const std::string name = fs::path(photo).filename().string();
        const int q = chosenQuality(photo, out);
        if (q < 1) {
            std::fprintf(stderr, "whole_bench: plumeo-cli failed on %s\n", name.c_str());
            status = 1;
            continue;
        }
        const std::vector<std::string> decode = {"djpeg", "-ppm", photo};
        const std::vector<std::string> encode = {"cjpeg", "-quality", std::to_string(q), "-optimize", "-progressive",
                                                 "-sample", "2x2", "-outfile", (out / "floor.jpg").string()};
        std::vector<double> ours, floor, oursCpu, floorCpu;
        bool failed = false;
        auto runOurs = [&] {
            fs::remove_all(out);
            const bench::CommandTimes t = bench::timeCommand(cliArgs(photo, out));
            failed |= t.wall < 0;
            ours.push_back(t.wall);
            oursCpu.push_back(t.cpu);
        };
        auto runFloor = [&] {
            fs::create_directories(out);
            const bench::CommandTimes t = bench::timePipeline(decode, encode);
            failed |= t.wall < 0;
            floor.push_back(t.wall);
            floorCpu.push_back(t.cpu);
        };
        for (int r = 0; r < rounds && !failed; ++r) {
            if (r % 2 == 0) {
                runFloor();
                runOurs();
            } else {
                runOurs();
                runFloor();
            }
        }
        if (failed) {
            std::fprintf(stderr, "whole_bench: a run failed on %s\n", name.c_str());
            status = 1;
            continue;
        }
        std::printf("%s at q%d\n", name.c_str(), q);
        bench::printRatio("best wall", *std::min_element(ours.begin(), ours.end()), "floor",
                          *std::min_element(floor.begin(), floor.end()));
        bench::printRatio("median wall", median(ours), "floor", median(floor));
        bench::printRatio("median processor time", median(oursCpu), "floor", median(floorCpu));
    }
    fs::remove_all(out);
    return status;
}
