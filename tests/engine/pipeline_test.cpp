// sanitizers: thread
#include "engine/pipeline.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "engine/process.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/compress.h"
#include "engine/load.h"
#include "engine/paths.h"
#include "engine/segments.h"
#include "test_files.h"
#include "heic_fixture.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// An enabled size for the tests. A long edge of 0 keeps the photo's own dimensions, and an empty
// suffix leaves planSizes to decide whether one is needed.
Size size(std::string name, std::int64_t longEdge, std::string folder = "", std::string suffix = "") {
    Size s;
    s.enabled = true;
    s.name = std::move(name);
    s.longEdge = longEdge;
    s.folder = std::move(folder);
    s.suffix = std::move(suffix);
    return s;
}

// Gives empty data when the file cannot be opened, so a missing output shows up as a mismatch with
// the expected bytes.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Records every event the batch emits.
struct Recorder {
    // Held while an event is stored, since a batch may have several worker threads. The tests read
    // the list without it, after runBatch has returned.
    std::mutex mu;
    std::vector<Event> events;
    EventSink sink() {
        // The callback keeps a pointer to this recorder, which must therefore stay in place and
        // outlive the batch.
        return [this](const Event& e) {
            std::lock_guard lock(mu);
            events.push_back(e);
        };
    }
    // Gives "type/status", or the type alone when there is no status, as for "inicio" and "fim".
    // It takes no lock, so call it once the batch is over.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const Event& e : events) out.push_back(e.type + (e.status.empty() ? "" : "/" + e.status));
        return out;
    }
};

// Fixture for batches on real files: a private folder for sources, settings with a single
// full-size output, and a recorder. Tests adjust the settings first and then call run.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("plumeo-run-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        settings.quality = "alta";
        settings.sizes = {size("Original", 0)};
        settings.metadata.mode = "remover";
        // Only named here, not created: making the output folder is left to the batch.
        settings.delivery.outputDir = (dir / "out").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // A real photograph, shrunk to 640 pixels wide (decoded at 1/4) and
    // stored at `quality`, at dir/rel.
    std::string photo(const std::string& rel, int quality = 92) {
        return put(rel, testfiles::smallPhotoJpeg(quality));
    }
    // Creates the parent folders, so "f1/IMG_1.jpg" works directly. The temporary stream closes at
    // the end of its statement, so the file is complete before its path is returned.
    std::string put(const std::string& rel, const Bytes& data) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return (dir / rel).string();
    }
    std::string out(const std::string& rel) const { return (dir / "out" / rel).string(); }

    // Uses the settings as they stand at the call. Events of a second run are appended to those of
    // the first, which is why tests with two runs count back from the end of the list.
    Result<Summary> run(const std::vector<std::string>& paths, int workers = 1, const CancelProbe& cancel = {}) {
        RunOptions o;
        o.workers = workers;
        return runBatch(o, cancel, paths, rec.sink(), settings);
    }

    fs::path dir;
    Settings settings;
    Recorder rec;
};

TEST(PlanSizes, SuffixesOnlyWhereSizesShareAFolder) {
    struct Case {
        std::vector<Size> sizes;
        std::vector<std::string> want;
    };
    // A disabled size must vanish from the plan and must not count as sharing a folder either.
    Size off = size("Off", 500);
    off.enabled = false;
    // Folder names are compared trimmed and ignoring case, so " web " and "WEB" are one folder and
    // both sizes get their long edge as suffix. A long edge of 0 yields no number to append, and a
    // suffix given by hand is kept as it is, leaving the other size without one.
    const Case cases[] = {
        {{size("Web", 2048), size("Instagram", 1080)}, {"_2048", "_1080"}},
        {{size("Web", 2048, "Web"), size("Instagram", 1080, "Instagram")}, {"", ""}},
        {{size("A", 0), size("B", 0)}, {"", ""}},  // numbered by the path picker instead
        {{size("Web", 2048, " web "), size("Insta", 1080, "WEB")}, {"_2048", "_1080"}},
        {{size("Web", 2048, "", "-grande"), size("Insta", 1080)}, {"-grande", ""}},
        {{size("Web", 2048), off, size("Original", 0)}, {"_2048", ""}},
        {{off}, {}},
    };
    for (const Case& c : cases) {
        std::vector<PlannedSize> got = planSizes(c.sizes);
        std::vector<std::string> suffixes;
        for (const PlannedSize& p : got) suffixes.push_back(p.suffix);
        // Reading the first size's name as a label relies on each case listing at least one size,
        // even if that size is disabled.
        EXPECT_EQ(suffixes, c.want) << c.sizes.front().name;
    }
}

