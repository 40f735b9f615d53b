// Shared pieces of the reliability tests, on every system: small real
// photos made from the camera fixtures with the engine's own codecs, an
// event recorder with the batch's ordering checks and a check that a folder
// holds only whole outputs. The POSIX-only pieces are in reliability_child.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/files.h"
#include "engine/pipeline.h"
#include "engine/records.h"
#include "engine/resize.h"

namespace reliability {

namespace fs = std::filesystem;
using plumeo::Bytes;
using plumeo::Event;
using plumeo::Image;

inline Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << p;
}

// The camera fixtures decoded at 1/8 (a few hundred pixels), in name order;
// decoded once per process.
inline const std::vector<plumeo::ImageRef>& fixturePictures() {
    static const std::vector<plumeo::ImageRef> pictures = [] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(std::string(PLUMEO_FIXTURES_DIR) + "/photos"))
            if (e.path().extension() == ".jpg") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<plumeo::ImageRef> out;
        for (const fs::path& f : files) {
            plumeo::JpegDecodeOptions o;
            o.scaleDenom = 8;
            auto img = plumeo::decodeJPEG(readAll(f), o);
            if (img) out.push_back(std::make_shared<const Image>(std::move(*img)));
        }
        return out;
    }();
    return pictures;
}

// The i-th small real photo as a JPEG: fixture i mod n, its long edge
// `longEdge` (varied a little with i), quality 80 to 95.
inline Bytes smallPhoto(int i, int longEdge = 160) {
    const auto& pics = fixturePictures();
    EXPECT_FALSE(pics.empty()) << "no camera fixtures in " << PLUMEO_FIXTURES_DIR;
    if (pics.empty()) return {};
    const plumeo::ImageRef& pic = pics[static_cast<std::size_t>(i) % pics.size()];
    const int edge = longEdge + (i / static_cast<int>(pics.size())) % 7 * 4;
    const plumeo::Dimensions d = plumeo::fitLongEdge(pic->width, pic->height, edge);
    plumeo::ImageRef small = plumeo::resizeRGBA(pic, d.width, d.height);
    auto jpeg = plumeo::encodeJPEG(*small, 80 + i % 16, plumeo::Subsampling::S420, false, {}, {});
    EXPECT_TRUE(jpeg);
    return jpeg ? *jpeg : Bytes{};
}

// Every event of one batch, and the ordering rules every batch keeps.
struct Recorder {
    std::mutex mu;
    std::vector<Event> events;
    std::function<void(const Event&)> also;  // called after recording, same thread

    plumeo::EventSink sink() {
        return [this](const Event& e) {
            {
                std::lock_guard lock(mu);
                events.push_back(e);
            }
            if (also) also(e);
        };
    }

    // Result events ("arquivo" other than "processando") by path; the zip's
    // error (no path) under "".
    std::map<std::string, std::vector<Event>> results() {
        std::lock_guard lock(mu);
        std::map<std::string, std::vector<Event>> out;
        for (const Event& e : events)
            if (e.type == "arquivo" && e.status != "processando") out[e.path].push_back(e);
        return out;
    }

    // "inicio" first, "fim" last and once; each photo's "processando"
    // before its one result (a path listed twice is taken twice); `done` of
    // "fim" equals the number of photo results. Returns the paths taken, in
    // the order they were taken.
    std::vector<std::string> checkOrder() {
        std::lock_guard lock(mu);
        std::vector<std::string> taken;
        EXPECT_FALSE(events.empty());
        if (events.empty()) return taken;
        EXPECT_EQ(events.front().type, "inicio");
        EXPECT_EQ(events.back().type, "fim");
        std::map<std::string, int> open;  // taken and not yet ended
        std::int64_t results = 0;
        for (std::size_t i = 1; i < events.size(); ++i) {
            const Event& e = events[i];
            if (e.type == "fim") {
                EXPECT_EQ(i + 1, events.size()) << "\"fim\" is not the last event";
                EXPECT_EQ(e.done, results);
                EXPECT_TRUE(e.summary.has_value());
                continue;
            }
            EXPECT_EQ(e.type, "arquivo") << i;
            if (e.path.empty()) continue;  // the zip's error
            if (e.status == "processando") {
                ++open[e.path];
                taken.push_back(e.path);
            } else {
                EXPECT_GT(open[e.path], 0) << e.path << " has a result without being taken";
                --open[e.path];
                EXPECT_TRUE(e.status == "ok" || e.status == "erro" || e.status == "cancelado") << e.status;
                ++results;
            }
        }
        for (const auto& [path, n] : open) EXPECT_EQ(n, 0) << path << " was taken but got no result";
        return taken;
    }
};

// Every file under `dir`: no temporary ".tmp-plumeo" file is left and every
// ".jpg" decodes whole. `sizes` (path to bytes, from the events) must match
// the files on disk. Returns the number of JPEG files seen.
inline int expectOnlyWholeOutputs(const fs::path& dir, const std::map<std::string, std::int64_t>& sizes = {}) {
    int jpegs = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string name = it->path().filename().string();
        EXPECT_EQ(name.find(".tmp-plumeo"), std::string::npos) << "stray temporary file " << it->path();
        if (it->path().extension() != ".jpg") continue;
        ++jpegs;
        const Bytes data = readAll(it->path());
        EXPECT_TRUE(plumeo::decodeJPEG(data, {})) << "half-written output " << it->path();
    }
    for (const auto& [path, bytes] : sizes) {
        std::error_code e2;
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path, e2)), bytes) << path;
    }
    return jpegs;
}

// A fresh folder for the running test, removed when it goes.
struct TempTree {
    fs::path path;
    TempTree() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path() / ("plumeo-rel-" + std::string(info->test_suite_name()) + "-" +
                                            info->name() + "-" + std::to_string(std::random_device{}()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& rel) const { return path / rel; }
};

inline plumeo::Size sizeOf(std::string name, std::int64_t longEdge, std::string folder = "", std::string suffix = "") {
    plumeo::Size s;
    s.enabled = true;
    s.name = std::move(name);
    s.longEdge = longEdge;
    s.folder = std::move(folder);
    s.suffix = std::move(suffix);
    return s;
}

// Settings for a test batch: "alta", the source size only, metadata removed.
inline plumeo::Settings batchSettings(const fs::path& outputDir) {
    plumeo::Settings s;
    s.quality = "alta";
    s.sizes = {sizeOf("Original", 0)};
    s.metadata.mode = "remover";
    s.delivery.outputDir = plumeo::pathText(outputDir);
    return s;
}

// The seed of a randomised test: PLUMEO_SEED when set, else from the clock;
// printed so that a failure can be replayed.
inline std::uint32_t testSeed() {
    std::uint32_t seed = 0;
    if (const char* env = std::getenv("PLUMEO_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
    else seed = std::random_device{}();
    std::printf("seed %u (replay with PLUMEO_SEED=%u)\n", seed, seed);
    return seed;
}

}  // namespace reliability
