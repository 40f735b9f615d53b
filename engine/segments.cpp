// JPEG marker-segment reader, frame-header reader and rewriter. All three
// walk the marker list from just after SOI with one walker; every length is
// checked against the end of the file before a byte of the segment is touched.
#include "engine/segments.h"

namespace plumeo {

namespace {

constexpr std::uint8_t kSOS = 0xDA;
constexpr std::uint8_t kCOM = 0xFE;

Error notJpeg() { return makeError("arquivo não é um JPEG válido"); }

bool startsWithSOI(std::span<const std::uint8_t> f) { return f.size() >= 4 && f[0] == 0xFF && f[1] == 0xD8; }

bool isAppOrCom(std::uint8_t m) { return (m >= 0xE0 && m <= 0xEF) || m == kCOM; }

// SOFn markers: C0..CF except DHT (C4), JPG (C8) and DAC (CC).
bool isFrameHeader(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

std::size_t lengthAt(std::span<const std::uint8_t> f, std::size_t p) {
    return (static_cast<std::size_t>(f[p]) << 8) | f[p + 1];
}

// Where a walk of the header segments stopped: at `pos` (the first SOS, the
// first byte that is not a marker, or where the visitor stopped), and whether
// it stopped on a segment whose length does not fit the file.
struct WalkEnd {
    std::size_t pos;
    bool badLength;
};

// Walks the marker segments from just after SOI up to the first SOS, calling
// visit(marker, pos, len) for each whole segment (pos at its 0xFF, len its
// stored length); visit returns false to stop there. Fill bytes are skipped.
template <class Visit>
WalkEnd walkSegments(std::span<const std::uint8_t> f, Visit visit) {
    std::size_t p = 2;
    while (p + 4 <= f.size()) {
        if (f[p] != 0xFF) break;
        std::uint8_t m = f[p + 1];
        if (m == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (m == kSOS) break;
        std::size_t len = lengthAt(f, p + 2);
        if (len < 2 || p + 2 + len > f.size()) return {p, true};
        if (!visit(m, p, len)) break;
        p += 2 + len;
    }
    return {p, false};
}

bool hasExifSegment(const std::vector<Segment>& segments) {
    for (const Segment& s : segments)
        if (s.isExif()) return true;
    return false;
}

// JFIF 1.01, no units, density 1 by 1, no thumbnail.
constexpr std::uint8_t kJfif[] = {0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

}  // namespace

Result<std::vector<Segment>> readSegments(std::span<const std::uint8_t> f) {
    if (!startsWithSOI(f)) return std::unexpected(notJpeg());
    std::vector<Segment> out;
    walkSegments(f, [&](std::uint8_t m, std::size_t p, std::size_t len) {
        if (isFrameHeader(m)) return false;
        if (isAppOrCom(m)) {
            auto data = f.subspan(p + 4, len - 2);
            out.push_back(Segment{m, Bytes(data.begin(), data.end())});
        }
        return true;
    });
    return out;
}

std::optional<FrameHeader> readFrameHeader(std::span<const std::uint8_t> f) {
    if (!startsWithSOI(f)) return std::nullopt;
    std::optional<FrameHeader> frame;
    walkSegments(f, [&](std::uint8_t m, std::size_t p, std::size_t len) {
        if (!isFrameHeader(m)) return true;
        if (len > 2) frame = FrameHeader{m, f[p + 4]};
        return false;
    });
    return frame;
}

void writeSegment(Bytes& out, std::uint8_t marker, std::span<const std::uint8_t> data) {
    if (data.size() > kMaxSegmentData) return;
    std::size_t len = data.size() + 2;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len & 0xFF));
    out.insert(out.end(), data.begin(), data.end());
}

Result<Bytes> rewriteSegments(std::span<const std::uint8_t> f, const std::vector<Segment>& segments) {
    if (!startsWithSOI(f)) return std::unexpected(notJpeg());
    Bytes out;
    std::size_t extra = 0;
    for (const Segment& s : segments) extra += s.data.size() + 4;
    out.reserve(f.size() + extra + 18);
    out.push_back(0xFF);
    out.push_back(0xD8);
    if (!hasExifSegment(segments)) writeSegment(out, 0xE0, kJfif);
    for (const Segment& s : segments) writeSegment(out, s.marker, s.data);

    WalkEnd end = walkSegments(f, [&](std::uint8_t m, std::size_t p, std::size_t len) {
        if (!isAppOrCom(m)) out.insert(out.end(), f.begin() + p, f.begin() + p + 2 + len);
        return true;
    });
    if (end.badLength) return std::unexpected(notJpeg());
    out.insert(out.end(), f.begin() + end.pos, f.end());
    return out;
}

}  // namespace plumeo