TEST_F(PipelineTest, RefusalsEmitNothing) {
    const std::string a = photo("a.jpg");
    // A plain file where the last case needs a folder: nothing can be created beneath it.
    put("blocker", Bytes{1});
    struct Case {
        std::string name;
        std::function<void(Settings&)> change;
        std::vector<std::string> paths;
        std::string want;  // error text prefix
    };
    const Case cases[] = {
        {"no photo", [](Settings&) {}, {}, "nenhuma foto para processar"},
        {"no size", [](Settings& s) { s.sizes[0].enabled = false; }, {a}, "escolha pelo menos um tamanho de saída"},
        {"bad watermark", [](Settings& s) { s.watermark.enabled = true; }, {a}, "marca d'água vazia"},
        {"output folder",
         [&](Settings& s) { s.delivery.outputDir = (dir / "blocker" / "out").string(); },
         {a},
         "não consegui criar a pasta de saída: "},
    };
    for (const Case& c : cases) {
        // Starts again from the fixture's valid settings, so the one change made by the case is
        // what gets refused.
        Settings s = settings;
        c.change(s);
        Recorder r;
        // The qualification is needed: inside a test body the plain name Run finds the private
        // member of testing::Test instead.
        Result<Summary> got = plumeo::Run({}, c.paths, r.sink(), s);
        ASSERT_FALSE(got) << c.name;
        // Only the start is compared, since the output folder message goes on with details after
        // the colon.
        EXPECT_TRUE(got.error().text.starts_with(c.want)) << c.name << ": " << got.error().text;
        EXPECT_TRUE(r.events.empty()) << c.name;
    }
}

TEST_F(PipelineTest, OneWorkerTwoPhotosEventOrderAndTotals) {
    const std::string a = photo("a.jpg"), b = photo("b.jpg");
    Result<Summary> s = run({a, b});
    ASSERT_TRUE(s) << s.error().text;
    const std::vector<std::string> want = {"inicio", "arquivo/processando", "arquivo/ok", "arquivo/processando",
                                           "arquivo/ok", "fim"};
    ASSERT_EQ(rec.kinds(), want);
    // One value per event: a "processando" event carries 0, a result carries the number of photos
    // finished so far, and "fim" carries the final count.
    const std::int64_t done[] = {0, 0, 1, 0, 2, 2};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rec.events[i].done, done[i]) << i;
        EXPECT_EQ(rec.events[i].total, 2) << i;
    }
    EXPECT_EQ(rec.events[1].path, a);
    EXPECT_EQ(rec.events[3].path, b);
    const Event& ok = rec.events[2];
    ASSERT_EQ(ok.outputs.size(), 1u);
    EXPECT_EQ(ok.outputs[0].path, out("a.jpg"));
    EXPECT_EQ(ok.before, static_cast<std::int64_t>(fs::file_size(a)));
    // With one size the photo's total is that single output. The file on disk is measured
    // separately below, so the reported number cannot merely agree with itself.
    EXPECT_EQ(ok.after, ok.outputs[0].bytes);
    EXPECT_EQ(ok.outputs[0].bytes, static_cast<std::int64_t>(fs::file_size(out("a.jpg"))));
    EXPECT_EQ(ok.outputs[0].width, 640);

    EXPECT_EQ(s->files, 2);
    EXPECT_EQ(s->errors, 0);
    EXPECT_EQ(s->outputs, 2);
    EXPECT_EQ(s->before, static_cast<std::int64_t>(fs::file_size(a) + fs::file_size(b)));
    // Event 4 is the second photo's result, so this adds up both photos.
    EXPECT_EQ(s->afterAll, ok.after + rec.events[4].after);
    // The primary output is the only output of each photo here, so the primary total and the total
    // of everything coincide.
    EXPECT_EQ(s->after, s->afterAll);
    EXPECT_EQ(s->outputDir, settings.delivery.outputDir);
    EXPECT_FALSE(s->canceled);
    EXPECT_TRUE(s->zipPath.empty());
    // The closing event must carry the summary; the assertion guards the dereference that follows.
    ASSERT_TRUE(rec.events.back().summary);
    EXPECT_EQ(rec.events.back().summary->afterAll, s->afterAll);
}

TEST_F(PipelineTest, BlankOutputFolderMeansPlumeoBesideTheFirstPhoto) {
    // Spaces alone count as blank, so the setting is not taken as a folder name.
    settings.delivery.outputDir = "   ";
    const std::string a = photo("fotos/a.jpg");
    Result<Summary> s = run({a});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->outputDir, (dir / "fotos" / "Plumeo").string());
    EXPECT_TRUE(fs::exists(dir / "fotos" / "Plumeo" / "a.jpg"));
}

