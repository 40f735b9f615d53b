// The never-overwrite rule as a property: random batches whose output
// folder is the sources' own folder (spelled in several ways, or reached
// through a link), with names that collide ignoring case and extension
// (a.jpg, A.JPG, a.HEIC, a-2.jpg, É.jpg, é.JPG ...), several sizes that
// share the folder, constant renaming patterns, and earlier batches' outputs
// taken as sources of later ones. After every batch each source file, and
// every file the application did not write (the folder's originals, in the
// batch or not), is byte-identical to before and the outputs have distinct
// names; a batch run again replaces its own earlier outputs instead of
// numbering around them.
//
// On a file system that ignores case (Windows) names equal ignoring case are
// one file, so only the first of them is made; where links cannot be made
// (Windows without the privilege) the batches go without them.
//
// The seed is printed; PLUMEO_SEED=<n> replays a run.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/process.h"
#include "engine/codec/png.h"
#include "engine/files.h"
#include "engine/load.h"
#include "engine/paths.h"
#include "heic_fixture.h"
#include "reliability_support.h"

namespace reliability {
namespace {

using plumeo::fsPath;
using plumeo::pathText;

// Batches per run. Under Wine every file call is a round trip to its
// server, about ten times slower than here: fewer rounds keep the Windows
// run short.
#ifdef _WIN32
constexpr int kRounds = 10;
#else
constexpr int kRounds = 24;
#endif

// A small HEIC photo: made by libheif's encoder, or, where the library
// decodes only (the Windows build), by the build machine beforehand.
Bytes smallHeic() {
#ifdef PLUMEO_SMALL_HEIC
    return readAll(fsPath(PLUMEO_SMALL_HEIC));
#else
    heicfix::Options ho;
    ho.width = 64;
    ho.height = 48;
    return heicfix::make(ho);
#endif
}

// Makes a link at `link` to the folder or file `target`; false where the
// system does not let this process make links.
bool makeLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    if (fs::is_directory(target)) fs::create_directory_symlink(target, link, ec);
    else fs::create_symlink(target, link, ec);
    return !ec;
}

TEST(NeverOverwrite, RandomBatchesIntoTheSourcesOwnFolderLeaveEverySourceUntouched) {
    std::mt19937 rng(testSeed());
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };

    TempTree tree;
    const fs::path folder = tree / "Fotos";
    fs::create_directories(folder);
    const bool links = makeLink(folder, tree / "atalho");

    // Small real pictures in every format the batch reads.
    std::vector<Bytes> jpegs, pngs;
    for (int i = 0; i < 4; ++i) {
        jpegs.push_back(smallPhoto(i, 64));
        auto img = plumeo::decodeJPEG(jpegs.back(), {});
        ASSERT_TRUE(img);
        auto png = plumeo::encodePNG(*img);
        ASSERT_TRUE(png);
        pngs.push_back(*png);
    }
    const Bytes heic = smallHeic();
    ASSERT_FALSE(heic.empty());
    const std::vector<std::string> names = {"a.jpg",  "A.JPG",  "a.HEIC", "a.png",  "A-2.jpg", "a-3.JPG",
                                            "a_64.jpg", "A_64.JPEG", "b.jpeg", "B.Jpg", "b.heif", "b-2.PNG",
                                            "É.jpg",  "é.JPG",  "foto.jpe", "FOTO-2.jpg"};
    auto contentFor = [&](const std::string& name) {
        const std::string ext = plumeo::extensionOf(name);
        if (ext == ".heic" || ext == ".heif") return heic;
        if (ext == ".png") return pngs[pick(pngs.size())];
        return jpegs[pick(jpegs.size())];
    };
    std::map<std::string, Bytes> originals;
    for (const std::string& n : names) {
        if (fs::exists(folder / fsPath(n))) continue;  // an earlier name ignoring case
        writeAll(folder / fsPath(n), contentFor(n));
        originals[n] = readAll(folder / fsPath(n));
    }

    const std::string dir = pathText(folder);
    std::vector<std::string> outputSpellings = {dir, dir + "/", dir + "/./", pathText(tree / "x" / ".." / "Fotos")};
    if (links) {
        outputSpellings.push_back(pathText(tree / "atalho"));
        outputSpellings.push_back(pathText(tree / "atalho") + "//");
    }
    const std::vector<std::string> patterns = {"a", "A", "{nome}", "b-2", "É"};
    int batches = 0, photos = 0, outputs = 0, numbered = 0;

    for (int round = 0; round < kRounds; ++round) {
        // Sources: a random part of what the folder holds now, earlier
        // outputs included; at times the same photo twice, or spelled
        // through the link.
        std::vector<std::string> present;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file() && plumeo::SupportedExt(pathText(e.path()))) present.push_back(pathText(e.path()));
        std::sort(present.begin(), present.end());
        std::shuffle(present.begin(), present.end(), rng);
        std::vector<std::string> sources(present.begin(), present.begin() + 1 + pick(std::min<std::size_t>(8, present.size())));
        if (chance(20)) sources.push_back(sources.front());
        if (links && chance(30)) sources.back() = pathText(tree / "atalho" / fsPath(sources.back()).filename());

