// Faults while the batch writes: a full disk, an output folder that turns
// read-only or is replaced by a file while the batch runs, and a zip that
// does not fit. The photo (or the zip) ends "erro" with the system's
// reason; every file left under a final name is whole and was reported;
// no ".tmp-plumeo" file stays behind.
//
// Each batch runs in a forked child that sets up its own fault:
//  - a full disk is a small tmpfs mounted in a private mount namespace
//    (needs root with CAP_SYS_ADMIN; skipped where mounting is refused), or
//    a file-size limit (RLIMIT_FSIZE with SIGXFSZ ignored, "arquivo grande demais");
//  - a read-only folder is that tmpfs remounted read-only from the event
//    callback after the first result (root's writes ignore permission bits,
//    so chmod would not do), or the folder renamed away and a plain file put
//    in its place.
// The child describes the output folder before it exits (the mount goes
// with it) and the parent checks the description.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <thread>

#include "engine/process.h"
#include "engine/output_record.h"
#include "reliability_child.h"

namespace reliability {
namespace {

using nlohmann::json;

struct SeenFile {
    std::string path;
    std::int64_t bytes = 0;
    bool whole = true;  // a ".jpg" that decodes completely (other files: true)
};

struct FaultBatch {
    std::string skipped;  // why the fault could not be set up here
    std::vector<Event> events;
    std::vector<SeenFile> files;  // under the output folder, and `alsoDescribe`
};

json describeTree(const fs::path& dir) {
    json files = json::array();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const Bytes data = readAll(it->path());
        const bool whole = it->path().extension() != ".jpg" || plumeo::decodeJPEG(data, {}).has_value();
        files.push_back({{"path", it->path().string()}, {"bytes", data.size()}, {"whole", whole}});
    }
    return files;
}

// A tmpfs of `bytes` at `at`, visible only to this process: a private mount
// namespace. "" on success, else why not.
std::string mountSmallDisk(const fs::path& at, std::size_t bytes) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("plumeo-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return "";
}

// Runs `setup` (answers "" or why it cannot), then the batch with `settings`
// and `onEvent` (called from the event callback) through Run, or with
// `workers` workers when above 0, in a child; describes `out` and
// `alsoDescribe` afterwards.
FaultBatch runFaulted(const std::vector<std::string>& paths, const plumeo::Settings& settings, const fs::path& out,
                      const std::function<std::string()>& setup,
                      const std::function<void(const Event&)>& onEvent = {}, const fs::path& alsoDescribe = {},
                      int workers = 0) {
    ChildOutcome child = runInChild([&]() -> std::string {
        if (std::string why = setup(); !why.empty()) return json{{"skipped", why}}.dump();
        Recorder rec;
        rec.also = onEvent;
        auto summary = workers > 0 ? plumeo::runBatch({workers, {}}, nullptr, paths, rec.sink(), settings)
                                   : plumeo::Run(nullptr, paths, rec.sink(), settings);
        if (!summary) return json{{"refused", summary.error().text}}.dump();
        json events = json::array();
        for (const Event& e : rec.events) events.push_back(plumeo::toJson(e));
        json files = describeTree(out);
        if (!alsoDescribe.empty())
            for (auto& f : describeTree(alsoDescribe)) files.push_back(f);
        return json{{"events", events}, {"files", files}}.dump(-1, ' ', false, json::error_handler_t::replace);
    });
    FaultBatch r;
    EXPECT_TRUE(child.exited) << "batch child died by signal " << child.signal;
    auto j = plumeo::parseJson(child.output);
    EXPECT_TRUE(j) << child.output;
    if (!j) return r;
    if (j->contains("skipped")) {
        r.skipped = (*j)["skipped"].get<std::string>();
        return r;
    }
    EXPECT_FALSE(j->contains("refused")) << child.output;
    for (const json& e : j->value("events", json::array())) r.events.push_back(*plumeo::eventFromJson(e));
    for (const json& f : j->value("files", json::array()))
        r.files.push_back({f["path"].get<std::string>(), f["bytes"].get<std::int64_t>(), f["whole"].get<bool>()});
    return r;
}

struct Tally {
    int ok = 0, failed = 0;
};

// The checks every faulted batch must pass: event order; each photo "ok"
// with its outputs on disk, whole and of the reported size, or "erro" with
// `reason` at the end of its message and no outputs; nothing under a final
// name that no "ok" event reported; no temporary file.
// `from` → `to`: a folder moved during the batch, where its reported
// outputs are now found.
Tally checkFaulted(const FaultBatch& b, const std::vector<std::string>& paths, const std::string& reason,
                   const fs::path& from = {}, const fs::path& to = {}) {
    Recorder rec;
    rec.events = b.events;
    rec.checkOrder();
    auto results = rec.results();
    std::map<std::string, std::int64_t> reported;
    Tally t;
    for (const std::string& p : paths) {
        if (results[p].size() != 1) {
            ADD_FAILURE() << p << " has " << results[p].size() << " results";
            continue;
        }
        const Event& e = results[p].front();
        if (e.status == "ok") {
            ++t.ok;
            for (const auto& o : e.outputs) {
                std::string at = o.path;
                if (!from.empty() && at.starts_with(from.string() + "/"))
                    at = to.string() + at.substr(from.string().size());
                reported[at] = o.bytes;
            }
        } else {
            ++t.failed;
            EXPECT_EQ(e.status, "erro") << p;
            EXPECT_TRUE(e.message.ends_with(": " + reason)) << p << ": " << e.message;
            EXPECT_TRUE(e.outputs.empty()) << p;
        }
    }
    std::map<std::string, const SeenFile*> onDisk;
    for (const SeenFile& f : b.files) {
        onDisk[f.path] = &f;
        EXPECT_EQ(f.path.find(".tmp-plumeo"), std::string::npos) << "stray temporary file " << f.path;
        EXPECT_TRUE(f.whole) << "half-written " << f.path;
        if (f.path.ends_with(".jpg")) {
            EXPECT_TRUE(reported.contains(f.path)) << "unreported output " << f.path;
        }
    }
    for (const auto& [path, bytes] : reported) {
        if (!onDisk.contains(path)) {
            ADD_FAILURE() << "reported output missing: " << path;
            continue;
        }
        EXPECT_EQ(onDisk[path]->bytes, bytes) << path;
    }
    return t;
}

class WriteFaults : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree / "fotos");
        fs::create_directories(out);
    }
    // Photos with long edges 48 and 360 alternating.
    std::vector<std::string> photos(int n, int small = 48, int large = 240) {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            const fs::path p = tree / "fotos" / ("foto-" + std::to_string(i) + ".jpg");
            writeAll(p, smallPhoto(i, i % 2 ? large : small));
            paths.push_back(p.string());
        }
        return paths;
    }
    const plumeo::Summary& summaryOf(const FaultBatch& b) { return *b.events.back().summary; }
    // The output sizes of an unfaulted run of the batch, smallest first.
    std::vector<std::int64_t> outputSizes(const std::vector<std::string>& paths, plumeo::Settings settings) {
        settings.delivery.outputDir = (tree / "ensaio").string();
        settings.delivery.zip = false;
        std::vector<std::int64_t> sizes;
        auto summary = plumeo::Run(nullptr, paths, [&](const Event& e) {
            for (const auto& o : e.outputs) sizes.push_back(o.bytes);
        }, settings);
        EXPECT_TRUE(summary);
        EXPECT_EQ(sizes.size(), paths.size());
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }

    TempTree tree;
    fs::path out = tree / "saida";
};

