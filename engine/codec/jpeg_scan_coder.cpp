// Each scan is coded in the block order and with the rules of libjpeg-turbo's
// coders: in an interleaved scan the blocks an MCU has past the component's
// edge are stand-ins (AC zero, DC the previous block's); a scan of one
// component codes only its real blocks. An end-of-band run is forced out at
// 0x7FFF blocks, and in a refinement scan once more correction bits wait
// than the library's buffer would hold.
#include "engine/codec/jpeg_scan_coder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "engine/parallel.h"

namespace plumeo {
namespace {

// Zig-zag position -> natural index.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr unsigned kMaxEobRun = 0x7FFF;
constexpr std::size_t kMaxWaitingBits = 1000 - 64 + 1;

int ceilDiv(int a, int b) { return (a + b - 1) / b; }
int bitLength(unsigned v) { return std::bit_width(v); }
int tableOf(int component) { return component == 0 ? 0 : 1; }

struct Geometry {
    int factor[3] = {1, 1, 1};       // sampling factor per component
    int wide[3] = {}, high[3] = {};  // the component's real blocks
    int mcuCols = 0, mcuRows = 0;    // MCUs of an interleaved scan
};

Geometry geometryOf(const JpegCoefficients& c) {
    Geometry g;
    const bool grey = c.planes[1].coef.empty() && c.planes[2].coef.empty();
    const int maxF = (!grey && c.s420) ? 2 : 1;
    for (int i = 0; i < (grey ? 1 : 3); ++i) {
        g.factor[i] = i == 0 ? maxF : 1;
        g.wide[i] = ceilDiv(c.width * g.factor[i], 8 * maxF);
        g.high[i] = ceilDiv(c.height * g.factor[i], 8 * maxF);
    }
    g.mcuCols = ceilDiv(c.width, 8 * maxF);
    g.mcuRows = ceilDiv(c.height, 8 * maxF);
    return g;
}

// A table's code and length by symbol; length 0 where it has no code.
struct Codes {
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};

// The canonical codes of T.81 C.2, as the library derives them.
Codes codesOf(const std::optional<HuffmanTable>& t) {
    Codes out;
    if (!t) return out;
    unsigned code = 0;
    std::size_t next = 0;
    for (int length = 1; length <= 16; ++length, code <<= 1)
        for (int n = 0; n < t->bits[length] && next < t->values.size(); ++n, ++next, ++code) {
            out.code[t->values[next]] = static_cast<std::uint16_t>(code);
            out.length[t->values[next]] = static_cast<std::uint8_t>(length);
        }
    return out;
}

// Bits to bytes, most significant first, a 0x00 after every 0xFF.
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}

    // The low `size` bits of value (size 1..31).
    void put(std::uint32_t value, int size) {
        acc_ = (acc_ << size) | (value & ((1u << size) - 1));
        bits_ += size;
        while (bits_ >= 8) {
            bits_ -= 8;
            const auto b = static_cast<std::uint8_t>(acc_ >> bits_);
            out_.push_back(b);
            if (b == 0xFF) out_.push_back(0);
        }
    }
    // A symbol's code followed by `size` bits of value (size 0..15).
    void symbol(const Codes& t, int s, std::uint32_t value = 0, int size = 0) {
        const int length = t.length[s];
        if (length == 0) {
            missingCode_ = true;
            return;
        }
        const std::uint32_t extra = size > 0 ? value & ((1u << size) - 1) : 0;
        put((std::uint32_t{t.code[s]} << size) | extra, length + size);
    }
    // Pads the last byte with one bits.
    void finish() {
        if (bits_ > 0) put(0xFF, 8 - bits_);
    }
    bool missingCode() const { return missingCode_; }

private:
    Bytes& out_;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    bool missingCode_ = false;
};

// A DC difference: its magnitude category, then the value's bits (for a
// negative one, those of value - 1).
void codeDcDifference(BitWriter& w, const Codes& t, int diff) {
    const int n = bitLength(static_cast<unsigned>(std::abs(diff)));
    w.symbol(t, n, static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff), n);
}

