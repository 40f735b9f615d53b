// Load through the page bridge: the real App and engine behind the bridge
// server on loopback, a folder of 500 small real photos dropped on the
// window, "Processar" called over HTTP while other clients ask for
// thumbnails ("Miniatura"), comparisons ("Comparar") and the photos
// themselves ("/__arquivo"), as the page does during a batch. The event
// stream carries every "processo" event in order, nothing is lost, every
// side request is answered, and at most three photos are in work at once.
#include "app/app.h"
#include "app_fixture.h"
#include "app/bindings.h"
#include "app/engine_wiring.h"
#include "app/file_middleware.h"
#include "engine/process.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/resize.h"
#include "shell/bridge_server.h"
#include "tests/app/scripted_shell.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace plumeo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sets how many files are written and also how many paths, results and outputs are expected at the
// end.
constexpr int kPhotos = 500;

// A file that cannot be opened gives an empty buffer and no error, so it is up to the caller to
// notice.
Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// kPhotos small JPEGs made from the camera fixtures (decoded at 1/8, then
// resized to 64-112 pixels), in `dir`.
void writePhotos(const fs::path& dir) {
    std::vector<ImageRef> pics;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(std::string(PLUMEO_FIXTURES_DIR) + "/photos"))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    // A directory is read in no fixed order. Sorting ties each photo number to the same source
    // picture on every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        JpegDecodeOptions o;
        o.scaleDenom = 8;
        auto img = decodeJPEG(readAll(f), o);
        // A fatal assertion leaves only this helper, not the test that called it, which is why the
        // caller has to ask for failures afterwards.
        ASSERT_TRUE(img) << f;
        pics.push_back(std::make_shared<const Image>(std::move(*img)));
    }
    ASSERT_FALSE(pics.empty());
    fs::create_directories(dir);
    for (int i = 0; i < kPhotos; ++i) {
        // The sources are used in turn. With i = 17 the long edge is 64 + 16 * 1 = 80 pixels and
        // the quality 80 + 1 = 81; over the whole set the quality runs from 80 to 95.
        const ImageRef& pic = pics[static_cast<std::size_t>(i) % pics.size()];
        const Dimensions d = fitLongEdge(pic->width, pic->height, 64 + 16 * (i % 4));
        auto jpeg = encodeJPEG(*resizeRGBA(pic, d.width, d.height), 80 + i % 16, Subsampling::S420, false, {}, {});
        ASSERT_TRUE(jpeg);
        char name[32];
        std::snprintf(name, sizeof name, "foto-%03d.jpg", i);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next photo is made.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
}


// The "processo" events of a Server-Sent Events text, in order.
std::vector<Event> processEvents(const std::string& stream) {
    std::vector<Event> out;
    std::size_t at = 0;
    // Finds the event line directly followed by its data line. The text searched for is 22
    // characters long, hence the step below to the start of the JSON, which ends at the next line
    // break.
    while ((at = stream.find("event: processo\ndata: ", at)) != std::string::npos) {
        at += 22;
        const std::size_t end = stream.find('\n', at);
        auto j = parseJson(std::string_view(stream).substr(at, end - at));
        // An event that cannot be read fails the test but does not end the loop, so the later
        // events are still collected. If the text ends inside a data line, the rest is taken and
        // the next search finds nothing.
        EXPECT_TRUE(j);
        if (j) {
            auto e = eventFromJson(*j);
            EXPECT_TRUE(e);
            if (e) out.push_back(*e);
        }
        at = end;
    }
    return out;
}