TEST_F(WriteFaults, FullDiskEndsThePhotoWithTheSystemsReason) {
    const auto paths = photos(10);
    const plumeo::Settings settings = batchSettings(out);
    // Room for about half the outputs: a disk of half their pages, a
    // file-size limit at the median output.
    const std::vector<std::int64_t> sizes = outputSizes(paths, settings);
    std::int64_t pages = 0;
    for (std::int64_t n : sizes) pages += (n + 4095) / 4096;
    const std::size_t disk = static_cast<std::size_t>(std::max<std::int64_t>(pages / 2, 1)) * 4096;
    const rlim_t limit = static_cast<rlim_t>(sizes[sizes.size() / 2]);
    ASSERT_LT(sizes.front(), sizes.back());
    struct Case {
        const char* name;
        std::function<std::string()> setup;
        const char* reason;
    } cases[] = {
        {"small tmpfs", [&] { return mountSmallDisk(out, disk); }, "sem espaço no disco"},
        {"file-size limit",
         [&] {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit lim{limit, limit};
             return ::setrlimit(RLIMIT_FSIZE, &lim) == 0 ? "" : std::string("setrlimit: ") + std::strerror(errno);
         },
         "arquivo grande demais"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        FaultBatch b = runFaulted(paths, settings, out, c.setup);
        if (!b.skipped.empty()) {
            std::printf("%s: not set up here (%s)\n", c.name, b.skipped.c_str());
            continue;
        }
        ASSERT_FALSE(b.events.empty());
        Tally t = checkFaulted(b, paths, c.reason);
        EXPECT_GT(t.ok, 0);
        EXPECT_GT(t.failed, 0);
        EXPECT_EQ(summaryOf(b).errors, t.failed);
        EXPECT_EQ(summaryOf(b).outputs, t.ok);
        std::printf("%s: %d photos, %d ok, %d erro (%s)\n", c.name, int(paths.size()), t.ok, t.failed, c.reason);
    }
}

TEST_F(WriteFaults, OutputFolderTurningUnwritableMidBatchFailsTheRest) {
    const auto paths = photos(8, 96, 160);
    const plumeo::Settings settings = batchSettings(out);
    const fs::path moved = tree / "saida-antiga";
    // Flips once, from the callback of the first result.
    auto once = [](std::function<void()> fault) {
        return [fault, done = std::make_shared<std::atomic<bool>>(false)](const Event& e) {
            if (e.type == "arquivo" && e.status != "processando" && !done->exchange(true)) fault();
        };
    };
    struct Case {
        const char* name;
        std::function<std::string()> setup;
        std::function<void(const Event&)> onEvent;
        const char* reason;
        fs::path alsoDescribe;
        int workers = 0;
    } cases[] = {
        {"tmpfs remounted read-only", [&] { return mountSmallDisk(out, 8 << 20); },
         once([&] {
             // A file still open for writing makes the remount busy.
             for (int i = 0; i < 5000; ++i) {
                 if (::mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return;
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
             std::fprintf(stderr, "remount read-only failed: %s\n", std::strerror(errno));
             std::abort();
         }),
         // One worker: a temporary file written but not yet renamed when the
         // disk turns read-only can no longer be removed by anyone.
         "disco somente para leitura", {}, 1},
        {"folder replaced by a file", [] { return std::string(); },
         once([&] {
             fs::rename(out, moved);
             writeAll(out, Bytes{'x'});
         }),
         // One worker: no write is under way while the folder moves (a write
         // caught mid-way would finish inside the moved folder).
         "não é uma pasta", moved, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::remove_all(moved);
        fs::create_directories(out);
        FaultBatch b = runFaulted(paths, settings, out, c.setup, c.onEvent, c.alsoDescribe, c.workers);
        if (!b.skipped.empty()) {
            std::printf("%s: not set up here (%s)\n", c.name, b.skipped.c_str());
            continue;
        }
        ASSERT_FALSE(b.events.empty());
        Tally t = checkFaulted(b, paths, c.reason, c.alsoDescribe.empty() ? fs::path() : out, c.alsoDescribe);
        EXPECT_GT(t.ok, 0);
        EXPECT_GT(t.failed, 0);
        EXPECT_EQ(summaryOf(b).errors, t.failed);
        std::printf("%s: %d photos, %d ok, %d erro (%s)\n", c.name, int(paths.size()), t.ok, t.failed, c.reason);
    }
}

TEST_F(WriteFaults, ZipThatDoesNotFitIsOneErrorAndTheOutputsStayWhole) {
    const auto paths = photos(6, 64, 96);
    plumeo::Settings settings = batchSettings(out);
    settings.delivery.zip = true;
    settings.delivery.zipName = "entrega";
    const std::vector<std::int64_t> sizes = outputSizes(paths, settings);
    std::int64_t sum = 0;
    for (std::int64_t n : sizes) sum += n;
    const rlim_t limit = static_cast<rlim_t>(sizes.back() + 1);
    ASSERT_GT(sum, sizes.back() + 1);
    struct Case {
        const char* name;
        std::function<std::string()> setup;
        std::function<void(const Event&)> onEvent;
        const char* reason;
    } cases[] = {
        // Each output fits under the limit; the zip holding them all does not.
        {"file-size limit",
         [&] {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit lim{limit, limit};
             return ::setrlimit(RLIMIT_FSIZE, &lim) == 0 ? "" : std::string("setrlimit: ") + std::strerror(errno);
         },
         {}, "arquivo grande demais"},
        // The disk fills up once the last photo is written.
        {"tmpfs filled before the zip", [&] { return mountSmallDisk(out, 1 << 20); },
         [&, total = static_cast<std::int64_t>(paths.size())](const Event& e) {
             if (e.type != "arquivo" || e.status == "processando" || e.done != total) return;
             std::FILE* f = std::fopen((out / "enchimento").c_str(), "wb");
             static const char block[4096] = {};
             while (f && std::fwrite(block, 1, sizeof block, f) == sizeof block) {
             }
             if (f) std::fclose(f);
         },
         "sem espaço no disco"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        FaultBatch b = runFaulted(paths, settings, out, c.setup, c.onEvent);
        if (!b.skipped.empty()) {
            std::printf("%s: not set up here (%s)\n", c.name, b.skipped.c_str());
            continue;
        }
        ASSERT_FALSE(b.events.empty());
        Tally t = checkFaulted(b, paths, "");
        EXPECT_EQ(t.ok, static_cast<int>(paths.size())) << "the scenario needs every photo to fit";
        int zipErrors = 0;
        for (const Event& e : b.events) {
            if (e.type == "arquivo" && e.path.empty()) {
                ++zipErrors;
                EXPECT_EQ(e.status, "erro");
                EXPECT_TRUE(e.message.starts_with("ZIP: " + (out / "entrega.zip").string() + ": ")) << e.message;
                EXPECT_TRUE(e.message.ends_with(c.reason)) << e.message;
                std::printf("%s: zip error \"%s\"\n", c.name, e.message.c_str());
            }
        }
        EXPECT_EQ(zipErrors, 1);
        EXPECT_EQ(summaryOf(b).errors, 1);
        EXPECT_EQ(summaryOf(b).outputs, static_cast<std::int64_t>(paths.size()));
        EXPECT_EQ(summaryOf(b).zipPath, "");
        for (const SeenFile& f : b.files) {
            const std::string name = fs::path(f.path).filename().string();
            EXPECT_TRUE(name.ends_with(".jpg") || name == "enchimento" || name == plumeo::kOutputRecordName)
                << "left behind: " << f.path;
        }
    }
}

}  // namespace
}  // namespace reliability
