// Luma from RGBA and the SSIM score. The window sums are built from 4x4 cell
// sums (each 8x8 window every 4 pixels is exactly 2x2 cells), with the
// cell sums themselves in ssim_kernel.cpp; the formula runs in float64 and
// every window score is kept as float32 in row order.
#include "engine/ssim.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <utility>

#include "engine/codec/jpeg_decode.h"
#include "engine/jpegenc/large_buffer.h"
#include "engine/parallel.h"
#include "engine/ssim_detail.h"
#include "engine/uninit_vector.h"

namespace plumeo {

LumaPlane lumaFromRGBA(const Image& image) {
    LumaPlane out;
    if (image.empty()) return out;
    out.width = image.width;
    out.height = image.height;
    resizeLarge(out.data, static_cast<std::size_t>(image.width) * image.height);
    parallelRows(image.height, [&](int from, int to) {
        for (int y = from; y < to; ++y)
            lumaRow(image.row(y), image.width, out.data.data() + static_cast<std::size_t>(y) * image.width);
    });
    return out;
}

LumaPlane lumaFromImage(const DecodedImage& image) {
    if (image.form == PixelForm::RGBA) return lumaFromRGBA(image.rgba);
    // Grey and YCbCr: the first plane holds the luma samples.
    const SamplePlane& y = image.planes[0];
    LumaPlane out;
    if (image.width <= 0 || image.height <= 0 || y.width <= 0 || y.height <= 0) return out;
    out.width = image.width;
    out.height = image.height;
    out.data.resize(static_cast<std::size_t>(image.width) * image.height);
    const bool sameSize = y.width >= image.width && y.height >= image.height;
    for (int row = 0; row < image.height; ++row) {
        std::uint8_t* o = out.data.data() + static_cast<std::size_t>(row) * image.width;
        if (sameSize) {
            std::copy_n(y.row(row), image.width, o);
            continue;
        }
        const std::uint8_t* src = y.row(static_cast<int>(static_cast<long long>(row) * y.height / image.height));
        for (int x = 0; x < image.width; ++x) o[x] = src[static_cast<long long>(x) * y.width / image.width];
    }
    return out;
}

SsimGrid ssimGrid(int width, int height) {
    if (width < 8 || height < 8) return {};
    return {(width - 8) / 4 + 1, (height - 8) / 4 + 1};
}

double ssimFromSums(std::uint32_t sx, std::uint32_t sy, std::uint32_t sxx, std::uint32_t syy,
                    std::uint32_t sxy) {
    const double mx = sx / 64.0;
    const double my = sy / 64.0;
    const double vx = sxx / 64.0 - mx * mx;
    const double vy = syy / 64.0 - my * my;
    const double cxy = sxy / 64.0 - mx * my;
    return (2 * mx * my + kSsimC1) * (2 * cxy + kSsimC2) / ((mx * mx + my * my + kSsimC1) * (vx + vy + kSsimC2));
}

SsimCellStream ssimCellStream(int width) {
    SsimCellStream s;
    s.columns = ssimGrid(width, 8).columns;
    const std::size_t cells = static_cast<std::size_t>(s.columns) + 1;
    s.above.resize(5 * cells);
    s.below.resize(5 * cells);
    return s;
}

void addSsimCellRow(SsimCellStream& s, const std::uint8_t* const ref[4], const std::uint8_t* const test[4],
                    float* windowRow) {
    // Columns right of the last cell are never measured.
    const std::size_t cells = static_cast<std::size_t>(s.columns) + 1;
    std::uint32_t* sums = s.below.data();
    ssimCellSums(ref, test, static_cast<int>(cells), sums, sums + cells, sums + 2 * cells, sums + 3 * cells,
                 sums + 4 * cells);
    if (s.started) {
        const std::uint32_t* a[5];
        const std::uint32_t* b[5];
        for (int k = 0; k < 5; ++k) {
            a[k] = s.above.data() + static_cast<std::size_t>(k) * cells;
            b[k] = s.below.data() + static_cast<std::size_t>(k) * cells;
        }
        ssimWindowRow(a, b, s.columns, windowRow);
    }
    std::swap(s.above, s.below);
    s.started = true;
}

namespace {

// Every window's score into `scores`, each written once by the row task
// that makes it (no zero-fill first).
void windowScoresInto(const std::uint8_t* reference, const std::uint8_t* test, int width, int height, int tasks,
                      UninitVector<float>& scores) {
    const SsimGrid grid = ssimGrid(width, height);
    scores.resize(static_cast<std::size_t>(grid.columns) * grid.rows);
    if (scores.empty()) return;
    parallelRowsWith(tasks > 0 ? tasks : defaultParallelism(), grid.rows, [&](int from, int to) {
        SsimCellStream stream = ssimCellStream(width);
        for (int cell = from; cell <= to; ++cell) {
            const std::uint8_t* ref[4];
            const std::uint8_t* tst[4];
            for (int r = 0; r < 4; ++r) {
                const std::size_t off = static_cast<std::size_t>(4 * cell + r) * width;
                ref[r] = reference + off;
                tst[r] = test + off;
            }
            addSsimCellRow(stream, ref, tst,
                           cell > from ? scores.data() + static_cast<std::size_t>(cell - 1) * grid.columns : nullptr);
        }
    });
}

}  // namespace

std::vector<float> ssimWindowScores(const std::uint8_t* reference, const std::uint8_t* test, int width,
                                    int height, int tasks) {
    UninitVector<float> scores;
    windowScoresInto(reference, test, width, height, tasks, scores);
    return std::vector<float>(scores.begin(), scores.end());
}

std::vector<float> ssimWindowScoresReference(const std::uint8_t* reference, const std::uint8_t* test,
                                             int width, int height) {
    const SsimGrid grid = ssimGrid(width, height);
    std::vector<float> scores;
    scores.reserve(static_cast<std::size_t>(grid.columns) * grid.rows);
    for (int j = 0; j < grid.rows; ++j) {
        for (int i = 0; i < grid.columns; ++i) {
            std::uint32_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int y = 4 * j; y < 4 * j + 8; ++y) {
                for (int x = 4 * i; x < 4 * i + 8; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y) * width + x;
                    const std::uint32_t p = reference[at], q = test[at];
                    sx += p;
                    sy += q;
                    sxx += p * p;
                    syy += q * q;
                    sxy += p * q;
                }
            }
            scores.push_back(static_cast<float>(ssimFromSums(sx, sy, sxx, syy, sxy)));
        }
    }
    return scores;
}

