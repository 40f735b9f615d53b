/*
 * Tests the making of a compressed preview of a photo and its reuse from a cache folder. Each test
 * writes a source into its own temporary folder, calls Preview and compares the result with the
 * files left in `previews`. A cached preview is a JPEG with an .info file beside it, plus a PNG of
 * the original for HEIC sources. The file names derive from the source's path, size and
 * modification time and from the preset, so several tests set the time by hand to hit or miss the
 * cache.
 */
#include "engine/preview.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/codec/jpeg_decode.h"
#include "engine/codec/png.h"
#include "engine/compress.h"
#include "engine/segments.h"
#include "heic_fixture.h"
#include "test_files.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives empty bytes, so a missing file shows up as a failed
// comparison.
Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plumeo-preview-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // Only the name is set here; the folder does not exist until Preview or a test makes it.
        previews = (dir / "Plumeo-previa").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // A real photograph at 1/4 scale stored at `quality`.
    std::string photo(const std::string& name, int quality = 92) {
        return put(name, testfiles::smallPhotoJpeg(quality));
    }
    std::string put(const std::string& name, const Bytes& data) {
        // The stream is a temporary, so the file is flushed and closed before its path is
        // returned. An existing file of that name is overwritten.
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return (dir / name).string();
    }
    // Sets the file's modification time (seconds and nanoseconds).
    static void setMtime(const std::string& path, const timespec& t) {
        // utimensat takes the access time first and the modification time second; both get the
        // same value.
        timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static timespec mtime(const std::string& path) {
        struct stat st{};
        ::stat(path.c_str(), &st);
        return st.st_mtim;
    }
    fs::path dir;
    std::string previews;
};

TEST_F(PreviewTest, SecondCallIsServedFromTheCache) {
    const std::string path = photo("a.jpg");
    Result<PreviewResult> first = Preview(path, "alta", previews);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->original, path);
    EXPECT_EQ(first->view, "");
    EXPECT_EQ(first->preset, "alta");
    EXPECT_EQ(first->before, static_cast<std::int64_t>(fs::file_size(path)));
    EXPECT_EQ(first->after, static_cast<std::int64_t>(fs::file_size(first->compressed)));
    EXPECT_EQ(first->width, 640);
    EXPECT_EQ(first->height, 400);
    EXPECT_GT(first->quality, 0);
    const std::string name = fs::path(first->compressed).filename().string();
    ASSERT_EQ(name.size(), 24u);  // 20 hex characters + ".jpg"
    EXPECT_EQ(fs::path(first->compressed).parent_path(), fs::path(previews));

    char line[128];
    // The .info line holds the size, quality, SSIM, width and height. %f keeps six decimals, so an
    // SSIM read back can be off by half of the last one, which is the 5e-7 allowed further down.
    std::snprintf(line, sizeof line, "%lld %lld %f 640 400", static_cast<long long>(first->after),
                  static_cast<long long>(first->quality), first->ssim);
    const Bytes info = readAll(first->compressed + ".info");
    EXPECT_EQ(std::string(info.begin(), info.end()), line);

    // Same size and time, but no longer a picture: only the cache can answer.
    const timespec t = mtime(path);
    put("a.jpg", Bytes(fs::file_size(path), 0));
    // Must come after put(), since writing the file changes its time and with it the name looked
    // up in the cache.
    setMtime(path, t);
    Result<PreviewResult> second = Preview(path, "", previews);  // "" means "alta"
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(second->compressed, first->compressed);
    EXPECT_EQ(second->preset, "alta");
    EXPECT_EQ(second->after, first->after);
    EXPECT_EQ(second->quality, first->quality);
    EXPECT_NEAR(second->ssim, first->ssim, 5e-7);
    EXPECT_EQ(second->width, 640);

    // Without the JPEG the cache is not used, so the damaged photo now fails.
    fs::remove(first->compressed);
    EXPECT_FALSE(Preview(path, "alta", previews));
}

TEST_F(PreviewTest, LinksPlantedAtItsNamesAreReplacedNotWrittenThrough) {
    const std::string path = photo("a.jpg");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Works out the names Preview will use, so that links can stand there beforehand. The time is
    // in nanoseconds: 5 s and 7 ns give 5,000,000,007.
    const std::string hash =
        previewHash(path, st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, "alta");
    fs::create_directories(previews);
    const std::string victim = put("vitima.txt", Bytes{'m', 'e', 'u'});
    for (const std::string name : {hash + ".jpg", hash + ".jpg.info"})
        fs::create_symlink(victim, fs::path(previews) / name);

    Result<PreviewResult> r = Preview(path, "alta", previews);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readAll(victim), (Bytes{'m', 'e', 'u'}));
    // symlink_status does not follow links, so a link still in place fails here even though it
    // leads to a regular file.
    for (const std::string name : {hash + ".jpg", hash + ".jpg.info"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(previews) / name))) << name;
    EXPECT_EQ(r->after, static_cast<std::int64_t>(fs::file_size(r->compressed)));
}

