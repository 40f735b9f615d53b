/*
 * Checks the path helpers on two levels: cleaning, containment and case folding are judged on text
 * alone, while file identity, atomic writes, folder creation and output naming run against real
 * files. The disk tests share one fixture that builds a private folder before the test body and
 * removes it afterwards, and reach into it through paths relative to that folder. Aliases of the
 * fixture only give the test suites their names. Several cases place links, folders or plain files
 * in the way first, so the order of setup lines and calls matters.
 */
#include "engine/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed afterwards.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test programs running side by side out of one
        // another's folder; a leftover under the same name is cleared before use.
        dir = fs::temp_directory_path() / ("plumeo-paths-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& rel) const { return (dir / rel).string(); }
    // The stream is a temporary, so it is closed and flushed by the end of the statement and the
    // file is complete when the next call looks at it.
    void touch(const std::string& rel, const std::string& text = "x") const { std::ofstream(at(rel)) << text; }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir;
};

TEST(CleanPath, CollapsesSeparatorsAndDots) {
    // Worked through: in a/b/../../.. the first two steps up cancel b and a, and the third has
    // nothing left to cancel, so it stays as "..". At the root there is nothing above, so /../x
    // gives /x.
    const std::pair<const char*, const char*> cases[] = {
        {"/a//b/./c/../d", "/a/b/d"}, {"C:\\Fotos\\.\\a.jpg", "C:/Fotos/a.jpg"}, {"/../x", "/x"},
        {"../a/..", ".."},            {"", "."},                                 {"a/", "a"},
        {"a/b/../../..", ".."},       {"/", "/"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(DirectlyInside, OnlyARealNameRightUnderTheFolder) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // The path is judged after cleaning: /out/foto/../../x/precious.jpg is really /x/precious.jpg.
    // /outside.jpg and /out2/a.jpg share only leading letters with /out, so a plain prefix test
    // would wrongly accept them. An empty folder stands for the current one.
    const Case cases[] = {
        {"/out/a.jpg", "/out", true},
        {"/out//./a.jpg", "/out/", true},
        {"/out/web/a.jpg", "/out/web", true},
        {"out/a.jpg", "out", true},
        {"a.jpg", "", true},
        {"/a.jpg", "/", true},
        {"/out/web/a.jpg", "/out", false},  // one level too deep
        {"/out/foto/../../x/precious.jpg", "/out", false},
        {"/out/..", "/out", false},
        {"/out/.", "/out", false},
        {"/out", "/out", false},
        {"/outside.jpg", "/out", false},
        {"/out2/a.jpg", "/out", false},
        {"../a.jpg", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(directlyInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(FoldCase, SimpleFoldingKeepsInvalidBytes) {
    EXPECT_EQ(foldCase("ÁGUA Ç.JPG"), foldCase("água ç.jpg"));
    EXPECT_EQ(foldCase("Straße"), "straße");  // simple folding: ß stays one letter
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // escape. The byte 0xff cannot occur in UTF-8 and must pass through unchanged.
    EXPECT_EQ(foldCase("A\xff" "B"), "a\xff" "b");
    EXPECT_EQ(lowerCase("IMG_1.JPG"), "img_1.jpg");
}

using SamePath = TempDir;

TEST_F(SamePath, LexicalIgnoringCaseThenFileIdentity) {
    touch("x.jpg");
    touch("y.jpg");
    // The link points back at its own folder, so link/x.jpg and x.jpg are one file under two
    // different texts.
    fs::create_symlink(dir, dir / "link");
    fs::create_hard_link(dir / "x.jpg", dir / "hard.jpg");
    EXPECT_TRUE(samePath("/F/sub/../X.JPG", "/f/./x.jpg"));  // no such files: the text alone decides
    EXPECT_TRUE(samePath(at("link/x.jpg"), at("x.jpg")));
    EXPECT_TRUE(samePath(at("hard.jpg"), at("x.jpg")));
    EXPECT_FALSE(samePath(at("x.jpg"), at("y.jpg")));
    EXPECT_FALSE(samePath(at("x.jpg"), at("missing.jpg")));
}

using WriteFileAtomic = TempDir;

TEST_F(WriteFileAtomic, ReplacesTheFileAndLeavesNoTemporary) {
    touch("out.jpg", "old");
    const std::string data = "new bytes";
    ASSERT_TRUE(writeFileAtomic(at("out.jpg"), std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
    EXPECT_EQ(slurp(at("out.jpg")), data);
    EXPECT_FALSE(fs::exists(at("out.jpg.tmp-plumeo")));
    EXPECT_EQ(fs::status(at("out.jpg")).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

TEST_F(WriteFileAtomic, FailuresLeaveNothingBehind) {
    const std::uint8_t data[3] = {1, 2, 3};
    // No folder for the temporary file.
    auto r = writeFileAtomic(at("missing/out.jpg"), data);
    ASSERT_FALSE(r);
    // The message names the temporary file, which places the failure before the rename.
    EXPECT_NE(r.error().text.find("missing/out.jpg.tmp-plumeo"), std::string::npos) << r.error().text;
    // The final name is a non-empty folder: the rename fails after the write.
    fs::create_directories(dir / "busy.jpg" / "inside");
    r = writeFileAtomic(at("busy.jpg"), data);
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(at("busy.jpg.tmp-plumeo")));
    EXPECT_TRUE(fs::is_directory(at("busy.jpg")));
}

TEST_F(WriteFileAtomic, ConcurrentWritersOfOnePathAllSucceed) {
    const std::string target = at("same.jpg");
    // All writers store the same bytes, so the final content is known whichever rename comes last.
    const Bytes data(200000, 0x5a);
    std::atomic<int> failures{0};
    {
        // The closing brace of this block joins the threads, so the checks below it run after all
        // 8 x 20 = 160 writes.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 8; ++t)
            writers.emplace_back([&] {
                for (int i = 0; i < 20; ++i)
                    if (!writeFileAtomic(target, data)) ++failures;
            });
    }
    EXPECT_EQ(failures.load(), 0);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), data);
    // Lists the whole folder, so a leftover temporary file is caught whatever its name.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "same.jpg");
}

using MakeDirs = TempDir;

TEST_F(MakeDirs, CreatesParentsWith0755AndRefusesAFileInTheWay) {
    ::umask(022);
    // A mode of 0777 less the umask 022 leaves 0755, checked below on the intermediate folder a/b.
    ASSERT_TRUE(makeDirs(at("a/b/c")));
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    struct stat st{};
    ASSERT_EQ(::stat(at("a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(makeDirs(at("a/b/c")));  // already there
    touch("file");
    auto r = makeDirs(at("file/sub"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("file"), std::string::npos);
}

using PickPath = TempDir;

TEST_F(PickPath, NumbersCollisionsAndNeverNamesASource) {
    touch("x.jpg");
    touch("IMG_1.HEIC");
    touch("IMG_1.JPG");
    const std::string d = dir.string();
    PathPicker picker({at("x.jpg"), at("IMG_1.HEIC"), at("IMG_1.JPG"), "/elsewhere/foto.jpg"});
    // Output folder = the source folder: the photo's own file is not replaced.
    EXPECT_EQ(picker.pick(d, "x", at("x.jpg")), at("x-2.jpg"));
    // Both the HEIC's and the JPEG's output would land on IMG_1.JPG (case ignored).
    EXPECT_EQ(picker.pick(d, "IMG_1", at("IMG_1.HEIC")), at("IMG_1-2.jpg"));
    // IMG_1-2.jpg was only handed out, not written; the picker remembers it, so the number moves
    // on to 3.
    EXPECT_EQ(picker.pick(d, "IMG_1", at("IMG_1.JPG")), at("IMG_1-3.jpg"));
    // Names handed out earlier in the batch, compared ignoring case.
    EXPECT_EQ(picker.pick(d, "foto", "/elsewhere/foto.jpg"), at("foto.jpg"));
    EXPECT_EQ(picker.pick(d, "FOTO", "/elsewhere/foto.jpg"), at("FOTO-2.jpg"));
    // Another photo's path in the list, reached through a link to its folder.
    fs::create_symlink(dir, dir / "link");
    PathPicker viaLink({at("x.jpg"), at("y.jpg")});
    // The result keeps the folder as it was passed, link included; only the comparison looks
    // through it.
    EXPECT_EQ(viaLink.pick(at("link"), "x", at("y.jpg")), at("link/x-2.jpg"));
    // A file this application did not write is never replaced.
    touch("old.jpg");
    EXPECT_EQ(viaLink.pick(d, "old", at("y.jpg")), at("old-2.jpg"));
}

}  // namespace
}  // namespace plumeo
