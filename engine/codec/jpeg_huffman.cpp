// Symbol statistics per scan, in the block order and with the rules of
// libjpeg-turbo's coder: in an interleaved scan the blocks an MCU has past
// the component's edge are stand-ins (AC zero, DC the previous block's); a
// scan of one component codes only its real blocks. The per-block work runs
// over row ranges, all AC scans of a component in one pass; what depends on
// the order (DC differences, end-of-band runs) is joined afterwards.
#include "engine/codec/jpeg_huffman.h"

#include <bit>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "engine/codec/jpeg_block_masks.h"
#include "engine/codec/jpeg_blocks.h"
#include "engine/parallel.h"

namespace plumeo {
namespace {

using namespace jpegblocks;

using Counts = std::array<long, 256>;

// Bit depths a scan can drop (al up to 13) and the one above its own.
constexpr int kMaxLevels = 15;

// Adds each row range's counts into `total` under a lock.
template <class F>
void countRows(int rows, Counts& total, F perRow) {
    std::mutex lock;
    parallelRows(rows, [&](int from, int to) {
        Counts local{};
        for (int by = from; by < to; ++by) perRow(by, local);
        std::scoped_lock hold(lock);
        for (int s = 0; s < 256; ++s) total[s] += local[s];
    });
}

// Baseline AC symbols of one block.
void countBaselineAc(const std::int16_t* b, std::uint64_t naturalMask, Counts& ac) {
    const ZigzagLevels z = zigzagLevels(b, naturalMask);
    int last = 0;
    for (std::uint64_t m = z.nonzero; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        int r = k - last - 1;
        for (; r > 15; r -= 16) ++ac[0xF0];
        ac[(r << 4) + bitLength(static_cast<unsigned>(std::abs(z.value[k])))]++;
        last = k;
    }
    if (last < 63) ++ac[0];
}

// The blocks a scan that codes DC visits, stand-ins included.
long dcVisitCount(const Geometry& g, const JpegScan& s) {
    if (s.components.size() == 1) return static_cast<long>(g.wide[s.components[0]]) * g.high[s.components[0]];
    long perMcu = 0;
    for (int ci : s.components) perMcu += g.factor[ci] * g.factor[ci];
    return perMcu * g.mcuCols * g.mcuRows;
}

// The DC differences of a scan (after the shift by al), counted over row
// ranges in parallel, each starting from the predictions the rows before it
// leave; a stand-in block, when `baselineAc` is given, is one EOB there.
void countDc(const Geometry& g, const ZigzagPlanes& levels, const JpegScan& s, std::array<Counts, 2>& dc,
             std::array<Counts, 2>* baselineAc) {
    const auto planes = levelsDc(levels);
    std::mutex lock;
    parallelRows(dcRows(g, s), [&](int from, int to) {
        std::array<Counts, 2> local{};
        std::array<long, 2> standIns{};
        int last[3] = {};
        predictionsBefore(g, s, from, planes, last);
        walkDcBlocks(g, s, from, to, planes, [&](int ci, int bx, int, int value) {
            const int shifted = value >> s.al;
            const int diff = shifted - last[ci];
            last[ci] = shifted;
            local[tableOf(ci)][bitLength(static_cast<unsigned>(std::abs(diff)))]++;
            if (bx < 0) ++standIns[tableOf(ci)];
        });
        std::scoped_lock hold(lock);
        for (int t = 0; t < 2; ++t) {
            for (int n = 0; n < 256; ++n) dc[t][n] += local[t][n];
            if (baselineAc) (*baselineAc)[t][0] += standIns[t];
        }
    });
}

// Per block of an AC scan: whether it codes a symbol of its own, whether it
// ends inside an end-of-band run, and the correction bits it adds to that run.
constexpr std::uint8_t kEmits = 0x80, kEndsInRun = 0x40, kBitsMask = 0x3F;

// The end-of-band runs of an AC scan from its per-block flags, in coding
// order.
void countEobRuns(const std::vector<std::uint8_t>& blocks, Counts& ac) {
    unsigned run = 0, waiting = 0;
    auto flush = [&] {
        if (run == 0) return;
        ac[(bitLength(run) - 1) << 4]++;
        run = 0;
        waiting = 0;
    };
    for (std::uint8_t f : blocks) {
        if (f & kEmits) flush();
        if (f & kEndsInRun) {
            ++run;
            waiting += f & kBitsMask;
            if (run == kMaxEobRun || waiting > kMaxWaitingBits) flush();
        }
    }
    flush();
}

void countBaseline(const Geometry& g, const JpegCoefficients& c, const ZigzagPlanes& levels, const JpegScan& s,
                   std::array<Counts, 2>& dc, std::array<Counts, 2>& ac) {
    countDc(g, levels, s, dc, &ac);
    for (int ci : s.components) {
        const CoefPlane& p = c.planes[ci];
        countRows(g.high[ci], ac[tableOf(ci)], [&](int by, Counts& local) {
            std::vector<std::uint64_t> masks(static_cast<std::size_t>(g.wide[ci]));
            nonzeroMasks(p.block(0, by), g.wide[ci], masks.data());
            for (int bx = 0; bx < g.wide[ci]; ++bx) countBaselineAc(p.block(bx, by), masks[bx], local);
        });
    }
}

// What one scan codes: its symbol counts per table and the bits it sends
// outside them that no count shows (correction bits of an AC refinement,
// one bit per block of a DC refinement).
struct ScanStatistics {
    std::array<Counts, 2> dc{}, ac{};
    long long plainBits = 0;
};

// A scan that codes DC: a baseline scan, a DC first scan or a DC refinement.
ScanStatistics dcScanStatistics(const Geometry& g, const JpegCoefficients& c, const ZigzagPlanes& levels,
                                const JpegScan& s) {
    ScanStatistics st;
    if (s.se > 0) {
        countBaseline(g, c, levels, s, st.dc, st.ac);
    } else if (s.ah == 0) {
        countDc(g, levels, s, st.dc, nullptr);
    } else {
        st.plainBits = dcVisitCount(g, s);
    }
    return st;
}

// The tables a scan sends, from its statistics.
ScanHuffmanTables tablesOf(const JpegScan& s, const ScanStatistics& st) {
    ScanHuffmanTables out;
    const bool sendsDc = s.ss == 0 && s.ah == 0;
    const bool sendsAc = s.se > 0;
    for (int ci : s.components) {
        const int t = tableOf(ci);
        if (sendsDc && !out.dc[t]) out.dc[t] = optimalHuffmanTable(st.dc[t]);
        if (sendsAc && !out.ac[t]) out.ac[t] = optimalHuffmanTable(st.ac[t]);
    }
    return out;
}

// Bits of the codes and of what follows each symbol: a DC symbol's magnitude
// bits are its value; an AC symbol's are its low four bits, or for an
// end-of-band run (low bits 0, not ZRL) the run's length bits, its high four.
long long codedBits(const HuffmanTable& t, const Counts& counts, bool dc) {
    long long bits = 0;
    std::size_t next = 0;
    for (int length = 1; length <= 16; ++length)
        for (int n = 0; n < t.bits[length]; ++n, ++next) {
            const int s = t.values[next];
            const int extra = dc ? s : ((s & 15) != 0 ? (s & 15) : (s == 0xF0 ? 0 : s >> 4));
            bits += static_cast<long long>(counts[s]) * (length + extra);
        }
    return bits;
}

// The bytes of one scan with its statistics and tables (see scanSizes).
std::size_t scanBytes(const JpegScan& s, const ScanHuffmanTables& tables, const ScanStatistics& st) {
    long long bits = st.plainBits;
    std::size_t bytes = 8 + 2 * s.components.size();  // SOS
    for (int t = 0; t < 2; ++t) {
        if (tables.dc[t]) bits += codedBits(*tables.dc[t], st.dc[t], true);
        if (tables.ac[t]) bits += codedBits(*tables.ac[t], st.ac[t], false);
        for (const auto* table : {&tables.dc[t], &tables.ac[t]})
            if (*table) bytes += 21 + (*table)->values.size();  // DHT
    }
    return bytes + static_cast<std::size_t>((bits + 7) / 8);
}

// The end-of-band symbols of a run of `run` blocks, forced out at the
// coder's limit.
void countEobRun(long run, Counts& ac) {
    for (; run >= static_cast<long>(kMaxEobRun); run -= kMaxEobRun) ac[(bitLength(kMaxEobRun) - 1) << 4]++;
    if (run > 0) ac[(bitLength(static_cast<unsigned>(run)) - 1) << 4]++;
}

// One band's count over a range of blocks: its symbols, with the end-of-band
// runs that begin and end inside the range; the run the range begins with
// (blocks before its first block with a symbol) and the one it ends with
// are left to the merge.
struct BandRange {
    Counts counts{};
    long lead = 0, tail = 0;
    bool emits = false;
};

// A block's AC levels by bit depth: bit k of above[a] is set where the
// magnitude at zigzag position k keeps a nonzero part after dropping a low
// bits, and size[k] is the magnitude's bit length (at those positions only).
struct Levels {
    std::uint64_t above[kMaxLevels] = {};
    std::uint8_t size[64];
};

// From a block's zigzag mask and its levels in that order.
void levelsOf(std::uint64_t mask, const std::int16_t* values, int depths, Levels& lv) {
    lv.above[0] = mask;
    for (int a = 1; a < depths; ++a) lv.above[a] = 0;
    for (std::uint64_t m = mask; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        const int size = bitLength(static_cast<unsigned>(std::abs(*values++)));
        lv.size[k] = static_cast<std::uint8_t>(size);
        // As many steps for every coefficient, so the loop's exit is never
        // mispredicted.
        for (int a = 1; a < depths; ++a) lv.above[a] |= std::uint64_t{size > a} << k;
    }
}

// A refinement scan's symbols of one block, as the library codes them: a
// coefficient that becomes nonzero is a (run, 1) symbol, one already nonzero
// a correction bit that neither counts in nor ends the run of zeros; ZRL
// only before the last newly nonzero one. So each newly nonzero coefficient
// codes the zeros since the one before as ZRLs and a (run & 15, 1), and the
// block ends in the end-of-band run unless the last of them ends the band,
// with the correction bits after it waiting (all of them when there is
// none). Returns the block's flags; adds its correction bits.
std::uint8_t refineScanBlock(const Levels& lv, const JpegScan& s, std::uint64_t band, Counts& ac, long& corrections) {
    const std::uint64_t sent = lv.above[s.al] & band;       // nonzero at this depth
    const std::uint64_t known = lv.above[s.al + 1] & band;  // nonzero before it
    const std::uint64_t zeros = band & ~sent;
    const std::uint64_t fresh = sent & ~known;
    corrections += bitCount(known);
    if (fresh == 0) return static_cast<std::uint8_t>(kEndsInRun | bitCount(known));
    std::uint64_t before = (std::uint64_t{1} << s.ss) - 1;  // positions up to the previous symbol
    int last = 0;
    for (std::uint64_t m = fresh; m != 0; m &= m - 1) {
        last = std::countr_zero(m);
        const std::uint64_t upTo = (std::uint64_t{2} << last) - 1;
        const int run = bitCount(zeros & upTo & ~before);
        ac[((run & 15) << 4) + 1]++;
        if (run > 15) ac[0xF0] += run >> 4;
        before = upTo;
    }
    if (last == s.se) return kEmits;
    return static_cast<std::uint8_t>(kEmits | kEndsInRun | bitCount(known & ~before));
}

// How the first scans of one component share their counting. Their band
// edges cut 1..63 into segments; a nonzero coefficient whose predecessor
// (the nonzero one before it at the same bit depth) lies in the same band
// codes the same symbol in every such band, so it is counted once, under
// the pair of segments its predecessor and it lie in, and each band adds the
// pairs inside it. The first nonzero coefficient of a band is the same for
// every band of that bit depth that starts where it does and holds it, so
// it is counted once per start, by position and size, and each band adds
// those up to its end.
struct FirstScanPlan {
    std::array<std::uint8_t, 64> segment{};  // segment of each position
    int segments = 0;
    std::vector<int> depths;                 // the bit depths of first scans
    std::vector<int> slot;                   // [depth][from][to] -> pair count, or -1
    int slots = 0;
    std::vector<int> depthOf;                // per scan: its index in depths, -1 for a refinement
    std::vector<std::pair<int, int>> starts;  // (al, ss) of the first scans
    std::vector<int> startOf;                // per scan: its index in starts, -1 for a refinement

