// plumeo-cli: its argument rules and settings merge, then the real program
// on real files (exit codes, JSON event lines, Ctrl-C).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/defaults.h"
#include "cli/options.h"
#include "cli/text_mark.h"
#include "engine/base64.h"
#include "engine/codec/png.h"
#include "engine/pipeline.h"
#include "cli/progress.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/records.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// Each list must be refused as a whole. Several options here are valid elsewhere: --preset is
// refused for inspect but known to compare, and --size wants Name=number for a batch but a bare
// positive number for thumbnail.
TEST(CliArgs, WrongArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--json"},
        {"--bogus", "a.jpg"},
        {"--out"},
        {"compare"},
        {"compare", "a.jpg", "b.jpg"},
        {"compare", "a.jpg", "--json"},
        {"compare", "a.jpg", "--size", "Web=10"},
        {"thumbnail", "a.jpg", "--size", "0"},
        {"thumbnail", "a.jpg", "--size", "12x"},
        {"inspect", "--preset", "alta", "a.jpg"},
        {"inspect", "--open", "a.jpg"},
        {"--size", "Web", "a.jpg"},
        {"--size", "=2048", "a.jpg"},
        {"--size", "Web=-1", "a.jpg"},
        {"--size", "Web=2048px", "a.jpg"},
        {"--rename-digits", "9", "a.jpg"},
        {"--rename-start", "1.5", "a.jpg"},
        {"--watermark-opacity", "0", "a.jpg"},
        {"--watermark-scale", "muito", "a.jpg"},
        {"--watermark-margin", "51", "a.jpg"},
        {"--watermark-text", "Ana", "--watermark-logo", "logo.png", "a.jpg"},
    };
    for (const auto& args : bad) {
        // Only labels the failure message, since the loop would not otherwise show which argument
        // list was wrongly accepted.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_FALSE(cli::parseArgs(args)) << joined;
    }
    // A name outside its list is refused with the list, never taken as another.
    const std::vector<std::pair<std::vector<std::string>, std::string>> unknown = {
        {{"--preset", "maximo", "a.jpg"}, "preset desconhecido: maximo (use maxima, alta, equilibrada ou compacta)"},
        {{"compare", "a.jpg", "--preset", "Alta"}, "preset desconhecido: Alta (use maxima, alta, equilibrada ou compacta)"},
        {{"--metadata", "semgps", "a.jpg"}, "modo de metadados desconhecido: semgps (use manter, semGPS ou remover)"},
        {{"--watermark-position", "bm", "a.jpg"},
         "posição desconhecida: bm (use tl, tc, tr, ml, mc, mr, bl, bc ou br)"},
    };
    for (const auto& [args, text] : unknown) {
        Result<cli::Options> o = cli::parseArgs(args);
        ASSERT_FALSE(o) << text;
        EXPECT_EQ(o.error().text, text);
    }
    // "--" ends the options: "--b" after it is taken as a path, and "a" from before it keeps its
    // place in front.
    Result<cli::Options> o = cli::parseArgs({"--preset", "compacta", "--zip", "Entrega", "--json", "a", "--", "--b"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, cli::Command::Batch);
    EXPECT_EQ(o->flags.preset, "compacta");
    EXPECT_EQ(o->flags.zipName, "Entrega");
    EXPECT_TRUE(o->json);
    EXPECT_EQ(o->paths, (std::vector<std::string>{"a", "--b"}));
    o = cli::parseArgs({"thumbnail", "x.heic", "--size", "512"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->size, 512);
}

// The merge has three depths. Top-level keys missing from the file keep their defaults, a record
// such as metadata is replaced whole, and the watermark alone is merged field by field. The
// unknown key "extra" is ignored rather than refused.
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
    // Lists are replaced, not joined: two default sizes and one in the file leave one.
    ASSERT_EQ(s->sizes.size(), 1u);
    EXPECT_EQ(s->sizes[0].longEdge, 1080);
    EXPECT_TRUE(s->watermark.enabled);
    EXPECT_EQ(s->watermark.png, "QUJD");
    EXPECT_EQ(s->watermark.position, "br");  // kept from the defaults
    EXPECT_EQ(s->watermark.opacity, 75);
    EXPECT_EQ(s->metadata.mode, "remover");
    EXPECT_EQ(s->metadata.artist, "");  // the record is replaced whole
    EXPECT_TRUE(s->delivery.openFolder);
    // Valid JSON that is not an object, broken JSON and a value of the wrong type are all errors;
    // none of them falls back to the defaults.
    EXPECT_FALSE(cli::mergeSettings(defaults, "[1]"));
    EXPECT_FALSE(cli::mergeSettings(defaults, "{"));
    EXPECT_FALSE(cli::mergeSettings(defaults, R"({"quality":3})"));
}

