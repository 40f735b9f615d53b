// sanitizers: thread
// Cancellation at random moments, many times over: before the start, from a
// timer thread at any point of the batch, and from the event callback
// after a random number of events. Every run: each photo taken gets exactly
// one result, "fim" comes last with `done` equal to the results, no thread
// of the batch outlives Run, every file left under a final name is whole,
// and a cancelled batch writes no zip. Also run under ThreadSanitizer.
//
// The seed is printed; PLUMEO_SEED=<n> replays a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "reliability_child.h"

namespace reliability {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kRuns = 12;
#else
constexpr int kRuns = 40;
#endif

TEST(Cancellation, AtRandomMomentsEveryTakenPhotoEndsOnceAndNothingIsLeftRunning) {
    std::mt19937 rng(testSeed());
    TempTree tree;
    fs::create_directories(tree / "fotos");
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        const fs::path p = tree / "fotos" / ("foto-" + std::to_string(i) + ".jpg");
        writeAll(p, smallPhoto(i, 64 + 8 * i));
        paths.push_back(p.string());
    }
    auto settingsFor = [&](int run) {
        plumeo::Settings s = batchSettings(tree / ("saida-" + std::to_string(run)));
        s.sizes.push_back(sizeOf("Pequena", 40, "pequenas"));
        s.delivery.zip = true;
        return s;
    };

    // How long an uncancelled batch takes, to spread the timer over it.
    const int threadsBefore = threadCount();
    const auto t0 = std::chrono::steady_clock::now();
    auto full = plumeo::Run(nullptr, paths, {}, settingsFor(-1));
    ASSERT_TRUE(full);
    ASSERT_FALSE(full->zipPath.empty());
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

    int canceledRuns = 0, takenTotal = 0, canceledPhotos = 0, okPhotos = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::atomic<bool> stop{false};
        const int mode = run == 0 ? 0 : 1 + static_cast<int>(rng() % 2);  // 0 before the start, 1 timer, 2 callback
        const auto delay = std::chrono::microseconds(rng() % (span.count() * 6 / 5 + 1));
        const int afterEvents = 1 + static_cast<int>(rng() % (2 * paths.size() + 1));
        if (mode == 0) stop = true;

        Recorder rec;
        std::atomic<int> seen{0};
        if (mode == 2) rec.also = [&](const Event&) {
            if (++seen == afterEvents) stop = true;
        };
        std::jthread timer;
        if (mode == 1) timer = std::jthread([&] {
            std::this_thread::sleep_for(delay);
            stop = true;
        });
        const plumeo::Settings settings = settingsFor(run);
        auto summary = plumeo::Run([&] { return stop.load(); }, paths, rec.sink(), settings);
        if (timer.joinable()) timer.join();
        ASSERT_TRUE(summary);
        EXPECT_EQ(settledThreadCount(threadsBefore), threadsBefore) << "a thread outlived the batch";

        const std::vector<std::string> taken = rec.checkOrder();
        const plumeo::Summary& s = *rec.events.back().summary;
        EXPECT_EQ(s.files, static_cast<std::int64_t>(paths.size()));
        EXPECT_EQ(s.errors, 0);
        std::map<std::string, std::int64_t> written;
        std::int64_t okOutputs = 0;
        for (const auto& [path, results] : rec.results()) {
            for (const Event& e : results) {
                EXPECT_NE(e.status, "erro") << path << ": " << e.message;
                for (const auto& o : e.outputs) written[o.path] = o.bytes;
                if (e.status == "ok") {
                    okOutputs += static_cast<std::int64_t>(e.outputs.size());
                    ++okPhotos;
                } else {
                    ++canceledPhotos;
                }
            }
        }
        EXPECT_EQ(s.outputs, okOutputs);
        if (s.canceled) {
            ++canceledRuns;
            EXPECT_TRUE(stop.load());
            EXPECT_EQ(s.zipPath, "") << "a cancelled batch wrote its zip";
        } else {
            EXPECT_EQ(taken.size(), paths.size());
            EXPECT_EQ(s.outputs, static_cast<std::int64_t>(2 * paths.size()));
            EXPECT_FALSE(s.zipPath.empty());
        }
        if (mode == 0) {
            EXPECT_TRUE(taken.empty()) << "a photo was handed out after the cancellation";
        }
        takenTotal += static_cast<int>(taken.size());
        // Finished outputs plus the zip, when written; nothing else.
        const int files = expectOnlyWholeOutputs(settings.delivery.outputDir, written);
        EXPECT_EQ(files, static_cast<int>(written.size()));
        fs::remove_all(settings.delivery.outputDir);
    }
    std::printf("%d runs (%d cancelled), %d photos taken: %d ok, %d cancelled; full batch %lld us\n", kRuns,
                canceledRuns, takenTotal, okPhotos, canceledPhotos, static_cast<long long>(span.count()));
    EXPECT_GT(canceledRuns, 0);
}

}  // namespace
}  // namespace reliability