    int& slotOf(int depth, int from, int to) { return slot[(depth * segments + from) * segments + to]; }
    int slotOf(int depth, int from, int to) const { return slot[(depth * segments + from) * segments + to]; }
};

FirstScanPlan planFirstScans(const std::vector<JpegScan>& scans) {
    FirstScanPlan plan;
    std::array<bool, 65> edge{};
    edge[1] = edge[64] = true;
    for (const JpegScan& s : scans)
        if (s.ah == 0) edge[s.ss] = edge[s.se + 1] = true;
    for (int k = 1, seg = -1; k < 64; ++k) {
        if (edge[k]) ++seg;
        plan.segment[k] = static_cast<std::uint8_t>(seg);
        plan.segments = seg + 1;
    }
    plan.depthOf.assign(scans.size(), -1);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (scans[i].ah != 0) continue;
        auto at = std::find(plan.depths.begin(), plan.depths.end(), scans[i].al);
        plan.depthOf[i] = static_cast<int>(at - plan.depths.begin());
        if (at == plan.depths.end()) plan.depths.push_back(scans[i].al);
    }
    plan.startOf.assign(scans.size(), -1);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (scans[i].ah != 0) continue;
        const std::pair<int, int> start{scans[i].al, scans[i].ss};
        auto at = std::find(plan.starts.begin(), plan.starts.end(), start);
        plan.startOf[i] = static_cast<int>(at - plan.starts.begin());
        if (at == plan.starts.end()) plan.starts.push_back(start);
    }
    const int n = plan.segments;
    plan.slot.assign(plan.depths.size() * n * n, -1);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (scans[i].ah != 0) continue;
        const int a = plan.segment[scans[i].ss], b = plan.segment[scans[i].se];
        for (int x = a; x <= b; ++x)
            for (int y = x; y <= b; ++y)
                if (int& slot = plan.slotOf(plan.depthOf[i], x, y); slot < 0) slot = plan.slots++;
    }
    return plan;
}