// Three layers meet here: defaults, then the file, then the flags. Each value checked below shows
// which layer won, so the file sets some fields that no flag touches and some that a flag must
// override.
TEST(CliSettings, FlagsApplyOverTheSettingsFile) {
    // The process id keeps test programs running at the same time from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("plumeo-cli-settings-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before anything reads it.
    std::ofstream(file) << R"({"quality":"compacta","metadata":{"mode":"manter","artist":"Bia"},
        "rename":{"enabled":false,"pattern":"{nome}","start":3,"digits":4,"text":"casamento"},
        "watermark":{"position":"tl","opacity":40},"delivery":{"outputDir":"/tmp/x","openFolder":true}})";
    Result<cli::Options> o = cli::parseArgs(
        {"--settings", file.string(), "--size", "Original=0", "--size", "Web=2048:Web:_w", "--size", "Mini=320:a:b:c",
         "--metadata", "remover", "--copyright", "© Ana", "--rename", "{texto}-{n}", "--rename-digits", "2",
         "--watermark-position", "mr", "--watermark-scale", "12,5", "--no-open", "x.jpg"});
    ASSERT_TRUE(o) << o.error().text;
    Result<Settings> s = cli::batchSettings(*o, cli::commandLineDefaults(DefaultSettings()));
    // Removed before the assertion, because a failed ASSERT returns from the test at once and
    // would leave the file behind.
    fs::remove(file);
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->quality, "compacta");  // from the file
    ASSERT_EQ(s->sizes.size(), 3u);
    // A size reads Name=edge:folder:suffix, with folder and suffix optional. Only the first two
    // colons separate, so "Mini=320:a:b:c" gives folder "a" and suffix "b:c". The --size flags
    // together make up the whole list.
    const std::vector<std::tuple<std::string, std::int64_t, std::string, std::string>> sizes = {
        {"Original", 0, "", ""}, {"Web", 2048, "Web", "_w"}, {"Mini", 320, "a", "b:c"}};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_TRUE(s->sizes[i].enabled);
        EXPECT_EQ(std::tie(s->sizes[i].name, s->sizes[i].longEdge, s->sizes[i].folder, s->sizes[i].suffix), sizes[i]);
    }
    EXPECT_EQ(s->metadata.mode, "remover");
    EXPECT_EQ(s->metadata.artist, "Bia");
    EXPECT_EQ(s->metadata.copyright, "© Ana");
    // Giving --rename turns renaming on although the file says false. The start of 3 still comes
    // from the file, while --rename-digits lowers its 4 to 2.
    EXPECT_TRUE(s->rename.enabled);
    EXPECT_EQ(s->rename.pattern, "{texto}-{n}");
    EXPECT_EQ(s->rename.start, 3);
    EXPECT_EQ(s->rename.digits, 2);
    EXPECT_EQ(s->rename.text, "casamento");
    EXPECT_EQ(s->watermark.position, "mr");
    // Numbers on the command line may use a decimal comma: "12,5" is 12.5.
    EXPECT_DOUBLE_EQ(s->watermark.scale, 12.5);
    EXPECT_DOUBLE_EQ(s->watermark.opacity, 40);
    // Setting the position or scale does not switch the watermark on by itself.
    EXPECT_FALSE(s->watermark.enabled);
    EXPECT_EQ(s->delivery.outputDir, "/tmp/x");
    EXPECT_FALSE(s->delivery.openFolder);

    // Without a settings file the command line never opens the folder unless asked.
    o = cli::parseArgs({"x.jpg"});
    EXPECT_FALSE(cli::batchSettings(*o, cli::commandLineDefaults(DefaultSettings()))->delivery.openFolder);
    o = cli::parseArgs({"--open", "x.jpg"});
    EXPECT_TRUE(cli::batchSettings(*o, cli::commandLineDefaults(DefaultSettings()))->delivery.openFolder);
}

