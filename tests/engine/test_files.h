// Small file helpers shared by the engine tests: a scratch folder per test,
// whole-file reads and writes, running a command-line tool, splicing marker
// segments into a JPEG, and small test images (a PNG from straight-alpha
// RGBA, a real photograph shrunk and stored as JPEG).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <png.h>
#include <unistd.h>
#include <vector>

#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/types.h"

namespace testfiles {

namespace fs = std::filesystem;
using plumeo::Bytes;

inline std::string fixture(const std::string& rel) { return std::string(PLUMEO_FIXTURES_DIR) + "/" + rel; }

inline Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    EXPECT_TRUE(in) << p;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << p;
}

// A fresh folder named after the running test (or `name` outside a test),
// removed when it goes.
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(std::string name = "") {
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name = std::string(info->test_suite_name()) + "-" + info->name();
        }
        path = fs::temp_directory_path() / ("plumeo-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    fs::path operator/(const std::string& name) const { return path / name; }
};

// Runs a shell command; its standard output, or "" with a test failure.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = pclose(p);
    EXPECT_EQ(rc, 0) << cmd;
    return out;
}

inline std::string shellArg(const fs::path& p) {
    std::string out(1, '\'');
    out += p.string();
    out += '\'';
    return out;
}

// A marker segment's bytes: FF, marker, big-endian length, data.
inline Bytes segmentBytes(std::uint8_t marker, const Bytes& data) {
    Bytes out(4 + data.size());
    out[0] = 0xFF, out[1] = marker;
    out[2] = std::uint8_t((data.size() + 2) >> 8), out[3] = std::uint8_t(data.size() + 2);
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

// The JPEG with `segments` (already in segment form) put right after SOI.
inline Bytes withSegmentsAfterSOI(const Bytes& jpeg, const Bytes& segments) {
    Bytes out(jpeg.size() + segments.size());
    std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
    std::copy(segments.begin(), segments.end(), out.begin() + 2);
    std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 2 + static_cast<std::ptrdiff_t>(segments.size()));
    return out;
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A PNG of straight-alpha RGBA pixels (w*h*4 bytes), by libpng's simplified writer.
inline Bytes pngRGBA(int w, int h, const std::vector<std::uint8_t>& px) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w);
    img.height = png_uint_32(h);
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(img, size, 0, px.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// A real photograph (Aqua.jpg, 2560x1600) decoded at 1/4 and stored as a
// baseline 4:2:0 JPEG at `quality` by the engine's encoder.
inline Bytes smallPhotoJpeg(int quality) {
    static const Bytes jpeg = readFile(fixture("photos/Aqua.jpg"));
    plumeo::JpegDecodeOptions o;
    o.scaleDenom = 4;
    plumeo::Result<plumeo::Image> img = plumeo::decodeJPEG(jpeg, o);
    EXPECT_TRUE(img);
    if (!img) return {};
    plumeo::Result<Bytes> out = plumeo::encodeJPEG(*img, quality, plumeo::Subsampling::S420, false, {}, {});
    EXPECT_TRUE(out);
    return out ? *out : Bytes{};
}

}  // namespace testfiles