// One block's nonzero coefficients that have a predecessor, into the pair
// counts of each bit depth.
void countPairs(const FirstScanPlan& plan, const Levels& lv, std::vector<Counts>& pairs) {
    for (std::size_t d = 0; d < plan.depths.size(); ++d) {
        const int al = plan.depths[d];
        std::uint64_t m = lv.above[al];
        if (m == 0) continue;
        int q = std::countr_zero(m);
        for (m &= m - 1; m != 0; m &= m - 1) {
            const int p = std::countr_zero(m);
            const int slot = plan.slotOf(static_cast<int>(d), plan.segment[q], plan.segment[p]);
            if (slot >= 0) {
                Counts& c = pairs[slot];
                const int r = p - q - 1;
                c[((r & 15) << 4) + lv.size[p] - al]++;
                if (r > 15) c[0xF0] += r >> 4;
            }
            q = p;
        }
    }
}

// A range's counts of the first nonzero coefficient at or after a band
// start: by position k and size over al, at k * 16 + size.
using FirstCounts = std::array<std::uint32_t, 64 * 16>;

// A first scan's state inside a range of blocks: the open end-of-band run,
// the run before the first block that codes a symbol (seen once there is
// one), and the runs ended so far by their length's bit count (entry 0 for
// an empty run: counts nothing).
struct FirstScanRun {
    long run = 0, lead = 0;
    bool seen = false;
    std::array<long, 17> ended{};
};

