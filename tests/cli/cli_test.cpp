// plumeo-cli: its argument rules and settings merge, then the real program
// on real files (exit codes, JSON event lines, Ctrl-C).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/records.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

TEST(CliArgs, WrongArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--json"},
        {"--bogus", "a.jpg"},
        {"--out"},
        {"compare"},
        {"compare", "a.jpg", "b.jpg"},
        {"compare", "a.jpg", "--json"},
        {"thumbnail", "a.jpg", "--size", "0"},
        {"thumbnail", "a.jpg", "--size", "12x"},
        {"inspect", "--preset", "alta", "a.jpg"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_FALSE(cli::parseArgs(args)) << joined;
    }
    Result<cli::Options> o = cli::parseArgs({"--preset", "compacta", "--zip", "Entrega", "--json", "a", "--", "--b"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, cli::Command::Batch);
    EXPECT_EQ(o->preset, "compacta");
    EXPECT_TRUE(o->haveZip);
    EXPECT_TRUE(o->json);
    EXPECT_EQ(o->paths, (std::vector<std::string>{"a", "--b"}));
    o = cli::parseArgs({"thumbnail", "x.heic", "--size", "512"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->size, 512);
}

TEST(CliSettings, MergedOneLevelDeepAndTheWatermarkOneMore) {
    Settings defaults;
    defaults.quality = "alta";
    defaults.sizes.resize(2);
    defaults.watermark.position = "br";
    defaults.watermark.opacity = 75;
    defaults.metadata.mode = "semGPS";
    defaults.metadata.artist = "Ana";
    defaults.delivery.openFolder = true;
    Result<Settings> s = cli::mergeSettings(
        defaults, R"({"sizes":[{"enabled":true,"longEdge":1080}],"watermark":{"enabled":true,"png":"QUJD"},
                      "metadata":{"mode":"remover"},"extra":1})");
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->quality, "alta");
    ASSERT_EQ(s->sizes.size(), 1u);
    EXPECT_EQ(s->sizes[0].longEdge, 1080);
    EXPECT_TRUE(s->watermark.enabled);
    EXPECT_EQ(s->watermark.png, "QUJD");
    EXPECT_EQ(s->watermark.position, "br");  // kept from the defaults
    EXPECT_EQ(s->watermark.opacity, 75);
    EXPECT_EQ(s->metadata.mode, "remover");
    EXPECT_EQ(s->metadata.artist, "");  // the record is replaced whole
    EXPECT_TRUE(s->delivery.openFolder);
    EXPECT_FALSE(cli::mergeSettings(defaults, "[1]"));
    EXPECT_FALSE(cli::mergeSettings(defaults, "{"));
    EXPECT_FALSE(cli::mergeSettings(defaults, R"({"quality":3})"));
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs plumeo-cli with `args`; `onLine` sees each stdout line as it comes
// and gets the child's pid.
Outcome runCli(const std::vector<std::string>& args,
               const std::function<void(const std::string&, pid_t)>& onLine = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> argv;
        std::string prog = PLUMEO_CLI;
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome r;
    std::string pending;
    char buf[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (onLine) onLine(pending.substr(0, nl), pid);
    }
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    return out;
}

class CliRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plumeo-cli-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "in" / "sub");
    }
    void TearDown() override { fs::remove_all(dir); }
    // A real photograph at 1/`scale`.
    std::string photo(const std::string& rel, int scale = 4) {
        std::ifstream in(std::string(PLUMEO_FIXTURES_DIR) + "/photos/Aqua.jpg", std::ios::binary);
        Bytes jpeg((std::istreambuf_iterator<char>(in)), {});
        JpegDecodeOptions o;
        o.scaleDenom = scale;
        Result<Bytes> out = encodeJPEG(*decodeJPEG(jpeg, o), 90, Subsampling::S420, false, {}, {});
        return put(rel, *out);
    }
    std::string put(const std::string& rel, const Bytes& data) {
        std::ofstream(dir / rel, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return (dir / rel).string();
    }
    fs::path dir;
};

