// sanitizers: address
// The trellis quantiser: on small blocks its choice is the minimum of
// distortion + lambda * rate over every allowed set of levels (found here by
// trying them all, with the rate counted independently symbol by symbol),
// on every vector target and whatever the number of blocks per call,
// and the symbol statistics it is fed count what a sequential scan codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/jpegenc/dct.h"
#include "engine/jpegenc/tables.h"
#include "engine/jpegenc/trellis.h"
#include "engine/simd_target.h"

namespace plumeo {
namespace {

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int bitsOf(int v) {
    int n = 0;
    for (v = std::abs(v); v; v >>= 1) ++n;
    return n;
}

// distortion + lambda * rate of one choice of levels, coded symbol by symbol.
double cost(const std::int16_t* dct, const std::int16_t* levels, const TrellisTable& t, const AcRateModel& r,
            double lambda) {
    double d = 0, bits = 0;
    int run = 0;
    for (int i = 1; i < 64; ++i) {
        const int n = kZigzag[i];
        const double f = std::fabs(dct[n] / double(kDctScale));
        const double e = f - std::abs(levels[n]) * double(t.step[n]);
        d += e * e / t.step[n];
        if (levels[n] == 0) {
            ++run;
            continue;
        }
        while (run >= 16) {
            bits += r.bits[0xF0];
            run -= 16;
        }
        bits += r.bits[run * 16 + bitsOf(levels[n])] + bitsOf(levels[n]);
        run = 0;
    }
    if (run) bits += r.bits[0x00];
    return d + lambda * bits;
}

// The smallest cost over all levels with each AC in {start, start -+ 1 toward
// zero, 0}, by enumeration (start levels must have few non-zeros).
double bruteForce(const std::int16_t* dct, const std::int16_t* start, const TrellisTable& t, const AcRateModel& r,
                  double lambda) {
    std::vector<int> nz;
    for (int k = 1; k < 64; ++k)
        if (start[k]) nz.push_back(k);
    std::int16_t trial[64];
    double best = INFINITY;
    int combos = 1;
    for (std::size_t i = 0; i < nz.size(); ++i) combos *= 3;
    for (int c = 0; c < combos; ++c) {
        std::copy(start, start + 64, trial);
        int code = c;
        bool valid = true;
        for (int k : nz) {
            const int pick = code % 3;
            code /= 3;
            const int a = std::abs(start[k]) - pick;  // 0: keep, 1: one less, 2: zero
            if (pick == 2) trial[k] = 0;
            else if (a < 1) valid = false;
            else trial[k] = static_cast<std::int16_t>(start[k] < 0 ? -a : a);
        }
        if (valid) best = std::min(best, cost(dct, trial, t, r, lambda));
    }
    return best;
}

TEST(Trellis, ChoosesTheCheapestAllowedLevels) {
    const TrellisTable t = trellisTable(ijgQuantTable(80, false));
    // A skewed rate model: long runs and big sizes cost more, ZRL and EOB
    // carry their own prices. One where longer runs are cheaper and so is
    // ZRL, and one where only run 0 is cheap and ZRL nearly free: zeroing a
    // level then also saves on the next one's symbol. And random prices.
    AcRateModel skewed, inverted, zeroRun, random;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> price(1.0f, 16.0f);
    for (int run = 0; run < 16; ++run)
        for (int size = 0; size < 16; ++size) {
            skewed.bits[run * 16 + size] = 2.0f + 0.6f * run + 0.9f * size;
            inverted.bits[run * 16 + size] = 12.0f - 0.7f * run + 0.3f * size;
            zeroRun.bits[run * 16 + size] = (run == 0 ? 2.0f : 14.0f) + 0.1f * size;
            random.bits[run * 16 + size] = price(rng);
        }
    skewed.bits[0x00] = 3.0f;
    skewed.bits[0xF0] = 9.0f;
    inverted.bits[0xF0] = 1.0f;
    zeroRun.bits[0xF0] = 1.0f;
    const AcRateModel* models[] = {&skewed, &inverted, &zeroRun, &random};
    constexpr int kModels = 4;
    std::uniform_int_distribution<int> pos(1, 63), mag(1, 40), sign(0, 1), jitter(-7, 7);
    // Every block at strengths from 0.01 to 100 (a factor 1.5 apart), so
    // each passes the points where its start levels stop being the cheapest.
    std::vector<float> lambdas;
    for (float l = 0.01f; l < 100.0f; l *= 1.5f) lambdas.push_back(l);
    constexpr int kShapes = 600;
    const int kBlocks = kShapes * static_cast<int>(lambdas.size());
    std::vector<std::int16_t> dct(64 * kBlocks, 0), start(64 * kBlocks, 0);
    std::vector<float> lambda(kBlocks);
    for (int shape = 0; shape < kShapes; ++shape) {
        std::int16_t d[64] = {}, s[64] = {};
        d[0] = 800;
        s[0] = 5;
        const int count = 1 + shape % 5;
        // Far positions make runs of 16 and more; some blocks have one at 63 (no EOB).
        for (int c = 0; c < count; ++c) {
            // Every other block keeps its levels within zigzag 12..40, where
            // runs reach 16 only once earlier levels are zeroed.
            const int at = shape % 2 ? pos(rng) : 12 + pos(rng) % 29;
            const int k = shape % 11 == 3 && c == 0 ? 63 : kZigzag[at];
            const int level = mag(rng) % (1 + shape % 4) + 1;
            const int sg = sign(rng) ? -1 : 1;
            d[k] = static_cast<std::int16_t>(sg * (level * t.step[k] * kDctScale + jitter(rng) * t.step[k]));
            s[k] = static_cast<std::int16_t>(sg * level);
        }
        for (std::size_t l = 0; l < lambdas.size(); ++l) {
            const std::size_t b = shape * lambdas.size() + l;
            std::copy(d, d + 64, dct.begin() + 64 * b);
            std::copy(s, s + 64, start.begin() + 64 * b);
            lambda[b] = lambdas[l];
        }
    }
    std::vector<double> cheapest[kModels];
    for (int m = 0; m < kModels; ++m)
        for (int b = 0; b < kBlocks; ++b)
            cheapest[m].push_back(bruteForce(dct.data() + 64 * b, start.data() + 64 * b, t, *models[m], lambda[b]));
    forEachSimdTarget([&](std::int64_t target) {
        SCOPED_TRACE(simdTargetName(target));
        for (int m = 0; m < kModels; ++m) {
            const AcRateModel& r = *models[m];
            std::vector<std::int16_t> got = start;
            // Calls of 1 to 150 blocks: whole and partial batches.
            for (int from = 0, n = 1; from < kBlocks; from += n, n = n * 3 % 151) {
                n = std::min(n, kBlocks - from);
                trellisBlocks(dct.data() + 64 * from, n, t, r, lambda.data() + from, got.data() + 64 * from);
            }
            for (int b = 0; b < kBlocks; ++b) {
                const std::int16_t* d = dct.data() + 64 * b;
                const std::int16_t* s = start.data() + 64 * b;
                const std::int16_t* g = got.data() + 64 * b;
                ASSERT_EQ(g[0], s[0]);
                for (int k = 1; k < 64; ++k)
                    ASSERT_TRUE(g[k] == 0 || g[k] == s[k] || g[k] == s[k] - (s[k] > 0 ? 1 : -1))
                        << "block " << b << " k " << k;
                ASSERT_NEAR(cost(d, g, t, r, lambda[b]), cheapest[m][b], 1e-3)
                    << "block " << b << " lambda " << lambda[b] << " model " << m;
            }
        }
    });
}

TEST(Trellis, StrengthZeroOrEmptyBlockLeavesLevelsAlone) {
    const TrellisTable t = trellisTable(ijgQuantTable(90, false));
    AcRateModel r;
    r.bits.fill(4.0f);
    std::int16_t dct[64] = {}, levels[64] = {};
    dct[0] = 160;
    levels[0] = 2;
    dct[1] = 5;  // rounded to 0 by the quantiser: never raised
    levels[8] = 1;
    dct[8] = static_cast<std::int16_t>(t.step[8] * kDctScale * 0.6f);
    std::int16_t copy[64];
    std::copy(levels, levels + 64, copy);
    const float none = 0.0f, huge = 1e6f;
    trellisBlocks(dct, 1, t, r, &none, copy);
    EXPECT_TRUE(std::equal(levels, levels + 64, copy));
    trellisBlocks(dct, 1, t, r, &huge, copy);  // nothing is worth a bit
    EXPECT_EQ(copy[0], 2);
    EXPECT_EQ(copy[1], 0);
    EXPECT_EQ(copy[8], 0);
}

TEST(Trellis, SymbolCountsFollowTheSequentialCode) {
    struct Case {
        std::vector<std::pair<int, int>> nonZero;  // zigzag position, level
        std::vector<std::pair<int, int>> symbols;  // symbol, count
    } cases[] = {
        {{}, {{0x00, 1}}},                                 // all-zero AC: one EOB
        {{{1, 1}, {2, -3}}, {{0x01, 1}, {0x02, 1}, {0x00, 1}}},
        {{{20, 5}}, {{0xF0, 1}, {0x33, 1}, {0x00, 1}}},   // run 19: ZRL then run 3
        {{{63, 1}}, {{0xF0, 3}, {0xE1, 1}}},              // run 62 to the last position: no EOB
        {{{33, 1}, {63, 1}}, {{0xF0, 2}, {0x01, 1}, {0xF0, 1}, {0xD1, 1}}},
        {{{5, 1023}}, {{0x4A, 1}, {0x00, 1}}},
    };
    // Each case alone, then 25 rounds of all of them in one call (past the
    // blocks whose masks are made at once).
    constexpr int kRounds = 25;
    std::vector<std::int16_t> all;
    AcHistogram wantAll;
    for (const Case& c : cases) {
        std::int16_t levels[64] = {};
        levels[0] = 99;  // DC is not an AC symbol
        for (auto [i, v] : c.nonZero) levels[kZigzag[i]] = static_cast<std::int16_t>(v);
        AcHistogram h;
        countAcSymbols(levels, 1, h);
        AcHistogram want;
        for (auto [sym, n] : c.symbols) want.count[sym] += n;
        EXPECT_EQ(h.count, want.count) << "case with " << c.nonZero.size() << " non-zeros";
        for (int r = 0; r < kRounds; ++r) wantAll.add(want);
        all.insert(all.end(), levels, levels + 64);
    }
    const std::size_t one = all.size();
    for (int r = 1; r < kRounds; ++r) all.insert(all.end(), all.begin(), all.begin() + one);
    AcHistogram counted;
    countAcSymbols(all.data(), static_cast<int>(all.size() / 64), counted);
    EXPECT_EQ(counted.count, wantAll.count);
    // The model: frequent symbols are cheap, unseen ones dear but finite.
    AcHistogram h;
    h.count[0x01] = 1000;
    h.count[0x00] = 1000;
    const AcRateModel m = rateModel(h);
    EXPECT_NEAR(m.bits[0x01], 1.0, 0.2);
    EXPECT_GT(m.bits[0x55], 10.0f);
    EXPECT_LE(m.bits[0x55], 16.0f);
}

}  // namespace
}  // namespace plumeo
