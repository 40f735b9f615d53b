// Smart compression: the quality presets, the JPEG encoding the engine writes
// (our front end with adaptive quantisation, then libjpeg-turbo's entropy
// coder), and compressSmart, which finds the lowest quality whose SSIM meets
// a preset's targets and writes the final progressive file at it.
// Neighbours: quality_search.h (the bisection), ssim.h (the measure),
// engine/jpegenc (transform, quantisation, luma reconstruction),
// engine/codec/jpeg_writer.h (the bytes).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jpegenc/coefficients.h"
#include "engine/types.h"

namespace plumeo {

struct Preset {
    double mean = 0;   // lowest acceptable mean SSIM
    double worst = 0;  // lowest acceptable mean SSIM of the worst 2% of windows
    int qMin = 0;      // lowest quality the search may choose
    int qMax = 0;      // highest quality; also the result when nothing passes
    Subsampling sub = Subsampling::S420;
    // Trellis strength for the final file's chroma where the slack fill
    // runs (the target decided the quality); 0 leaves chroma as quantised.
    // The luma SSIM cannot see chroma: a preset has one only where it kept
    // butteraugli no worse than the plain search.
    float chromaTrellis = 0;
    // Where the slack fill runs, it starts from plain rounding at the
    // chosen quality instead of the search's adaptive levels: more slack to
    // fill, and on the lower presets the smaller files.
    bool slackFromPlain = false;
};

// "maxima", "alta", "equilibrada", "compacta". Built on first use, read-only
// afterwards, safe to read from any thread.
const std::map<std::string, Preset, std::less<>>& presetTable();
// The named preset, or "alta" for a name not in the table.
const Preset& lookupPreset(std::string_view name);

// The outcome of encoding at one quality: `data` is the final file (empty
// for test results), `mean`/`worst` the SSIM measured at `quality`.
struct Encoded {
    Bytes data;
    int quality = 0;
    double mean = 0;
    double worst = 0;
};

// The JPEG file for `image` at `quality` (1..100): optimised Huffman tables,
// adaptive quantisation, no restart interval, baseline or progressive, the
// EXIF payload (APP1 content from "Exif\0\0", unchanged; may be empty) and
// the segments copied into the header in order. Errors are the codec's
// ("unsupported format", "invalid marker segment").
Result<Bytes> encodeJPEG(const Image& image, int quality, Subsampling sub, bool progressive,
                         const Bytes& exif, const std::vector<Segment>& segments);

// The lowest quality in [qMin, qMax] whose test encoding (baseline, no
// metadata, subsampling `sub`) reaches both SSIM targets against the image's
// own luma, and the final progressive file at that quality with the EXIF
// payload and segments. The tests quantise adaptively; when no quality up to
// qMax passes that way but plain rounding passes at qMax, the search and the
// file use plain rounding instead. When the target decided the quality (not
// qMin, and it passed), the final file spends the margin: its luma is trellis-
// quantised at the strongest tested strength (engine/slack_fill.h) whose own
// test still meets both targets, and `mean`/`worst` are that test's. The file
// keeps the quality's IJG tables and is coded with the progressive scan
// script that makes it smallest. The probe (may be empty) is asked before each test
// encoding; a cancel returns canceledError(). Safe to run concurrently; the
// image is only read.
Result<Encoded> compressSmart(const Image& image, int qMin, int qMax, Subsampling sub, const Bytes& exif,
                              const CancelProbe& cancel, double meanTarget, double worstTarget,
                              const std::vector<Segment>& segments);

// compressSmart under a preset: its quality range, subsampling and targets;
// where the slack fill runs, the final file's chroma is also trellis-
// quantised at the preset's chromaTrellis strength (none at 0).
// On a share of the image, the call lets its share go once the image's luma
// and transform are made, so an image held nowhere else is freed before the
// slack fill and the final write; `image` must not be null. `finalWrite`
// (may be empty) is called once the final file's levels are made, before it
// is written, so that the caller may start other work there.
Result<Encoded> compressSmart(ImageRef image, const Preset& preset, const Bytes& exif, const CancelProbe& cancel,
                              const std::vector<Segment>& segments, const std::function<void()>& finalWrite = {});
Result<Encoded> compressSmart(const Image& image, const Preset& preset, const Bytes& exif, const CancelProbe& cancel,
                              const std::vector<Segment>& segments);

}  // namespace plumeo
