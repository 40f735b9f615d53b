// Timing for benchmarks: best-of-n wall time of a function or of an outside
// command (the comparators, e.g. vips), and the ratio lines every benchmark
// prints.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace plumeo::bench {

// Best (smallest) wall time in seconds of `runs` calls of f.
template <class F>
double bestSeconds(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

// Runs argv (no shell; argv[0] looked up on PATH) with `env` added to the
// environment, output discarded. Returns its wall time in seconds, or a
// negative value when it cannot start or does not exit with 0.
double runCommand(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& env = {});
// Wall time and processor time (user and system, of the command and its
// children) of an outside command, in seconds; wall is negative when it
// could not start or did not exit with 0.
struct CommandTimes {
    double wall = -1;
    double cpu = 0;
};
// Runs argv as runCommand does and waits for it.
CommandTimes timeCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env = {});
// Runs `from | to` (no shell: from's standard output is to's standard
// input; to's output and both standard errors discarded) and waits for
// both; the processor time is the two commands' together.
CommandTimes timePipeline(const std::vector<std::string>& from, const std::vector<std::string>& to);
// Best of `runs` runs of runCommand; negative on any failure.
double bestCommandSeconds(int runs, const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env = {});

// One run of an outside command with its standard output kept.
struct CommandRun {
    int status = -1;         // exit status; -1 when it could not start or was killed
    double seconds = 0;      // wall time
    long peakKiB = 0;        // largest resident set of the command or any of its children
    std::string out;         // standard output
};
// Runs argv (no shell), standard error discarded, and waits for it.
CommandRun runCapture(const std::vector<std::string>& argv);

// Whether a program is found on PATH.
bool haveProgram(const std::string& name);

// "  label: ours 12.3 ms, theirs 45.6 ms, ratio 0.27" (ours / theirs).
void printRatio(const std::string& label, double ours, const std::string& theirsName, double theirs);

}  // namespace plumeo::bench