TEST_F(PipelineTest, FoldersSuffixesAndThePrimaryOutput) {
    // Web and Insta share the output folder and get suffixes. The other two keep full size in
    // folders that differ only by case and a trailing space, so they get no suffix and the path
    // picker has to number the second.
    settings.sizes = {size("Web", 400), size("Insta", 200), size("Original", 0, "Originais"),
                      size("Copia", 0, "originais ")};
    const std::string a = photo("foto.jpg");
    Result<Summary> s = run({a});
    ASSERT_TRUE(s);
    const Event& ok = rec.events[2];
    ASSERT_EQ(ok.status, "ok");
    std::vector<std::string> paths;
    for (const Output& o : ok.outputs) paths.push_back(o.path);
    EXPECT_EQ(paths, (std::vector<std::string>{out("foto_400.jpg"), out("foto_200.jpg"), out("Originais/foto.jpg"),
                                               out("originais/foto-2.jpg")}));  // reserved names ignore case
    EXPECT_EQ(ok.outputs[0].width, 400);
    // A long edge of 200 sets the width of this landscape photo; 200 / 125 = 1.6 is its aspect
    // ratio.
    EXPECT_EQ(ok.outputs[1].height, 125);
    // The last size with long edge 0 is the primary output.
    EXPECT_EQ(s->after, ok.outputs[3].bytes);
    EXPECT_EQ(s->outputs, 4);

    // No size has long edge 0 this time, so the primary output falls back to the first one.
    settings.sizes = {size("Web", 400), size("Insta", 200)};
    settings.delivery.outputDir = (dir / "out2").string();
    s = run({a});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->after, rec.events.back().summary->after);
    EXPECT_EQ(s->after, rec.events[rec.events.size() - 2].outputs[0].bytes);  // the first output
}

TEST_F(PipelineTest, ASuffixIsCleanedLikeTheNameAndCannotLeaveTheFolder) {
    // A folder named like the photo lets "foto/../.." resolve on disk.
    fs::create_directories(dir / "out" / "foto");
    // This is where out/foto/../../precious.jpg would lead: one step up leaves foto, the next
    // leaves out. If the suffix were used as given, this file would be the one overwritten.
    const std::string victim = put("precious.jpg", Bytes{'k', 'e', 'e', 'p'});
    // Slashes and control characters each turn into one dash. The tab, newline and slash of the
    // second suffix thus give "-_w--x", and the first becomes "-..-..-precious", plain text with
    // no folder steps in it.
    settings.sizes = {size("Original", 0, "", "/../../precious"), size("Web", 100, "web", "\t_w\n/x")};
    Result<Summary> s = run({photo("foto.jpg")});
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(victim), (Bytes{'k', 'e', 'e', 'p'}));
    const Event& ok = rec.events[2];
    ASSERT_EQ(ok.status, "ok") << ok.message;
    ASSERT_EQ(ok.outputs.size(), 2u);
    EXPECT_EQ(ok.outputs[0].path, out("foto-..-..-precious.jpg"));
    EXPECT_EQ(ok.outputs[1].path, out("web/foto-_w--x.jpg"));
}

TEST_F(PipelineTest, NamesNeverCollideNorReplaceASource) {
    // The two names differ only by case and both outputs end in .jpg, so the second photo must
    // take a number even on a file system that tells the cases apart.
    const std::string one = photo("f1/IMG_1.jpg"), two = photo("f2/img_1.JPG");
    Result<Summary> s = run({one, two});
    ASSERT_TRUE(s);
    EXPECT_TRUE(fs::exists(out("IMG_1.jpg")));
    EXPECT_TRUE(fs::exists(out("img_1-2.jpg")));

    // Output folder = the photos' own folder.
    const Bytes before = readAll(one);
    // Now IMG_1.jpg in the output folder is the source itself, so the first free name is
    // IMG_1-2.jpg.
    settings.delivery.outputDir = (dir / "f1").string();
    s = run({one});
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(one), before);
    // The next to last event is the result of the only photo in this second run; "fim" comes after
    // it.
    EXPECT_EQ(rec.events[rec.events.size() - 2].outputs[0].path, (dir / "f1" / "IMG_1-2.jpg").string());
}

TEST_F(PipelineTest, HEICAndJPEGOfOneNameInTheirOwnFolder) {
    heicfix::Options o;
    o.width = 160;
    o.height = 120;
    const std::string heic = put("f/IMG_1.HEIC", heicfix::make(o));
    const std::string jpg = photo("f/IMG_1.JPG");
    const Bytes heicBytes = readAll(heic), jpgBytes = readAll(jpg);
    // Both outputs want IMG_1.jpg, which equals the JPEG source when case is ignored. The HEIC
    // comes first in the list and takes number 2, and the JPEG takes number 3.
    settings.delivery.outputDir = (dir / "f").string();
    Result<Summary> s = run({heic, jpg});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->errors, 0);
    EXPECT_EQ(rec.events[2].outputs.at(0).path, (dir / "f" / "IMG_1-2.jpg").string());
    EXPECT_EQ(rec.events[4].outputs.at(0).path, (dir / "f" / "IMG_1-3.jpg").string());
    EXPECT_EQ(readAll(heic), heicBytes);
    EXPECT_EQ(readAll(jpg), jpgBytes);
}