TEST(CliTextMark, DrawnWhiteOnAShadowWithTransparentRoom) {
    // Text that is blank after trimming is an error, not an empty picture.
    EXPECT_FALSE(cli::textMarkDataUrl(" \t "));
    Result<std::string> url = cli::textMarkDataUrl("  © Ana  ");
    ASSERT_TRUE(url) << url.error().text;
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    std::optional<Bytes> png = decodeBase64(std::string_view(*url).substr(prefix.size()));
    ASSERT_TRUE(png);
    Result<Image> img = decodePNG(*png);
    ASSERT_TRUE(img) << img.error().text;
    // Loose bounds on the size, as the exact measures depend on the font that draws the text.
    EXPECT_GT(img->width, img->height);
    EXPECT_GT(img->height, 150);  // 220 px type
    int white = 0, shadow = 0;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            // Pixels are four bytes, red first and alpha last, so p[0] is red and p[3] is opacity.
            const std::uint8_t* p = img->row(y) + 4 * x;
            // A band 8 pixels wide along all four sides. It must be fully transparent, which also
            // proves that neither the letters nor the shadow are cut off at the border.
            const bool edge = x < 8 || y < 8 || x >= img->width - 8 || y >= img->height - 8;
            if (edge) {
                ASSERT_EQ(p[3], 0) << x << "," << y;  // the margin stays clear
            }
            // Opaque pixels with full red count as the letters; faint, dark ones count as the
            // shadow. Antialiased pixels between the two fall in neither count, so the test asks
            // for a minimum of each instead of exact numbers.
            if (p[3] == 255 && p[0] == 255) ++white;
            if (p[3] > 0 && p[3] < 160 && p[0] < 30) ++shadow;
        }
    EXPECT_GT(white, 1000);
    EXPECT_GT(shadow, 1000);
}