// Calls visit(component, block, dc) for every block of a scan that codes DC,
// in coding order; a stand-in block is null with the previous block's DC.
template <class F>
void forEachDcBlock(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, F visit) {
    if (s.components.size() == 1) {
        const int ci = s.components[0];
        for (int by = 0; by < g.high[ci]; ++by)
            for (int bx = 0; bx < g.wide[ci]; ++bx) {
                const std::int16_t* b = c.planes[ci].block(bx, by);
                visit(ci, b, entropyCoefficient(b[0], 0));
            }
        return;
    }
    for (int my = 0; my < g.mcuRows; ++my)
        for (int mx = 0; mx < g.mcuCols; ++mx) {
            int previous = 0;
            for (int ci : s.components) {
                const int f = g.factor[ci];
                for (int y = 0; y < f; ++y)
                    for (int x = 0; x < f; ++x) {
                        const int bx = mx * f + x, by = my * f + y;
                        if (bx < g.wide[ci] && by < g.high[ci]) {
                            const std::int16_t* b = c.planes[ci].block(bx, by);
                            previous = entropyCoefficient(b[0], 0);
                            visit(ci, b, previous);
                        } else {
                            visit(ci, static_cast<const std::int16_t*>(nullptr), previous);
                        }
                    }
            }
        }
}

// The sequential coder: per block the DC difference, then the AC run/size
// symbols with ZRL for 16 zeros and an EOB when zeros end the block.
void codeBaseline(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, const Codes dc[2],
                  const Codes ac[2], BitWriter& w) {
    int last[3] = {};
    forEachDcBlock(g, c, s, [&](int ci, const std::int16_t* b, int value) {
        const int t = tableOf(ci);
        codeDcDifference(w, dc[t], value - last[ci]);
        last[ci] = value;
        int r = 0;
        for (int k = 1; b != nullptr && k < 64; ++k) {
            const int n = kNaturalOrder[k];
            const int v = entropyCoefficient(b[n], n);
            if (v == 0) {
                ++r;
                continue;
            }
            for (; r > 15; r -= 16) w.symbol(ac[t], 0xF0);
            const int size = bitLength(static_cast<unsigned>(std::abs(v)));
            w.symbol(ac[t], (r << 4) + size, static_cast<std::uint32_t>(v < 0 ? v - 1 : v), size);
            r = 0;
        }
        if (b == nullptr || r > 0) w.symbol(ac[t], 0);
    });
}

void codeDcFirst(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, const Codes dc[2], BitWriter& w) {
    int last[3] = {};
    forEachDcBlock(g, c, s, [&](int ci, const std::int16_t*, int value) {
        const int shifted = value >> s.al;
        codeDcDifference(w, dc[tableOf(ci)], shifted - last[ci]);
        last[ci] = shifted;
    });
}

void codeDcRefine(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, BitWriter& w) {
    forEachDcBlock(g, c, s, [&](int, const std::int16_t*, int value) {
        w.put(static_cast<std::uint32_t>(value >> s.al) & 1, 1);
    });
}

// The open end-of-band run of an AC scan and the correction bits waiting
// to follow it.
struct EobRun {
    unsigned blocks = 0;
    std::vector<std::uint8_t> waiting;

    void flush(BitWriter& w, const Codes& t) {
        if (blocks == 0) return;
        const int n = bitLength(blocks) - 1;
        w.symbol(t, n << 4, blocks, n);
        blocks = 0;
        for (std::uint8_t bit : waiting) w.put(bit, 1);
        waiting.clear();
    }
};

void codeAcFirst(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, const Codes& t, BitWriter& w) {
    const int ci = s.components[0];
    EobRun run;
    int pos[64], magnitude[64];
    std::uint32_t bits[64];
    for (int by = 0; by < g.high[ci]; ++by)
        for (int bx = 0; bx < g.wide[ci]; ++bx) {
            const std::int16_t* b = c.planes[ci].block(bx, by);
            int count = 0;
            for (int k = s.ss; k <= s.se; ++k) {
                const int n = kNaturalOrder[k];
                const int v = entropyCoefficient(b[n], n);
                const int a = std::abs(v) >> s.al;
                if (a == 0) continue;
                pos[count] = k;
                magnitude[count] = a;
                bits[count++] = static_cast<std::uint32_t>(v < 0 ? ~a : a);
            }
            if (count > 0) run.flush(w, t);
            int last = s.ss - 1;
            for (int j = 0; j < count; ++j) {
                int r = pos[j] - last - 1;
                for (; r > 15; r -= 16) w.symbol(t, 0xF0);
                const int size = bitLength(static_cast<unsigned>(magnitude[j]));
                w.symbol(t, (r << 4) + size, bits[j], size);
                last = pos[j];
            }
            if (last < s.se && ++run.blocks == kMaxEobRun) run.flush(w, t);
        }
    run.flush(w, t);
}