TEST_F(PipelineTest, PoorlyRecompressingJPEGKeepsItsOwnData) {
    // Stored at quality 20: the search's qualities cannot beat it by 5%.
    const std::string a = photo("low.jpg", 20);
    Result<Summary> s = run({a});
    ASSERT_TRUE(s);
    const Output& o = rec.events[2].outputs.at(0);
    // Quality 0 marks an output that was not coded again, and its similarity is exactly 1 because
    // the picture data is the source's own.
    EXPECT_EQ(o.quality, 0);
    EXPECT_EQ(o.ssim, 1.0);
    const Bytes src = readAll(a), written = readAll(o.path);
    // Rebuilding the source with an empty segment list gives the expected file byte for byte.
    Result<Bytes> rebuilt = rewriteSegments(src, {});
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(written, *rebuilt);

    // Resized, the rule does not apply.
    settings.sizes = {size("Web", 320)};
    settings.delivery.outputDir = (dir / "out2").string();
    ASSERT_TRUE(run({a}));
    // A quality above 0 shows that the resized picture was really encoded.
    EXPECT_GT(rec.events[rec.events.size() - 2].outputs.at(0).quality, 0);
}

// The rule's boundary: the rebuilt source is used only when the new data is
// more than 0.95 times its size. A rebuilt size that is a multiple of 20
// makes 0.95 times it a whole number, so "more than" and "at least" differ.
TEST_F(PipelineTest, KeepSourceOnlyAboveNinetyFivePercent) {
    Metadata policy;
    policy.mode = "remover";
    std::optional<Source> src;
    std::size_t rebuilt = 0;
    // Tries one quality after another until a rebuilt size divides by 20. The size depends on the
    // encoder, so no fixed quality is assumed.
    for (int quality = 20; quality < 100 && !src; ++quality) {
        Result<Source> s = loadSource(photo("q" + std::to_string(quality) + ".jpg", quality));
        ASSERT_TRUE(s) << s.error().text;
        // Against a recompressed size this huge the size rule is met, so the call returns the
        // rebuilt source and reveals its length.
        const std::optional<Bytes> whole = keptSource(*s, policy, s->img.width, s->img.height, SIZE_MAX / 2);
        ASSERT_TRUE(whole);
        if (whole->size() % 20 == 0) src = std::move(*s), rebuilt = whole->size();
    }
    ASSERT_TRUE(src) << "no quality gave a rebuilt size divisible by 20";
    // Exact in whole numbers because rebuilt divides by 20: 40000 gives 38000. The cases then sit
    // directly on both sides of the limit, where 38000 is not kept and 38001 is.
    const std::size_t limit = rebuilt / 20 * 19;  // exactly 0.95 × rebuilt
    const std::pair<std::size_t, bool> cases[] = {
        {0, false}, {limit - 1, false}, {limit, false}, {limit + 1, true}, {rebuilt, true}, {2 * rebuilt, true},
    };
    for (const auto& [recompressed, kept] : cases) {
        const std::optional<Bytes> got = keptSource(*src, policy, src->img.width, src->img.height, recompressed);
        EXPECT_EQ(got.has_value(), kept) << recompressed << " against " << rebuilt;
        if (got) EXPECT_EQ(got->size(), rebuilt);
    }
}

// The same coefficients coded again by libjpeg-turbo (as jpegtran does).
Bytes transcoded(const Bytes& jpeg, bool arithmetic, bool progressive) {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_error_mgr err{};
    // Both objects share one error manager. The standard one ends the process on a fatal error, so
    // the input has to be a valid JPEG.
    in.err = out.err = jpeg_std_error(&err);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, jpeg.data(), jpeg.size());
    jpeg_read_header(&in, TRUE);
    // The coefficient arrays belong to the decompressor and are read again while compressing, so
    // it must not be finished or destroyed before jpeg_finish_compress.
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&in);
    jpeg_create_compress(&out);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates the memory and grows it as needed; the caller
    // releases it with free once the bytes are copied.
    jpeg_mem_dest(&out, &buf, &size);
    // This also resets the output parameters to their defaults, so arithmetic coding and
    // progression have to be chosen after it.
    jpeg_copy_critical_parameters(&in, &out);
    out.arith_code = arithmetic ? TRUE : FALSE;
    if (progressive) jpeg_simple_progression(&out);
    jpeg_write_coefficients(&out, coefs);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    jpeg_destroy_compress(&out);
    Bytes file(buf, buf + size);
    std::free(buf);
    return file;
}

