#include "engine/codec/jpeg_scan_choice.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "engine/codec/jpeg_huffman.h"
#include "engine/codec/jpeg_zigzag_plane.h"

namespace plumeo {
namespace {

bool sameScan(const JpegScan& a, const JpegScan& b) {
    return a.components == b.components && a.ss == b.ss && a.se == b.se && a.ah == b.ah && a.al == b.al;
}

// One way to code one part of the coefficients: its scans.
using Option = std::vector<JpegScan>;

// The DC of every component: in these groups, with `al` bits sent later one
// at a time.
Option dcOption(const std::vector<std::vector<int>>& groups, int al) {
    Option o;
    for (const auto& g : groups) o.push_back({g, 0, 0, 0, al});
    for (int a = al; a > 0; --a)
        for (const auto& g : groups) o.push_back({g, 0, 0, a, a - 1});
    return o;
}

// The AC of component c: bands ending before each cut, the first scans
// leaving `al` bits for refinements over the whole band.
Option acOption(int c, const std::vector<int>& cuts, int al) {
    Option o;
    int from = 1;
    for (int cut : cuts) {
        o.push_back({{c}, from, cut, 0, al});
        from = cut + 1;
    }
    o.push_back({{c}, from, 63, 0, al});
    for (int a = al; a > 0; --a) o.push_back({{c}, 1, 63, a, a - 1});
    return o;
}

// The options tried for each part: those that made the smallest files of
// the byte report's photos at some preset and size (options that never did
// are left out: counting them took about 7 % of the choice), and those
// of libjpeg-turbo's default progression, so that the chosen script is
// never larger than the library's: the DC of all components with one bit
// of successive approximation, luma AC 1-5 and 6-63 with two, chroma AC
// 1-63 with one.
std::vector<Option> dcOptions(int components) {
    std::vector<std::vector<std::vector<int>>> groupings = {{{0}}};
    if (components == 3) groupings = {{{0, 1, 2}}, {{0}, {1, 2}}, {{0}, {1}, {2}}};
    std::vector<Option> out;
    for (const auto& g : groupings) out.push_back(dcOption(g, 0));
    out.push_back(dcOption(groupings[0], 1));
    return out;
}

std::vector<Option> acOptions(int c) {
    std::vector<Option> out;
    if (c == 0) {
        for (const std::vector<int>& cuts : std::vector<std::vector<int>>{{}, {1}, {2}, {2, 8}, {1, 5}})
            for (int al = 0; al <= 2; ++al) out.push_back(acOption(c, cuts, al));
        out.push_back(acOption(c, {5}, 2));
    } else {
        for (const std::vector<int>& cuts : std::vector<std::vector<int>>{{}, {2}, {5}, {8}})
            out.push_back(acOption(c, cuts, 0));
        out.push_back(acOption(c, {2}, 1));
        out.push_back(acOption(c, {}, 1));
    }
    return out;
}

// Where a scan goes in the file: DC first scans, AC first scans by band
// start, the DC refinements, then the AC refinements from the coarsest bit.
int rank(const JpegScan& s) {
    if (s.ss == 0) return s.ah == 0 ? 0 : 200;
    return s.ah == 0 ? s.ss : 300 - s.ah;
}

// The parts of the coefficients and their options.
std::vector<std::vector<Option>> partsOf(int components) {
    std::vector<std::vector<Option>> parts = {dcOptions(components)};
    for (int c = 0; c < components; ++c) parts.push_back(acOptions(c));
    return parts;
}

int componentsOf(const JpegCoefficients& c) { return c.planes[1].coef.empty() ? 1 : 3; }

}  // namespace

std::vector<JpegScan> candidateScans(const JpegCoefficients& coefficients) {
    std::vector<JpegScan> unique;
    for (const auto& part : partsOf(componentsOf(coefficients)))
        for (const Option& o : part)
            for (const JpegScan& s : o)
                if (std::none_of(unique.begin(), unique.end(), [&](const JpegScan& u) { return sameScan(u, s); }))
                    unique.push_back(s);
    return unique;
}

ScanScript smallestScanScript(const JpegCoefficients& coefficients) {
    return smallestScanScript(coefficients, std::make_shared<const ZigzagPlanes>(
                                                zigzagPlanes(coefficients, candidateScans(coefficients))));
}

ScanScript smallestScanScript(const JpegCoefficients& coefficients, std::shared_ptr<const ZigzagPlanes> levels) {
    const std::vector<std::vector<Option>> parts = partsOf(componentsOf(coefficients));
    const std::vector<JpegScan> unique = candidateScans(coefficients);
    const ScanSizes sizes = scanSizes(coefficients, unique, *levels);
    auto indexOf = [&](const JpegScan& s) {
        return static_cast<std::size_t>(
            std::find_if(unique.begin(), unique.end(), [&](const JpegScan& u) { return sameScan(u, s); }) -
            unique.begin());
    };

    std::vector<std::size_t> chosen;
    for (const auto& part : parts) {
        const Option* best = nullptr;
        std::size_t bestBytes = std::numeric_limits<std::size_t>::max();
        for (const Option& o : part) {
            std::size_t bytes = 0;
            for (const JpegScan& s : o) bytes += sizes.bytes[indexOf(s)];
            if (bytes < bestBytes) bestBytes = bytes, best = &o;
        }
        for (const JpegScan& s : *best) chosen.push_back(indexOf(s));
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](std::size_t a, std::size_t b) { return rank(unique[a]) < rank(unique[b]); });
    ScanScript script;
    for (std::size_t i : chosen) {
        script.scans.push_back(unique[i]);
        script.tables.push_back(sizes.tables[i]);
    }
    script.levels = std::move(levels);
    return script;
}

}  // namespace plumeo
