// plumeo-cli.exe driven as a Windows program, under Wine here: a folder
// deeper than 260 characters walked, read and written into, with every path
// of the --json stream in the system's own form, and Ctrl-C through the
// console's control event.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/files.h"
#include "engine/paths.h"
#include "engine/whole_file.h"
#include "engine/win32.h"

namespace plumeo {
namespace {

struct Outcome {
    DWORD status = 0;
    std::string out, err;
};

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

std::wstring quoted(const std::string& arg) { return L"\"" + win32::widen(arg) + L"\""; }

// Runs plumeo-cli.exe with `args` (none holds a quote), in this process's
// console, calling `onLine` with each line of its standard output as it
// comes.
Outcome runCli(const std::vector<std::string>& args, const std::function<void(const std::string&)>& onLine = {}) {
    Outcome r;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead.h, &outWrite.h, &inherit, 0) || !CreatePipe(&errRead.h, &errWrite.h, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << GetLastError();
        return r;
    }
    SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.h, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = quoted(pathText(std::filesystem::absolute(fsPath(PLUMEO_CLI))));
    for (const std::string& a : args) command += L" " + quoted(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite.h;
    si.hStdError = errWrite.h;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        return r;
    }
    Handle process{pi.hProcess}, thread{pi.hThread};
    CloseHandle(outWrite.h);
    outWrite.h = nullptr;
    CloseHandle(errWrite.h);
    errWrite.h = nullptr;
    std::thread errReader([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(errRead.h, buf, sizeof buf, &n, nullptr) && n > 0) r.err.append(buf, n);
    });
    char buf[4096];
    DWORD n = 0;
    std::size_t lineStart = 0;
    while (ReadFile(outRead.h, buf, sizeof buf, &n, nullptr) && n > 0) {
        r.out.append(buf, n);
        for (std::size_t nl; (nl = r.out.find('\n', lineStart)) != std::string::npos; lineStart = nl + 1)
            if (onLine) onLine(r.out.substr(lineStart, nl - lineStart));
    }
    errReader.join();
    WaitForSingleObject(process.h, INFINITE);
    GetExitCodeProcess(process.h, &r.status);
    return r;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(nlohmann::json::parse(text.substr(at, nl - at)));
    return out;
}

Bytes fixture(const std::string& name) {
    Result<Bytes> b = readWholeFile(std::string(PLUMEO_FIXTURES_DIR) + "/photos/" + name);
    EXPECT_TRUE(b) << b.error().text;
    return b ? *b : Bytes{};
}

class CliWindows : public ::testing::Test {
protected:
    void SetUp() override {
        dir = joinPath(tempDirectory(),
                       std::string("plumeo-cli-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(makeDirs(dir));
    }
    void TearDown() override { removeTree(win32::filePath(dir)); }
    static void removeTree(const std::wstring& path) {
        WIN32_FIND_DATAW e;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &e);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = e.cFileName;
                if (name == L"." || name == L"..") continue;
                if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path + L"\\" + name);
                else DeleteFileW((path + L"\\" + name).c_str());
            } while (FindNextFileW(h, &e));
            FindClose(h);
        }
        RemoveDirectoryW(path.c_str());
    }
    std::string dir;
};

// Every path the stream names: the photos', their outputs' and the output
// folder.
std::vector<std::string> pathsIn(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> out;
    for (const nlohmann::json& e : events) {
        if (e.contains("path")) out.push_back(e["path"]);
        for (const nlohmann::json& o : e.value("outputs", nlohmann::json::array())) out.push_back(o["path"]);
        if (e.contains("summary")) out.push_back(e["summary"]["outputDir"]);
    }
    return out;
}

TEST_F(CliWindows, AFolderDeeperThan260CharactersIsWalkedReadAndWrittenInto) {
    std::string deep = joinPath(dir, "Fotos São João");
    while (deep.size() < 300) deep = joinPath(deep, "pasta com um nome bem comprido ç");
    ASSERT_TRUE(makeDirs(deep));
    const std::map<std::string, Bytes> sources = {{"Flor ã.jpg", fixture("FreshFlower.jpg")},
                                                  {"IMG_2.JPG", fixture("Aqua.jpg")}};
    for (const auto& [name, bytes] : sources) ASSERT_TRUE(writeFileAtomic(joinPath(deep, name), bytes));

    // Outputs beside the photos, twice: the second batch replaces the
    // first's outputs and does not take them for photos.
    std::vector<std::set<std::string>> written;
    for (int run = 0; run < 2; ++run) {
        Outcome r = runCli({"--json", "--out", deep, deep});
        ASSERT_EQ(r.status, 0u) << r.err;
        const std::vector<nlohmann::json> events = jsonLines(r.out);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["type"], "fim");
        EXPECT_EQ(events.back()["done"], 2) << "run " << run;
        std::set<std::string> outputs;
        for (const nlohmann::json& e : events) {
            if (e["type"] != "arquivo" || e["status"] == "processando") continue;
            EXPECT_EQ(e["status"], "ok") << e.dump();
            for (const nlohmann::json& o : e["outputs"]) {
                const std::string path = o["path"];
                outputs.insert(path);
                EXPECT_TRUE(directlyInside(path, deep)) << path;
                ASSERT_TRUE(fileTimes(path)) << path;
                EXPECT_EQ(fileTimes(path)->bytes, o["bytes"].get<std::int64_t>()) << path;
            }
        }
        EXPECT_EQ(outputs.size(), 2u);
        // One separator throughout, as Windows writes paths.
        for (const std::string& p : pathsIn(events)) {
            EXPECT_EQ(p.find('/'), std::string::npos) << p;
            EXPECT_TRUE(p.starts_with(deep)) << p;
        }
        written.push_back(outputs);
    }
    EXPECT_EQ(written[0], written[1]);
    for (const auto& [name, bytes] : sources) EXPECT_EQ(readWholeFile(joinPath(deep, name)), bytes) << name;
}

// Ctrl-C in a console reaches every program attached to it: this test gives
// itself a console of its own, ignores the event there, and sends it while
// the batch runs. The batch stops as on Linux: "fim" still comes, marked
// cancelled, and the exit status is 1.
BOOL WINAPI ignoreControl(DWORD) { return TRUE; }

TEST_F(CliWindows, CtrlCCancelsTheBatchAndFimStillComes) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    ASSERT_TRUE(SetConsoleCtrlHandler(ignoreControl, TRUE));
    // Photos of 4 megapixels: the batch takes seconds, the event a moment.
    const Bytes photo = fixture("Aqua.jpg");
    std::vector<std::string> args = {"--json", "--out", joinPath(dir, "saida")};
    for (int i = 0; i < 12; ++i) {
        args.push_back(joinPath(dir, "p" + std::to_string(i) + ".jpg"));
        ASSERT_TRUE(writeFileAtomic(args.back(), photo));
    }
    bool sent = false;
    Outcome r = runCli(args, [&](const std::string& line) {
        if (!sent && line.find("processando") != std::string::npos)
            sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    });
    SetConsoleCtrlHandler(ignoreControl, FALSE);
    ASSERT_TRUE(sent) << GetLastError();
    EXPECT_EQ(r.status, 1u) << r.err;
    const std::vector<nlohmann::json> events = jsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "fim");
    EXPECT_EQ(events.back()["summary"]["canceled"], true);
    EXPECT_LT(events.back()["done"].get<int>(), 12);
}

}  // namespace
}  // namespace plumeo