// `n` blocks without a symbol, all ending in the run.
void addEmptyBlocks(FirstScanRun& st, long n) {
    if (!st.seen) {
        st.run += n;  // the lead run, joined across ranges later
        return;
    }
    const long total = st.run + n;
    st.ended[bitLength(kMaxEobRun)] += total / static_cast<long>(kMaxEobRun);
    st.run = total % static_cast<long>(kMaxEobRun);
}

// A first scan's blocks 0 .. n - 1 of one word of a row, in order: bit k of
// `emits` is set where block k codes a symbol in the scan's band, bit k of
// `ends` where it then ends in the run (read only there: a block without a
// symbol always ends in it). Blocks without a symbol are added together; in
// a stretch of blocks that code one, each ends the run the block before
// left, of one block where that one ended in it and of none otherwise.
void addStretch(FirstScanRun& st, std::uint64_t emits, std::uint64_t ends, int n) {
    int k = 0;
    while (k < n) {
        const std::uint64_t ahead = emits >> k;
        if (ahead == 0) {
            addEmptyBlocks(st, n - k);
            return;
        }
        const int first = k + std::countr_zero(ahead);
        addEmptyBlocks(st, first - k);
        const std::uint64_t rest = ~(emits >> first);  // 0 bits: the stretch of symbols
        const int last = rest == 0 ? 63 : std::min(63, first + std::countr_zero(rest) - 1);
        if (st.seen) ++st.ended[bitLength(static_cast<unsigned>(st.run))];
        else st.lead = st.run;
        st.seen = true;
        // Blocks first .. last - 1 each leave a run for the next one to end.
        const std::uint64_t upToLast = (std::uint64_t{2} << last) - (std::uint64_t{1} << first);
        st.ended[1] += bitCount(ends & upToLast & ~(std::uint64_t{1} << last));
        st.run = static_cast<long>((ends >> last) & 1);
        k = last + 1;
    }
}

