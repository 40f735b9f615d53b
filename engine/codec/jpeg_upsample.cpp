// Catmull-Rom chroma upsampling. JPEG chroma samples sit at the centres of the
// pixel blocks they cover, so output pixel x of a plane spanning r pixels per
// sample reads position (x + 0.5) / r - 0.5; the four samples around it are
// weighted by the Catmull-Rom kernel (indices clamped at the borders),
// vertically into an integer row, then horizontally, in 1/128 fixed point
// (exact for the usual ratio of 2), rounded once at the end. The colour conversion uses
// libjpeg's arithmetic (jdcolor.c), so a 4:4:4 file converts exactly as the
// library converts it. The horizontal pass at the ratio of 2 and the colour
// conversion are vectorised; their integer arithmetic is the scalar one's.
#include "engine/codec/jpeg_upsample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/parallel.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/codec/jpeg_upsample.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// Shared by every target's pass through this file, so defined once.
#ifndef PLUMEO_JPEG_UPSAMPLE_CONSTANTS
#define PLUMEO_JPEG_UPSAMPLE_CONSTANTS
namespace plumeo {
namespace upsample {

// libjpeg's YCbCr -> RGB factors in 1/65536 (jdcolor.c), each rounded.
constexpr std::int32_t fix(double x) { return static_cast<std::int32_t>(x * 65536 + 0.5); }
constexpr std::int32_t kCrToR = fix(1.40200), kCbToB = fix(1.77200);
constexpr std::int32_t kCbToG = fix(0.34414), kCrToG = fix(0.71414);
constexpr std::int32_t kHalf = 1 << 15;

constexpr int kShift = 7;  // weights in 1/128
constexpr int kPad = 2;    // samples repeated on each side of a filtered row

}  // namespace upsample
}  // namespace plumeo
#endif

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Pixels [0, n - n % lanes) of a row of Y, Cb and Cr samples as RGBA;
// returns how many it converted.
int YccToRgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n, std::uint8_t* out) {
    using namespace upsample;
    const hn::CappedTag<std::int32_t, 16> d;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto center = hn::Set(d, 128), half = hn::Set(d, kHalf);
    const auto crToR = hn::Set(d, kCrToR), cbToB = hn::Set(d, kCbToB);
    const auto cbToG = hn::Set(d, -kCbToG), crToG = hn::Set(d, -kCrToG);
    const auto alpha = hn::Set(d8, 255);
    int x = 0;
    for (; x + N <= n; x += N) {
        const auto Y = hn::PromoteTo(d, hn::LoadU(d8, y + x));
        const auto b = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, cb + x)), center);
        const auto r = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, cr + x)), center);
        const auto R = hn::Add(Y, hn::ShiftRight<16>(hn::Add(hn::Mul(crToR, r), half)));
        const auto G = hn::Add(Y, hn::ShiftRight<16>(hn::Add(hn::Add(hn::Mul(cbToG, b), half), hn::Mul(crToG, r))));
        const auto B = hn::Add(Y, hn::ShiftRight<16>(hn::Add(hn::Mul(cbToB, b), half)));
        hn::StoreInterleaved4(hn::DemoteTo(d8, R), hn::DemoteTo(d8, G), hn::DemoteTo(d8, B), alpha, d8,
                              out + 4 * static_cast<std::size_t>(x));
    }
    return x;
}

