// Presets, encodeJPEG and compressSmart. The search's tests do not write
// files: the colour conversion, downsampling and DCT run once per call, and
// each tested quality only quantises and rebuilds the luma that
// libjpeg-turbo would decode from that test file; the slack fill tests the
// same way; only the final file is entropy-coded, with the scan script
// whose exact size is the smallest.
#include "engine/compress.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_scan_choice.h"
#include "engine/codec/jpeg_writer.h"
#include "engine/codec/jpeg_zigzag_plane.h"
#include "engine/compress_detail.h"
#include "engine/jpegenc/large_buffer.h"
#include "engine/jpegenc/transform.h"
#include "engine/luma_test.h"
#include "engine/quality_search.h"
#include "engine/slack_fill.h"
#include "engine/ssim.h"

namespace plumeo {

const std::map<std::string, Preset, std::less<>>& presetTable() {
    static const std::map<std::string, Preset, std::less<>> table = {
        // Chroma trellis only where it kept butteraugli (max and 3-norm
        // means, photos where the target decides) no worse than a plain
        // quality search; on "alta" and "maxima" no strength did. The slack
        // fill starts from plain rounding where that kept butteraugli no
        // worse than a plain search (on "alta", where the adaptive start was
        // 0.7 % smaller but worse in butteraugli's max) or also made the
        // smaller files ("equilibrada", "compacta"); on "maxima" the adaptive
        // start is much smaller and no worse in butteraugli than it.
        {"maxima", {0.99, 0.9, 82, 97, Subsampling::S444, 0, false}},
        {"alta", {0.982, 0.85, 72, 95, Subsampling::S420, 0, true}},
        {"equilibrada", {0.972, 0.8, 62, 92, Subsampling::S420, 0.02f, true}},
        {"compacta", {0.958, 0.74, 50, 88, Subsampling::S420, 0.05f, true}},
    };
    return table;
}

const Preset& lookupPreset(std::string_view name) {
    const auto& table = presetTable();
    if (auto it = table.find(name); it != table.end()) return it->second;
    return table.find("alta")->second;
}

namespace {

JpegWriteOptions writeOptions(bool progressive, const Bytes& exif, const std::vector<Segment>& segments) {
    JpegWriteOptions o;
    o.progressive = progressive;
    o.exifPayload = exif;
    o.segments = segments;
    return o;
}

// The file coded with the scan script that makes it smallest; the script
// only changes how the same coefficients are coded, so the choice is
// lossless.
Result<Bytes> writeSmallestJPEG(JpegCoefficients&& coefs, const JpegWriteOptions& options) {
    JpegWriteOptions chosen = options;
    auto levels = std::make_shared<const ZigzagPlanes>(zigzagPlanes(coefs, candidateScans(coefs)));
    // Everything after reads the levels alone: the planes' memory goes back
    // now, not once the file is written (at the end of a large photo this
    // is most of what the worker holds).
    for (CoefPlane& plane : coefs.planes) releasePages(plane.coef.data(), plane.coef.size() * sizeof(std::int16_t));
    ScanScript script = smallestScanScript(coefs, std::move(levels));
    chosen.scans = std::move(script.scans);
    chosen.tables = std::move(script.tables);
    chosen.levels = std::move(script.levels);
    return writeJPEG(std::move(coefs), chosen);
}

}  // namespace

FinalQuant presetFinal(const Preset& preset) {
    return preset.slackFromPlain ? FinalQuant::TrellisPlain : FinalQuant::TrellisOnSearch;
}

Result<Bytes> encodeJPEGWith(const Image& image, int quality, Subsampling sub, bool progressive,
                             const Bytes& exif, const std::vector<Segment>& segments, QuantMode mode) {
    const JpegWriteOptions options = writeOptions(progressive, exif, segments);
    if (auto ok = checkJpegWriteOptions(image.width, image.height, options); !ok)
        return std::unexpected(ok.error());
    JpegCoefficients coefficients = quantizeImage(transformImage(image, sub), std::clamp(quality, 1, 100), mode);
    return writeJPEG(std::move(coefficients), options);
}

Result<Bytes> encodeJPEG(const Image& image, int quality, Subsampling sub, bool progressive, const Bytes& exif,
                         const std::vector<Segment>& segments) {
    return encodeJPEGWith(image, quality, sub, progressive, exif, segments, QuantMode::Adaptive);
}

Result<SsimScore> referenceQualityTest(const Image& image, const LumaPlane& reference, int quality,
                                       Subsampling sub, QuantMode mode) {
    Result<Bytes> file = encodeJPEGWith(image, quality, sub, false, {}, {}, mode);
    if (!file) return std::unexpected(file.error());
    Result<DecodedImage> decoded = decodeJPEGNative(*file);
    if (!decoded) return std::unexpected(decoded.error());
    return ssimScore(reference, lumaFromImage(*decoded), image.width, image.height);
}

Result<Encoded> compressSmartWith(ImageRef image, int qMin, int qMax, Subsampling sub, const Bytes& exif,
                                  const CancelProbe& cancel, double meanTarget, double worstTarget,
                                  const std::vector<Segment>& segments, const SmartOptions& options) {
    // The reference luma: made by the transform from the rows it reads,
    // except for tests that encode whole files.
    LumaPlane reference = options.referenceTests ? lumaFromRGBA(*image) : LumaPlane{};
    const JpegWriteOptions final = writeOptions(true, exif, segments);

    // Built at the first test, after the first cancellation check.
    std::optional<DctImage> dct;
    QuantMode mode = options.mode;  // the search's quantiser
    // Tests stopped once their mean was certain to miss the target: the
    // search only needs to know that they fail, and a score under both
    // targets stands for theirs. The choice's own score is always whole.
    std::set<std::pair<int, QuantMode>> cutShort;
    QualityTest test = [&](int q) -> Result<SsimScore> {
        if (options.referenceTests) return referenceQualityTest(*image, reference, q, sub, mode);
        if (!dct) {
            // The writer's own checks, made before any work: a bad payload
            // fails the call now rather than after the whole search.
            if (auto ok = checkJpegWriteOptions(image->width, image->height, final); !ok)
                return std::unexpected(ok.error());
            // Everything after this reads the reference luma and the
            // transform; an image held nowhere else goes row by row.
            dct = transformImage(*image, sub, image.use_count() == 1 ? SourceRows::LetGo : SourceRows::Keep,
                                 &reference);
            image.reset();
        }
        const int quality = std::clamp(q, 1, 100);
        std::optional<SsimScore> s = lumaTestScoreUnlessBelow(*dct, quality, mode, reference, meanTarget);
        if (s) return *s;
        cutShort.insert({q, mode});
        return SsimScore{meanTarget - 1, worstTarget - 1};
    };
    auto wholeScore = [&](QualityChoice& c) {
        if (!cutShort.contains({c.quality, mode})) return;
        c.score = lumaTestScore(*dct, std::clamp(c.quality, 1, 100), mode, reference);
    };
    auto meets = [&](const SsimScore& s) { return s.mean >= meanTarget && s.worst >= worstTarget; };

    Result<QualityChoice> choice = searchQuality(qMin, qMax, meanTarget, worstTarget, cancel, test);
    if (choice) wholeScore(*choice);
    // Adaptive quantisation takes bits from masked blocks for flat ones; on
    // a few photos that keeps every quality up to qMax below the targets
    // while plain rounding meets them. Its search then decides, unless it
    // cannot pass at qMax either.
    if (choice && !meets(choice->score) && mode == QuantMode::Adaptive) {
        mode = QuantMode::Plain;
        if (probeCanceled(cancel)) return std::unexpected(canceledError());
        Result<SsimScore> top = test(qMax);
        if (!top) return std::unexpected(top.error());
        if (meets(*top)) {
            choice = searchQuality(qMin, qMax, meanTarget, worstTarget, cancel, test);
            if (choice) wholeScore(*choice);
        } else {
            mode = options.mode;
        }
    }
    if (!choice) return std::unexpected(choice.error());
    if (!dct) {
        Result<Bytes> data = encodeJPEGWith(*image, choice->quality, sub, true, exif, segments, mode);
        if (!data) return std::unexpected(data.error());
        return Encoded{std::move(*data), choice->quality, choice->score.mean, choice->score.worst};
    }

    const int q = std::clamp(choice->quality, 1, 100);
    SsimScore score = choice->score;
    QuantMode start = mode;
    std::optional<TrellisSetup> trellis;
    SparseLevels lumaLevels;  // the slack fill's chosen luma, reused as the file's
    // Slack only where the search's choice passed with a margin the target
    // set: at qMin the plain file is already above the targets.
    const bool passed = meets(score);
    const bool slack = passed && (choice->quality > qMin || options.slackAtQMin);
    if (options.final != FinalQuant::Search && slack) {
        trellis = trellisSetup(*dct, q, options.chromaAlpha > 0);
        trellis->fieldSteers = options.final == FinalQuant::TrellisSteered;
        const QuantMode trellisStart = options.final == FinalQuant::TrellisOnSearch ? mode : QuantMode::Plain;
        // Started from the search's own levels, the luma without trellis is
        // the search's test at q.
        const std::optional<SsimScore> atZero =
            trellisStart == mode ? std::optional<SsimScore>(score) : std::nullopt;
        Result<SlackChoice> filled =
            fillSlack(*dct, reference, q, trellisStart, *trellis, {meanTarget, worstTarget}, atZero, cancel);
        if (!filled) return std::unexpected(filled.error());
        if (filled->alpha > 0) {
            start = trellisStart;
            score = filled->score;
            lumaLevels = std::move(filled->luma);
        } else {
            trellis.reset();
        }
    }
    if (options.chromaAlpha > 0 && slack) {
        if (!trellis) trellis = trellisSetup(*dct, q, true);
        trellis->chromaAlpha = options.chromaAlpha;  // luma alpha 0 leaves luma as tested
    }
    // The final file needs neither the reference luma nor the DCT planes:
    // the luma goes now, and the levels are written over the planes.
    reference = LumaPlane{};
    JpegCoefficients coefs = quantizeImage(std::move(*dct), q, start, trellis ? &*trellis : nullptr,
                                           lumaLevels.empty() ? nullptr : &lumaLevels);
    dct.reset();
    lumaLevels = SparseLevels{};
    if (options.finalWrite) options.finalWrite();
    Result<Bytes> data = options.chooseScans ? writeSmallestJPEG(std::move(coefs), final)
                                             : writeJPEG(std::move(coefs), final);
    if (!data) return std::unexpected(data.error());
    return Encoded{std::move(*data), choice->quality, score.mean, score.worst};
}

Result<Encoded> compressSmartWith(const Image& image, int qMin, int qMax, Subsampling sub, const Bytes& exif,
                                  const CancelProbe& cancel, double meanTarget, double worstTarget,
                                  const std::vector<Segment>& segments, const SmartOptions& options) {
    // A handle that owns nothing: letting it go leaves the caller's image alone.
    return compressSmartWith(ImageRef(ImageRef(), &image), qMin, qMax, sub, exif, cancel, meanTarget, worstTarget,
                             segments, options);
}

Result<Encoded> compressSmart(const Image& image, int qMin, int qMax, Subsampling sub, const Bytes& exif,
                              const CancelProbe& cancel, double meanTarget, double worstTarget,
                              const std::vector<Segment>& segments) {
    return compressSmartWith(image, qMin, qMax, sub, exif, cancel, meanTarget, worstTarget, segments, {});
}

Result<Encoded> compressSmart(ImageRef image, const Preset& preset, const Bytes& exif, const CancelProbe& cancel,
                              const std::vector<Segment>& segments, const std::function<void()>& finalWrite) {
    SmartOptions options;
    options.finalWrite = finalWrite;
    options.chromaAlpha = preset.chromaTrellis;
    options.final = presetFinal(preset);
    return compressSmartWith(std::move(image), preset.qMin, preset.qMax, preset.sub, exif, cancel, preset.mean,
                             preset.worst, segments, options);
}

Result<Encoded> compressSmart(const Image& image, const Preset& preset, const Bytes& exif, const CancelProbe& cancel,
                              const std::vector<Segment>& segments) {
    return compressSmart(ImageRef(ImageRef(), &image), preset, exif, cancel, segments);
}

}  // namespace plumeo