// What `print` writes to a stream.
std::string printed(const std::function<void(std::FILE*)>& print) {
    // open_memstream sets buf and len reliably only after a flush or close, so the stream is
    // closed before they are read. The buffer is malloc'd and belongs to the caller, hence the
    // free.
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    print(f);
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

// The cases cover singular and plural of each noun and both directions of the size change. Zero
// errors are still printed, but zero ignored paths leave that part out.
TEST(CliSummary, CountsAddUpInWords) {
    struct Case {
        std::int64_t files, errors, leftOut, outputs, before, after;
        std::string first, sizes;
    };
    const std::vector<Case> cases = {
        {1, 0, 0, 1, 1000, 1202, "1 foto, 0 erros, 1 arquivo gravado em 2,5 s\n", "(+20,2% maior)"},
        {2, 1, 1, 2, 1000, 798, "2 fotos, 1 erro, 1 ignorado, 2 arquivos gravados em 2,5 s\n", "(20,2% menor)"},
        {3, 2, 3, 0, 0, 0, "3 fotos, 2 erros, 3 ignorados, 0 arquivos gravados em 2,5 s\n", ""},
    };
    for (const Case& c : cases) {
        Summary s;
        s.files = c.files;
        s.errors = c.errors;
        s.outputs = c.outputs;
        s.before = c.before;
        s.after = c.after;
        s.seconds = 2.5;
        const std::string text = printed([&](std::FILE* f) { cli::printSummary(f, s, c.leftOut); });
        EXPECT_TRUE(text.starts_with(c.first)) << text;
        if (!c.sizes.empty()) {
            EXPECT_NE(text.find(c.sizes), std::string::npos) << text;
        }
    }
}

TEST(CliProgress, SavingsCountThePrimaryOutputAsTheSummaryDoes) {
    // Web first, the full-size one second: the summary's "depois" is the latter.
    std::vector<Size> sizes = {{true, "Web", 2048, "Web", ""}, {true, "Original", 0, "", ""}};
    // Builds the event for one finished photo with two outputs. `after` is the sum of both files,
    // as distinct from the size of the primary one, so a counter that used it would give other
    // totals below.
    auto finished = [](std::int64_t before, std::int64_t web, std::int64_t original, int done) {
        Event e;
        e.type = "arquivo";
        e.status = "ok";
        e.path = "/f/" + std::to_string(done) + ".jpg";
        e.before = before;
        e.after = web + original;
        e.outputs = {Output{"/o/w.jpg", "Web", 1, 1, web, 80, 0.99}, Output{"/o/o.jpg", "Original", 1, 1, original, 80, 0.99}};
        e.done = done;
        e.total = 2;
        return e;
    };
    const std::string saving = printed([&](std::FILE* f) {
        // planSizes tells the display which output is primary. The Progress object is destroyed
        // when this lambda returns, before `printed` closes the stream, so it cannot outlive the
        // FILE it holds.
        cli::Progress p(f, true, planSizes(sizes));
        p.onEvent(finished(1000, 100, 500, 1));
    });
    // 1000 bytes before less 500 for the full-size file is 500 saved. Using the sum of 600 would
    // show 400.
    EXPECT_NE(saving.find("1/2 fotos  500 B economizados"), std::string::npos) << saving;
    const std::string growth = printed([&](std::FILE* f) {
        cli::Progress p(f, true, planSizes(sizes));
        p.onEvent(finished(1000, 100, 500, 1));
        p.onEvent(finished(100, 50, 700, 2));
    });
    // Totals run over both photos: 1000 + 100 = 1100 before and 500 + 700 = 1200 after, so the
    // saving of the first turns into 100 bytes more.
    EXPECT_NE(growth.find("2/2 fotos  100 B a mais"), std::string::npos) << growth;
}

// A status of -1 means the program was not started because a pipe could not be made. No exit
// status or signal gives that value.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs plumeo-cli with `args`; `onLine` sees each stdout line as it comes
// and gets the child's pid.
Outcome runCli(const std::vector<std::string>& args,
               const std::function<void(const std::string&, pid_t)>& onLine = {},
               const std::vector<std::pair<std::string, std::string>>& env = {}, const fs::path& cwd = {}) {
    // Separate pipes keep the JSON lines on standard output apart from messages on standard error,
    // so tests can check each alone.
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    // The child leaves only through execv or _exit. A return would carry on running the tests in a
    // second process, and a plain exit would flush the buffers copied from the parent.
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        // 126 and 127 mark a failed change of folder and a failed start, apart from the 0, 1 and 2
        // that the tests expect of the program itself.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        std::string prog = PLUMEO_CLI;
        argv.push_back(prog.data());
        // execv takes non-const char pointers, so the arguments are copied to strings that can be
        // pointed into. The copy must stay unchanged once argv holds its pointers, and argv must
        // end with a null.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    // The parent has to close its own write ends. While one stays open, read never reports the end
    // of the stream and the loops below would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome r;
    std::string pending;
    char buf[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
        // A read may stop in the middle of a line, so the rest waits here for the next one:
        // "ab\ncd" passes on "ab" and keeps "cd".
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (onLine) onLine(pending.substr(0, nl), pid);
    }
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    // Waiting also reaps the child. It comes after both pipes are drained, since a child blocked
    // on a full pipe would not exit.
    waitpid(pid, &status, 0);
    // Death by a signal becomes 128 plus its number, as in shells: an unhandled SIGINT gives 130,
    // so it cannot be mistaken for the program's own status 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Parses one value per line. parse throws on a line that is not JSON, which fails the test, so
// calling this also checks that nothing else was printed. Text after the last newline is not
// looked at.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    return out;
}

// Gives each test its own folder, named by process id and test name, so tests running side by side
// do not see each other's files. The folder goes away in TearDown even when an assertion has
// failed.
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
        // Decoding at a fraction of the size keeps the runs quick. The default of 4 yields a
        // picture 640 pixels wide, which InspectThumbnailAndCompare relies on.
        JpegDecodeOptions o;
        o.scaleDenom = scale;
        Result<Bytes> out = encodeJPEG(*decodeJPEG(jpeg, o), 90, Subsampling::S420, false, {}, {});
        return put(rel, *out);
    }
    // The same photograph as a PNG.
    std::string png(const std::string& rel) {
        std::ifstream in(std::string(PLUMEO_FIXTURES_DIR) + "/photos/Aqua.jpg", std::ios::binary);
        Bytes jpeg((std::istreambuf_iterator<char>(in)), {});
        JpegDecodeOptions o;
        o.scaleDenom = 8;
        return put(rel, *encodePNG(*decodeJPEG(jpeg, o)));
    }
    // Writes the file, replacing an earlier one, and returns its full path. The folder must exist
    // already, as ofstream does not create any; SetUp makes only "in" and "in/sub". The stream is
    // closed before the return, so a program started next reads the full content.
    std::string put(const std::string& rel, const Bytes& data) {
        std::ofstream(dir / rel, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return (dir / rel).string();
    }
    fs::path dir;
};

