// The file rules only Windows has, run under Wine: names equal ignoring
// case are one file, names in any script, paths past 260 characters (files
// and folder listings), and a target another program protects.
#include "engine/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paths.h"
#include "engine/whole_file.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder named after that test, so tests don't meet in the same files.
// The helpers are static and keep no state; `dir` is the one thing a test body shares with SetUp
// and TearDown.
class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = joinPath(tempDirectory(), std::string("plumeo-win-") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run left behind, since some tests compare the folder's full
        // listing.
        removeTree(win32Path(dir));
        ASSERT_TRUE(makeDirs(dir));
    }
    void TearDown() override { removeTree(win32Path(dir)); }
    static std::wstring win32Path(const std::string& path) { return fsPath(nativePath(path)).wstring(); }
    // std::filesystem takes no "\\?\" paths, so long ones go by hand.
    static void removeTree(const std::wstring& path) {
        // Works depth first, because RemoveDirectoryW takes only an empty folder. For a missing
        // path the search and the removal both just fail, which lets SetUp call this before the
        // folder exists.
        WIN32_FIND_DATAW e;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &e);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = e.cFileName;
                // Following these two entries would recurse without end or climb out into the
                // parent folder.
                if (name == L"." || name == L"..") continue;
                if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path + L"\\" + name);
                else DeleteFileW((path + L"\\" + name).c_str());
            } while (FindNextFileW(h, &e));
            // Closed before the removal below, since an open search handle keeps the folder in
            // use.
            FindClose(h);
        }
        RemoveDirectoryW(path.c_str());
    }
    static Result<void> write(const std::string& path, std::string_view text) {
        return writeFileAtomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    static std::string read(const std::string& path) {
        Result<Bytes> b = readWholeFile(path);
        // A failed read comes back as its error text in angle brackets, so the EXPECT_EQ on the
        // contents fails and prints the reason.
        return b ? std::string(b->begin(), b->end()) : "<" + b.error().text + ">";
    }
    // Every name in `folder`, temporary files included.
    static std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(fsPath(folder))) out.push_back(pathText(e.path().filename()));
        // Directory order is unspecified. The sort goes by bytes: capitals precede small letters,
        // and "IMG_1-2.jpg" precedes "IMG_1.HEIC" because '-' is below '.'.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string dir;
};

TEST_F(WindowsFiles, NamesEqualIgnoringCaseAreOneFileAndOutputsStayApart) {
    const std::string heic = joinPath(dir, "IMG_1.HEIC"), jpg = joinPath(dir, "img_1.jpg");
    ASSERT_TRUE(write(heic, "heic"));
    ASSERT_TRUE(write(jpg, "jpeg"));
    EXPECT_TRUE(samePath(joinPath(dir, "IMG_1.JPG"), jpg));
    EXPECT_EQ(fileId(joinPath(dir, "IMG_1.JPG")), fileId(jpg));
    EXPECT_NE(fileId(heic), fileId(jpg));

    // Both photos into their own folder: neither output may be the other's
    // source or each other, whatever the case of the names.
    PathPicker picker({heic, jpg});
    // IMG_1.jpg is the second source under another case, so the first pick moves on to -2. For the
    // second, img_1.jpg is its own source and img_1-2.jpg equals the first pick, which leaves -3.
    // Nothing is written between the picks, so the picker has to remember the names it gave out.
    const std::string a = picker.pick(dir, "IMG_1", heic), b = picker.pick(dir, "img_1", jpg);
    EXPECT_EQ(a, joinPath(dir, "IMG_1-2.jpg"));
    EXPECT_EQ(b, joinPath(dir, "img_1-3.jpg"));
    ASSERT_TRUE(write(a, "a"));
    ASSERT_TRUE(write(b, "b"));
    EXPECT_EQ(read(jpg), "jpeg");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"IMG_1-2.jpg", "IMG_1.HEIC", "img_1-3.jpg", "img_1.jpg"}));
}