// Reused data must open in every viewer: only baseline or progressive
// Huffman-coded 8-bit frames are kept, however badly the photo recompresses.
TEST_F(PipelineTest, KeepSourceReusesOnlyBaselineOrProgressiveHuffmanData) {
    const Bytes baseline = testfiles::smallPhotoJpeg(92);
    Bytes extended = baseline;  // the same frame announced as extended sequential (SOF1)
    // Begins after the two-byte start marker and stops at the first FF C0, the baseline frame
    // header. Only the marker's second byte changes, so the picture data still decodes and the
    // announced frame type is the sole difference.
    for (std::size_t i = 2; i + 1 < extended.size(); ++i)
        if (extended[i] == 0xFF && extended[i + 1] == 0xC0) {
            extended[i + 1] = 0xC1;
            break;
        }
    const struct {
        const char* name;
        Bytes file;
        bool kept;
    } cases[] = {
        {"baseline", baseline, true},
        {"progressive", transcoded(baseline, false, true), true},
        {"arithmetic", transcoded(baseline, true, false), false},
        {"arithmetic progressive", transcoded(baseline, true, true), false},
        {"extended sequential", extended, false},
    };
    Metadata policy;
    policy.mode = "remover";
    for (const auto& c : cases) {
        Result<Source> src = loadSource(put(std::string(c.name) + ".jpg", c.file));
        ASSERT_TRUE(src) << c.name << ": " << src.error().text;
        // The huge recompressed size satisfies the size rule, so the answer depends on the coding
        // alone.
        EXPECT_EQ(keptSource(*src, policy, src->img.width, src->img.height, SIZE_MAX / 2).has_value(), c.kept)
            << c.name;
    }
}

TEST_F(PipelineTest, ABrokenPhotoFailsAloneAndTheZipSkipsIt) {
    // The bytes begin like a JPEG but hold no picture. The photo is listed first, so the good one
    // must still be processed after a failure.
    const std::string bad = put("broken.jpg", Bytes{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3});
    const std::string good = photo("good.jpg");
    settings.delivery.zip = true;
    settings.delivery.zipName = "Entrega.ZIP";
    Result<Summary> s = run({bad, good});
    ASSERT_TRUE(s);
    EXPECT_EQ(rec.events[2].status, "erro");
    EXPECT_FALSE(rec.events[2].message.empty());
    EXPECT_EQ(rec.events[4].status, "ok");
    EXPECT_EQ(s->files, 2);
    EXPECT_EQ(s->errors, 1);
    EXPECT_EQ(s->outputs, 1);
    // The extension is appended to the name as given: an upper-case ".ZIP" is not taken for it,
    // hence the double ending.
    EXPECT_EQ(s->zipPath, out("Entrega.ZIP.zip"));
    EXPECT_TRUE(fs::exists(s->zipPath));
}

TEST_F(PipelineTest, NoZipWhenEveryPhotoFails) {
    settings.delivery.zip = true;
    settings.delivery.zipName = "Entrega";
    // One file holds no image and the other does not exist. Both are errors of a photo, so the
    // batch itself still succeeds.
    Result<Summary> s = run({put("a.jpg", Bytes{1, 2, 3}), (dir / "missing.jpg").string()});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->errors, 2);
    EXPECT_TRUE(s->zipPath.empty());
    EXPECT_FALSE(fs::exists(out("Entrega.zip")));
}

TEST_F(PipelineTest, AZipThatCannotBeWrittenIsOneMoreError) {
    settings.delivery.zip = true;
    settings.delivery.zipName = "Entrega";
    fs::create_directories(fs::path(out("Entrega.zip")) / "busy");  // a folder holds the name
    Result<Summary> s = run({photo("a.jpg")});
    ASSERT_TRUE(s);
    // The photo itself went through, so this one error comes from the ZIP.
    EXPECT_EQ(s->errors, 1);
    EXPECT_TRUE(s->zipPath.empty());
    // The ZIP's failure is reported between the last photo and "fim", as a file event whose empty
    // path sets it apart from a photo's result.
    const Event& zipEvent = rec.events[rec.events.size() - 2];
    EXPECT_EQ(zipEvent.type, "arquivo");
    EXPECT_EQ(zipEvent.status, "erro");
    EXPECT_TRUE(zipEvent.path.empty());
    EXPECT_TRUE(zipEvent.message.starts_with("ZIP: ")) << zipEvent.message;
    // Stays at the number of photos: the ZIP adds an error but does not count as a finished file.
    EXPECT_EQ(zipEvent.done, 1);
}

TEST_F(PipelineTest, CancelDuringTheFirstPhoto) {
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(photo("p" + std::to_string(i) + ".jpg"));
    settings.delivery.zip = true;
    // Atomic because the sink sets it and the cancel probe reads it, possibly on different
    // threads.
    std::atomic<bool> canceled{false};
    EventSink sink = [&](const Event& e) {
        rec.sink()(e);
        // Cancels as soon as the first photo is announced, so the photo under way must end as
        // "cancelado" without outputs.
        if (e.status == "processando") canceled = true;
    };
    RunOptions o;
    o.workers = 1;
    Result<Summary> s = runBatch(o, [&] { return canceled.load(); }, paths, sink, settings);
    ASSERT_TRUE(s);
    // The least that can arrive: "inicio", the first photo's announcement, its result and "fim".
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[2].path, paths[0]);
    EXPECT_EQ(rec.events[2].status, "cancelado");
    EXPECT_TRUE(rec.events[2].outputs.empty());
    const Event& end = rec.events.back();
    EXPECT_EQ(end.type, "fim");
    ASSERT_TRUE(end.summary);
    EXPECT_TRUE(end.summary->canceled);
    // The summary counts the photos asked for, while done in the closing event counts those that
    // got a result.
    EXPECT_EQ(end.summary->files, 6);
    EXPECT_TRUE(end.summary->zipPath.empty());
    int results = 0;
    for (const Event& e : rec.events)
        if (e.type == "arquivo" && e.status != "processando") ++results;
    EXPECT_EQ(end.done, results);
    EXPECT_LT(results, 6);  // the feeder stopped handing photos out
    EXPECT_FALSE(fs::exists(out("p5.jpg")));
}