// Of five files under "in", three count: b10, b2 and the one in "sub". The text file is passed
// over without spoiling the status of 0, because it was found by walking a folder and not named as
// an argument.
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
    // Each line must also be readable by the engine's own event parser, which ties the printed
    // form to the type.
    for (const auto& e : events) ASSERT_TRUE(eventFromJson(e)) << e.dump();
    EXPECT_TRUE(fs::exists(dir / "out" / "b2.jpg"));
    EXPECT_FALSE(fs::exists(dir / "out" / "old.jpg"));  // "Plumeo" folders are skipped
}

// Status 1 means the batch ran but a photo failed; 2 means it could not start, be it for lack of
// photos, unusable settings or wrong arguments.
TEST_F(CliRun, ExitStatuses) {
    const std::string good = photo("in/a.jpg");
    // Three bytes with the right extension: accepted by name, so the failure comes during
    // processing and counts as a photo with an error.
    const std::string bad = put("in/bad.jpg", Bytes{1, 2, 3});
    Outcome failed = runCli({"--out", (dir / "out").string(), good, bad});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.out.find("2 fotos, 1 erro, 1 arquivo gravado em "), std::string::npos) << failed.out;

    // "in/sub" exists but is empty here, so the argument is fine and there is still nothing to do.
    Outcome nothing = runCli({(dir / "in" / "sub").string()});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_NE(nothing.err.find("nenhuma foto para processar"), std::string::npos) << nothing.err;

    // An empty list in the file replaces the default sizes, leaving none to write.
    Outcome noSize = runCli({"--settings", put("s.json", Bytes{'{', '"', 's', 'i', 'z', 'e', 's', '"', ':', '[', ']', '}'}),
                             good});
    EXPECT_EQ(noSize.status, 2);
    EXPECT_NE(noSize.err.find("escolha pelo menos um tamanho de saída"), std::string::npos) << noSize.err;

    // Deeply nested settings used to end the program on a segmentation fault.
    std::string text = "{\"extra\":" + std::string(150000, '[') + std::string(150000, ']') + "}";
    Bytes deep(text.begin(), text.end());
    Outcome nested = runCli({"--settings", put("deep.json", deep), good});
    EXPECT_EQ(nested.status, 2);
    EXPECT_NE(nested.err.find("deep.json: JSON inválido: aninhamento acima de 64 níveis"), std::string::npos)
        << nested.err;

    Outcome usage = runCli({"--nope", good});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("opção desconhecida: --nope"), std::string::npos);

    Outcome preset = runCli({"--preset", "maximo", "--out", (dir / "out2").string(), good});
    EXPECT_EQ(preset.status, 2);
    EXPECT_NE(preset.err.find("preset desconhecido: maximo (use maxima, alta, equilibrada ou compacta)"),
              std::string::npos)
        << preset.err;
    // The bad preset is refused before any work, so not even the output folder may appear.
    EXPECT_FALSE(fs::exists(dir / "out2"));
}

