// Writes, for each photo at full size and at long edge 2048, the reference
// image (PPM) and the final file of the quality search under every preset
// for each encoder mode, and prints one tab-separated line per file:
//   photo size preset mode quality bytes mean worst reference.ppm file.jpg end
// mean/worst are those of the written file's own decoded luma; end is 0 when
// the target decided the quality, 1 when the search stopped at qMin, 2 when
// nothing passed. Modes:
//   plain   plain rounding, default scans (a plain libjpeg-turbo bisection)
//   main    adaptive quantisation, default scans (the encoder before slack fill)
//   new     the shipped encoder (compressSmart under the preset)
//   steer   slack fill on plain rounding with the AQ field steering lambda, every preset
//   tplain  slack fill on plain rounding, every preset (what every preset but "maxima" ships)
//   chroma  the shipped encoder plus a chroma trellis (PLUMEO_CHROMA_ALPHA, default 0.05)
//   chrN    the shipped encoder with chroma trellis strength N for every preset (chr0 none), e.g. chr0.05
//   qmin    the shipped encoder, slack fill also at qMin
//   psf     the shipped encoder's final file after a plain-rounding search
// tools/aq-report.sh adds the butteraugli distances and the summary.
// Usage: aq_report [--modes m1,m2,...] [--sizes full,2048] [--presets p1,p2,...] OUTDIR photo...
//        aq_report --targets   (prints each preset's name, mean and worst target)
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/photos.h"
#include "engine/compress.h"
#include "engine/codec/jpeg_decode.h"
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

struct Mode {
    std::string name;
    SmartOptions options;
    bool presetChroma = false;  // takes the preset's chroma trellis strength, as the shipped encoder does
    bool presetFinal = false;   // and the preset's final quantiser
};

std::vector<Mode> allModes() {
    const char* env = std::getenv("PLUMEO_CHROMA_ALPHA");
    const float chroma = env ? static_cast<float>(std::atof(env)) : 0.05f;
    SmartOptions plain{QuantMode::Plain, false, FinalQuant::Search, 0, false, false};
    SmartOptions main{QuantMode::Adaptive, false, FinalQuant::Search, 0, false, false};
    SmartOptions shipped;
    SmartOptions steer = shipped, tplain = shipped, withChroma = shipped, qmin = shipped;
    steer.final = FinalQuant::TrellisSteered;
    tplain.final = FinalQuant::TrellisPlain;
    withChroma.chromaAlpha = chroma;
    qmin.slackAtQMin = true;
    SmartOptions plainSearch = shipped;
    plainSearch.mode = QuantMode::Plain;
    return {{"plain", plain},        {"main", main},          {"new", shipped, true, true},  {"steer", steer, true},
            {"tplain", tplain, true}, {"chroma", withChroma}, {"qmin", qmin, true, true}, {"psf", plainSearch, true}};
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');) out.push_back(part);
    return out;
}

bool wanted(const std::vector<std::string>& list, const std::string& name) {
    for (const auto& n : list)
        if (n == name) return true;
    return false;
}

// The modes asked for: the named ones, and "chrN" as the shipped encoder
// with chroma strength N.
std::vector<Mode> chosenModes(const std::vector<std::string>& names) {
    std::vector<Mode> out;
    for (const Mode& m : allModes())
        if (wanted(names, m.name)) out.push_back(m);
    for (const std::string& n : names) {
        if (n.rfind("chr", 0) != 0 || n.size() < 4) continue;
        Mode m{n, {}, false, true};
        m.options.chromaAlpha = static_cast<float>(std::atof(n.c_str() + 3));
        out.push_back(m);
    }
    return out;
}

// The written file's own luma against the reference, as a decoder sees it.
SsimScore scoreFile(const Bytes& file, const LumaPlane& reference, int w, int h) {
    auto decoded = decodeJPEGNative(file);
    if (!decoded) return {0, 0};
    return ssimScore(reference, lumaFromImage(*decoded), w, h);
}

// Where the search ended: 0 the target decided, 1 it stopped at qMin, 2
// nothing passed (qMax).
int searchEnd(const Encoded& r, const Preset& p) {
    if (r.mean < p.mean || r.worst < p.worst) return 2;
    return r.quality == p.qMin ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--targets") {  // for the report's check of the written files
        for (const auto& [name, p] : presetTable()) std::printf("%s %.6f %.6f ", name.c_str(), p.mean, p.worst);
        std::printf("\n");
        return 0;
    }
    std::vector<std::string> modes = {"plain", "main", "new"};
    std::vector<std::string> sizes = {"full", "2048"};
    std::vector<std::string> presets;
    int i = 1;
    for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--modes") modes = split(argv[i + 1]);
        else if (flag == "--sizes") sizes = split(argv[i + 1]);
        else if (flag == "--presets") presets = split(argv[i + 1]);
    }
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: aq_report [--modes m1,m2,...] [--sizes full,2048] [--presets p1,...] OUTDIR photo...\n");
        return 2;
    }
    const fs::path outDir = argv[i++];
    const std::vector<Mode> runModes = chosenModes(modes);
    fs::create_directories(outDir);
    for (; i < argc; ++i) {
        const fs::path photo = argv[i];
        const ImageRef full = std::make_shared<const Image>(bench::loadPhotoRGBA(photo.string()));
        const std::string stem = photo.stem().string();
        for (int longEdge : {0, 2048}) {
            if (!wanted(sizes, longEdge ? "2048" : "full")) continue;
            const Dimensions d = fitLongEdge(full->width, full->height, longEdge);
            if (longEdge != 0 && d.width == full->width && d.height == full->height) continue;  // same as full size
            const ImageRef img = resizeRGBA(full, d.width, d.height);
            const LumaPlane reference = lumaFromRGBA(*img);
            const std::string size = std::to_string(d.width) + "x" + std::to_string(d.height);
            const fs::path ref = outDir / (stem + "-" + size + ".ppm");
            if (!writePPM(ref, *img)) return 1;
            for (const auto& [name, p] : presetTable()) {
                if (!presets.empty() && !wanted(presets, name)) continue;
                for (const Mode& mode : runModes) {
                    SmartOptions options = mode.options;
                    if (mode.presetChroma) options.chromaAlpha = p.chromaTrellis;
                    if (mode.presetFinal) options.final = presetFinal(p);
                    auto r = compressSmartWith(*img, p.qMin, p.qMax, p.sub, {}, {}, p.mean, p.worst, {}, options);
                    if (!r) {
                        std::fprintf(stderr, "%s %s: %s\n", stem.c_str(), name.c_str(), r.error().text.c_str());
                        return 1;
                    }
                    const fs::path out = outDir / (stem + "-" + size + "-" + name + "-" + mode.name + ".jpg");
                    if (!writeFile(out, r->data)) return 1;
                    const SsimScore written = scoreFile(r->data, reference, img->width, img->height);
                    std::printf("%s\t%s\t%s\t%s\t%d\t%zu\t%.6f\t%.6f\t%s\t%s\t%d\n", stem.c_str(),
                                longEdge ? "2048" : "full", name.c_str(), mode.name.c_str(), r->quality, r->data.size(),
                                written.mean, written.worst, ref.c_str(), out.c_str(), searchEnd(*r, p));
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