TEST_F(PipelineTest, ThreeWorkersOnRealPhotos) {
    settings.sizes = {size("Web", 320), size("Original", 0)};
    settings.delivery.zip = true;
    settings.delivery.zipName = "lote";
    // Two photos of the same name among them.
    const std::vector<std::string> paths = {photo("d0/foto.jpg"), photo("d1/foto.jpg"), photo("c.jpg"), photo("d.jpg")};
    Result<Summary> s = run(paths, 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->errors, 0);
    EXPECT_EQ(s->outputs, 8);
    // With three workers the order of events is not fixed, so the checks look at the set of paths;
    // insert reports false when a path comes twice.
    std::set<std::string> names;
    for (const Event& e : rec.events)
        for (const Output& o : e.outputs) EXPECT_TRUE(names.insert(o.path).second) << o.path;
    // The two photos named foto come from different folders and want the same outputs. Whichever
    // is first gets the plain names, so both foto_320.jpg and foto-2.jpg must turn up in either
    // order.
    EXPECT_TRUE(names.contains(out("foto_320.jpg")) && names.contains(out("foto-2.jpg")));
    EXPECT_TRUE(fs::exists(s->zipPath));
}

// Many photos through three workers with a stand-in for processOne that asks
// for paths concurrently: every photo gets one "processando" then one
// result, the counters add up and no path is handed out twice.
TEST(RunBatch, ConcurrentWorkersKeepTheBooks) {
    const fs::path dir = fs::temp_directory_path() / ("plumeo-run-pool-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < 60; ++i) paths.push_back((dir / ("src" + std::to_string(i) + ".jpg")).string());
    Settings settings;
    // Two full-size entries get no suffix, so all requests in this test compete for the same name.
    settings.sizes = {size("A", 0), size("B", 0)};
    settings.delivery.outputDir = (dir / "out").string();
    RunOptions o;
    o.workers = 3;
    o.process = [](const std::string& path, int index, const std::vector<PlannedSize>& sizes, const Preset&,
                   const Job& job) {
        PhotoResult r;
        r.before = 1000;
        // Photos 3, 13, 23, 33, 43 and 53 fail: 6 errors, leaving 54 photos with two outputs each.
        if (index % 10 == 3) {
            r.error = makeError("falhou");
            return r;
        }
        for (const PlannedSize& p : sizes) {
            Output out;
            // The same base name for all photos means 108 requests for foto.jpg from three
            // threads, all of which must be answered differently.
            out.path = job.uniquePath(index, job.outputDir, "foto", path);
            out.size = p.size.name;
            out.bytes = 100 + index;
            r.outputs.push_back(out);
        }
        r.after = r.outputs.front().bytes;
        return r;
    };
    Recorder rec;
    Result<Summary> s = runBatch(o, {}, paths, rec.sink(), settings);
    ASSERT_TRUE(s);
    std::map<std::string, std::vector<std::string>> byPhoto;
    std::set<std::string> outputs;
    std::int64_t afterAll = 0;
    for (const Event& e : rec.events) {
        if (e.type != "arquivo") continue;
        // Collects the statuses per photo in order of arrival; events of different photos may
        // interleave, those of one photo may not swap.
        byPhoto[e.path].push_back(e.status);
        for (const Output& out : e.outputs) {
            EXPECT_TRUE(outputs.insert(out.path).second) << out.path;
            afterAll += out.bytes;
        }
    }
    ASSERT_EQ(byPhoto.size(), paths.size());
    for (const auto& [path, statuses] : byPhoto) {
        ASSERT_EQ(statuses.size(), 2u) << path;
        EXPECT_EQ(statuses[0], "processando");
    }
    EXPECT_EQ(rec.events.front().type, "inicio");
    EXPECT_EQ(rec.events.back().type, "fim");
    EXPECT_EQ(rec.events.back().done, 60);
    EXPECT_EQ(s->errors, 6);
    EXPECT_EQ(s->outputs, 54 * 2);
    EXPECT_EQ(s->afterAll, afterAll);
    // The failed photos also reported 1000 bytes before processing, but their share is left out of
    // the total.
    EXPECT_EQ(s->before, 54 * 1000);
    fs::remove_all(dir);
}

// One worker: a photo that reports its heavy part done lets the next photo
// start while it is still running; one that does not holds its turn to the
// end. At no time are two photos in their heavy part.
TEST(RunBatch, NextPhotoStartsOnceTheHeavyPartIsDone) {
    Settings settings;
    settings.sizes = {size("A", 0)};
    settings.delivery.outputDir = (fs::temp_directory_path() / ("plumeo-run-heavy-" + std::to_string(::getpid()))).string();
    const std::vector<std::string> paths = {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"};
    const std::set<int> reports = {0, 2};  // photos that report their heavy part done
    std::mutex mu;
    std::condition_variable changed;
    int started = 0, heavy = 0, mostHeavy = 0;
    std::map<int, int> startedAtEnd;
    RunOptions o;
    o.workers = 1;
    o.process = [&](const std::string&, int index, const std::vector<PlannedSize>&, const Preset&, const Job& job) {
        std::unique_lock lock(mu);
        ++started;
        mostHeavy = std::max(mostHeavy, ++heavy);
        changed.notify_all();
        if (reports.contains(index)) {
            // Lowered before the report, so a photo started by the call does not find this one
            // still counted as heavy.
            --heavy;
            // Released around the callback, since a photo started by it needs the mutex to
            // register itself.
            lock.unlock();
            job.heavyDone(index);
            lock.lock();
            // Bounded: a runner that never starts the next photo fails here.
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return started > index + 1; });
        } else {
            --heavy;
        }
        // How many photos had started by the time this one ended; the checks after the batch read
        // it.
        startedAtEnd[index] = started;
        return PhotoResult{};
    };
    Recorder rec;
    ASSERT_TRUE(runBatch(o, {}, paths, rec.sink(), settings));
    EXPECT_EQ(mostHeavy, 1);
    EXPECT_GE(startedAtEnd[0], 2);  // photo 1 started during photo 0
    // Exactly 2: photo 1 made no report, so nothing beyond photos 0 and 1 may have started before
    // it ended.
    EXPECT_EQ(startedAtEnd[1], 2);  // photo 2 waited for photo 1
    // Photo 2 reports and waits until more than 3 photos have started, so photo 3, the fourth and
    // last, is under way when it ends.
    EXPECT_EQ(startedAtEnd[2], 4);
    // Photos started early are announced in turn: one worker's events never interleave.
    std::vector<std::string> want = {"inicio"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        want.push_back("arquivo/processando");
        want.push_back("arquivo/ok");
    }
    want.push_back("fim");
    EXPECT_EQ(rec.kinds(), want);
    // Event 0 is "inicio" and each photo takes two events, so the announcements sit at 1, 3, 5 and
    // 7, in list order.
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(rec.events[1 + 2 * i].path, paths[i]);
    EXPECT_EQ(rec.events.back().done, 4);
    fs::remove_all(settings.delivery.outputDir);
}