TEST_F(CliRun, JsonBatchOverAFolder) {
    photo("in/b10.jpg");
    photo("in/b2.jpg");
    photo("in/sub/c.jpg");
    put("in/notes.txt", Bytes{'x'});
    fs::create_directories(dir / "in" / "Plumeo");
    photo("in/Plumeo/old.jpg");
    Outcome r = runCli({"--json", "--out", (dir / "out").string(), "--zip", "Entrega", (dir / "in").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> events = jsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["type"], "inicio");
    EXPECT_EQ(events.front()["total"], 3);
    EXPECT_EQ(events.back()["type"], "fim");
    EXPECT_EQ(events.back()["summary"]["outputs"], 3);
    EXPECT_EQ(events.back()["summary"]["zipPath"], (dir / "out" / "Entrega.zip").string());
    for (const auto& e : events) ASSERT_TRUE(eventFromJson(e)) << e.dump();
    EXPECT_TRUE(fs::exists(dir / "out" / "b2.jpg"));
    EXPECT_FALSE(fs::exists(dir / "out" / "old.jpg"));  // "Plumeo" folders are skipped
}

TEST_F(CliRun, ExitStatuses) {
    const std::string good = photo("in/a.jpg");
    const std::string bad = put("in/bad.jpg", Bytes{1, 2, 3});
    Outcome failed = runCli({"--out", (dir / "out").string(), good, bad});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.out.find("2 fotos, 1 erros"), std::string::npos) << failed.out;

    Outcome nothing = runCli({(dir / "in" / "sub").string()});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_NE(nothing.err.find("nenhuma foto para processar"), std::string::npos) << nothing.err;

    Outcome noSize = runCli({"--settings", put("s.json", Bytes{'{', '"', 's', 'i', 'z', 'e', 's', '"', ':', '[', ']', '}'}),
                             good});
    EXPECT_EQ(noSize.status, 2);
    EXPECT_NE(noSize.err.find("escolha pelo menos um tamanho de saída"), std::string::npos) << noSize.err;

    Outcome usage = runCli({"--nope", good});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("opção desconhecida: --nope"), std::string::npos);
}

TEST_F(CliRun, InspectThumbnailAndCompare) {
    const std::string a = photo("in/a.jpg");
    Outcome info = runCli({"inspect", a, (dir / "in" / "gone.jpg").string()});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find((dir / "in" / "gone.jpg").string() + ": arquivo ou pasta não encontrado"), std::string::npos)
        << info.err;
    std::vector<nlohmann::json> lines = jsonLines(info.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["width"], 640);
    EXPECT_EQ(lines[0]["name"], "a.jpg");

    Outcome thumb = runCli({"thumbnail", a, "--size", "100"});
    ASSERT_EQ(thumb.status, 0) << thumb.err;
    EXPECT_TRUE(thumb.out.starts_with("data:image/jpeg;base64,/9j/"));

    Outcome cmp = runCli({"compare", a, "--preset", "compacta", "--dir", (dir / "prev").string()});
    ASSERT_EQ(cmp.status, 0) << cmp.err;
    nlohmann::json result = nlohmann::json::parse(cmp.out);
    EXPECT_EQ(result["preset"], "compacta");
    EXPECT_TRUE(fs::exists(result["compressed"].get<std::string>()));
}

TEST_F(CliRun, CtrlCCancelsAndFimStillComes) {
    std::vector<std::string> args = {"--json", "--out", (dir / "out").string()};
    for (int i = 0; i < 12; ++i) args.push_back(photo("in/p" + std::to_string(i) + ".jpg", 1));
    bool sent = false;
    Outcome r = runCli(args, [&](const std::string& line, pid_t pid) {
        if (!sent && line.find("processando") != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<nlohmann::json> events = jsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "fim");
    EXPECT_EQ(events.back()["summary"]["canceled"], true);
    EXPECT_LT(events.back()["done"].get<int>(), 12);
}

}  // namespace
}  // namespace plumeo
