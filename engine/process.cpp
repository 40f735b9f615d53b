// processOne: one photo through every planned size — resize, mark,
// metadata, quality search, the keep-source rule, naming and the write.
#include <algorithm>
#include <climits>
#include <memory>

#include "engine/process.h"
#include "engine/load.h"
#include "engine/metadata.h"
#include "engine/paths.h"
#include "engine/rename.h"
#include "engine/resize.h"
#include "engine/segments.h"
#include "engine/utf8.h"

namespace plumeo {
namespace {

int clampEdge(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

struct Chosen {
    Bytes data;
    int quality = 0;
    double ssim = 0;
};

}  // namespace

namespace {

// Whether the source's coded data is what every viewer opens: a baseline
// (SOF0) or progressive Huffman (SOF2) frame of 8-bit samples. Arithmetic
// coding, 12-bit samples, lossless and hierarchical frames are not reused.
bool reusableCoding(const Bytes& jpeg) {
    const std::optional<FrameHeader> frame = readFrameHeader(jpeg);
    return frame && (frame->marker == 0xC0 || frame->marker == 0xC2) && frame->precision == 8;
}

}  // namespace

std::optional<Bytes> keptSource(const Source& src, const Metadata& policy, int width, int height,
                                std::size_t recompressed) {
    if (!reusableCoding(src.raw)) return std::nullopt;
    OutputMetadata meta = metadataFor(src, policy.mode, policy.artist, policy.copyright, width, height, true);
    std::vector<Segment> segments;
    if (meta.exifPayload) segments.push_back(Segment{0xE1, *meta.exifPayload});
    for (Segment& s : meta.segments) segments.push_back(std::move(s));
    Result<Bytes> rebuilt = rewriteSegments(src.raw, segments);
    if (!rebuilt) return std::nullopt;
    if (static_cast<double>(recompressed) > 0.95 * static_cast<double>(rebuilt->size())) return std::move(*rebuilt);
    return std::nullopt;
}

PhotoResult processOne(const std::string& path, int index, const std::vector<PlannedSize>& sizes,
                       const Preset& preset, const Job& job) {
    PhotoResult result;
    Result<Source> loaded = loadSource(path, job.cancel);
    if (!loaded) {
        result.error = loaded.error();
        return result;
    }
    Source& src = *loaded;
    result.before = src.fileSize;
    const Settings& settings = *job.settings;
    const std::optional<Watermarker>& watermark = *job.watermark;
    const int W = src.img.width, H = src.img.height;
    // The upright source, shared by every size; never drawn on. Every size
    // is resized from it; it is let go once nothing is left to resize.
    ImageRef source = std::make_shared<const Image>(std::move(src.img));
    std::vector<Dimensions> dims;
    for (const PlannedSize& planned : sizes) dims.push_back(fitLongEdge(W, H, clampEdge(planned.size.longEdge)));
    auto keepsSize = [&](std::size_t n) { return dims[n].width == W && dims[n].height == H; };
    // The sizes' images, made as they come, except that a size coded at the
    // source's own size first has every later size resized, so that its
    // compression holds the source's last share and frees it early on.
    std::vector<ImageRef> images(sizes.size());
    std::size_t made = 0;
    auto makeUpTo = [&](std::size_t last) {
        for (; made <= last && made < sizes.size(); ++made)
            images[made] = keepsSize(made) ? source : resizeRGBA(source, dims[made].width, dims[made].height);
        if (made == sizes.size()) source.reset();
    };
    // The last of the largest sizes: from its final write on the photo is light.
    std::size_t largest = 0;
    for (std::size_t n = 0; n < sizes.size(); ++n)
        if (std::int64_t{dims[n].width} * dims[n].height >= std::int64_t{dims[largest].width} * dims[largest].height)
            largest = n;
    auto heavyDone = [&] {
        if (job.heavyDone) job.heavyDone(index);
    };
    bool havePrimary = false;

    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const PlannedSize& planned = sizes[n];
        if (probeCanceled(job.cancel)) {
            result.error = canceledError();
            break;
        }
        const Dimensions to = dims[n];
        const bool resized = !keepsSize(n);
        makeUpTo(resized ? n : sizes.size() - 1);
        ImageRef image = std::move(images[n]);
        if (watermark) {
            Image marked = *image;  // a private copy: the source is never drawn on
            applyWatermark(watermark, marked);
            image = std::make_shared<const Image>(std::move(marked));
        }

        OutputMetadata meta = metadataFor(src, settings.metadata.mode, settings.metadata.artist,
                                          settings.metadata.copyright, to.width, to.height, false);
        if (n == 0 && job.beforeCompression) job.beforeCompression(index);
        Result<Encoded> enc = compressSmart(std::move(image), preset, meta.exifPayload.value_or(Bytes{}), job.cancel,
                                            meta.segments,
                                            n == largest ? std::function<void()>(heavyDone) : std::function<void()>());
        if (!enc) {
            result.error = enc.error();
            break;
        }
        if (n == largest) {
            heavyDone();  // also when the search wrote without the hook
            if (job.largestWritten) job.largestWritten(index);
        }
        Chosen chosen{std::move(enc->data), enc->quality, enc->mean};
        if (src.isJPEG && !resized && !watermark) {
            if (std::optional<Bytes> kept = keptSource(src, settings.metadata, W, H, chosen.data.size()))
                chosen = Chosen{std::move(*kept), 0, 1.0};
        }

        NameFacts facts;
        facts.sourcePath = path;
        facts.index = index;
        facts.captured = src.taken;
        facts.sizeName = planned.size.name;
        facts.width = to.width;
        facts.height = to.height;
        // The suffix comes from the settings as typed: cleaned with the name.
        std::string base = sanitize(buildName(settings.rename, facts) + planned.suffix);
        std::string sub = sanitize(trimSpace(planned.size.folder));
        std::string folder = sub.empty() ? job.outputDir : joinPath(job.outputDir, sub);
        if (!sub.empty() && !directlyInside(folder, job.outputDir)) {
            result.error = outsideFolderError(folder);
            break;
        }
        if (auto made = makeDirs(folder); !made) {
            result.error = made.error();
            break;
        }
        std::string out = job.uniquePath(index, folder, base, path);
        if (!directlyInside(out, folder)) {
            result.error = outsideFolderError(out);
            break;
        }
        if (auto w = writeFileAtomic(out, chosen.data); !w) {
            result.error = w.error();
            break;
        }
        if (job.written) job.written(out);
        Output o;
        o.path = out;
        o.size = planned.size.name;
        o.width = to.width;
        o.height = to.height;
        o.bytes = static_cast<std::int64_t>(chosen.data.size());
        o.quality = chosen.quality;
        o.ssim = chosen.ssim;
        result.outputs.push_back(std::move(o));
        if (planned.size.longEdge == 0) {
            result.after = result.outputs.back().bytes;
            havePrimary = true;
        }
    }
    if (!havePrimary && !result.outputs.empty()) result.after = result.outputs.front().bytes;
    return result;
}

}  // namespace plumeo