// One worker: a photo started beside another's final write takes its output
// names only after that photo has taken its own, so clashing names are
// numbered in list order, the same on every run.
TEST(RunBatch, OnOneWorkerPhotosTakeTheirNamesInListOrder) {
    Settings settings;
    settings.sizes = {size("A", 0)};
    settings.delivery.outputDir = (fs::temp_directory_path() / ("plumeo-run-names-" + std::to_string(::getpid()))).string();
    const std::vector<std::string> paths = {"p0.jpg", "p1.jpg"};
    std::mutex mu;
    std::condition_variable changed;
    bool secondNamed = false;
    std::map<int, std::string> names;
    RunOptions o;
    o.workers = 1;
    o.process = [&](const std::string& path, int index, const std::vector<PlannedSize>& sizes, const Preset&,
                    const Job& job) {
        PhotoResult r;
        if (index == 0) {
            // Frees the turn, so the second photo starts while this one still has no output name.
            job.heavyDone(index);
            // The second photo is under way now; give it the chance to
            // name its output first (bounded: in order, it cannot).
            std::unique_lock lock(mu);
            // When names are kept in order the second photo cannot satisfy this, and the wait runs
            // its full half second. The mutex is free meanwhile, so an early second photo could
            // record itself.
            changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return secondNamed; });
        }
        Output out;
        // Called without holding the mutex: the second photo may be held up in here until the
        // first has its name, and the first needs the mutex to finish.
        out.path = job.uniquePath(index, job.outputDir, "foto", path);
        out.size = sizes.front().size.name;
        r.outputs.push_back(out);
        std::lock_guard lock(mu);
        names[index] = fs::path(out.path).filename().string();
        if (index == 1) secondNamed = true;
        changed.notify_all();
        return r;
    };
    Recorder rec;
    ASSERT_TRUE(runBatch(o, {}, paths, rec.sink(), settings));
    EXPECT_EQ(names[0], "foto.jpg");
    EXPECT_EQ(names[1], "foto-2.jpg");
    fs::remove_all(settings.delivery.outputDir);
}