// Mean absolute difference of the luma-ish green channel over a rectangle.
double meanDifference(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += std::abs(int(a.row(y)[4 * x + 1]) - int(b.row(y)[4 * x + 1]));
    return sum / ((x1 - x0) * (y1 - y0));
}

// Runs the same photo twice with the same flags, once plain and once with a watermark, so a
// difference between the two pictures can be put down to the mark.
TEST_F(CliRun, EverySettingFromFlags) {
    const std::string a = photo("in/a.jpg");
    auto run = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--json", "--size", "Original=0", "--size", "Web=320:Web", "--rename",
                                         "foto-{n}", "--rename-start", "7", "--rename-digits", "2", "--artist",
                                         "Ana Lima", "--metadata", "remover", "--preset", "compacta", "--out", out};
        // Extra flags go in before the photo's path, which stays last. The environment is passed
        // on both runs, so only these flags differ.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(a);
        // No program to open folders with: --open must say it could not.
        return runCli(args, {}, {{"XDG_DATA_DIRS", dir / "none"}, {"XDG_DATA_HOME", dir / "none"}});
    };
    Outcome plain = run((dir / "plain").string(), {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    Outcome marked = run((dir / "marked").string(), {"--watermark-text", "© Ana", "--watermark-position", "tl",
                                                     "--watermark-scale", "50", "--watermark-opacity", "100", "--open"});
    // Failing to open the folder is reported on standard error but leaves the status at 0, since
    // the photos were written.
    ASSERT_EQ(marked.status, 0) << marked.err;
    const std::string notOpened = "não consegui abrir a pasta " + (dir / "marked").string() + ": ";
    EXPECT_NE(marked.err.find(notOpened), std::string::npos) << marked.err;
    EXPECT_EQ(plain.err.find("não consegui abrir a pasta"), std::string::npos) << plain.err;
    // Start 7 with two digits makes {n} "07". "Web=320:Web" puts its file in a subfolder, while
    // "Original=0" names no folder and lands in the output folder itself, so the same file name
    // does not clash.
    const fs::path web = dir / "marked" / "Web" / "foto-07.jpg";
    ASSERT_TRUE(fs::exists(dir / "marked" / "foto-07.jpg"));
    ASSERT_TRUE(fs::exists(web));
    std::ifstream in(web, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // --metadata remover drops what the photo carried, yet an artist given by flag is still
    // written.
    EXPECT_NE(bytes.find("Ana Lima"), std::string::npos);  // EXIF Artist
    // ByteView only points into `bytes`, so the string must live until decoding is done.
    Result<Image> withMark = decodeJPEG(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::ifstream pin(dir / "plain" / "Web" / "foto-07.jpg", std::ios::binary);
    const Bytes plainBytes((std::istreambuf_iterator<char>(pin)), {});
    Result<Image> without = decodeJPEG(plainBytes);
    ASSERT_TRUE(withMark && without);
    // The long edge is cut to the 320 asked for. The plain picture comes from the same photo and
    // size, so one width and height serve for both.
    ASSERT_EQ(withMark->width, 320);
    const int w = withMark->width, h = withMark->height;
    // The mark lies top left: that corner changes, the opposite one does not.
    EXPECT_GT(meanDifference(*withMark, *without, 0, 0, w / 3, h / 4), 8.0);
    // The limit is above zero because the two files are compressed separately and lossy coding may
    // differ a little even away from the mark.
    EXPECT_LT(meanDifference(*withMark, *without, w / 2, h / 2, w, h), 2.0);
}

// Covers three reasons to leave out a named path: it is missing, it is no photo, or it is not a
// regular file.
TEST_F(CliRun, PathsLeftOutAreNamedAndCounted) {
    const std::string good = photo("in/a.jpg");
    const std::string gone = (dir / "in" / "sumiu.jpg").string();
    const std::string notes = put("in/notas.txt", Bytes{'x'});
    const std::string pipe = (dir / "in" / "fila.jpg").string();
    // The pipe has a photo's extension, so its name alone would let it through. Opening it to read
    // would block with no writer, so its type has to be checked first.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::vector<std::string> expected = {
        "ignorado: " + gone + " (arquivo ou pasta não encontrado)\n",
        "ignorado: " + notes + " (não é uma foto JPEG, PNG ou HEIC)\n",
        "ignorado: " + pipe + " (não é um arquivo comum)\n",
    };
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        // Each round gets its own output folder, so the second does not meet files from the first.
        std::vector<std::string> args = {"--out", (dir / (json ? "json" : "text")).string(), gone, good, notes, pipe};
        if (json) args.insert(args.begin(), "--json");
        Outcome r = runCli(args);
        // The one good photo succeeds, but paths named by the user and left out still make the
        // status 1.
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& line : expected) EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        if (json) {
            std::vector<nlohmann::json> events = jsonLines(r.out);  // standard output stays pure JSON
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front()["total"], 1);
            EXPECT_EQ(events.back()["summary"]["outputs"], 1);
        } else {
            EXPECT_TRUE(r.out.starts_with("1 foto, 0 erros, 3 ignorados, 1 arquivo gravado em ")) << r.out;
        }
    }
}

