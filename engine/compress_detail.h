// Variants of the quality search for tests, benchmarks and the AQ report:
// the plain-rounding encoder, and the literal test encoding (encode, decode,
// measure) that the fast test path must agree with.
#pragma once

#include <functional>
#include <vector>

#include "engine/compress.h"
#include "engine/jpegenc/transform.h"
#include "engine/ssim.h"

namespace plumeo {

// How the final file's levels are chosen at the search's quality.
enum class FinalQuant {
    Search,          // the search's own quantiser as it is
    TrellisOnSearch, // the trellis on the search's levels, its strength filling the slack
    TrellisSteered,  // plain rounding and the trellis, lambda steered by the AQ field
    TrellisPlain,    // plain rounding and the trellis
};

// The final quantiser a preset's files are made with.
FinalQuant presetFinal(const Preset& preset);

struct SmartOptions {
    QuantMode mode = QuantMode::Adaptive;
    // false: transform once, then quantise and reconstruct the luma per test;
    // true: a baseline file per test, decoded by libjpeg-turbo and measured
    // (the final file then uses the search's quantiser and default scans).
    bool referenceTests = false;
    FinalQuant final = FinalQuant::TrellisOnSearch;
    float chromaAlpha = 0;     // trellis strength for chroma in the final file
    bool slackAtQMin = false;  // fill the slack also when the search stopped at qMin
    bool chooseScans = true;   // code the final file with the scan script that makes it smallest
    // Called once the final file's levels are made, before it is written
    // (not when the search made no transform).
    std::function<void()> finalWrite;
};

Result<Bytes> encodeJPEGWith(const Image& image, int quality, Subsampling sub, bool progressive,
                             const Bytes& exif, const std::vector<Segment>& segments, QuantMode mode);

// The literal test at `quality`: encodeJPEG baseline without metadata, the
// native decode of its bytes, lumaFromImage, ssimScore against `reference`.
Result<SsimScore> referenceQualityTest(const Image& image, const LumaPlane& reference, int quality,
                                       Subsampling sub, QuantMode mode = QuantMode::Adaptive);

// On a share of the image, let go as compressSmart's ImageRef form does.
Result<Encoded> compressSmartWith(ImageRef image, int qMin, int qMax, Subsampling sub, const Bytes& exif,
                                  const CancelProbe& cancel, double meanTarget, double worstTarget,
                                  const std::vector<Segment>& segments, const SmartOptions& options);
Result<Encoded> compressSmartWith(const Image& image, int qMin, int qMax, Subsampling sub, const Bytes& exif,
                                  const CancelProbe& cancel, double meanTarget, double worstTarget,
                                  const std::vector<Segment>& segments, const SmartOptions& options);

}  // namespace plumeo