// processOne reports its heavy part done once per photo, at the final write
// of its largest size: the smaller size coded before it is written, the
// largest is not yet.
TEST_F(PipelineTest, HeavyPartEndsAtTheLargestSizesFinalWrite) {
    // The largest size stands in the middle on purpose: one size is coded before it and one after,
    // so the moment of the report shows in which files exist.
    settings.sizes = {size("Web", 320), size("Original", 0), size("Mini", 100)};
    const std::vector<std::string> paths = {photo("a.jpg"), photo("b.jpg")};
    std::mutex mu;
    // For each photo, one snapshot per callback of the files written so far; the number of
    // snapshots is the number of calls.
    std::map<int, std::vector<std::set<std::string>>> writtenAtReport, writtenAtEnd, writtenAtStart;
    RunOptions o;
    o.workers = 2;
    o.process = [&](const std::string& path, int index, const std::vector<PlannedSize>& sizes, const Preset& preset,
                    const Job& job) {
        // A copy of the job whose callbacks first record and then forward to the batch's own, so
        // the real scheduling stays in effect around the real processOne.
        Job mine = job;
        std::set<std::string> written;
        mine.written = [&](const std::string& p) {
            std::lock_guard lock(mu);
            written.insert(p);
            job.written(p);
        };
        mine.heavyDone = [&](int i) {
            {
                // The lock covers only the snapshot. The forwarded calls may start or wait for
                // another photo, which needs this mutex for its own records.
                std::lock_guard lock(mu);
                writtenAtReport[i].push_back(written);
            }
            job.heavyDone(i);
        };
        mine.largestWritten = [&](int i) {
            {
                std::lock_guard lock(mu);
                writtenAtEnd[i].push_back(written);
            }
            job.largestWritten(i);
        };
        mine.beforeCompression = [&](int i) {
            {
                std::lock_guard lock(mu);
                writtenAtStart[i].push_back(written);
            }
            job.beforeCompression(i);
        };
        return processOne(path, index, sizes, preset, mine);
    };
    Result<Summary> s = runBatch(o, {}, paths, rec.sink(), settings);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->outputs, 6);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string name = i == 0 ? "a" : "b";
        // Guards the access to the first report, which is the one that marks the end of the heavy
        // part.
        ASSERT_GE(writtenAtReport[i].size(), 1u);
        EXPECT_EQ(writtenAtReport[i].front(), std::set<std::string>{out(name + "_320.jpg")});
        // The final write's end is reported once, after the heavy part,
        // before the largest size reaches its file; the wait for earlier
        // final writes comes once, before anything is coded.
        EXPECT_EQ(writtenAtEnd[i], std::vector{std::set<std::string>{out(name + "_320.jpg")}});
        // One call with an empty set: the wait happened once, before this photo had written a
        // file.
        EXPECT_EQ(writtenAtStart[i], std::vector{std::set<std::string>{}});
    }
}

// One worker: the photo started beside another's final write decodes
// meanwhile, but begins its compression (and takes its large buffers) only
// once that final write has ended.
TEST(RunBatch, PhotoStartedEarlyCompressesOnceTheFinalWriteHasEnded) {
    Settings settings;
    settings.sizes = {size("A", 0)};
    settings.delivery.outputDir = (fs::temp_directory_path() / ("plumeo-run-writes-" + std::to_string(::getpid()))).string();
    const std::vector<std::string> paths = {"p0.jpg", "p1.jpg", "p2.jpg"};
    std::mutex mu;
    std::condition_variable changed;
    // Photos now in their simulated final write, photos that have begun compressing, and those
    // that began while an earlier photo was still writing. The last set must stay empty.
    std::set<int> writing, compressing, compressedDuringAWrite;
    RunOptions o;
    o.workers = 1;
    o.process = [&](const std::string&, int index, const std::vector<PlannedSize>&, const Preset&, const Job& job) {
        // Called before the mutex is taken, because it may block until the earlier photo reports
        // its write as ended.
        job.beforeCompression(index);
        {
            std::lock_guard lock(mu);
            compressing.insert(index);
            // Only lower numbers count, as the rule concerns a photo overtaking the final write of
            // one before it.
            for (int w : writing)
                if (w < index) compressedDuringAWrite.insert(index);
        }
        changed.notify_all();
        {
            std::lock_guard lock(mu);
            // Entered before heavyDone, so the next photo, which that call lets start, finds the
            // write already on record.
            writing.insert(index);
        }
        job.heavyDone(index);
        {
            // The next photo is under way now; give it the chance to begin
            // compressing (bounded: with the final write under way, it cannot).
            std::unique_lock lock(mu);
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return compressing.contains(index + 1); });
            // Removed before largestWritten releases the next photo; the other way round, that
            // photo could still see the entry and be counted wrongly.
            writing.erase(index);
        }
        job.largestWritten(index);
        return PhotoResult{};
    };
    Recorder rec;
    ASSERT_TRUE(runBatch(o, {}, paths, rec.sink(), settings));
    // Shows that no photo was left waiting for good: all three passed beforeCompression.
    EXPECT_EQ(compressing, (std::set<int>{0, 1, 2}));
    // The message is built only when the check fails, and then the set has a first element to
    // read.
    EXPECT_TRUE(compressedDuringAWrite.empty()) << *compressedDuringAWrite.begin();
    fs::remove_all(settings.delivery.outputDir);
}

}  // namespace
}  // namespace plumeo
