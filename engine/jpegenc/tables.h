// Quantisation tables: the IJG-scaled Annex K tables written into the file,
// and the dead-zone parameters of adaptive quantisation derived from them
// (per-component offsets and per-coefficient multipliers, blended between a
// high- and a low-quality set by a distance estimated from the tables).
#pragma once

#include <array>

#include "engine/jpegenc/coefficients.h"

namespace plumeo {

// The Annex K luminance (chroma false) or chrominance table scaled for
// quality 1..100 (clamped) exactly as libjpeg's jpeg_set_quality does with
// force_baseline: percent 5000/q below 50 and 200-2q from 50, entries
// (base*percent+50)/100 clamped to 1..255. Natural order.
QuantTable ijgQuantTable(int quality, bool chroma);

// Dead-zone thresholds of one image: an AC coefficient y = F/Q of component
// c (0 Y, 1 Cb, 2 Cr) is zeroed when |y| < offset[c] + aq * mul[c][k]. DC
// (k = 0) has offset and multiplier 0, so it is always rounded plainly.
struct DeadZone {
    std::array<std::array<float, 64>, 3> mul{};
    std::array<float, 3> offset{};
};

// Distance (butteraugli-like units) that the given luma/chroma tables stand
// for, estimated by inverting the adaptive quantiser's own table scaling.
float tablesToDistance(const QuantTable& luma, const QuantTable& chroma);

// The dead zone used with these tables: multipliers blended from the tuned
// high-quality and low-quality sets by mix = clamp((distance-1)/2, 0, 1).
DeadZone deadZoneFor(const QuantTable& luma, const QuantTable& chroma);

}  // namespace plumeo
