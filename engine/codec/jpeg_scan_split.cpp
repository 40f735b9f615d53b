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

}  // namespace

std::optional<ScanSplit> splitScansByComponent(ByteView f, int maxScans) {
    if (f.size() < 4 || f[0] != 0xFF || f[1] != kSoi) return std::nullopt;
    ScanSplit split;
    auto both = [&](ByteView piece) {
        split.luma.push_back(piece);
        split.chroma.push_back(piece);
    };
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
            return split;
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
        if (firstCoefficient == 0) {
            both(scan);
        } else if (inScan != 1) {
            return std::nullopt;
        } else {
            (body[1] == lumaId ? split.luma : split.chroma).push_back(scan);
        }
    }
}

}  // namespace plumeo