// What the per-block pass needs of a first scan, packed.
struct FirstBand {
    int scan, se, al, start;
};

// The symbol counts of AC scans of component ci, all in one pass over its
// blocks: per block its nonzero coefficients once, as masks by bit depth;
// each scan then only looks at those in its band. A first scan's
// end-of-band runs are counted inside each range of block rows and joined
// across them; a refinement scan's, whose limit also depends on the
// correction bits waiting, in one pass over a byte per block afterwards.
// Returns the correction bits of each scan (0 for a first scan).
std::vector<long> countAcScans(const Geometry& g, const ZigzagPlane& zp, int ci, const std::vector<JpegScan>& scans,
                               std::vector<Counts>& out) {
    const int wide = g.wide[ci], high = g.high[ci];
    const std::size_t ns = scans.size();
    const std::size_t blocks = static_cast<std::size_t>(wide) * high;
    const FirstScanPlan plan = planFirstScans(scans);
    int depths = 1;
    std::vector<std::uint64_t> bands(ns);
    for (std::size_t i = 0; i < ns; ++i) {
        depths = std::max(depths, scans[i].al + (scans[i].ah != 0 ? 2 : 1));
        bands[i] = bandMask(scans[i].ss, scans[i].se);
    }
    std::vector<std::vector<std::uint8_t>> flags(ns);
    for (std::size_t i = 0; i < ns; ++i)
        if (scans[i].ah != 0) flags[i].resize(blocks);
    const std::size_t nstarts = plan.starts.size();
    std::vector<std::size_t> refinements;
    std::vector<FirstBand> firstBands;
    for (std::size_t i = 0; i < ns; ++i) {
        if (scans[i].ah != 0) refinements.push_back(i);
        else firstBands.push_back({static_cast<int>(i), scans[i].se, scans[i].al, plan.startOf[i]});
    }
    const std::vector<RowChunk> chunks = planRows(high, 4 * defaultParallelism());
    std::vector<std::vector<BandRange>> ranges(chunks.size(), std::vector<BandRange>(ns));
    std::vector<std::vector<Counts>> pairs(chunks.size(), std::vector<Counts>(plan.slots, Counts{}));
    std::vector<std::vector<FirstCounts>> firsts(chunks.size(), std::vector<FirstCounts>(nstarts, FirstCounts{}));
    std::vector<std::vector<long>> corrections(chunks.size(), std::vector<long>(ns, 0));
    parallelRowsWith(static_cast<int>(chunks.size()), static_cast<int>(chunks.size()), [&](int from, int to) {
        std::vector<int> first(nstarts);
        // Per first scan, a row's blocks that code a symbol of its band and
        // those that end in its run, a bit each, 64 blocks a word.
        const std::size_t words = (static_cast<std::size_t>(wide) + 63) / 64;
        std::vector<std::uint64_t> emitBits(firstBands.size() * words), endBits(emitBits.size());
        for (int chunk = from; chunk < to; ++chunk) {
            std::vector<BandRange>& r = ranges[chunk];
            std::vector<FirstScanRun> state(ns);
            Levels lv;
            for (int by = chunks[chunk].from; by < chunks[chunk].to; ++by) {
                const std::uint64_t* masks = zp.mask.data() + zp.blockAt(0, by);
                const std::uint8_t* counts = zp.count.data() + zp.blockAt(0, by);
                const std::int16_t* values = zp.rowLevels(by);
                std::fill(emitBits.begin(), emitBits.end(), 0);
                std::fill(endBits.begin(), endBits.end(), 0);
                for (int bx = 0; bx < wide; ++bx) {
                    if (masks[bx] == 0) {
                        // Blocks without AC, common at the qualities searched,
                        // in one step: no symbol, every band ends in its run.
                        int end = bx + 1;
                        while (end < wide && masks[end] == 0) ++end;
                        for (std::size_t i : refinements)
                            std::fill_n(flags[i].data() + static_cast<std::size_t>(by) * wide + bx, end - bx,
                                        kEndsInRun);
                        bx = end - 1;
                        continue;
                    }
                    levelsOf(masks[bx], values, depths, lv);
                    values += counts[bx];
                    countPairs(plan, lv, pairs[chunk]);
                    for (std::size_t n = 0; n < nstarts; ++n) {
                        const auto [al, ss] = plan.starts[n];
                        const std::uint64_t m = lv.above[al] & ~((std::uint64_t{1} << ss) - 1);
                        const int k = m == 0 ? 64 : std::countr_zero(m);
                        first[n] = k;
                        if (k < 64) firsts[chunk][n][k * 16 + lv.size[k] - al]++;
                    }
                    for (std::size_t i : refinements)
                        flags[i][static_cast<std::size_t>(by) * wide + bx] =
                            refineScanBlock(lv, scans[i], bands[i], r[i].counts, corrections[chunk][i]);
                    const std::size_t word = static_cast<std::size_t>(bx) / 64;
                    const int bit = bx % 64;
                    for (std::size_t f = 0; f < firstBands.size(); ++f) {
                        const FirstBand& b = firstBands[f];
                        const std::uint64_t emits = first[b.start] <= b.se ? 1 : 0;
                        const std::uint64_t ends = ((lv.above[b.al] >> b.se) & 1) ^ 1;
                        emitBits[f * words + word] |= emits << bit;
                        endBits[f * words + word] |= ends << bit;
                    }
                }
                for (std::size_t f = 0; f < firstBands.size(); ++f)
                    for (std::size_t w = 0; w < words; ++w)
                        addStretch(state[firstBands[f].scan], emitBits[f * words + w], endBits[f * words + w],
                                   static_cast<int>(std::min<std::size_t>(64, wide - 64 * w)));
            }
            for (const FirstBand& b : firstBands) {
                const FirstScanRun& st = state[b.scan];
                BandRange& range = r[b.scan];
                for (int n = 1; n < 17; ++n) range.counts[(n - 1) << 4] += st.ended[n];
                range.emits = st.seen;
                range.lead = st.seen ? st.lead : st.run;
                range.tail = st.seen ? st.run : 0;
            }
        }
    });
    std::vector<Counts> pairTotals(plan.slots, Counts{});
    for (const auto& chunkPairs : pairs)
        for (int slot = 0; slot < plan.slots; ++slot)
            for (int sym = 0; sym < 256; ++sym) pairTotals[slot][sym] += chunkPairs[slot][sym];
    out.assign(ns, Counts{});
    std::vector<long> bits(ns, 0);
    parallelRows(static_cast<int>(ns), [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            for (std::size_t chunk = 0; chunk < ranges.size(); ++chunk) {
                for (int s = 0; s < 256; ++s) out[i][s] += ranges[chunk][i].counts[s];
                bits[i] += corrections[chunk][i];
            }
            if (scans[i].ah != 0) {
                countEobRuns(flags[i], out[i]);
                continue;
            }
            const JpegScan& s = scans[i];
            for (const auto& chunkFirsts : firsts) {
                const FirstCounts& f = chunkFirsts[plan.startOf[i]];
                for (int k = s.ss; k <= s.se; ++k)
                    for (int size = 1; size < 16; ++size) {
                        const long n = f[k * 16 + size];
                        if (n == 0) continue;
                        out[i][(((k - s.ss) & 15) << 4) + size] += n;
                        out[i][0xF0] += n * ((k - s.ss) >> 4);
                    }
            }
            const int a = plan.segment[s.ss], b = plan.segment[s.se];
            for (int x = a; x <= b; ++x)
                for (int y = x; y <= b; ++y) {
                    const Counts& pc = pairTotals[plan.slotOf(plan.depthOf[i], x, y)];
                    for (int sym = 0; sym < 256; ++sym) out[i][sym] += pc[sym];
                }
            long carry = 0;  // the run open across range ends
            for (const auto& r : ranges) {
                carry += r[i].lead;
                if (!r[i].emits) continue;
                countEobRun(carry, out[i]);
                carry = r[i].tail;
            }
            countEobRun(carry, out[i]);
        }
    });
    return bits;
}

}  // namespace

