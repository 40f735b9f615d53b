// Writes, for each photo at full size and at long edge 2048, the reference
// image (PPM) and the final file of the quality search under every preset,
// once with adaptive quantisation and once with plain rounding, and prints
// one tab-separated line per file:
//   photo size preset mode quality bytes mean worst reference.ppm file.jpg
// tools/aq-report.sh adds the butteraugli distances and the summary.
// Usage: aq_report OUTDIR photo.jpg...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/photos.h"
#include "engine/compress.h"
#include "engine/compress_detail.h"
#include "engine/resize.h"

using namespace plumeo;
namespace fs = std::filesystem;

namespace {

bool writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

bool writePPM(const fs::path& p, const Image& img) {
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << img.width << " " << img.height << "\n255\n";
    std::string row(3 * static_cast<std::size_t>(img.width), '\0');
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t* s = img.row(y);
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<char>(s[4 * x + c]);
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: aq_report OUTDIR photo.jpg...\n");
        return 2;
    }
    const fs::path outDir = argv[1];
    fs::create_directories(outDir);
    for (int i = 2; i < argc; ++i) {
        const fs::path photo = argv[i];
        const ImageRef full = std::make_shared<const Image>(bench::loadJpegRGBA(photo.string()));
        const std::string stem = photo.stem().string();
        for (int longEdge : {0, 2048}) {
            const Dimensions d = fitLongEdge(full->width, full->height, longEdge);
            if (longEdge != 0 && d.width == full->width && d.height == full->height) continue;  // same as full size
            const ImageRef img = resizeRGBA(full, d.width, d.height);
            const std::string size = std::to_string(d.width) + "x" + std::to_string(d.height);
            const fs::path ref = outDir / (stem + "-" + size + ".ppm");
            if (!writePPM(ref, *img)) return 1;
            for (const auto& [name, p] : presetTable()) {
                for (QuantMode mode : {QuantMode::Adaptive, QuantMode::Plain}) {
                    const char* modeName = mode == QuantMode::Adaptive ? "aq" : "plain";
                    auto r = compressSmartWith(*img, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {}, {mode, false});
                    if (!r) {
                        std::fprintf(stderr, "%s %s: %s\n", stem.c_str(), name.c_str(), r.error().text.c_str());
                        return 1;
                    }
                    const fs::path out = outDir / (stem + "-" + size + "-" + name + "-" + modeName + ".jpg");
                    if (!writeFile(out, r->data)) return 1;
                    std::printf("%s\t%s\t%s\t%s\t%d\t%zu\t%.6f\t%.6f\t%s\t%s\n", stem.c_str(),
                                longEdge ? "2048" : "full", name.c_str(), modeName, r->quality, r->data.size(),
                                r->mean, r->worst, ref.c_str(), out.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