double ssimMean(const std::vector<float>& scores) {
    if (scores.empty()) return 1.0;
    double sum = 0;
    for (float s : scores) sum += static_cast<double>(s);
    return sum / static_cast<double>(scores.size());
}

namespace {

constexpr int kBins = kSsimBins;

// The worst-2% histogram: per bin the count and the float64 sum of its scores.
struct Histogram {
    std::vector<std::size_t> count = std::vector<std::size_t>(kBins, 0);
    std::vector<double> sum = std::vector<double>(kBins, 0.0);

    // The largest score whose bin is at most `last` (bins grow with the
    // score); every larger score, and no NaN, lies in a later bin.
    static float lastScoreUpTo(int last) {
        if (last >= kBins - 1) return INFINITY;
        float f = static_cast<float>((last + 1) / (kBins - 1.0) * 2 - 1);
        while (ssimScoreBin(f) > last) f = std::nextafter(f, -INFINITY);
        while (ssimScoreBin(std::nextafter(f, INFINITY)) <= last) f = std::nextafter(f, INFINITY);
        return f;
    }

    void add(float s) {
        const int bin = ssimScoreBin(s);
        ++count[bin];
        sum[bin] += static_cast<double>(s);
    }

    // Whole bins from the bottom while they fit into k, then the missing
    // number of scores at the overshooting bin's average.
    double worst(std::size_t n) const {
        const std::size_t k = std::max<std::size_t>(1, n / 50);
        std::size_t taken = 0;
        double total = 0;
        for (int b = 0; b < kBins && taken < k; ++b) {
            if (count[b] == 0) continue;
            if (taken + count[b] <= k) {
                taken += count[b];
                total += sum[b];
            } else {
                total += static_cast<double>(k - taken) * (sum[b] / static_cast<double>(count[b]));
                taken = k;
            }
        }
        return total / static_cast<double>(k);
    }
};

}  // namespace

double ssimWorst(const std::vector<float>& scores) {
    if (scores.empty()) return 1.0;
    Histogram h;
    for (float s : scores) h.add(s);
    return h.worst(scores.size());
}

namespace {

// The magnitudes of a range of scores: the least that is not zero, the
// largest, and whether all are finite.
struct ScoreRange {
    float least = INFINITY, most = 0;
    bool finite = true;

    void add(const float* s, int n) {
        float l = INFINITY, m = 0;
        finite = ssimScoreMagnitudes(s, n, &l, &m) && finite;
        least = std::min(least, l);
        most = std::max(most, m);
    }
    void add(const ScoreRange& r) {
        least = std::min(least, r.least);
        most = std::max(most, r.most);
        finite = finite && r.finite;
    }
};

// Whether every sum of n such scores is exact in float64, whatever the
// order or the subset: each score is a whole multiple of the unit in the
// last place of the least one (a power of two no larger than any other's),
// so every sum is too, and none reaches 2^52 of those units.
bool sumsAreExact(const ScoreRange& r, std::size_t n) {
    if (!r.finite) return false;
    if (r.most == 0) return true;
    if (r.least < FLT_MIN) return false;  // subnormal
    int e = 0;
    std::frexp(r.least, &e);  // least = m 2^e with 0.5 <= m < 1: its unit is 2^(e - 24)
    return static_cast<double>(n) * r.most < std::ldexp(1.0, e - 24 + 52);
}

}  // namespace