// Pixel pairs [0, pairs - pairs % lanes) of the horizontal pass at the ratio
// of 2: v is the vertically filtered row (scaled by 128), padded by kPad
// samples on each side; returns how many pairs it made.
int UpsampleBy2(const std::int32_t* v, int pairs, std::uint8_t* dst) {
    using namespace upsample;
    const hn::CappedTag<std::int32_t, 16> d;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto wFar = hn::Set(d, -3), wNear = hn::Set(d, 29), wOwn = hn::Set(d, 111), wOther = hn::Set(d, -9);
    const auto half = hn::Set(d, 1 << (2 * kShift - 1));
    int i = 0;
    for (; i + N <= pairs; i += N) {
        const auto m2 = hn::LoadU(d, v + i - 2), m1 = hn::LoadU(d, v + i - 1), c = hn::LoadU(d, v + i);
        const auto p1 = hn::LoadU(d, v + i + 1), p2 = hn::LoadU(d, v + i + 2);
        const auto own = hn::Add(hn::Mul(wOwn, c), half);
        // Even pixel 2i sits at i - 1/4, odd pixel 2i+1 at i + 1/4.
        const auto even = hn::Add(hn::Add(own, hn::Mul(wFar, m2)), hn::Add(hn::Mul(wNear, m1), hn::Mul(wOther, p1)));
        const auto odd = hn::Add(hn::Add(own, hn::Mul(wOther, m1)), hn::Add(hn::Mul(wNear, p1), hn::Mul(wFar, p2)));
        hn::StoreInterleaved2(hn::DemoteTo(d8, hn::ShiftRight<2 * kShift>(even)),
                              hn::DemoteTo(d8, hn::ShiftRight<2 * kShift>(odd)), d8,
                              dst + 2 * static_cast<std::size_t>(i));
    }
    return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {
HWY_EXPORT(YccToRgba);
HWY_EXPORT(UpsampleBy2);

namespace {

using upsample::kPad;
using upsample::kShift;

inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The conversion of one sample triple, as YccToRgba makes it.
inline void yccPixel(int Y, int cb, int cr, std::uint8_t* o) {
    using namespace upsample;
    const std::int32_t b = cb - 128, r = cr - 128;
    o[0] = clamp8(Y + ((kCrToR * r + kHalf) >> 16));
    o[1] = clamp8(Y + ((-kCbToG * b + kHalf - kCrToG * r) >> 16));
    o[2] = clamp8(Y + ((kCbToB * b + kHalf) >> 16));
    o[3] = 255;
}

// Weights in 1/128: exact for a ratio of 2 (-9, 111, 29, -3), rounded for 3
// and 4 with the largest weight keeping the sum at 128.
std::array<int, 4> fixedWeights(double t) {
    const auto w = catmullRomWeights(static_cast<float>(t));
    std::array<int, 4> q{};
    int sum = 0, big = 0;
    for (int k = 0; k < 4; ++k) {
        q[k] = static_cast<int>(std::lround(w[k] * (1 << kShift)));
        sum += q[k];
        if (q[k] > q[big]) big = k;
    }
    q[big] += (1 << kShift) - sum;
    return q;
}

// Taps for every output position along one axis of `outLength` pixels over
// `length` samples, `ratio` pixels per sample.
std::vector<UpsampleTaps> makeTaps(int outLength, int length, int ratio) {
    std::vector<UpsampleTaps> taps(static_cast<std::size_t>(outLength));
    for (int x = 0; x < outLength; ++x) {
        const double pos = (x + 0.5) / ratio - 0.5;
        const int i0 = static_cast<int>(std::floor(pos));
        const auto w = fixedWeights(pos - i0);
        for (int k = 0; k < 4; ++k) {
            taps[x].index[k] = std::clamp(i0 - 1 + k, 0, length - 1);
            taps[x].weight[k] = w[k];
        }
    }
    return taps;
}

// One plane's samples for output row y, at full width, into `dst`. `rowAt`
// gives a plane row by its index. `work` holds the vertically filtered row
// (scaled by 128), padded by kPad repeated samples on each side.
template <class RowAt>
void upsampleRow(int pw, int ratioX, int ratioY, const std::vector<UpsampleTaps>& hTaps,
                 const std::vector<UpsampleTaps>& vTaps, int y, int W, RowAt rowAt, std::vector<int>& work,
                 std::uint8_t* dst) {
    work.resize(static_cast<std::size_t>(pw) + 2 * kPad);
    int* v = work.data() + kPad;
    if (ratioY == 1) {
        const std::uint8_t* r = rowAt(y);
        for (int x = 0; x < pw; ++x) v[x] = r[x] << kShift;
    } else {
        const UpsampleTaps& t = vTaps[y];
        const std::uint8_t* r0 = rowAt(t.index[0]);
        const std::uint8_t* r1 = rowAt(t.index[1]);
        const std::uint8_t* r2 = rowAt(t.index[2]);
        const std::uint8_t* r3 = rowAt(t.index[3]);
        const int w0 = t.weight[0], w1 = t.weight[1], w2 = t.weight[2], w3 = t.weight[3];
        for (int x = 0; x < pw; ++x) v[x] = w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x];
    }
    constexpr int kHalf1 = 1 << (kShift - 1), kHalf2 = 1 << (2 * kShift - 1);
    if (ratioX == 1) {
        for (int x = 0; x < W; ++x) dst[x] = clamp8((v[x] + kHalf1) >> kShift);
        return;
    }
    for (int k = 1; k <= kPad; ++k) v[-k] = v[0], v[pw - 1 + k] = v[pw - 1];
    if (ratioX == 2) {
        // Even pixel 2i sits at i - 1/4, odd pixel 2i+1 at i + 1/4.
        const int pairs = W / 2;
        for (int i = HWY_DYNAMIC_DISPATCH(UpsampleBy2)(v, pairs, dst); i < pairs; ++i) {
            dst[2 * i] = clamp8((-3 * v[i - 2] + 29 * v[i - 1] + 111 * v[i] - 9 * v[i + 1] + kHalf2) >> (2 * kShift));
            dst[2 * i + 1] =
                clamp8((-9 * v[i - 1] + 111 * v[i] + 29 * v[i + 1] - 3 * v[i + 2] + kHalf2) >> (2 * kShift));
        }
        if (W % 2) {
            const int i = pairs;
            dst[W - 1] = clamp8((-3 * v[i - 2] + 29 * v[i - 1] + 111 * v[i] - 9 * v[i + 1] + kHalf2) >> (2 * kShift));
        }
        return;
    }
    for (int x = 0; x < W; ++x) {
        const UpsampleTaps& t = hTaps[x];
        dst[x] = clamp8((t.weight[0] * v[t.index[0]] + t.weight[1] * v[t.index[1]] + t.weight[2] * v[t.index[2]] +
                         t.weight[3] * v[t.index[3]] + kHalf2) >>
                        (2 * kShift));
    }
}

}  // namespace

std::array<float, 4> catmullRomWeights(float t) {
    const float t2 = t * t, t3 = t2 * t;
    return {0.5f * (-t3 + 2 * t2 - t), 0.5f * (3 * t3 - 5 * t2 + 2), 0.5f * (-3 * t3 + 4 * t2 + t),
            0.5f * (t3 - t2)};
}

UpsamplePlan planUpsampling(int width, int height, const std::array<int, 3>& planeWidth,
                            const std::array<int, 3>& planeHeight, const std::array<int, 3>& ratioX,
                            const std::array<int, 3>& ratioY) {
    UpsamplePlan plan;
    plan.width = width;
    plan.height = height;
    plan.planeWidth = planeWidth;
    plan.planeHeight = planeHeight;
    plan.ratioX = ratioX;
    plan.ratioY = ratioY;
    for (int c = 0; c < 3; ++c) {
        if (ratioX[c] > 2) plan.hTaps[c] = makeTaps(width, planeWidth[c], ratioX[c]);
        if (ratioY[c] > 1) plan.vTaps[c] = makeTaps(height, planeHeight[c], ratioY[c]);
    }
    return plan;
}

int firstSampleRow(const UpsamplePlan& plan, int c, int y) {
    return plan.ratioY[c] == 1 ? y : plan.vTaps[c][y].index[0];
}

int lastSampleRow(const UpsamplePlan& plan, int c, int y) {
    return plan.ratioY[c] == 1 ? y : plan.vTaps[c][y].index[3];
}

void planesToRGBARows(const UpsamplePlan& plan, const std::array<SamplePlane, 3>& bands,
                      const std::array<int, 3>& firstRow, int from, int to, Image& out, int tasks) {
    const int W = plan.width;
    parallelRowsWith(tasks > 0 ? tasks : defaultParallelism(), to - from, [&](int lo, int hi) {
        std::vector<int> work;
        std::array<std::vector<std::uint8_t>, 3> line;
        for (auto& l : line) l.resize(static_cast<std::size_t>(W));
        for (int y = from + lo; y < from + hi; ++y) {
            std::array<const std::uint8_t*, 3> row{};
            for (int c = 0; c < 3; ++c) {
                auto rowAt = [&](int i) { return bands[c].row(i - firstRow[c]); };
                if (plan.ratioX[c] == 1 && plan.ratioY[c] == 1) {
                    row[c] = rowAt(y);
                    continue;
                }
                upsampleRow(plan.planeWidth[c], plan.ratioX[c], plan.ratioY[c], plan.hTaps[c], plan.vTaps[c], y, W,
                            rowAt, work, line[c].data());
                row[c] = line[c].data();
            }
            std::uint8_t* o = out.row(y);
            for (int x = HWY_DYNAMIC_DISPATCH(YccToRgba)(row[0], row[1], row[2], W, o); x < W; ++x)
                yccPixel(row[0][x], row[1][x], row[2][x], o + 4 * static_cast<std::size_t>(x));
        }
    });
}

void planesToRGBA(const std::array<SamplePlane, 3>& planes, const int ratioX[3], const int ratioY[3], Image& out) {
    std::array<int, 3> pw{}, ph{}, rx{}, ry{};
    for (int c = 0; c < 3; ++c) {
        pw[c] = planes[c].width;
        ph[c] = planes[c].height;
        rx[c] = ratioX[c];
        ry[c] = ratioY[c];
    }
    const UpsamplePlan plan = planUpsampling(out.width, out.height, pw, ph, rx, ry);
    planesToRGBARows(plan, planes, {0, 0, 0}, 0, out.height, out);
}

}  // namespace plumeo
#endif
