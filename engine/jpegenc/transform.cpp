// Driver of the encoder's front end: bands of rows through colour
// conversion, downsampling, DCT and the AQ field (transformImage), and per
// block rows through quantisation and the islow IDCT. Threads come from
// parallelRows; each task owns its scratch rows while it runs.
#include "engine/jpegenc/transform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/jpegenc/aq.h"
#include "engine/jpegenc/color.h"
#include "engine/jpegenc/dct.h"
#include "engine/jpegenc/idct.h"
#include "engine/jpegenc/large_buffer.h"
#include "engine/jpegenc/quantize.h"
#include "engine/parallel.h"
#include "engine/ssim_detail.h"

namespace plumeo {
namespace {

constexpr int kBandRows = 64;  // image rows per band: a multiple of 16
constexpr int kMargin = 5;     // luma rows the AQ field reads beyond a band
constexpr int kStatsRowStep = 3;  // block rows between those the trellis's rate model counts

void sizePlane(DctPlane& p, int bw, int bh) {
    p.blocksWide = bw;
    p.blocksHigh = bh;
    resizeLarge(p.coef, static_cast<std::size_t>(bw) * bh * 64);
}

// Repeats element `from` over [from + 1, to) (edge padding of a row).
void padRow(float* row, int from, int to) { std::fill(row + from + 1, row + to, row[from]); }

// Per-component quantiser parameters for one quality.
struct ComponentQuant {
    alignas(64) float recip[64];
    alignas(64) float offset[64];
    alignas(64) float mul[64];
};

struct QuantSetup {
    QuantTable luma, chroma;
    std::array<ComponentQuant, 3> comp;
    float damping = 1.0f;
    bool adaptive = true;
};

QuantSetup quantSetup(int quality, QuantMode mode) {
    QuantSetup s;
    s.luma = ijgQuantTable(quality, false);
    s.chroma = ijgQuantTable(quality, true);
    s.adaptive = mode == QuantMode::Adaptive;
    s.damping = aqDamping(s.luma[1]);
    const DeadZone dz = deadZoneFor(s.luma, s.chroma);
    for (int c = 0; c < 3; ++c) {
        const QuantTable& q = c == 0 ? s.luma : s.chroma;
        for (int k = 0; k < 64; ++k) {
            s.comp[c].recip[k] = 1.0f / (kDctScale * q[k]);
            s.comp[c].offset[k] = (s.adaptive && k > 0) ? dz.offset[c] : 0.0f;
            s.comp[c].mul[k] = (s.adaptive && k > 0) ? dz.mul[c][k] : 0.0f;
        }
    }
    return s;
}

// Strengths of block row `by` of a plane whose block (bx, by) takes luma
// block (bx * f, by * f)'s field value (f = 2 for 4:2:0 chroma, else 1).
void rowStrengths(const DctImage& dct, const QuantSetup& s, int by, int f, int n, float* out) {
    if (!s.adaptive) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const float* m = dct.masking.data() + static_cast<std::size_t>(by * f) * dct.planes[0].blocksWide;
    for (int bx = 0; bx < n; ++bx) out[bx] = aqStrength(m[bx * f], s.damping);
}

// The field's strength of each block of row `by` whatever the mode (the
// trellis steering); same co-location rule as rowStrengths.
void fieldStrengths(const DctImage& dct, const QuantSetup& s, int by, int f, int n, float* out) {
    const float* m = dct.masking.data() + static_cast<std::size_t>(by * f) * dct.planes[0].blocksWide;
    for (int bx = 0; bx < n; ++bx) out[bx] = aqStrength(m[bx * f], s.damping);
}

// The trellis over one row of n blocks already quantised into `levels`;
// aq holds the row's AQ strengths in adaptive mode (overwritten with the
// blocks' lambdas).
void trellisRow(const DctImage& dct, const QuantSetup& s, const TrellisSetup& t, const TrellisTable& table,
                int component, int by, const std::int16_t* coefs, int n, float* aq, std::int16_t* levels) {
    const float alpha = component == 0 ? t.lumaAlpha : t.chromaAlpha;
    if (!(alpha > 0)) return;
    const int f = component == 0 || !dct.s420 ? 1 : 2;
    if (t.fieldSteers && !s.adaptive) fieldStrengths(dct, s, by, f, n, aq);
    const AcRateModel& rate = component == 0 ? t.luma : t.chroma;
    // Each block's lambda over its AQ strength.
    for (int bx = 0; bx < n; ++bx) {
        const float lambda = alpha * trellisBlockScale(coefs + 64 * static_cast<std::size_t>(bx), table);
        aq[bx] = t.fieldSteers ? lambda * (1 + aq[bx]) : lambda;
    }
    trellisBlocks(coefs, n, table, rate, aq, levels);
}

std::array<std::int32_t, 64> dequantTable(const QuantTable& q) {
    std::array<std::int32_t, 64> d{};
    for (int k = 0; k < 64; ++k) d[k] = q[k];
    return d;
}

// Runs the IDCT over the block rows of a quantised luma plane into a
// width x height plane.
void reconstructPlane(int width, int height, const CoefPlane& p, const QuantTable& q, LumaPlane& out) {
    out.width = width;
    out.height = height;
    const std::size_t size = static_cast<std::size_t>(width) * height;
    if (out.data.size() != size) resizeLarge(out.data, size);
    const auto dq = dequantTable(q);
    const int bh = std::min(p.blocksHigh, (height + 7) / 8);
    const int bw = std::min(p.blocksWide, (width + 7) / 8);
    parallelRows(bh, [&](int from, int to) {
        const std::size_t stride = static_cast<std::size_t>(bw) * 8;
        std::vector<std::uint8_t> rows(stride * 8);
        for (int by = from; by < to; ++by) {
            const int y0 = 8 * by;
            const int n = std::min(8, height - y0);
            std::uint8_t* dst = out.data.data() + static_cast<std::size_t>(y0) * width;
            if (n == 8 && stride == static_cast<std::size_t>(width)) {
                idctIslowBlocks(p.block(0, by), bw, dq.data(), dst, width);  // straight into the plane
                continue;
            }
            idctIslowBlocks(p.block(0, by), bw, dq.data(), rows.data(), stride);
            for (int r = 0; r < n; ++r) std::memcpy(dst + static_cast<std::size_t>(r) * width, rows.data() + r * stride, width);
        }
    });
}

}  // namespace

DctImage transformImage(const Image& rgba, Subsampling sub, SourceRows source, LumaPlane* luma) {
    DctImage out;
    if (rgba.empty()) return out;
    const int W = rgba.width, H = rgba.height;
    out.width = W;
    out.height = H;
    out.s420 = sub != Subsampling::S444;
    const int mcu = out.s420 ? 16 : 8;
    const int PW = (W + mcu - 1) / mcu * mcu;
    const int PH = (H + mcu - 1) / mcu * mcu;
    const int bw = PW / 8, bh = PH / 8;
    sizePlane(out.planes[0], bw, bh);
    for (int c = 1; c < 3; ++c) sizePlane(out.planes[c], out.s420 ? bw / 2 : bw, out.s420 ? bh / 2 : bh);
    out.masking.assign(static_cast<std::size_t>(bw) * bh, 0.0f);
    if (luma) {
        luma->width = W;
        luma->height = H;
        resizeLarge(luma->data, static_cast<std::size_t>(W) * H);
    }

    const int bands = (PH + kBandRows - 1) / kBandRows;
    const std::size_t lstride = static_cast<std::size_t>(PW) + 2;
    // Scratch rows, each written in full before it is read.
    struct Scratch {
        UninitVector<float> lum, cb, cr, dcb, dcr;
    };
    auto transformBand = [&](int band, Scratch& scratch) {
        auto& [lum, cb, cr, dcb, dcr] = scratch;
        const int y0 = band * kBandRows;
        const int y1 = std::min(y0 + kBandRows, PH);
        const int firstRow = y0 - kMargin;
        // Chroma goes an MCU row at a time (the band is whole MCU rows):
        // its rows are converted into cb and cr, then downsampled and
        // transformed once the MCU row is there.
        auto chromaRow = [&](int top) {
            if (out.s420) {
                const int cw = PW / 2;
                for (int c = 0; c < 2; ++c) {
                    const float* src = c == 0 ? cb.data() : cr.data();
                    float* dst = c == 0 ? dcb.data() : dcr.data();
                    for (int cy = 0; cy < 8; ++cy) {
                        const float* a = src + static_cast<std::size_t>(2 * cy) * PW;
                        downsample2x2(a, a + PW, cw, dst + static_cast<std::size_t>(cy) * cw);
                    }
                    forwardDctBand(dst, cw, bw / 2, out.planes[1 + c].block(0, top / 16));
                }
            } else {
                forwardDctBand(cb.data(), PW, bw, out.planes[1].block(0, top / 8));
                forwardDctBand(cr.data(), PW, bw, out.planes[2].block(0, top / 8));
            }
        };
        for (int y = firstRow; y < y1 + kMargin; ++y) {
            const int sy = std::clamp(y, 0, H - 1);
            float* L = lum.data() + static_cast<std::size_t>(y - firstRow) * lstride;
            const bool inBand = y >= y0 && y < y1;
            const int inMcu = (y - y0) % mcu;
            float* pcb = inBand ? cb.data() + static_cast<std::size_t>(inMcu) * PW : nullptr;
            float* pcr = inBand ? cr.data() + static_cast<std::size_t>(inMcu) * PW : nullptr;
            rgbaToYcc(rgba.row(sy), W, L + 1, pcb, pcr);
            if (luma && inBand && y < H) lumaRow(rgba.row(y), W, luma->data.data() + static_cast<std::size_t>(y) * W);
            padRow(L + 1, W - 1, PW + 1);
            L[0] = L[1];
            if (inBand) {
                padRow(pcb, W - 1, PW);
                padRow(pcr, W - 1, PW);
                if (inMcu == mcu - 1) chromaRow(y - inMcu);
            }
        }
        for (int by = y0 / 8; by < y1 / 8; ++by)
            forwardDctBand(lum.data() + static_cast<std::size_t>(8 * by - firstRow) * lstride + 1, lstride, bw,
                           out.planes[0].block(0, by));
        aqMaskingRows(LumaRows{lum.data(), lstride, firstRow, PW}, y0 / 8, y1 / 8, PH,
                      out.masking.data() + static_cast<std::size_t>(y0 / 8) * bw);
    };
    // A task takes its scratch from the shelf and puts it back when done: a
    // thread that runs several tasks reuses the first one's few megabytes
    // instead of having fresh pages mapped and zeroed for every one.
    std::mutex shelfLock;
    std::vector<std::unique_ptr<Scratch>> shelf;
    auto takeScratch = [&] {
        std::unique_ptr<Scratch> scratch;
        {
            const std::lock_guard<std::mutex> hold(shelfLock);
            if (!shelf.empty()) {
                scratch = std::move(shelf.back());
                shelf.pop_back();
            }
        }
        if (!scratch) {
            scratch = std::make_unique<Scratch>();
            scratch->lum.resize(lstride * (kBandRows + 2 * kMargin));
            scratch->cb.resize(static_cast<std::size_t>(PW) * mcu);
            scratch->cr.resize(scratch->cb.size());
            scratch->dcb.resize(out.s420 ? scratch->cb.size() / 4 : 0);
            scratch->dcr.resize(scratch->dcb.size());
        }
        return scratch;
    };
    auto putBackScratch = [&](std::unique_ptr<Scratch> scratch) {
        const std::lock_guard<std::mutex> hold(shelfLock);
        shelf.push_back(std::move(scratch));
    };
    if (source == SourceRows::Keep) {
        parallelRows(bands, [&](int from, int to) {
            std::unique_ptr<Scratch> scratch = takeScratch();
            for (int band = from; band < to; ++band) transformBand(band, *scratch);
            putBackScratch(std::move(scratch));
        });
        return out;
    }
    // Letting the rows go, the tasks take the bands top to bottom one at a
    // time, and as each band ends the rows above the first band still
    // running (less the margin it reads) are given back: the image shrinks
    // while the planes fill, a few bands per task behind them.
    std::atomic<int> next{0};
    std::vector<char> done(static_cast<std::size_t>(bands), 0);
    std::mutex frontierLock;  // guards done, firstOpen and given
    int firstOpen = 0;        // the first band not done
    int given = 0;            // image rows given back so far
    const int tasks = std::min(bands, defaultParallelism());
    parallelRowsWith(tasks, tasks, [&](int from, int to) {
        std::unique_ptr<Scratch> scratch = takeScratch();
        for (int task = from; task < to; ++task) {
            for (int band = next++; band < bands; band = next++) {
                transformBand(band, *scratch);
                int release = 0, count = 0;
                {
                    const std::lock_guard<std::mutex> hold(frontierLock);
                    done[static_cast<std::size_t>(band)] = 1;
                    while (firstOpen < bands && done[static_cast<std::size_t>(firstOpen)]) ++firstOpen;
                    const int needed = firstOpen < bands ? std::clamp(firstOpen * kBandRows - kMargin, 0, H) : H;
                    if (needed > given) {
                        release = given;
                        count = needed - given;
                        given = needed;
                    }
                }
                // Each range is given back once, by the task that moved the frontier past it.
                if (count > 0)
                    releaseReadPart(const_cast<std::uint8_t*>(rgba.row(0)),
                                    static_cast<std::size_t>(release) * rgba.stride,
                                    static_cast<std::size_t>(release + count) * rgba.stride);
            }
        }
        putBackScratch(std::move(scratch));
    });
    return out;
}

TrellisSetup trellisSetup(const DctImage& dct, int quality, bool chroma) {
    const QuantSetup s = quantSetup(quality, QuantMode::Plain);
    TrellisSetup t;
    for (int kind = 0; kind < (chroma ? 2 : 1); ++kind) {
        AcHistogram total;
        for (int c = kind; c < (kind == 0 ? 1 : 3); ++c) {
            const DctPlane& p = dct.planes[c];
            const ComponentQuant& q = s.comp[c];
            // Every kStatsRowStep-th block row is plenty for symbol frequencies.
            const int rowsSampled = (p.blocksHigh + kStatsRowStep - 1) / kStatsRowStep;
            std::vector<AcHistogram> rows(static_cast<std::size_t>(rowsSampled));  // one per row, no sharing
            parallelRows(rowsSampled, [&](int from, int to) {
                std::vector<float> zero(p.blocksWide, 0.0f);
                std::vector<std::int16_t> levels(static_cast<std::size_t>(p.blocksWide) * 64);
                for (int r = from; r < to; ++r) {
                    quantizeBlocks(p.block(0, r * kStatsRowStep), p.blocksWide, q.recip, q.offset, q.mul, zero.data(),
                                   levels.data());
                    countAcSymbols(levels.data(), p.blocksWide, rows[r]);
                }
            });
            for (const AcHistogram& h : rows) total.add(h);
        }
        (kind == 0 ? t.luma : t.chroma) = rateModel(total);
    }
    return t;
}

// Block rows of a luma plane the reconstruction of the image covers.
int rebuiltRows(const DctImage& dct) { return std::min(dct.planes[0].blocksHigh, (dct.height + 7) / 8); }

namespace {

JpegCoefficients emptyCoefficients(const DctImage& dct, const QuantSetup& s) {
    JpegCoefficients out;
    out.width = dct.width;
    out.height = dct.height;
    out.s420 = dct.s420;
    out.lumaQuant = s.luma;
    out.chromaQuant = s.chroma;
    return out;
}

// Quantises block rows [firstRow, blocksHigh) of component c of `dct` into
// `levels` (the plane's layout), with the trellis when given. `levels` may be
// the plane's own blocks: each row is then quantised into scratch and copied
// over its DCT blocks, which the trellis reads until the row is done.
void quantizeRows(const DctImage& dct, const QuantSetup& s, int c, int firstRow, const TrellisSetup* trellis,
                  std::int16_t* levels) {
    const DctPlane& src = dct.planes[c];
    const bool inPlace = levels == src.coef.data();
    const int scale = c == 0 || !dct.s420 ? 1 : 2;  // chroma takes the top-left co-located luma block's strength
    const ComponentQuant& q = s.comp[c];
    const TrellisTable table = trellisTable(c == 0 ? s.luma : s.chroma);
    const std::size_t rowValues = static_cast<std::size_t>(src.blocksWide) * 64;
    parallelRows(src.blocksHigh - firstRow, [&](int from, int to) {
        std::vector<float> aq(src.blocksWide);
        UninitVector<std::int16_t> scratch(inPlace ? rowValues : 0);
        for (int by = firstRow + from; by < firstRow + to; ++by) {
            std::int16_t* row = levels + rowValues * static_cast<std::size_t>(by);
            std::int16_t* dst = inPlace ? scratch.data() : row;
            rowStrengths(dct, s, by, scale, src.blocksWide, aq.data());
            quantizeBlocks(src.block(0, by), src.blocksWide, q.recip, q.offset, q.mul, aq.data(), dst);
            if (trellis) trellisRow(dct, s, *trellis, table, c, by, src.block(0, by), src.blocksWide, aq.data(), dst);
            if (inPlace) std::memcpy(row, dst, rowValues * sizeof(std::int16_t));
        }
    });
}

// lumaLevels as quantizeImage takes them: usable when they are the rebuilt
// rows of the luma plane, and then the file's luma from those rows up.
bool levelsUsable(const DctImage& dct, const SparseLevels* lumaLevels) {
    return lumaLevels && lumaLevels->blocksWide == dct.planes[0].blocksWide && lumaLevels->rows == rebuiltRows(dct);
}

// The kept rows written into the luma plane `levels` (the plane's layout).
void expandLevels(const SparseLevels& kept, std::int16_t* levels) {
    const std::size_t rowValues = static_cast<std::size_t>(kept.blocksWide) * 64;
    parallelRows(kept.rows, [&](int from, int to) {
        for (int by = from; by < to; ++by) expandRow(kept, by, levels + rowValues * by);
    });
}

}  // namespace

JpegCoefficients quantizeImage(const DctImage& dct, int quality, QuantMode mode, const TrellisSetup* trellis,
                               const SparseLevels* lumaLevels) {
    const QuantSetup s = quantSetup(quality, mode);
    JpegCoefficients out = emptyCoefficients(dct, s);
    for (int c = 0; c < 3; ++c) {
        const DctPlane& src = dct.planes[c];
        CoefPlane& dst = out.planes[c];
        const bool kept = c == 0 && levelsUsable(dct, lumaLevels);
        resizeLarge(dst.coef, src.coef.size());
        dst.blocksWide = src.blocksWide;
        dst.blocksHigh = src.blocksHigh;
        quantizeRows(dct, s, c, kept ? rebuiltRows(dct) : 0, trellis, dst.coef.data());
        if (kept) expandLevels(*lumaLevels, dst.coef.data());
    }
    return out;
}

JpegCoefficients quantizeImage(DctImage&& dct, int quality, QuantMode mode, const TrellisSetup* trellis,
                               const SparseLevels* lumaLevels) {
    const QuantSetup s = quantSetup(quality, mode);
    JpegCoefficients out = emptyCoefficients(dct, s);
    // The planes' block counts stay: the AQ field is read through them
    // until the end. Kept luma rows are expanded over their own DCT blocks,
    // which nothing reads once the rows below are quantised.
    for (int c = 0; c < 3; ++c) {
        DctPlane& src = dct.planes[c];
        CoefPlane& dst = out.planes[c];
        const bool kept = c == 0 && levelsUsable(dct, lumaLevels);
        quantizeRows(dct, s, c, kept ? rebuiltRows(dct) : 0, trellis, src.coef.data());
        if (kept) expandLevels(*lumaLevels, src.coef.data());
        dst.coef = std::move(src.coef);
        dst.blocksWide = src.blocksWide;
        dst.blocksHigh = src.blocksHigh;
    }
    dct = DctImage{};
    return out;
}

LumaPlane reconstructLuma(const JpegCoefficients& coefs) {
    const CoefPlane& p = coefs.planes[0];
    LumaPlane out;
    reconstructPlane(coefs.width, coefs.height, p, coefs.lumaQuant, out);
    return out;
}

void reconstructLumaInto(const DctImage& dct, int quality, QuantMode mode, LumaPlane& out,
                         const TrellisSetup* trellis, SparseLevels* levels) {
    const int rows = rebuiltRows(dct);
    if (levels) sizeSparse(*levels, dct.planes[0].blocksWide, rows);  // every row written again
    out.width = dct.width;
    out.height = dct.height;
    const std::size_t size = static_cast<std::size_t>(dct.width) * dct.height;
    if (out.data.size() != size) resizeLarge(out.data, size);
    parallelRows(rows, [&](int from, int to) {
        rebuildLumaRows(dct, quality, mode, trellis, from, to, levels, to, nullptr,
                        [&](int by, const std::uint8_t* pixels, std::size_t stride) {
                            const int n = std::min(8, dct.height - 8 * by);
                            std::uint8_t* dst = out.data.data() + static_cast<std::size_t>(8 * by) * dct.width;
                            for (int r = 0; r < n; ++r)
                                std::memcpy(dst + static_cast<std::size_t>(r) * dct.width, pixels + r * stride, dct.width);
                        });
    });
}

void rebuildLumaRows(const DctImage& dct, int quality, QuantMode mode, const TrellisSetup* trellis, int from, int to,
                     SparseLevels* levels, int keepTo, const KnownRows* known, const RebuiltRowFn& use) {
    to = std::min(to, rebuiltRows(dct));
    if (from >= to) return;
    const QuantSetup s = quantSetup(quality, mode);
    const DctPlane& p = dct.planes[0];
    const ComponentQuant& q = s.comp[0];
    const TrellisTable table = trellisTable(s.luma);
    const auto dq = dequantTable(s.luma);
    const int bw = std::min(p.blocksWide, (dct.width + 7) / 8);
    const std::size_t stride = static_cast<std::size_t>(bw) * 8;
    std::vector<std::uint8_t> rows(stride * 8);
    std::vector<std::int16_t> scratch(static_cast<std::size_t>(p.blocksWide) * 64);
    std::vector<float> aq(p.blocksWide);
    for (int by = from; by < to; ++by) {
        if (const int row = known ? known->rowFor(by) : -1; row >= 0) {
            expandRow(*known->levels, row, scratch.data());
        } else {
            rowStrengths(dct, s, by, 1, p.blocksWide, aq.data());
            quantizeBlocks(p.block(0, by), p.blocksWide, q.recip, q.offset, q.mul, aq.data(), scratch.data());
            if (trellis)
                trellisRow(dct, s, *trellis, table, 0, by, p.block(0, by), p.blocksWide, aq.data(), scratch.data());
        }
        if (levels && by < keepTo) keepRow(scratch.data(), *levels, by);
        idctIslowBlocks(scratch.data(), bw, dq.data(), rows.data(), stride);
        use(by, rows.data(), stride);
    }
}

LumaPlane reconstructLumaAt(const DctImage& dct, int quality, QuantMode mode) {
    LumaPlane out;
    reconstructLumaInto(dct, quality, mode, out);
    return out;
}

}  // namespace plumeo