TEST_F(WindowsFiles, NonAsciiAndLongPathsWorkThroughEveryCall) {
    // The loop below counts UTF-8 bytes, where ã and ç take two each, so 300 leaves a margin over
    // the 260-character limit.
    std::string deep = joinPath(dir, "Fotos São João");
    while (deep.size() < 300) deep = joinPath(deep, "pasta com um nome bem comprido ç");
    const std::string photo = joinPath(deep, "Praia ã.jpg");
    ASSERT_TRUE(makeDirs(deep));
    ASSERT_TRUE(write(photo, "first"));
    EXPECT_EQ(read(photo), "first");
    ASSERT_TRUE(write(photo, "second"));  // replaces the earlier output in one move
    EXPECT_EQ(read(photo), "second");
    // A finished write leaves nothing under the temporary name.
    EXPECT_FALSE(fileTimes(photo + ".tmp-plumeo"));
    ASSERT_TRUE(fileTimes(photo));
    // "second" has six bytes and "first" five, so the size also tells the two writes apart.
    EXPECT_EQ(fileTimes(photo)->bytes, 6);
    EXPECT_TRUE(fileId(photo));
    // Case must fold beyond ASCII too: Ã and ã name one file.
    EXPECT_EQ(fileId(photo), fileId(joinPath(deep, "PRAIA Ã.JPG")));
    std::FILE* f = openFile(photo, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST_F(WindowsFiles, FoldersAreListedAtAnyDepthAndEveryNameSaysWhatItIs) {
    std::string deep = joinPath(dir, "Fotos São João");
    while (deep.size() < 300) deep = joinPath(deep, "pasta com um nome bem comprido ç");
    ASSERT_TRUE(makeDirs(joinPath(deep, "Álbum")));
    ASSERT_TRUE(write(joinPath(deep, "Praia ã.jpg"), "jpeg"));
    // A trailing separator of either kind must not change the listing.
    for (const std::string& spelling : {deep, deep + "\\", deep + "/"}) {
        Result<std::vector<FolderEntry>> entries = listFolder(spelling);
        ASSERT_TRUE(entries) << entries.error().text;
        std::vector<std::pair<std::string, FileKind>> got;
        for (const FolderEntry& e : *entries) {
            EXPECT_FALSE(e.link) << e.name;
            got.emplace_back(e.name, e.kind);
        }
        // Pairs sort by name first; 'P' comes before the lead byte of "Á" in UTF-8.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::pair<std::string, FileKind>>{{"Praia ã.jpg", FileKind::File},
                                                                      {"Álbum", FileKind::Folder}}))
            << spelling;
    }
    EXPECT_EQ(fileKind(joinPath(deep, "Álbum")), FileKind::Folder);
    EXPECT_EQ(fileKind(joinPath(deep, "PRAIA Ã.JPG")), FileKind::File);
    EXPECT_EQ(fileKind("NUL"), FileKind::Other);  // a device, never read as a photo
    const std::string gone = joinPath(dir, "não existe");
    ASSERT_FALSE(listFolder(gone));
    // The message opens with the path just as the caller spelled it.
    EXPECT_EQ(listFolder(gone).error().text, gone + ": arquivo ou pasta não encontrado");
    ASSERT_FALSE(fileKind(gone));
    EXPECT_EQ(fileKind(gone).error().text, gone + ": arquivo ou pasta não encontrado");
}

TEST_F(WindowsFiles, AProtectedTargetIsTheWritesErrorAndKeepsItsBytes) {
    const std::string readOnly = joinPath(dir, "somente leitura.jpg"), locked = joinPath(dir, "aberto.jpg");
    ASSERT_TRUE(write(readOnly, "old"));
    ASSERT_TRUE(write(locked, "old"));
    ASSERT_TRUE(SetFileAttributesW(fsPath(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    // Another program holds the file open and shares nothing.
    HANDLE h = CreateFileW(fsPath(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Without this handle the second target would be writable and prove nothing.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const std::string& target : {readOnly, locked}) {
        Result<void> r = write(target, "new");
        EXPECT_FALSE(r) << target;
        // EXPECT_FALSE doesn't stop the test, and a successful result has no error to read.
        if (!r) {
            EXPECT_TRUE(r.error().text.starts_with(target + ": ")) << r.error().text;
        }
    }
    // Must come before the reads: a handle that shares nothing would block read(locked) as well.
    CloseHandle(h);
    EXPECT_EQ(read(readOnly), "old");
    EXPECT_EQ(read(locked), "old");
    // Exactly two names, so the failed writes left no temporary file behind.
    EXPECT_EQ(names(dir), (std::vector<std::string>{"aberto.jpg", "somente leitura.jpg"}));
    // DeleteFileW refuses read-only files, so TearDown could not empty the folder otherwise.
    SetFileAttributesW(fsPath(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace plumeo
