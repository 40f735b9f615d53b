// Inspect of 1,000 files against vipsheader on the same files, and
// Thumbnail of a 24 MP JPEG to 360 pixels against vipsthumbnail.
// Usage: thumb_bench [PHOTO.jpg]
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench/support/photos.h"
#include "bench/support/timing.h"
#include "engine/thumb.h"

using namespace plumeo;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::string big = argc > 1 ? argv[1] : bench::photoPath("Kleiber-24mp.jpg");
    std::vector<bench::PhotoInfo> photos = bench::photos();
    // The process id keeps the folders of simultaneous runs apart.
    const fs::path tmp = fs::temp_directory_path() / ("plumeo-thumb-bench-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::vector<std::string> files;
    for (int i = 0; i < 1000; ++i) {
        // Cycles through the photos until there are 1000 entries: with 30 photos, entry 31 is
        // photos[1]. The index in front of the file name keeps repeated photos from colliding.
        const bench::PhotoInfo& p = photos[static_cast<std::size_t>(i) % photos.size()];
        fs::path link = tmp / (std::to_string(i) + "-" + fs::path(p.path).filename().string());
        // Hard links give 1000 paths without copying any picture data.
        fs::create_hard_link(p.path, link);
        files.push_back(link.string());
    }
    const bool vips = bench::haveProgram("vips");

    std::printf("Inspect of %zu JPEG files (page cache warm), best of 5\n", files.size());
    double inspect = bench::bestSeconds(5, [&] {
        for (const std::string& f : files)
            if (!Inspect(f)) std::fprintf(stderr, "Inspect failed: %s\n", f.c_str());
    });
    std::vector<std::string> header = {"vipsheader"};
    header.insert(header.end(), files.begin(), files.end());
    // One process receives all the paths, so its start-up counts once; -1 makes printRatio report
    // the comparator as unavailable.
    bench::printRatio("1000 files", inspect, "vipsheader (one process)", vips ? bench::bestCommandSeconds(5, header) : -1);

    std::printf("Thumbnail of %s to 360 pixels, best of 5\n", fs::path(big).filename().c_str());
    double thumb = bench::bestSeconds(5, [&] {
        if (!Thumbnail(big, 360)) std::fprintf(stderr, "Thumbnail failed\n");
    });
    double theirs = -1, startup = -1;
    if (vips) {
        // The brackets are libvips save options, not part of the file name; the output lands in
        // tmp and is removed with it.
        theirs = bench::bestCommandSeconds(5, {"vipsthumbnail", big, "-s", "360", "-o", (tmp / "t.jpg[Q=82]").string()});
        startup = bench::bestCommandSeconds(5, {"vips", "--version"});
    }
    bench::printRatio("24 MP", thumb, "vipsthumbnail", theirs);
    // Subtract only when both were measured and something is left: 120 ms less 20 ms compares
    // against 100 ms. A failed start-up run of -1 would otherwise add a second.
    if (startup > 0 && theirs > startup) {
        std::printf("  vips start-up alone (vips --version): %.1f ms\n", startup * 1e3);
        bench::printRatio("24 MP, against vipsthumbnail less its start-up", thumb, "vipsthumbnail", theirs - startup);
    }
    // Removes only the links and the thumbnail; the photos keep their data through their original
    // names.
    fs::remove_all(tmp);
    return 0;
}
