// Shared pieces of the application tests: a temporary folder, files in it,
// and an App wired to a scripted shell and a fake engine whose functions the
// test replaces as it needs.
#pragma once

#include "app/app.h"
#include "engine/rename.h"
#include "tests/app/scripted_shell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace plumeo::testing {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        static std::atomic<int> n{0};
        path = fs::temp_directory_path() /
               ("plumeo-app-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    // Writes `content` at path/rel (parents made) and answers the full path.
    std::string file(const std::string& rel, const std::string& content = "x") const {
        fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

// Describes any readable file by its name and size; refuses names holding
// "quebrada", as Inspect refuses a file it cannot open.
inline Result<FileInfo> fakeInspect(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || path.find("quebrada") != std::string::npos) return std::unexpected(makeError("não consegui abrir"));
    return FileInfo{path, fs::path(path).filename().string(), static_cast<std::int64_t>(size), 4, 3};
}

// A path as the page puts it into "/__arquivo?p=": encodeURIComponent.
inline std::string encodeQuery(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

struct AppFixture {
    TempDir temp;       // photos and the system temporary folder
    TempDir config;     // the user's configuration folder
    ScriptedShell shell;
    EnginePort engine;
    std::unique_ptr<App> app;

    AppFixture() {
        engine.inspect = fakeInspect;
        engine.previewName = [](const Rename& r, const std::string& f, const std::string& s) {
            return PreviewName(r, f, s);
        };
    }
    // Builds the App with the engine as set so far and runs the start-up callback.
    App& start() {
        AppConfig c;
        c.engine = engine;
        c.desktop = shell.desktop();
        c.configDir = [dir = config.path]() -> Result<fs::path> { return dir; };
        c.tempDir = temp.path;
        c.platform = "linux";
        c.version = "0.1.0";
        app = std::make_unique<App>(std::move(c));
        app->onStartup(shell.context());
        return *app;
    }
};

// Paths of a FileInfo list, in order.
inline std::vector<std::string> pathsOf(const std::vector<FileInfo>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

}  // namespace plumeo::testing
