/*
 * Tests the folder that previews are kept in: where it is placed, how it is prepared and how it is
 * removed. The path checks compare plain strings, while the others work in a temporary folder made
 * anew for each test. Preparing must leave a folder open to its owner alone, and doing it again
 * must keep the files inside. When something unsuitable stands at the path, preparing must fail
 * with the reason and removing must leave it in place.
 */
#include "engine/preview_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

class PreviewFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plumeo-preview-dir-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // lstat does not follow links, so a link would show its own mode and not its target's. The
    // mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    static unsigned mode(const fs::path& p) {
        struct stat st{};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path dir;
};

TEST(PreviewFolderPath, TheSessionsRuntimeFolderElseAPerUserNameInTemp) {
    const std::string uid = std::to_string(::geteuid());
    EXPECT_EQ(previewFolderPath("/run/user/1000", "/tmp"), "/run/user/1000/Plumeo-previa");
    EXPECT_EQ(previewFolderPath("", "/tmp"), "/tmp/Plumeo-previa-" + uid);
    // A relative runtime folder counts as none, and the slash that ends the temp folder is not
    // doubled.
    EXPECT_EQ(previewFolderPath("run/relativa", "/tmp/"), "/tmp/Plumeo-previa-" + uid);
}

TEST_F(PreviewFolder, MadePrivateReusedAndRemovedWithItsFiles) {
    // The parent is missing as well, so preparing has to make both levels.
    const fs::path p = dir / "sem-pai" / "previa";
    ASSERT_TRUE(preparePreviewFolder(p.string()));
    EXPECT_EQ(mode(p), 0700u);
    std::ofstream(p / "a.jpg") << "x";
    ASSERT_TRUE(preparePreviewFolder(p.string()));
    EXPECT_TRUE(fs::exists(p / "a.jpg"));
    removePreviewFolder(p.string());
    EXPECT_FALSE(fs::exists(p));
}

TEST_F(PreviewFolder, RefusesAndKeepsWhatIsNotPrivatelyTheUsers) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* reason;
    };
    const fs::path target = dir / "alvo";
    const std::vector<Case> cases = {
        {"a link to a private folder",
         [&](const fs::path& p) {
             fs::create_directory(target);
             // With mode 0700 and the user as owner, the target would pass by itself, which leaves
             // the link as the only ground for refusal.
             fs::permissions(target, fs::perms::owner_all);
             fs::create_directory_symlink(target, p);
         },
         "não é uma pasta"},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "não é uma pasta"},
        {"a folder open to all",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
         },
         "outros usuários têm acesso a ela"},
        {"a folder others can read",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0750);
         },
         "outros usuários têm acesso a ela"},
        {"another user's folder",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0700);
             if (::geteuid() == 0) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         "pertence a outro usuário"},
    };
    for (const Case& c : cases) {
        if (std::string(c.reason) == "pertence a outro usuário" && ::geteuid() != 0) continue;  // needs chown
        // Emptied for each case so that nothing planted earlier remains; `target` therefore exists
        // only in the link case.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path p = dir / "previa";
        c.plant(p);
        std::ofstream(target / "dela.jpg") << "x";  // only lands when the link's target exists

        Result<void> r = preparePreviewFolder(p.string());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text, "não posso usar a pasta de prévias " + p.string() + ": " + c.reason) << c.what;
        removePreviewFolder(p.string());
        // symlink_status looks at the link itself, so this fails if the link was removed, even
        // with its target intact.
        EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << c.what;
        if (fs::exists(target)) EXPECT_TRUE(fs::exists(target / "dela.jpg")) << c.what;
    }
}

}  // namespace
}  // namespace plumeo