// The order matters: the event stream is opened first, then the photos are listed, the side
// requests started and the batch called. Checks on the events wait until the stream has ended, the
// askers have stopped and the batch is over.
TEST(BridgeLoad, FiveHundredPhotosWhileThePageAsksForThumbnailsComparisonsAndFiles) {
    // The process id keeps runs at the same time apart. A folder left by an earlier process with
    // the same id is removed first.
    const fs::path root = fs::temp_directory_path() / ("plumeo-rel-bridge-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path photos = root / "Fotos";
    writePhotos(photos);
    if (HasFatalFailure()) return;

    ScriptedShell shell;
    AppConfig config;
    config.engine = realEngine();
    config.desktop = shell.desktop();
    config.configDir = [dir = root / "config"]() -> Result<fs::path> { return dir; };
    config.tempDir = root / "tmp";
    fs::create_directories(config.tempDir);
    config.platform = "linux";
    config.version = "0.1.0";
    App app(std::move(config));
    BridgeOptions options;
    options.assets.files = {{"index.html", "<html><head></head><body></body></html>"}};
    options.middleware = fileMiddleware(app);
    options.methods = boundMethods(app);
    auto started = BridgeServer::start(std::move(options));
    ASSERT_TRUE(started);
    BridgeServer& server = **started;
    // Connected before onStartup so that no event sent from then on misses the bridge.
    shell.forward = [&](const std::string& name, const json& value) { server.emit(name, value); };
    app.onStartup(shell.context());

    // Each thread makes its own client, so a long request, above all the open event stream, does
    // not hold up the others. The long timeout allows for answers that are slow while the batch
    // keeps the machine busy.
    auto client = [&] {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(60, 0);
        return c;
    };
    const std::string start = server.startUrl();
    auto set = client().Get(start.substr(start.find("/__start")))->get_header_value("Set-Cookie");
    const httplib::Headers auth{{"Cookie", set.substr(0, set.find(';'))}};
    auto call = [&](httplib::Client& c, const std::string& method, const json& args) -> json {
        auto res = c.Post(("/__call/" + method).c_str(), auth, args.dump(), "application/json");
        // A missing answer, another status and unreadable JSON all become an object with "error",
        // so callers have one shape to check and nothing throws in their threads.
        if (!res || res->status != 200) return json{{"error", res ? std::to_string(res->status) : "no answer"}};
        auto j = parseJson(res->body);
        return j ? *j : json{{"error", "bad JSON"}};
    };

    // The page's event stream, read until "fim".
    std::string stream;
    // Set at the first bytes received. The test waits for it because events sent before the stream
    // is connected could be missed, "inicio" among them.
    std::atomic<bool> open{false};
    auto reader = std::async(std::launch::async, [&] {
        auto c = client();
        c.Get("/__events", auth, [&](const char* data, std::size_t n) {
            stream.append(data, n);
            open = true;
            // Returning false ends the request. The whole text so far is searched, as the marker
            // may be split between two chunks.
            return stream.find("\"type\":\"fim\"") == std::string::npos;
        });
    });
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The folder dropped on the window: its photos listed and allowed.
    shell.drop({photos.string()});
    std::vector<std::string> paths;
    for (const auto& e : shell.events())
        if (e.name == "arquivos-soltos")
            for (const auto& f : e.value) paths.push_back(f["path"].get<std::string>());
    // Also protects the askers, which take a random number modulo the size of this list.
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(kPhotos));

    std::atomic<bool> running{true};
    std::atomic<int> answered{0}, failures{0};
    std::map<std::string, std::atomic<int>> perKind;
    // Creates the three entries before any thread starts. The askers then use at(), which never
    // inserts, so the map's structure stays fixed and only the atomic counters change.
    perKind["Miniatura"], perKind["Comparar"], perKind["arquivo"];
    auto asker = [&](int seed) {
        // A fixed seed per asker repeats the same sequence of draws on every run, though not the
        // timing or the number of requests.
        std::mt19937 rng(static_cast<std::uint32_t>(seed));
        auto c = client();
        while (running) {
            const std::string& p = paths[rng() % paths.size()];
            bool ok = false;
            const char* kind = "";
            switch (rng() % 3) {
                case 0: {
                    kind = "Miniatura";
                    json r = call(c, kind, json::array({p}));
                    ok = r.contains("result") && r["result"].get<std::string>().starts_with("data:image/jpeg;base64,");
                    break;
                }
                case 1: {
                    kind = "Comparar";
                    json r = call(c, kind, json::array({p, "alta"}));
                    ok = r.contains("result") && r["result"].value("before", 0) > 0;
                    break;
                }
                default: {
                    kind = "arquivo";
                    auto res = c.Get(("/__arquivo?p=" + testing::encodeQuery(p)).c_str(), auth);
                    // The body's length is compared with the file on disk, so a file cut short
                    // under load counts as a failure.
                    ok = res && res->status == 200 && res->body.size() == fs::file_size(p);
                }
            }
            ++answered;
            ++perKind.at(kind);
            if (!ok) ++failures;
        }
    };
    std::vector<std::jthread> askers;
    for (int k = 0; k < 4; ++k) askers.emplace_back(asker, k);

    json settings = toJson(Settings{});
    settings["quality"] = "alta";
    // A single size means one output per photo, which the checks on outputs below rely on.
    settings["sizes"] = json::array({{{"enabled", true}, {"name", "Original"}, {"longEdge", 0}}});
    settings["metadata"]["mode"] = "remover";
    settings["delivery"]["outputDir"] = (root / "saida").string();
    auto c = client();
    json answer = call(c, "Processar", json::array({paths, settings}));
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    // The call's answer does not mark the end of the batch; "fim" on the stream does.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "no \"fim\" on the stream";
    // The reader's thread must have finished before its text is read here, as the string has no
    // lock of its own.
    reader.get();
    // Must come before the askers are cleared: clearing joins the threads, and they loop until
    // this flag is false.
    running = false;
    askers.clear();
    app.waitForBatch();

    const std::vector<Event> events = processEvents(stream);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().type, "inicio");
    EXPECT_EQ(events.back().type, "fim");
    // An unseen path starts at 0. Each photo must go from 0 to 1 to 2 exactly once, so a repeated
    // start, a result without a start or a second result fails.
    std::map<std::string, int> state;  // 1 in work, 2 ended
    std::size_t inWork = 0, peak = 0;
    int results = 0;
    for (const Event& e : events) {
        if (e.type != "arquivo") continue;
        int& s = state[e.path];
        if (e.status == "processando") {
            EXPECT_EQ(s, 0) << e.path;
            s = 1;
            // The count rises at each start and falls at each result. Start, start, result, start
            // gives 1, 2, 1, 2 and a peak of 2.
            peak = std::max(peak, ++inWork);
        } else {
            EXPECT_EQ(s, 1) << e.path;
            EXPECT_EQ(e.status, "ok") << e.path << ": " << e.message;
            EXPECT_EQ(e.outputs.size(), 1u) << e.path;
            s = 2;
            --inWork;
            ++results;
        }
    }
    EXPECT_EQ(results, kPhotos);
    // Goes by the listed paths, so a photo that never appeared in the stream is found as well: its
    // state is still 0.
    for (const std::string& p : paths) EXPECT_EQ(state[p], 2) << p;
    ASSERT_TRUE(events.back().summary);
    EXPECT_EQ(events.back().done, kPhotos);
    EXPECT_EQ(events.back().summary->outputs, kPhotos);
    EXPECT_EQ(events.back().summary->errors, 0);
    EXPECT_LE(peak, static_cast<std::size_t>(defaultWorkers()));
    EXPECT_EQ(failures, 0);
    std::printf("%d photos through the bridge, %zu events in order, at most %zu in work; %d side requests "
                "(%d thumbnails, %d comparisons, %d files) answered alongside\n",
                kPhotos, events.size(), peak, answered.load(), perKind["Miniatura"].load(),
                perKind["Comparar"].load(), perKind["arquivo"].load());
    // The server is stopped before the folder is removed, so no request can still be reading from
    // it. The removal uses the form that reports an error instead of throwing, so leftovers do not
    // fail the test.
    server.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace plumeo
