// Opening a folder and showing a file through GIO on a system whose only
// programs are the ones the test lays out, with no session bus: a missing
// folder or file and a system with nothing that opens folders are refused at
// once, with the reason; with a folder handler the start is handed to the
// main loop (never run here, so nothing starts). Each test runs in a process
// of its own, so each sets up GIO's view afresh.
#include "shell/gio_desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// Points every XDG data and configuration folder at a fresh empty tree;
// `handler` adds a program that opens folders.
fs::path isolatedDesktop(const std::string& name, bool handler) {
    fs::path root = fs::temp_directory_path() / ("plumeo-gio-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "pasta");
    if (handler) {
        std::ofstream(root / "data/applications/pastas.desktop")
            << "[Desktop Entry]\nType=Application\nName=Pastas\nExec=true %U\nMimeType=inode/directory;\n";
        std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\ninode/directory=pastas.desktop\n";
    }
    for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) ::setenv(var, (root / "data").c_str(), 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) ::setenv(var, (root / "config").c_str(), 1);
    // No session bus, so no FileManager1 service either.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    std::ofstream(root / "pasta/foto.jpg") << "x";
    return root;
}

TEST(OpenFolder, NothingOpensFoldersIsReportedWithTheFolder) {
    fs::path root = isolatedDesktop("none", false);
    const std::string folder = (root / "pasta").string();
    auto r = openFolderInFileManager(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "não consegui abrir a pasta " + folder + ": nenhum programa abre pastas aqui");

    auto missing = openFolderInFileManager((root / "sumiu").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "não consegui abrir a pasta " + (root / "sumiu").string() + ": a pasta não existe");

    const std::string photo = (root / "pasta/foto.jpg").string();
    auto shown = showFileInFileManager(photo);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text, "não consegui mostrar o arquivo " + photo + ": nenhum programa abre pastas aqui");
    auto gone = showFileInFileManager((root / "pasta/sumiu.jpg").string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "não consegui mostrar o arquivo " + (root / "pasta/sumiu.jpg").string() + ": o arquivo não existe");
    fs::remove_all(root);
}

TEST(OpenFolder, AFolderHandlerIsStartedWithoutWaiting) {
    fs::path root = isolatedDesktop("handler", true);
    auto r = openFolderInFileManager((root / "pasta").string());
    EXPECT_TRUE(r) << r.error().text;
    auto shown = showFileInFileManager((root / "pasta/foto.jpg").string());
    EXPECT_TRUE(shown) << shown.error().text;
    fs::remove_all(root);
}

}  // namespace
}  // namespace plumeo
