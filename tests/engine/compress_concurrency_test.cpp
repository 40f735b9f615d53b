// sanitizers: thread
// Runs under ThreadSanitizer too (tools/test.sh): several compressSmart
// calls at once, each spreading its own row tasks.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/compress.h"

namespace plumeo {
namespace {

// A textured synthetic image: gradients, a checker and a sharp edge.
Image pattern(int w, int h, int seed) {
    Image img = newImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            // Cells are 5 pixels wide and 7 high, and an odd seed swaps the two shades: at x = 5,
            // y = 0, seed 1 the sum is 2, so the pixel gets 40.
            const bool check = ((x / 5) + (y / 7) + seed) % 2;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(check ? 200 : 40);
            p[2] = static_cast<std::uint8_t>(x > w / 2 ? (y * 3 + seed) % 256 : 90);
            p[3] = 255;
        }
    return img;
}

TEST(CompressSmart, ConcurrentCallsGiveTheSameResultsAsOneAtATime) {
    const Image a = pattern(301, 203, 1), b = pattern(257, 190, 2);
    auto run = [](const Image& img, const char* preset) {
        const Preset& p = lookupPreset(preset);
        return compressSmart(img, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {});
    };
    // The solo results come first, with no other call running, and are the reference for every
    // concurrent one.
    const auto soloA = run(a, "alta"), soloB = run(b, "maxima");
    ASSERT_TRUE(soloA && soloB);
    // Sized before the threads start: each worker writes only its own slot and the vector never
    // reallocates under them.
    std::vector<Result<Encoded>> results(6);
    {
        // The jthreads join when this block closes, so the results below are read only after every
        // call has finished.
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < results.size(); ++i)
            workers.emplace_back([&, i] { results[i] = i % 2 ? run(b, "maxima") : run(a, "alta"); });
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& solo = i % 2 ? soloB : soloA;
        ASSERT_TRUE(results[i]);
        // Exact equality, floating-point scores included: scheduling may not change even the last
        // bit.
        EXPECT_EQ(results[i]->quality, solo->quality);
        EXPECT_EQ(results[i]->mean, solo->mean);
        EXPECT_EQ(results[i]->data, solo->data);
    }
}

}  // namespace
}  // namespace plumeo