SsimScore ssimSummary(std::span<const float> scores) {
    if (scores.empty()) return {1.0, 1.0};
    const std::size_t n = scores.size();
    // The bins' counts first, in parallel (integers, so in any order), to
    // find the last bin the worst scores reach; then the sums in list order
    // for the mean and for those bins only, which come out as the whole
    // histogram's would. Where every such sum is exact, whatever the order,
    // the sums are made in parts too.
    const int tasks = static_cast<int>(std::min<std::size_t>(defaultParallelism(), n / 262144 + 1));
    const std::vector<RowChunk> chunks = planRows(static_cast<int>(std::min<std::size_t>(n, INT_MAX)), tasks);
    auto endOf = [&](std::size_t c) {
        return c + 1 == chunks.size() ? n : static_cast<std::size_t>(chunks[c].to);
    };
    // Four interleaved counts per task: runs of scores in one bin would
    // otherwise make each increment wait for the one before.
    constexpr int kWays = 4;
    std::vector<std::vector<std::uint32_t>> counts(chunks.size());  // a task's range fits
    std::vector<ScoreRange> ranges(chunks.size());
    parallelRowsWith(tasks, static_cast<int>(chunks.size()), [&](int from, int to) {
        for (int c = from; c < to; ++c) {
            std::vector<std::uint32_t>& count = counts[c];
            count.assign(kWays * kBins, 0);
            const std::size_t end = endOf(c);
            std::uint16_t bins[1024];
            for (std::size_t i = static_cast<std::size_t>(chunks[c].from); i < end; i += 1024) {
                const int m = static_cast<int>(std::min<std::size_t>(1024, end - i));
                ssimScoreBins(scores.data() + i, m, bins);
                ranges[c].add(scores.data() + i, m);
                int j = 0;
                for (; j + kWays <= m; j += kWays)
                    for (int w = 0; w < kWays; ++w) ++count[w * kBins + bins[j + w]];
                for (; j < m; ++j) ++count[bins[j]];
            }
        }
    });
    Histogram h;
    ScoreRange range;
    for (const auto& count : counts)
        for (int b = 0; b < kWays * kBins; ++b) h.count[b % kBins] += count[b];
    for (const ScoreRange& r : ranges) range.add(r);
    const std::size_t k = std::max<std::size_t>(1, n / 50);
    int last = 0;  // the worst() walk stops in this bin
    for (std::size_t taken = h.count[0]; taken < k; taken += h.count[++last]) {}
    // The list-order sum is one long dependency chain; the few scores of
    // those bins are added to their bins in its shadow.
    const float cut = Histogram::lastScoreUpTo(last);
    struct Sums {
        double mean = 0;
        std::vector<double> bins;
    };
    auto sumRange = [&](std::size_t from, std::size_t to, Sums& out) {
        std::vector<double> bins(static_cast<std::size_t>(last) + 1, 0.0);
        double mean = 0;  // here, not in `out`, which shares a cache line with other tasks'
        for (std::size_t i = from; i < to; ++i) {
            const float s = scores[i];
            mean += static_cast<double>(s);
            if (!(s > cut)) bins[ssimScoreBin(s)] += static_cast<double>(s);
        }
        out = {mean, std::move(bins)};
    };
    const bool inParts = chunks.size() > 1 && sumsAreExact(range, n);
    std::vector<Sums> parts(inParts ? chunks.size() : 1);
    if (inParts) {
        parallelRowsWith(tasks, static_cast<int>(chunks.size()), [&](int from, int to) {
            for (int c = from; c < to; ++c) sumRange(static_cast<std::size_t>(chunks[c].from), endOf(c), parts[c]);
        });
    } else {
        sumRange(0, n, parts[0]);
    }
    double sum = 0;
    for (const Sums& p : parts) {
        sum += p.mean;
        for (int b = 0; b <= last; ++b) h.sum[b] += p.bins[b];
    }
    return {sum / static_cast<double>(n), h.worst(n)};
}

SsimScore ssimScore(const LumaPlane& reference, const LumaPlane& test, int width, int height) {
    if (width < 8 || height < 8) return {1.0, 1.0};
    const std::size_t need = static_cast<std::size_t>(width) * height;
    if (reference.data.size() < need || test.data.size() < need) return {0.0, 0.0};  // never passes
    UninitVector<float> scores;
    windowScoresInto(reference.data.data(), test.data.data(), width, height, 0, scores);
    return ssimSummary(scores);
}

}  // namespace plumeo
