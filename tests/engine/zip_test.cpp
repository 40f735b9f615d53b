/*
 * Tests the naming and writing of zip archives. zipFileName is checked against a table with a
 * fixed clock and time zone. writeZip runs on small files made in a temporary folder, and its
 * archives are read back with libzip to check entry names, sizes and contents.
 */
#include "engine/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

TEST(ZipFileName, EndingCleaningAndDateFallback) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The 59 seconds must be dropped, not rounded up: the dated names expect 16h30.
    const auto now = std::chrono::system_clock::from_time_t(1795883459);  // 2026-11-28 16:30:59 UTC
    // Only a lowercase .zip counts as the ending, so Entrega.ZIP gains a second one, while .zip
    // alone has nothing before it and gets the date.
    const std::pair<const char*, const char*> cases[] = {
        {"Entrega.zip", "Entrega.zip"}, {"Entrega.ZIP", "Entrega.ZIP.zip"}, {"Entrega", "Entrega.zip"},
        {"", "Plumeo 2026-11-28 16h30.zip"}, {"...", "Plumeo 2026-11-28 16h30.zip"},
        {"   ", "Plumeo 2026-11-28 16h30.zip"}, {".zip", "Plumeo 2026-11-28 16h30.zip"},
        {"zip", "zip.zip"},  {"a/b:c.zip", "a-b-c.zip"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(zipFileName(in, now), want) << '"' << in << '"';
}

class WriteZip : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart; tests within one process share the path, so
        // leftovers are removed first.
        dir = fs::temp_directory_path() / ("plumeo-zip-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "Web");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The temporary stream closes at the end of its statement, so the text is flushed before the
    // path is returned. The parent folder must already exist, hence Web in SetUp.
    std::string put(const std::string& rel, const std::string& text) {
        std::ofstream(dir / rel) << text;
        return (dir / rel).string();
    }
    fs::path dir;
};

TEST_F(WriteZip, StoredEntriesRelativeToTheOutputFolder) {
    std::vector<std::string> files = {put("a.jpg", "first"), put("Web/a_2048.jpg", "second file")};
    std::string zipPath = (dir / "Entrega.zip").string();
    ASSERT_TRUE(writeZip(zipPath, dir.string() + "/", files));

    int err = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(zip_get_num_entries(za, 0), 2);
    const std::pair<const char*, const char*> want[] = {{"a.jpg", "first"}, {"Web/a_2048.jpg", "second file"}};
    for (zip_uint64_t i = 0; i < 2; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
        EXPECT_STREQ(st.name, want[i].first);
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
        EXPECT_EQ(st.comp_size, st.size);
        EXPECT_LT(std::abs(std::difftime(st.mtime, std::time(nullptr))), 120.0);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        EXPECT_EQ(data, want[i].second);
    }
    zip_close(za);
}

TEST_F(WriteZip, AFileOutsideTheFolderKeepsOnlyItsName) {
    fs::create_directories(dir / "out");
    std::string zipPath = (dir / "out" / "z.zip").string();
    // The root is out, while put writes one level above it, so the file has no path inside the
    // root.
    ASSERT_TRUE(writeZip(zipPath, (dir / "out").string(), {put("outside.jpg", "x")}));
    int err = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    EXPECT_STREQ(zip_get_name(za, 0, 0), "outside.jpg");
    zip_close(za);
}

TEST_F(WriteZip, AMissingFileFailsAndLeavesNoZip) {
    std::string zipPath = (dir / "z.zip").string();
    // A valid file precedes the missing one: one good entry must not be enough to leave an archive
    // behind.
    auto r = writeZip(zipPath, dir.string(), {put("a.jpg", "x"), (dir / "gone.jpg").string()});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("gone.jpg"), std::string::npos) << r.error().text;
    EXPECT_FALSE(fs::exists(zipPath));
}

}  // namespace
}  // namespace plumeo