// A coefficient already nonzero sends its next bit as a correction bit, held
// back until the next symbol; one that becomes nonzero is a (run, 1) symbol
// and its sign. ZRL only before the last newly nonzero coefficient.
void codeAcRefine(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, const Codes& t, BitWriter& w) {
    const int ci = s.components[0];
    EobRun run;
    run.waiting.reserve(1000);
    int magnitude[64];
    bool positive[64];
    std::uint8_t corrections[64];
    for (int by = 0; by < g.high[ci]; ++by)
        for (int bx = 0; bx < g.wide[ci]; ++bx) {
            const std::int16_t* b = c.planes[ci].block(bx, by);
            int eob = -1;
            for (int k = s.ss; k <= s.se; ++k) {
                const int n = kNaturalOrder[k];
                const int v = entropyCoefficient(b[n], n);
                magnitude[k] = std::abs(v) >> s.al;
                positive[k] = v > 0;
                if (magnitude[k] == 1) eob = k;
            }
            int r = 0, held = 0;
            auto sendHeld = [&] {
                for (int i = 0; i < held; ++i) w.put(corrections[i], 1);
                held = 0;
            };
            for (int k = s.ss; k <= s.se; ++k) {
                if (magnitude[k] == 0) {
                    ++r;
                    continue;
                }
                for (; r > 15 && k <= eob; r -= 16) {
                    run.flush(w, t);
                    w.symbol(t, 0xF0);
                    sendHeld();
                }
                if (magnitude[k] > 1) {
                    corrections[held++] = static_cast<std::uint8_t>(magnitude[k] & 1);
                    continue;
                }
                run.flush(w, t);
                w.symbol(t, (r << 4) + 1, positive[k] ? 1 : 0, 1);
                sendHeld();
                r = 0;
            }
            if (r > 0 || held > 0) {
                ++run.blocks;
                run.waiting.insert(run.waiting.end(), corrections, corrections + held);
                if (run.blocks == kMaxEobRun || run.waiting.size() > kMaxWaitingBits) run.flush(w, t);
            }
        }
    run.flush(w, t);
}

// False when a table lacks a code the scan needs.
bool codeScan(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, const ScanHuffmanTables& tables,
              Bytes& out) {
    const Codes dc[2] = {codesOf(tables.dc[0]), codesOf(tables.dc[1])};
    const Codes ac[2] = {codesOf(tables.ac[0]), codesOf(tables.ac[1])};
    BitWriter w(out);
    if (s.ss == 0 && s.se > 0) codeBaseline(g, c, s, dc, ac, w);
    else if (s.ss == 0 && s.ah == 0) codeDcFirst(g, c, s, dc, w);
    else if (s.ss == 0) codeDcRefine(g, c, s, w);
    else if (s.ah == 0) codeAcFirst(g, c, s, ac[tableOf(s.components[0])], w);
    else codeAcRefine(g, c, s, ac[tableOf(s.components[0])], w);
    w.finish();
    return !w.missingCode();
}

// Coefficients a scan looks at, to start the largest scans first.
double workOf(const Geometry& g, const JpegScan& s) {
    double blocks = 0;
    for (int ci : s.components) blocks += double(g.wide[ci]) * g.high[ci];
    return blocks * (s.se - s.ss + 1);
}

}  // namespace

Result<std::vector<Bytes>> codeScans(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans,
                                     const std::vector<ScanHuffmanTables>& tables) {
    if (tables.size() != scans.size()) return std::unexpected(makeError("tabelas de Huffman não correspondem às varreduras"));
    const Geometry g = geometryOf(coefficients);
    const int n = static_cast<int>(scans.size());
    std::vector<int> order(scans.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return workOf(g, scans[a]) > workOf(g, scans[b]); });
    std::vector<Bytes> out(scans.size());
    std::vector<char> coded(scans.size(), 0);
    parallelRowsWith(n, n, [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const int at = order[i];
            coded[at] = codeScan(g, coefficients, scans[at], tables[at], out[at]) ? 1 : 0;
        }
    });
    if (std::find(coded.begin(), coded.end(), 0) != coded.end())
        return std::unexpected(makeError("não foi possível codificar o JPEG: falta um código de Huffman"));
    return out;
}

}  // namespace plumeo