TEST_F(PreviewTest, TouchingThePhotoOrChangingThePresetGivesNewFiles) {
    const std::string path = photo("a.jpg");
    Result<PreviewResult> first = Preview(path, "alta", previews);
    ASSERT_TRUE(first);
    timespec t = mtime(path);
    // One nanosecond is enough to count as a change. The remainder keeps the field in its valid
    // range: 999,999,999 becomes 0 within the same second, which still differs.
    t.tv_nsec = (t.tv_nsec + 1) % 1'000'000'000;
    setMtime(path, t);
    Result<PreviewResult> touched = Preview(path, "alta", previews);
    ASSERT_TRUE(touched);
    EXPECT_NE(touched->compressed, first->compressed);
    EXPECT_TRUE(fs::exists(touched->compressed));
    EXPECT_TRUE(fs::exists(first->compressed));  // old files stay

    Result<PreviewResult> other = Preview(path, "compacta", previews);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->preset, "compacta");
    // Compared with `touched`, which has the same path, size and time, so that the preset is the
    // only difference.
    EXPECT_NE(other->compressed, touched->compressed);
}

TEST_F(PreviewTest, PoorlyRecompressingJPEGKeepsItsData) {
    const std::string path = photo("low.jpg", 20);
    Result<PreviewResult> r = Preview(path, "alta", previews);
    ASSERT_TRUE(r) << r.error().text;
    // Quality 0 with an SSIM of exactly 1 marks a preview that kept the source's picture data and
    // was not encoded again.
    EXPECT_EQ(r->quality, 0);
    EXPECT_EQ(r->ssim, 1.0);
    Result<Bytes> rebuilt = rewriteSegments(readAll(path), {});
    ASSERT_TRUE(rebuilt);
    // The kept JPEG is not a plain copy of the source: it must equal what rewriteSegments makes of
    // it with an empty second argument.
    EXPECT_EQ(readAll(r->compressed), *rebuilt);
    EXPECT_EQ(r->after, static_cast<std::int64_t>(rebuilt->size()));
    const Bytes info = readAll(r->compressed + ".info");
    // The leading space makes the quality exactly 0; without it a line with quality 80 would match
    // as well.
    EXPECT_TRUE(std::string(info.begin(), info.end()).find(" 0 1.000000 640 400") != std::string::npos);
}

TEST_F(PreviewTest, PNGHasNoViewAndErrorsPassThrough) {
    Image img = newImage(64, 48);
    for (auto& b : img.pixels) b = 200;
    Result<Bytes> png = encodePNG(img);
    ASSERT_TRUE(png);
    Result<PreviewResult> r = Preview(put("p.png", *png), "maxima", previews);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->view, "");
    EXPECT_EQ(r->preset, "maxima");
    EXPECT_GT(r->quality, 0);  // a PNG never keeps its source

    EXPECT_FALSE(Preview((dir / "gone.jpg").string(), "alta", previews));
    // The bytes open with a JPEG's start marker and then break off, so the photo exists but cannot
    // be decoded.
    Result<PreviewResult> broken = Preview(put("broken.jpg", Bytes{0xFF, 0xD8, 0, 0}), "alta", previews);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().text.empty());
}

TEST_F(PreviewTest, HEICGetsAPNGBeforeImage) {
    heicfix::Options o;
    o.width = 160;
    o.height = 120;
    const std::string path = put("IMG_1.HEIC", heicfix::make(o));
    Result<PreviewResult> r = Preview(path, "alta", previews);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_FALSE(r->view.empty());
    EXPECT_TRUE(r->view.ends_with("-antes.png"));
    // Decoding the view proves that it is a real PNG at the source's width, not just a file with
    // the right ending.
    Result<Image> before = decodePNG(readAll(r->view));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->width, 160);
    EXPECT_EQ(r->width, 160);
    EXPECT_GT(r->quality, 0);
    // Served from the cache only while the PNG is there too.
    fs::remove(r->view);
    // The JPEG and its .info file are still there, so a lookup that checked only those would
    // return a view that no longer exists.
    Result<PreviewResult> again = Preview(path, "alta", previews);
    ASSERT_TRUE(again);
    EXPECT_TRUE(fs::exists(again->view));
}

}  // namespace
}  // namespace plumeo
