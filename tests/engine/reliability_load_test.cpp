// Load: 500 small real photos through Run while other threads ask for
// thumbnails and before/after previews of the same photos, as the page does
// while a batch runs. No photo is lost, events keep their order, every
// side request succeeds, and at most three photos are in work at any
// moment (counted from the events: a photo is in work from its
// "processando" to its result, which brackets its processOne call).
// The resident memory, sampled every 5 ms, is printed as a figure.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/process.h"
#include "engine/preview.h"
#include "engine/thumb.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr int kPhotos = 500;

// The largest number of photos between "processando" and their result.
int peakInWork(const std::vector<Event>& events) {
    std::set<std::string> open;
    std::size_t peak = 0;
    for (const Event& e : events) {
        if (e.type != "arquivo" || e.path.empty()) continue;
        if (e.status == "processando") open.insert(e.path);
        else open.erase(e.path);
        peak = std::max(peak, open.size());
    }
    return static_cast<int>(peak);
}

// The resident set now, from /proc/self/status.
long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

TEST(Load, FiveHundredPhotosWithThumbnailsAndPreviewsAlongside) {
    TempTree tree;
    fs::create_directories(tree / "fotos");
    std::vector<std::string> paths;
    std::int64_t bytesIn = 0;
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path p = tree / "fotos" / ("foto-" + std::to_string(i) + ".jpg");
        const Bytes jpeg = smallPhoto(i, 64 + 16 * (i % 4));
        bytesIn += static_cast<std::int64_t>(jpeg.size());
        writeAll(p, jpeg);
        paths.push_back(p.string());
    }
    const long rssBefore = rssKiB();
    std::atomic<long> rssPeak{rssBefore};

    std::atomic<bool> running{true};
    std::atomic<int> thumbs{0}, previews{0}, sideFailures{0};
    auto side = [&](int seed, bool preview) {
        std::mt19937 rng(static_cast<std::uint32_t>(seed));
        while (running) {
            const std::string& p = paths[rng() % paths.size()];
            if (preview) {
                auto r = plumeo::Preview(p, "alta", (tree / "previa").string());
                if (r && fs::exists(r->compressed)) ++previews;
                else ++sideFailures;
            } else {
                auto r = plumeo::Thumbnail(p);
                if (r && r->starts_with("data:image/jpeg;base64,")) ++thumbs;
                else ++sideFailures;
            }
        }
    };
    std::vector<std::jthread> askers;
    for (int k = 0; k < 4; ++k) askers.emplace_back(side, k, k % 2 == 1);
    askers.emplace_back([&] {
        while (running) {
            rssPeak = std::max(rssPeak.load(), rssKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    Recorder rec;
    plumeo::Settings settings = batchSettings(tree / "saida");
    const auto t0 = std::chrono::steady_clock::now();
    auto summary = plumeo::Run(nullptr, paths, rec.sink(), settings);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    running = false;
    askers.clear();
    ASSERT_TRUE(summary) << summary.error().text;

    const std::vector<std::string> taken = rec.checkOrder();
    EXPECT_EQ(taken.size(), paths.size());
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), paths.size()) << "a photo was taken twice";
    std::set<std::string> outputs;
    for (const auto& [path, results] : rec.results()) {
        ASSERT_EQ(results.size(), 1u) << path;
        EXPECT_EQ(results[0].status, "ok") << path << ": " << results[0].message;
        for (const auto& o : results[0].outputs) outputs.insert(o.path);
    }
    EXPECT_EQ(outputs.size(), paths.size());
    EXPECT_EQ(summary->outputs, kPhotos);
    EXPECT_EQ(summary->errors, 0);
    EXPECT_EQ(summary->before, bytesIn);
    EXPECT_EQ(expectOnlyWholeOutputs(tree / "saida"), kPhotos);
    const int peak = peakInWork(rec.events);
    EXPECT_LE(peak, plumeo::defaultWorkers());
    EXPECT_LE(peak, 3);
    EXPECT_EQ(sideFailures, 0);
    EXPECT_GT(thumbs + previews, 0);
    std::printf("%d photos in %.2f s alongside %d thumbnails and %d previews; at most %d in work; "
                "resident memory %ld KiB before, at most %ld KiB during the batch\n",
                kPhotos, seconds, thumbs.load(), previews.load(), peak, rssBefore, rssPeak.load());
}

}  // namespace
}  // namespace reliability