// Checks that running twice gives the same result in two layouts: the output folder inside the
// walked one, then the output folder being the walked one.
TEST_F(CliRun, ReRunsDoNotFeedOnTheirOutput) {
    photo("in/a.jpg");
    photo("in/b.jpg");
    fs::create_symlink(dir / "in" / "a.jpg", dir / "in" / "sub" / "link.jpg");
    // The output folder inside the walked one, named through a link and
    // relative to the working folder: never walked.
    fs::create_directory_symlink(dir / "in", dir / "via");
    for (int run = 0; run < 2; ++run) {
        // a.jpg is reached three ways: by the walk, through the link in "sub" and as a direct
        // argument. With b.jpg that makes 2 photos, not 4. Relative paths are resolved against
        // `dir`, the child's working folder.
        Outcome r = runCli({"--json", "--out", "via/saida", "in", (dir / "in" / "a.jpg").string()}, {}, {}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<nlohmann::json> events = jsonLines(r.out);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front()["total"], 2) << "run " << run;  // a.jpg once, through the link too
        // The relative name is made absolute but the link in it is kept, so "via" is not turned
        // into "in".
        EXPECT_EQ(events.back()["summary"]["outputDir"], (dir / "via" / "saida").string());
    }
    // The output folder is the walked folder itself: the earlier outputs are
    // left out, and replaced rather than numbered again.
    fs::remove_all(dir / "in" / "saida");
    fs::remove(dir / "in" / "sub" / "link.jpg");
    for (int run = 0; run < 2; ++run) {
        Outcome r = runCli({"--json", "--out", "in", "in"}, {}, {}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<nlohmann::json> events = jsonLines(r.out);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front()["total"], 2) << "run " << run;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "in"))
            if (e.is_regular_file() && e.path().extension() == ".jpg") names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        // The sources hold a.jpg and b.jpg, so the first run writes a-2.jpg and b-2.jpg. The
        // second must end with the same four files: no a-3.jpg from numbering again and no
        // a-2-2.jpg from taking an output as a source.
        EXPECT_EQ(names, (std::vector<std::string>{"a-2.jpg", "a.jpg", "b-2.jpg", "b.jpg"})) << "run " << run;
    }
}