HuffmanTable optimalHuffmanTable(const std::array<long, 256>& counts) {
    constexpr int kMaxLength = 32;
    long freq[257];
    std::copy(counts.begin(), counts.end(), freq);
    freq[256] = 1;  // a pseudo-symbol, so no real code is all ones
    int codesize[257] = {};
    int others[257];
    std::fill(std::begin(others), std::end(others), -1);
    for (;;) {
        // The two smallest nonzero counts; ties go to the larger symbol.
        int c1 = -1, c2 = -1;
        long v = 1000000000L;
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && freq[i] <= v) v = freq[i], c1 = i;
        v = 1000000000L;
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && freq[i] <= v && i != c1) v = freq[i], c2 = i;
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) ++codesize[c1 = others[c1]];
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) ++codesize[c2 = others[c2]];
    }
    int bits[kMaxLength + 1] = {};
    for (int i = 0; i <= 256; ++i)
        if (codesize[i]) bits[std::min(codesize[i], kMaxLength)]++;
    // Lengths over 16: move pairs up the tree (T.81 figure K.3).
    int i = kMaxLength;
    for (; i > 16; --i)
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    while (bits[i] == 0) --i;
    bits[i]--;  // the pseudo-symbol's code
    HuffmanTable t;
    for (int n = 1; n <= 16; ++n) t.bits[n] = static_cast<std::uint8_t>(bits[n]);
    for (int n = 1; n <= kMaxLength; ++n)
        for (int s = 0; s < 256; ++s)
            if (codesize[s] == n) t.values.push_back(static_cast<std::uint8_t>(s));
    return t;
}


