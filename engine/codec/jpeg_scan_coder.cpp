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

#include "engine/codec/jpeg_block_masks.h"
#include "engine/codec/jpeg_blocks.h"
#include "engine/codec/jpeg_zigzag_plane.h"
#include "engine/parallel.h"

namespace plumeo {
namespace {

using namespace jpegblocks;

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

// Bits to bytes, most significant first; a stuffing writer puts a 0x00
// after every 0xFF byte, a plain one (for a part of a scan, joined later)
// does not.
class BitWriter {
public:
    BitWriter(Bytes& out, bool stuffing) : out_(out), stuffing_(stuffing) { out_.resize(std::max<std::size_t>(out_.size(), 4096)); }

    // The low `size` bits of value (size 1..31).
    void put(std::uint32_t value, int size) {
        acc_ = (acc_ << size) | (value & ((1u << size) - 1));
        bits_ += size;
        if (bits_ >= 32) {
            bits_ -= 32;
            putWord(static_cast<std::uint32_t>(acc_ >> bits_));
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
    // Every whole byte written; the bits of a last partial byte, high bits
    // first, and how many there are (0..7) are left in `tail`.
    void end(std::uint32_t& tail, int& tailBits) {
        while (bits_ >= 8) {
            bits_ -= 8;
            putByte(static_cast<std::uint8_t>(acc_ >> bits_));
        }
        tail = static_cast<std::uint32_t>(acc_) & ((1u << bits_) - 1);
        tailBits = bits_;
        out_.resize(used_);
    }
    // As end, the last byte padded with one bits.
    void finish() {
        if (bits_ % 8 != 0) put(0xFF, 8 - bits_ % 8);
        std::uint32_t tail;
        int tailBits;
        end(tail, tailBits);
    }
    bool missingCode() const { return missingCode_; }

private:
    void reserve() {
        if (out_.size() - used_ < 16) out_.resize(out_.size() * 2);
    }
    void putByte(std::uint8_t b) {
        reserve();
        out_[used_++] = b;
        if (stuffing_ && b == 0xFF) out_[used_++] = 0;
    }
    void putWord(std::uint32_t word) {
        reserve();
        const bool hasFF = ((~word - 0x01010101u) & word & 0x80808080u) != 0;
        if (stuffing_ && hasFF) {
            for (int shift = 24; shift >= 0; shift -= 8) putByte(static_cast<std::uint8_t>(word >> shift));
            return;
        }
        std::uint8_t* p = out_.data() + used_;
        p[0] = static_cast<std::uint8_t>(word >> 24);
        p[1] = static_cast<std::uint8_t>(word >> 16);
        p[2] = static_cast<std::uint8_t>(word >> 8);
        p[3] = static_cast<std::uint8_t>(word);
        used_ += 4;
    }

    Bytes& out_;
    bool stuffing_;
    std::size_t used_ = 0;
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

// A block's nonzero AC coefficients as the coder takes them, in zigzag
// order.
ZigzagLevels levelsOf(const std::int16_t* b) {
    std::uint64_t mask;
    nonzeroMasks(b, 1, &mask);
    return zigzagLevels(b, mask);
}

// The sequential coder: per block the DC difference, then the AC run/size
// symbols with ZRL for 16 zeros and an EOB when zeros end the block.
void codeBaseline(const Geometry& g, const JpegCoefficients& c, const JpegScan& s, const Codes dc[2],
                  const Codes ac[2], int from, int to, int last[3], BitWriter& w) {
    forEachDcBlock(g, c, s, from, to, [&](int ci, const std::int16_t* b, int value) {
        const int t = tableOf(ci);
        codeDcDifference(w, dc[t], value - last[ci]);
        last[ci] = value;
        if (b == nullptr) {
            w.symbol(ac[t], 0);
            return;
        }
        const ZigzagLevels z = levelsOf(b);
        int last = 0;
        for (std::uint64_t rest = z.nonzero; rest != 0; rest &= rest - 1) {
            const int k = std::countr_zero(rest);
            const int v = z.value[k];
            int r = k - last - 1;
            for (; r > 15; r -= 16) w.symbol(ac[t], 0xF0);
            const int size = bitLength(static_cast<unsigned>(std::abs(v)));
            w.symbol(ac[t], (r << 4) + size, static_cast<std::uint32_t>(v < 0 ? v - 1 : v), size);
            last = k;
        }
        if (last < 63) w.symbol(ac[t], 0);
    });
}

void codeDcFirst(const Geometry& g, const ZigzagPlanes& levels, const JpegScan& s, const Codes dc[2], int from,
                 int to, int last[3], BitWriter& w) {
    walkDcBlocks(g, s, from, to, levelsDc(levels), [&](int ci, int, int, int value) {
        const int shifted = value >> s.al;
        codeDcDifference(w, dc[tableOf(ci)], shifted - last[ci]);
        last[ci] = shifted;
    });
}

void codeDcRefine(const Geometry& g, const ZigzagPlanes& levels, const JpegScan& s, int from, int to,
                  BitWriter& w) {
    walkDcBlocks(g, s, from, to, levelsDc(levels), [&](int, int, int, int value) {
        w.put(static_cast<std::uint32_t>(value >> s.al) & 1, 1);
    });
}

// Bits held a byte each (0 or 1), in order, put 24 at a time.
void putBits(BitWriter& w, const std::uint8_t* bits, std::size_t n) {
    std::size_t i = 0;
    for (; i + 24 <= n; i += 24) {
        std::uint32_t word = 0;
        for (int k = 0; k < 24; ++k) word = (word << 1) | bits[i + k];
        w.put(word, 24);
    }
    if (i == n) return;
    std::uint32_t word = 0;
    for (std::size_t k = i; k < n; ++k) word = (word << 1) | bits[k];
    w.put(word, static_cast<int>(n - i));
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
        putBits(w, waiting.data(), waiting.size());
        waiting.clear();
    }
    // One more block ends in the run, with its correction bits; the run is
    // forced out at the coder's limits.
    void add(const std::uint8_t* bits, int count, BitWriter& w, const Codes& t) {
        ++blocks;
        waiting.insert(waiting.end(), bits, bits + count);
        if (blocks == kMaxEobRun || waiting.size() > kMaxWaitingBits) flush(w, t);
    }
};

// A stretch of block rows of an AC scan, coded on its own. Until its first
// symbol it cannot know the run it continues, so the blocks before (the
// lead, which end in that run) are only kept, with their correction bits;
// the join codes them. From the first symbol on, the bits are the scan's.
struct AcPart {
    Bytes bytes;  // from the first symbol on, unstuffed
    std::uint32_t tail = 0;
    int tailBits = 0;
    bool started = false;
    std::vector<std::uint8_t> leadCounts, leadBits;
    EobRun run;  // the run open at the stretch's end
    bool missingCode = false;

    // Before a symbol: the open run goes out (or, before the first one, is
    // left to the join).
    void beforeSymbol(BitWriter& w, const Codes& t) {
        if (started) run.flush(w, t);
        started = true;
    }
    void endsInRun(const std::uint8_t* bits, int count, BitWriter& w, const Codes& t) {
        if (started) {
            run.add(bits, count, w, t);
            return;
        }
        leadCounts.push_back(static_cast<std::uint8_t>(count));
        leadBits.insert(leadBits.end(), bits, bits + count);
    }
};

void codeAcFirst(const ZigzagPlane& zp, const JpegScan& s, const Codes& t, int from, int to, AcPart& part,
                 BitWriter& w) {
    const std::uint64_t band = bandMask(s.ss, s.se);
    const std::uint64_t beforeBand = (std::uint64_t{1} << s.ss) - 1;
    int pos[64], magnitude[64];
    std::uint32_t bits[64];
    for (int by = from; by < to; ++by) {
        const std::int16_t* levels = zp.rowLevels(by);
        for (int bx = 0; bx < zp.wide; ++bx) {
            const std::size_t b = zp.blockAt(bx, by);
            const std::uint64_t mask = zp.mask[b];
            const std::int16_t* value = levels + bitCount(mask & beforeBand);
            levels += zp.count[b];
            int count = 0;
            for (std::uint64_t rest = mask & band; rest != 0; rest &= rest - 1) {
                const int k = std::countr_zero(rest);
                const int v = *value++;
                const int a = std::abs(v) >> s.al;
                if (a == 0) continue;
                pos[count] = k;
                magnitude[count] = a;
                bits[count++] = static_cast<std::uint32_t>(v < 0 ? ~a : a);
            }
            if (count > 0) part.beforeSymbol(w, t);
            int last = s.ss - 1;
            for (int j = 0; j < count; ++j) {
                int r = pos[j] - last - 1;
                for (; r > 15; r -= 16) w.symbol(t, 0xF0);
                const int size = bitLength(static_cast<unsigned>(magnitude[j]));
                w.symbol(t, (r << 4) + size, bits[j], size);
                last = pos[j];
            }
            if (last < s.se) part.endsInRun(nullptr, 0, w, t);
        }
    }
}

// A coefficient already nonzero sends its next bit as a correction bit, held
// back until the next symbol; one that becomes nonzero is a (run, 1) symbol
// and its sign. ZRL only before the last newly nonzero coefficient. Per
// block, its levels in the band give four masks (nonzero at this depth,
// nonzero before it, the bit each would send, and the sign), so the bits
// go out from masks, several at a time.
void codeAcRefine(const ZigzagPlane& zp, const JpegScan& s, const Codes& t, int from, int to, AcPart& part,
                  BitWriter& w) {
    part.run.waiting.reserve(1000);
    const std::uint64_t band = bandMask(s.ss, s.se);
    const std::uint64_t beforeBand = (std::uint64_t{1} << s.ss) - 1;
    std::uint8_t corrections[64];
    for (int by = from; by < to; ++by) {
        const std::int16_t* levels = zp.rowLevels(by);
        for (int bx = 0; bx < zp.wide; ++bx) {
            const std::size_t b = zp.blockAt(bx, by);
            const std::uint64_t mask = zp.mask[b];
            const std::int16_t* value = levels + bitCount(mask & beforeBand);
            levels += zp.count[b];
            std::uint64_t sent = 0, known = 0, bit = 0, negative = 0;
            for (std::uint64_t rest = mask & band; rest != 0; rest &= rest - 1) {
                const std::uint64_t at = std::uint64_t{1} << std::countr_zero(rest);
                const int v = *value++;
                const unsigned a = static_cast<unsigned>(std::abs(v)) >> s.al;
                sent |= a != 0 ? at : 0;
                known |= a > 1 ? at : 0;
                bit |= (a & 1) != 0 ? at : 0;
                negative |= v < 0 ? at : 0;
            }
            const std::uint64_t zeros = band & ~sent;
            std::uint64_t sentUpTo = beforeBand;  // positions whose correction bits have gone out
            auto sendCorrections = [&](std::uint64_t below) {
                std::uint32_t word = 0;
                int n = 0;
                for (std::uint64_t m = known & below & ~sentUpTo; m != 0; m &= m - 1) {
                    word = (word << 1) | static_cast<std::uint32_t>((bit >> std::countr_zero(m)) & 1);
                    if (++n == 24) {
                        w.put(word, 24);
                        word = 0;
                        n = 0;
                    }
                }
                if (n > 0) w.put(word, n);
                sentUpTo |= below;
            };
            // Each newly nonzero coefficient: the zeros since the one before
            // as ZRLs, each sent at the first nonzero coefficient past its
            // 16 zeros, then its (run & 15, 1) symbol and sign.
            std::uint64_t previous = beforeBand;  // up to the last symbol's position
            for (std::uint64_t fresh = sent & ~known; fresh != 0; fresh &= fresh - 1) {
                const int f = std::countr_zero(fresh);
                const std::uint64_t upTo = (std::uint64_t{2} << f) - 1;
                std::uint64_t gap = zeros & upTo & ~previous;
                const int run = bitCount(gap);
                for (int n = run >> 4; n > 0; --n) {
                    for (int i = 0; i < 15; ++i) gap &= gap - 1;
                    const std::uint64_t through = (std::uint64_t{2} << std::countr_zero(gap)) - 1;
                    gap &= gap - 1;
                    const int at = std::countr_zero(sent & ~through);
                    part.beforeSymbol(w, t);
                    w.symbol(t, 0xF0);
                    sendCorrections((std::uint64_t{1} << at) - 1);
                }
                part.beforeSymbol(w, t);
                w.symbol(t, ((run & 15) << 4) + 1, ((negative >> f) & 1) != 0 ? 0 : 1, 1);
                sendCorrections(upTo >> 1);
                previous = upTo;
            }
            int held = 0;
            for (std::uint64_t m = known & ~sentUpTo; m != 0; m &= m - 1)
                corrections[held++] = static_cast<std::uint8_t>((bit >> std::countr_zero(m)) & 1);
            if ((zeros & ~previous) != 0 || held > 0) part.endsInRun(corrections, held, w, t);
        }
    }
}

// An AC scan's block rows in parallel stretches, joined: each stretch's lead
// continues the run the one before left open.
bool codeAcScan(const Geometry& g, const ZigzagPlane& zp, const JpegScan& s, const Codes& t, Bytes& out) {
    const std::vector<RowChunk> chunks = planRows(g.high[s.components[0]], defaultParallelism());
    std::vector<AcPart> parts(chunks.size());
    parallelRowsWith(static_cast<int>(chunks.size()), static_cast<int>(chunks.size()), [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            AcPart& part = parts[i];
            BitWriter w(part.bytes, false);
            if (s.ah == 0) codeAcFirst(zp, s, t, chunks[i].from, chunks[i].to, part, w);
            else codeAcRefine(zp, s, t, chunks[i].from, chunks[i].to, part, w);
            w.end(part.tail, part.tailBits);
            part.missingCode = w.missingCode();
        }
    });
    std::size_t size = 0;
    for (const AcPart& part : parts) size += part.bytes.size() + part.leadBits.size() / 8 + 64;
    out.resize(size + size / 64);
    BitWriter w(out, true);
    EobRun run;
    bool missing = false;
    for (AcPart& part : parts) {
        const std::uint8_t* bits = part.leadBits.data();
        for (std::uint8_t count : part.leadCounts) {
            run.add(bits, count, w, t);
            bits += count;
        }
        missing = missing || part.missingCode;
        if (!part.started) continue;
        run.flush(w, t);
        const std::uint8_t* b = part.bytes.data();
        std::size_t n = part.bytes.size();
        for (; n >= 2; n -= 2, b += 2) w.put(std::uint32_t{b[0]} << 8 | b[1], 16);
        if (n == 1) w.put(b[0], 8);
        if (part.tailBits > 0) w.put(part.tail, part.tailBits);
        run = std::move(part.run);
    }
    run.flush(w, t);
    w.finish();
    return !missing && !w.missingCode();
}

// A stretch of a scan coded on its own, without stuffing: its whole bytes
// and the bits of a last partial byte.
struct ScanPart {
    Bytes bytes;
    std::uint32_t tail = 0;
    int tailBits = 0;
    bool missingCode = false;
};

// A scan that codes DC (baseline, DC first or refinement) depends on what
// came before only through the DC predictions, so its rows are coded in
// parallel stretches and joined. Only a baseline scan reads the
// coefficients, for its AC.
bool codeDcScan(const Geometry& g, const JpegCoefficients& c, const ZigzagPlanes& levels, const JpegScan& s,
                const Codes dc[2], const Codes ac[2], Bytes& out) {
    const std::vector<RowChunk> chunks = planRows(dcRows(g, s), defaultParallelism());
    std::vector<ScanPart> parts(chunks.size());
    parallelRowsWith(static_cast<int>(chunks.size()), static_cast<int>(chunks.size()), [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            ScanPart& part = parts[i];
            BitWriter w(part.bytes, false);
            int last[3] = {};
            predictionsBefore(g, s, chunks[i].from, levelsDc(levels), last);
            if (s.se > 0) codeBaseline(g, c, s, dc, ac, chunks[i].from, chunks[i].to, last, w);
            else if (s.ah == 0) codeDcFirst(g, levels, s, dc, chunks[i].from, chunks[i].to, last, w);
            else codeDcRefine(g, levels, s, chunks[i].from, chunks[i].to, w);
            w.end(part.tail, part.tailBits);
            part.missingCode = w.missingCode();
        }
    });
    std::size_t size = 0;
    for (const ScanPart& part : parts) size += part.bytes.size() + 1;
    out.resize(size + size / 64);
    BitWriter w(out, true);
    bool missing = false;
    for (const ScanPart& part : parts) {
        const std::uint8_t* b = part.bytes.data();
        std::size_t n = part.bytes.size();
        for (; n >= 2; n -= 2, b += 2) w.put(std::uint32_t{b[0]} << 8 | b[1], 16);
        if (n == 1) w.put(b[0], 8);
        if (part.tailBits > 0) w.put(part.tail, part.tailBits);
        missing = missing || part.missingCode;
    }
    w.finish();
    return !missing;
}

// False when a table lacks a code the scan needs.
bool codeScan(const Geometry& g, const JpegCoefficients& c, const ZigzagPlanes& zigzag,
              const JpegScan& s, const ScanHuffmanTables& tables, Bytes& out) {
    const Codes dc[2] = {codesOf(tables.dc[0]), codesOf(tables.dc[1])};
    const Codes ac[2] = {codesOf(tables.ac[0]), codesOf(tables.ac[1])};
    if (s.ss == 0) return codeDcScan(g, c, zigzag, s, dc, ac, out);
    return codeAcScan(g, zigzag[s.components[0]], s, ac[tableOf(s.components[0])], out);
}

// Coefficients a scan looks at, to start the largest scans first.
double workOf(const Geometry& g, const JpegScan& s) {
    double blocks = 0;
    for (int ci : s.components) blocks += double(g.wide[ci]) * g.high[ci];
    return blocks * (s.se - s.ss + 1);
}

}  // namespace

Result<std::vector<Bytes>> codeScans(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans,
                                     const std::vector<ScanHuffmanTables>& tables, const ZigzagPlanes* levels) {
    if (tables.size() != scans.size()) return std::unexpected(makeError("tabelas de Huffman não correspondem às varreduras"));
    const Geometry g = geometryOf(coefficients);
    const int n = static_cast<int>(scans.size());
    std::vector<int> order(scans.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return workOf(g, scans[a]) > workOf(g, scans[b]); });
    // The levels of each component an AC scan codes, for all of them.
    ZigzagPlanes made;
    if (!levels) made = zigzagPlanes(coefficients, scans);
    const ZigzagPlanes& zigzag = levels ? *levels : made;
    std::vector<Bytes> out(scans.size());
    std::vector<char> coded(scans.size(), 0);
    parallelRowsWith(n, n, [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const int at = order[i];
            coded[at] = codeScan(g, coefficients, zigzag, scans[at], tables[at], out[at]) ? 1 : 0;
        }
    });
    if (std::find(coded.begin(), coded.end(), 0) != coded.end())
        return std::unexpected(makeError("não foi possível codificar o JPEG: falta um código de Huffman"));
    return out;
}

}  // namespace plumeo
