/*
 * Checks that readWholeFile returns a file's exact bytes, and that paths which can't be read as
 * ordinary files give an error with an exact text. Both tests build their inputs in a
 * testfiles::ScratchDir. The second one fills a table of path and message pairs, adds
 * platform-specific rows, then runs one loop over them all.
 */
#include "engine/whole_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

TEST(WholeFile, ReadsEveryByteWhateverTheSize) {
    testfiles::ScratchDir dir;
    // Empty, one byte, and across the read buffer's edge.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 16) + 3}, std::size_t{3 << 16}}) {
        Bytes data(size);
        // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 holds 0, but
        // index 65536 holds 261 cut to a byte, 5, so a chunk returned twice or out of place shows
        // up.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const fs::path p = dir / ("f" + std::to_string(size));
        testfiles::writeFile(p, data);
        Result<Bytes> got = readWholeFile(p.string());
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(*got, data) << size;
    }
}

TEST(WholeFile, RefusesWhatIsNotAReadableRegularFileWithOneMessageEach) {
    testfiles::ScratchDir dir;
    const std::string missing = (dir / "sumiu.jpg").string();
    const std::string folder = (dir / "pasta.jpg").string();
    fs::create_directory(folder);
    struct Case {
        std::string path, text;
    };
    std::vector<Case> cases = {Case{missing, "não consegui abrir " + missing + ": arquivo ou pasta não encontrado"},
                               Case{folder, "não consegui ler " + folder + ": é uma pasta"}};
#ifdef _WIN32
    cases.push_back(Case{"NUL", "NUL: não é um arquivo comum"});
#else
    const std::string pipe = (dir / "fila.jpg").string();
    const std::string link = (dir / "link.jpg").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The link's target is never created, and the expected text names the link, not the target.
    fs::create_symlink(dir / "nada.jpg", link);
    // A named pipe with no writer would hold a blocking open forever; the
    // test finishing at all is part of the check.
    cases.push_back(Case{link, "não consegui abrir " + link + ": arquivo ou pasta não encontrado"});
    cases.push_back(Case{pipe, pipe + ": não é um arquivo comum"});
    cases.push_back(Case{"/dev/null", "/dev/null: não é um arquivo comum"});
#endif
    for (const Case& c : cases) {
        Result<Bytes> got = readWholeFile(c.path);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error().text, c.text);
    }
}

}  // namespace
}  // namespace plumeo
