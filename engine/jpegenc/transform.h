// The JPEG encoder's front end: colour conversion, chroma downsampling,
// forward DCT and the quality-independent half of the adaptive-quantisation
// field, computed once per image (transformImage); then, per quality, the
// dead-zone quantisation into the coefficients the writer entropy-codes
// (quantizeImage) and the luma a decoder would reconstruct from them
// (reconstructLuma, byte for byte libjpeg-turbo's default islow decode).
// All of it is vectorised and spread over rows with parallelRows; every
// function is safe to call from several threads on distinct or shared
// const inputs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/jpegenc/coefficients.h"
#include "engine/jpegenc/large_buffer.h"
#include "engine/jpegenc/sparse_levels.h"
#include "engine/jpegenc/tables.h"
#include "engine/jpegenc/trellis.h"
#include "engine/types.h"

namespace plumeo {

// One component's DCT blocks before quantisation, laid out like CoefPlane:
// 64 values per block, natural order, each round(kDctScale * F) with F the
// T.81 DCT of the level-shifted samples (kDctScale = 16, engine/jpegenc/dct.h).
struct DctPlane {
    int blocksWide = 0;
    int blocksHigh = 0;
    UninitVector<std::int16_t> coef;  // every block written by transformImage

    const std::int16_t* block(int bx, int by) const {
        return coef.data() + 64 * (static_cast<std::size_t>(by) * blocksWide + bx);
    }
    std::int16_t* block(int bx, int by) { return coef.data() + 64 * (static_cast<std::size_t>(by) * blocksWide + bx); }
};

// Everything about an image that does not depend on the quality. Planes are
// sized up to whole MCUs exactly like JpegCoefficients; the image is padded
// by repeating its last column and row. About 3 bytes per pixel for 4:2:0
// (24 MP: 72 MB), 6 for 4:4:4.
struct DctImage {
    int width = 0;
    int height = 0;
    bool s420 = true;
    std::array<DctPlane, 3> planes;  // Y, Cb, Cr
    // Quality-independent part of the AQ field, exp(e) per luma block, row
    // by row over planes[0]'s blocks (see engine/jpegenc/aq.h).
    std::vector<float> masking;
};

// What transformImage may do with the image's rows once it has read them.
enum class SourceRows {
    Keep,
    // The caller reads the image no more and only frees it: the memory of
    // the rows is given back to the system as the transform passes them,
    // and what they hold afterwards is unspecified.
    LetGo,
};

// Converts and transforms the image (premultiplied RGBA taken as is, i.e.
// composited over black). Auto means 4:2:0. An empty image gives an empty
// DctImage (width and height 0, no blocks); callers check sizes first.
// `luma`, when given, also receives the image's luma as lumaFromRGBA makes
// it, from the rows the transform reads anyway.
DctImage transformImage(const Image& rgba, Subsampling sub, SourceRows source = SourceRows::Keep,
                        LumaPlane* luma = nullptr);

enum class QuantMode {
    Adaptive,  // the per-block dead zone (what the encoder uses)
    Plain,     // plain rounding, kept for comparison
};

// Trellis quantisation after the quantiser (engine/jpegenc/trellis.h) at
// one quality. A block's lambda is its strength times trellisBlockScale,
// times (1 + the block's AQ strength) when the field steers it.
struct TrellisSetup {
    float lumaAlpha = 0;       // 0 leaves luma as the quantiser made it
    float chromaAlpha = 0;     // 0 leaves chroma alone
    bool fieldSteers = false;
    AcRateModel luma, chroma;  // symbol costs per component kind
};

// The rate models of the image at `quality`, from the symbol statistics of
// plain rounding over a sample of block rows (strengths left 0 for the
// caller to set); the chroma model only when asked for.
TrellisSetup trellisSetup(const DctImage& dct, int quality, bool chroma);

// The quantised coefficients at quality 1..100 (clamped) with the IJG-scaled
// Annex K tables, which are also the tables to write into the file; with a
// trellis, its choice of levels.
// lumaLevels, when given, are the luma levels a reconstructLumaInto call
// with the same quality, mode and trellis kept: the file's luma rows are
// expanded from them, and only the rows below the image that the
// reconstruction skipped are quantised here.
JpegCoefficients quantizeImage(const DctImage& dct, int quality, QuantMode mode = QuantMode::Adaptive,
                               const TrellisSetup* trellis = nullptr, const SparseLevels* lumaLevels = nullptr);
// The same levels written over the DCT planes themselves, whose buffers then
// become the result's planes: no second set of planes is made. `dct` is left
// empty.
JpegCoefficients quantizeImage(DctImage&& dct, int quality, QuantMode mode = QuantMode::Adaptive,
                               const TrellisSetup* trellis = nullptr, const SparseLevels* lumaLevels = nullptr);

// The Y plane libjpeg-turbo's default decoder (islow IDCT) produces from
// these coefficients, cropped to width x height.
LumaPlane reconstructLuma(const JpegCoefficients& coefs);

// reconstructLuma(quantizeImage(dct, quality, mode)) without building the
// chroma coefficients or a whole coefficient plane. The search itself
// scores these rows as they come (lumaTestScore, engine/luma_test.h); the
// whole plane is for tests and benchmarks to hold them against.
LumaPlane reconstructLumaAt(const DctImage& dct, int quality, QuantMode mode = QuantMode::Adaptive);

// The same into `out`, reusing its buffer when it already has the size.
// With `levels`, the quantised luma levels of the rows it rebuilds are kept
// there compactly (reusing its buffers), for quantizeImage to reuse.
void reconstructLumaInto(const DctImage& dct, int quality, QuantMode mode, LumaPlane& out,
                         const TrellisSetup* trellis = nullptr, SparseLevels* levels = nullptr);

// reconstructLumaInto's rebuild of luma block rows [from, to) in order on
// the calling thread, without a plane: each rebuilt row goes to
// use(by, pixels, stride), 8 pixel rows `stride` bytes apart, as wide as
// the blocks that hold the image (the columns past its width are padding).
// Rows at or past rebuiltRows(dct) are skipped. With `levels` (sized by
// the caller with sizeSparse to rebuiltRows(dct) rows), the quantised
// levels of the rows below `keepTo` are kept there. Rows `known` has are
// rebuilt from its levels instead of being quantised. Meant for the
// caller's own row tasks, each with its own rows.
using RebuiltRowFn = std::function<void(int by, const std::uint8_t* pixels, std::size_t stride)>;
void rebuildLumaRows(const DctImage& dct, int quality, QuantMode mode, const TrellisSetup* trellis, int from, int to,
                     SparseLevels* levels, int keepTo, const KnownRows* known, const RebuiltRowFn& use);

// Block rows of the luma plane a reconstruction covers: those holding the
// image's rows.
int rebuiltRows(const DctImage& dct);

}  // namespace plumeo