// Both sources share the stem IMG_1 and both outputs are JPEGs, so they compete for one name. The
// capital extensions matter too: IMG_1.jpg counts as taken by IMG_1.JPG even where the file system
// tells the two apart.
TEST_F(CliRun, RelativeOutputFolderNumbersAsAnAbsoluteOne) {
    photo("in/IMG_1.JPG");
    png("in/IMG_1.PNG");
    std::vector<std::vector<std::string>> names;
    for (const std::string& out : std::vector<std::string>{".", (dir / "in").string()}) {
        SCOPED_TRACE(out);
        Outcome r = runCli({"--json", "--out", out, "."}, {}, {}, dir / "in");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> written;
        for (const auto& e : jsonLines(r.out))
            for (const auto& o : e.value("outputs", nlohmann::json::array())) {
                const std::string path = o["path"];
                // Reported paths must be absolute even when the output folder was given as ".".
                EXPECT_TRUE(path.starts_with((dir / "in").string() + "/")) << path;
                written.push_back(fs::path(path).filename().string());
                // Deleted so that the second round starts from the same two sources; leftovers
                // would change its numbering.
                fs::remove(path);
            }
        std::sort(written.begin(), written.end());
        names.push_back(written);
    }
    // The sources keep their names: both outputs are numbered.
    EXPECT_EQ(names[0], (std::vector<std::string>{"IMG_1-2.jpg", "IMG_1-3.jpg"}));
    EXPECT_EQ(names[0], names[1]);
}

TEST_F(CliRun, InspectThumbnailAndCompare) {
    const std::string a = photo("in/a.jpg");
    // One missing file does not stop the other: the good photo still gets its line on standard
    // output, the missing one is named on standard error, and the status is 1.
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
    // The whole output is parsed as a single value, so compare must print nothing besides its
    // result.
    nlohmann::json result = nlohmann::json::parse(cmp.out);
    EXPECT_EQ(result["preset"], "compacta");
    // The result carries a path and not the picture, so the file it names has to be there after
    // the program ends.
    EXPECT_TRUE(fs::exists(result["compressed"].get<std::string>()));
}

TEST_F(CliRun, CtrlCCancelsAndFimStillComes) {
    std::vector<std::string> args = {"--json", "--out", (dir / "out").string()};
    // Twelve photos at full size, so that plenty of work is left when the signal arrives.
    for (int i = 0; i < 12; ++i) args.push_back(photo("in/p" + std::to_string(i) + ".jpg", 1));
    bool sent = false;
    Outcome r = runCli(args, [&](const std::string& line, pid_t pid) {
        // Waits for a line saying that a photo is being processed, so the signal reaches a batch
        // under way. `sent` keeps it to one signal however many such lines follow.
        if (!sent && line.find("processando") != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    // 1 rather than 130 shows that the program caught the signal and ended by itself, after
    // writing its last event.
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<nlohmann::json> events = jsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "fim");
    EXPECT_EQ(events.back()["summary"]["canceled"], true);
    // Fewer than 12 done proves that the batch stopped early instead of finishing the queue first.
    EXPECT_LT(events.back()["done"].get<int>(), 12);
}

}  // namespace
}  // namespace plumeo