        plumeo::Settings settings = batchSettings(outputSpellings[pick(outputSpellings.size())]);
        settings.sizes.clear();
        const std::int64_t edges[] = {0, 64, 32};
        const char* folders[] = {"", ".", " "};
        const char* suffixes[] = {"", "", "-2", "_64"};
        const int nSizes = 1 + static_cast<int>(pick(3));
        for (int k = 0; k < nSizes; ++k)
            settings.sizes.push_back(sizeOf("T" + std::to_string(k), edges[pick(3)], folders[pick(3)], suffixes[pick(4)]));
        if (chance(40)) {
            settings.rename.enabled = true;
            settings.rename.pattern = patterns[pick(patterns.size())];
        }

        std::map<std::string, Bytes> before;
        for (const std::string& s : sources) before[pathText(fs::canonical(fsPath(s)))] = readAll(fsPath(s));

        // A batch that is run again below runs on one worker, so that its
        // photos ask for their names in the same order both times.
        const bool rerun = chance(30);
        plumeo::RunOptions options;
        options.workers = rerun ? 1 : 0;
        Recorder rec;
        auto summary = plumeo::runBatch(options, nullptr, sources, rec.sink(), settings);
        ASSERT_TRUE(summary) << summary.error().text;
        rec.checkOrder();
        ++batches;
        photos += static_cast<int>(sources.size());

        for (const auto& [path, bytes] : before) {
            ASSERT_TRUE(fs::exists(fsPath(path))) << "source removed: " << path << " (round " << round << ")";
            ASSERT_EQ(readAll(fsPath(path)), bytes) << "source overwritten: " << path << " (round " << round << ")";
        }
        for (const auto& [name, bytes] : originals)
            ASSERT_EQ(readAll(folder / fsPath(name)), bytes) << "original replaced: " << name << " (round " << round << ")";
        if (rerun) {
            // The same batch again: its outputs land on the same paths.
            auto paths = [](Recorder& r) {
                std::set<std::string> out;
                for (const auto& [path, results] : r.results())
                    for (const Event& e : results)
                        for (const auto& o : e.outputs) out.insert(plumeo::cleanPath(o.path));
                return out;
            };
            Recorder again;
            ASSERT_TRUE(plumeo::runBatch(options, nullptr, sources, again.sink(), settings));
            EXPECT_EQ(paths(again), paths(rec)) << "round " << round;
            ++batches;
        }
        std::set<std::string> seen;
        for (const auto& [path, results] : rec.results()) {
            for (const Event& e : results) {
                EXPECT_EQ(e.status, "ok") << path << ": " << e.message;
                for (const auto& o : e.outputs) {
                    ++outputs;
                    numbered += o.path.find('-', o.path.find_last_of("/\\")) != std::string::npos;
                    EXPECT_TRUE(seen.insert(plumeo::foldCase(plumeo::cleanPath(o.path))).second)
                        << "two outputs named " << o.path;
                    for (const std::string& s : sources) EXPECT_FALSE(plumeo::samePath(o.path, s)) << o.path;
                }
            }
        }
    }
    std::printf("%d batches, %d photos, %d outputs (%d with a '-' in the name) into the sources' folder\n", batches,
                photos, outputs, numbered);
}

// A camera original beside the photo being processed, in the output folder:
// numbered around, never replaced; the batch's own output is replaced by the
// next batch until the user changes it.
TEST(NeverOverwrite, OnlyUnchangedOutputsOfThisApplicationAreReplaced) {
    TempTree tree;
    const fs::path folder = tree / "Fotos";
    fs::create_directories(folder);
    const Bytes camera = smallPhoto(0, 64);
    writeAll(folder / "foto.jpg", camera);
    auto img = plumeo::decodeJPEG(smallPhoto(1, 64), {});
    ASSERT_TRUE(img);
    auto png = plumeo::encodePNG(*img);
    ASSERT_TRUE(png);
    writeAll(folder / "foto.png", *png);
    const bool link = makeLink(folder / "foto.png", folder / "foto-3.jpg");  // a link in the way is never followed

    const plumeo::Settings settings = batchSettings(folder);
    auto outputOf = [&] {
        Recorder rec;
        EXPECT_TRUE(plumeo::Run(nullptr, {pathText(folder / "foto.png")}, rec.sink(), settings));
        for (const auto& [path, results] : rec.results())
            for (const Event& e : results)
                if (!e.outputs.empty()) return pathText(fsPath(e.outputs.front().path).filename());
        return std::string();
    };
    EXPECT_EQ(outputOf(), "foto-2.jpg");
    EXPECT_EQ(outputOf(), "foto-2.jpg");  // an earlier output: replaced
    EXPECT_EQ(readAll(folder / "foto.jpg"), camera);

    writeAll(folder / "foto-2.jpg", camera);  // the user's own file now
    const std::string next = link ? "foto-4.jpg" : "foto-3.jpg";
    EXPECT_EQ(outputOf(), next);
    EXPECT_EQ(readAll(folder / "foto-2.jpg"), camera);
    EXPECT_EQ(fs::is_symlink(folder / "foto-3.jpg"), link);
    EXPECT_EQ(outputOf(), next);
    EXPECT_EQ(readAll(folder / "foto.jpg"), camera);
}

}  // namespace
}  // namespace reliability
