// Variants of the quality search for tests, benchmarks and the AQ report:
// the plain-rounding encoder, and the literal test encoding (encode, decode,
// measure) that the fast test path must agree with.
#pragma once

#include <vector>

#include "engine/compress.h"
#include "engine/jpegenc/frontend.h"
#include "engine/ssim.h"

namespace plumeo {

struct SmartOptions {
    QuantMode mode = QuantMode::Adaptive;
    // false: transform once, then quantise and reconstruct the luma per test;
    // true: a baseline file per test, decoded by libjpeg-turbo and measured.
    bool referenceTests = false;
};

Result<Bytes> encodeJPEGWith(const Image& image, int quality, Subsampling sub, bool progressive,
                             const Bytes& exif, const std::vector<Segment>& segments, QuantMode mode);

// The literal test at `quality`: encodeJPEG baseline without metadata, the
// native decode of its bytes, lumaFromImage, ssimScore against `reference`.
Result<SsimScore> referenceQualityTest(const Image& image, const LumaPlane& reference, int quality,
                                       Subsampling sub, QuantMode mode = QuantMode::Adaptive);

Result<Encoded> compressSmartWith(const Image& image, int qMin, int qMax, Subsampling sub, const Bytes& exif,
                                  const CancelProbe& cancel, double meanTarget, double worstTarget,
                                  const std::vector<Segment>& segments, const SmartOptions& options);

}  // namespace plumeo
