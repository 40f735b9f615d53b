#include "engine/codec/jpeg_scan_split.h"

#include <cstddef>
#include <cstdint>

namespace plumeo {

namespace {

constexpr std::uint8_t kSof2 = 0xC2, kDht = 0xC4, kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB,
                       kDri = 0xDD, kCom = 0xFE;

bool isApp(std::uint8_t m) { return m >= 0xE0 && m <= 0xEF; }
bool isRst(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Segments that may stand between the scans: tables and what readers skip.
bool isBetweenScans(std::uint8_t m) { return m == kDht || m == kDqt || m == kDri || m == kCom || isApp(m); }

std::size_t segmentLength(ByteView f, std::size_t at) { return std::size_t{f[at]} << 8 | f[at + 1]; }

// Where the entropy-coded data from `at` ends: the first 0xFF that is not a
// stuffed zero nor a restart marker. f.size() when there is none.
std::size_t entropyEnd(ByteView f, std::size_t at) {
    for (std::size_t i = at; i + 1 < f.size(); ++i) {
        if (f[i] != 0xFF) continue;
        const std::uint8_t next = f[i + 1];
        if (next == 0x00 || isRst(next)) {
            ++i;
            continue;
        }
        return i;
    }
    return f.size();
}

// Who reads a piece of the file.
enum Owner : int { kBoth = -1, kChroma = -2, kDc = -3 };  // >= 0: that luma stage

// The luma's scans in stages (see ScanSplit::lumaStages), with the checks
// libjpeg makes of each scan against the progression so far.
struct LumaProgression {
    CoefficientBits bits;                 // after every scan so far
    std::vector<CoefficientBits> before;  // per stage: bits before its first scan
    std::vector<CoefficientBits> after;   // and after its own scans
    std::vector<int> acScans;
    std::uint64_t touched = 0;  // the AC coefficients the last stage sends
    bool valid = true;

    LumaProgression() { bits.fill(-1); }

    void newStage() {
        before.push_back(bits);
        after.push_back(bits);
        acScans.push_back(0);
        touched = 0;
    }

    // A scan of the luma's coefficients ss..se; returns its stage. DC scans
    // go to the first, AC scans to the last, which a scan that refines one
    // of its coefficients starts anew.
    int add(int ss, int se, int ah, int al) {
        if ((ah != 0 && al != ah - 1) || (ss > 0 && bits[0] < 0)) valid = false;
        for (int k = ss; k <= se; ++k)
            if (ah != (bits[k] < 0 ? 0 : bits[k])) valid = false;
        if (before.empty()) newStage();
        int stage = 0;
        if (ss > 0) {
            const std::uint64_t band = (se == 63 ? 0 : std::uint64_t{1} << (se + 1)) - (std::uint64_t{1} << ss);
            if ((touched & band) != 0 && static_cast<int>(before.size()) < kMaxLumaStages) newStage();
            touched |= band;
            stage = static_cast<int>(before.size()) - 1;
            acScans[stage]++;
        }
        for (int k = ss; k <= se; ++k) bits[k] = after[stage][k] = al;
        return stage;
    }
};

}  // namespace

std::optional<ScanSplit> splitScansByComponent(ByteView f, int maxScans) {
    if (f.size() < 4 || f[0] != 0xFF || f[1] != kSoi) return std::nullopt;
    ScanSplit split;
    std::vector<std::pair<ByteView, int>> pieces;  // with their owners
    auto both = [&](ByteView piece) { pieces.push_back({piece, kBoth}); };
    LumaProgression luma;
    both(f.subspan(0, 2));
    int frameComponents = 0;
    std::uint8_t lumaId = 0;
    int scans = 0;
    std::size_t at = 2;
    while (true) {
        // A marker, after any fill bytes.
        if (at >= f.size() || f[at] != 0xFF) return std::nullopt;
        const std::size_t markerAt = at;
        while (at < f.size() && f[at] == 0xFF) ++at;
        if (at >= f.size()) return std::nullopt;
        const std::uint8_t m = f[at++];
        if (m == kEoi) {
            if (scans == 0) return std::nullopt;
            both(f.subspan(markerAt, at - markerAt));
            break;
        }
        if (at + 2 > f.size()) return std::nullopt;
        const std::size_t length = segmentLength(f, at);
        if (length < 2 || at + length > f.size()) return std::nullopt;
        const ByteView segment = f.subspan(markerAt, at + length - markerAt);
        const ByteView body = f.subspan(at + 2, length - 2);
        at += length;
        if (m == kSof2) {
            if (frameComponents != 0 || body.size() < 6) return std::nullopt;
            frameComponents = body[5];
            if (frameComponents != 3 || body.size() != 6 + 3u * frameComponents) return std::nullopt;
            lumaId = body[6];
            both(segment);
            continue;
        }
        if (m != kSos) {
            if (!isBetweenScans(m)) return std::nullopt;  // another frame type, a DNL, ...
            both(segment);
            continue;
        }
        // A scan: its header, then its entropy-coded data up to the next marker.
        if (frameComponents == 0 || ++scans > maxScans || body.empty()) return std::nullopt;
        const std::size_t inScan = body[0];
        if (inScan < 1 || body.size() != 1 + 2 * inScan + 3) return std::nullopt;
        const int firstCoefficient = body[1 + 2 * inScan];
        const std::size_t end = entropyEnd(f, at);
        if (end >= f.size()) return std::nullopt;
        const ByteView scan = f.subspan(markerAt, end - markerAt);
        at = end;
        const int lastCoefficient = body[2 + 2 * inScan];
        const int ah = body[3 + 2 * inScan] >> 4, al = body[3 + 2 * inScan] & 15;
        if (firstCoefficient > lastCoefficient || lastCoefficient > 63) return std::nullopt;
        if (firstCoefficient == 0) {
            bool withLuma = false;
            for (std::size_t i = 0; i < inScan; ++i) withLuma = withLuma || body[1 + 2 * i] == lumaId;
            if (withLuma) luma.add(0, 0, ah, al);
            pieces.push_back({scan, kDc});
        } else if (inScan != 1) {
            return std::nullopt;
        } else if (body[1] == lumaId) {
            pieces.push_back({scan, luma.add(firstCoefficient, lastCoefficient, ah, al)});
        } else {
            pieces.push_back({scan, kChroma});
        }
    }
    for (const auto& [piece, owner] : pieces) {
        if (owner != kChroma) split.luma.push_back(piece);
        if (owner < 0) split.chroma.push_back(piece);
    }
    bool whole = true;  // every coefficient refined to its last bit
    for (int b : luma.bits) whole = whole && b == 0;
    const std::size_t stages = luma.before.size();
    if (stages < 2 || !luma.valid || !whole) return split;
    split.lumaStages.resize(stages);
    for (std::size_t n = 0; n < stages; ++n) {
        LumaStage& stage = split.lumaStages[n];
        stage.acScans = luma.acScans[n];
        stage.bitsBefore = luma.before[n];
        stage.bitsAfter = luma.after[n];
        for (const auto& [piece, owner] : pieces)
            if (owner == kBoth || (owner == kDc && n == 0) || owner == static_cast<int>(n))
                stage.pieces.push_back(piece);
    }
    return split;
}

}  // namespace plumeo