namespace {

// Every scan's statistics. The AC scans of one component are counted
// together, one pass over its blocks; the DC scans one by one.
std::vector<ScanStatistics> allStatistics(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans,
                                          const ZigzagPlanes& levels) {
    const Geometry g = geometryOf(coefficients);
    std::vector<ScanStatistics> out(scans.size());
    std::vector<std::size_t> single;
    std::array<std::vector<std::size_t>, 3> acScans;
    for (std::size_t n = 0; n < scans.size(); ++n) {
        const JpegScan& s = scans[n];
        if (s.ss > 0) acScans[s.components[0]].push_back(n);
        else single.push_back(n);
    }
    // The AC scans of each component and the DC scans as parts that run
    // side by side (each in parallel inside), so the smaller parts fill the
    // cores the largest leaves idle.
    auto countAc = [&](int ci) {
        std::vector<JpegScan> own;
        for (std::size_t n : acScans[ci]) own.push_back(scans[n]);
        std::vector<Counts> counts;
        const std::vector<long> corrections = countAcScans(g, levels[ci], ci, own, counts);
        for (std::size_t i = 0; i < own.size(); ++i) {
            ScanStatistics& st = out[acScans[ci][i]];
            st.ac[tableOf(ci)] = counts[i];
            st.plainBits = corrections[i];
        }
    };
    auto countDcScans = [&] {
        parallelRows(static_cast<int>(single.size()), [&](int from, int to) {
            for (int i = from; i < to; ++i)
                out[single[i]] = dcScanStatistics(g, coefficients, levels, scans[single[i]]);
        });
    };
    std::vector<std::function<void()>> parts;
    for (int ci = 0; ci < g.components; ++ci)
        if (!acScans[ci].empty()) parts.push_back([&, ci] { countAc(ci); });
    if (!single.empty()) parts.push_back(countDcScans);
    const int n = static_cast<int>(parts.size());
    parallelRowsWith(n, n, [&](int from, int to) {
        for (int i = from; i < to; ++i) parts[i]();
    });
    return out;
}

}  // namespace

std::vector<ScanHuffmanTables> optimalScanTables(const JpegCoefficients& coefficients,
                                                 const std::vector<JpegScan>& scans) {
    return optimalScanTables(coefficients, scans, zigzagPlanes(coefficients, scans));
}

std::vector<ScanHuffmanTables> optimalScanTables(const JpegCoefficients& coefficients,
                                                 const std::vector<JpegScan>& scans, const ZigzagPlanes& levels) {
    const std::vector<ScanStatistics> st = allStatistics(coefficients, scans, levels);
    std::vector<ScanHuffmanTables> out(scans.size());
    parallelRows(static_cast<int>(scans.size()), [&](int from, int to) {
        for (int n = from; n < to; ++n) out[n] = tablesOf(scans[n], st[n]);
    });
    return out;
}

ScanSizes scanSizes(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans) {
    return scanSizes(coefficients, scans, zigzagPlanes(coefficients, scans));
}

ScanSizes scanSizes(const JpegCoefficients& coefficients, const std::vector<JpegScan>& scans,
                    const ZigzagPlanes& levels) {
    const std::vector<ScanStatistics> st = allStatistics(coefficients, scans, levels);
    ScanSizes out;
    out.bytes.resize(scans.size());
    out.tables.resize(scans.size());
    parallelRows(static_cast<int>(scans.size()), [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            out.tables[n] = tablesOf(scans[n], st[n]);
            out.bytes[n] = scanBytes(scans[n], out.tables[n], st[n]);
        }
    });
    return out;
}

}  // namespace plumeo
