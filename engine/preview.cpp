/*
 * Compresses one photo at full size for a before/after view and keeps the result on disk, so that
 * asking again costs only a small read. The photo's path, size, time and preset are hashed into a
 * file name, and if the record and images under that name are present, the answer comes from the
 * record. Otherwise the photo is loaded, a HEIC one is also stored as PNG, the pixels go to the
 * compressor, and a JPEG source may replace the result. The record is written last, so it
 * describes images already in place.
 */
#include "engine/preview.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>

#include "engine/process.h"
#include "engine/codec/png.h"
#include "engine/compress.h"
#include "engine/load.h"
#include "engine/paths.h"
#include "engine/sha1.h"

namespace plumeo {
namespace {

// Reads "after quality ssim width height" from the ".info" file, never
// through a link.
bool readInfo(const std::string& path, PreviewResult& r) {
    // 159 characters is the most that writeInfo's 160-byte buffer holds beside its terminating
    // null.
    const std::optional<std::string> text = readSmallFile(path, 159);
    if (!text || text->empty()) return false;
    long long after = 0, quality = 0, width = 0, height = 0;
    double ssim = 0;
    // All five numbers must parse before r is touched, so a cut or damaged record leaves it as it
    // was and counts as a miss.
    if (std::sscanf(text->c_str(), "%lld %lld %lf %lld %lld", &after, &quality, &ssim, &width, &height) != 5) return false;
    r.after = after;
    r.quality = quality;
    r.ssim = ssim;
    r.width = width;
    r.height = height;
    return true;
}

// Written like the images (a new file renamed into place), so a link or a
// file planted at its name is replaced, never written through.
void writeInfo(const std::string& path, const PreviewResult& r) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %f %" PRId64 " %" PRId64, r.after, r.quality,
                          r.ssim, r.width, r.height);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line);
    (void)writeFileAtomic(path, std::span(bytes, static_cast<std::size_t>(n)));  // a failure only costs a recomputation
}

// A regular file is at `path` (a link does not count).
bool exists(const std::string& path) { return isRegularFile(path); }

}  // namespace

std::string previewHash(const std::string& path, std::int64_t bytes, std::int64_t mtimeNs, const std::string& preset) {
    std::string key = path + "|" + std::to_string(bytes) + "|" + std::to_string(mtimeNs) + "|" + preset;
    const Sha1Digest digest = sha1(key);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 10; ++i) {
        // High half first: byte 0x3f adds "3", then "f", so ten bytes give twenty characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

Result<PreviewResult> Preview(const std::string& path, const std::string& preset, const std::string& previewDir) {
    const Result<FileTimes> stamp = fileTimes(path);
    if (!stamp) return std::unexpected(stamp.error());
    // An unknown preset becomes "alta" before the hashing, so both names share one set of files.
    const std::string presetName = presetTable().contains(preset) ? preset : "alta";
    const std::string hash = previewHash(path, stamp->bytes, stamp->mtimeNs, presetName);
    if (auto made = makeDirs(previewDir); !made) return std::unexpected(made.error());

    const std::string ext = extensionOf(path);
    const bool heic = ext == ".heic" || ext == ".heif";
    const std::string jpgPath = joinPath(previewDir, hash + ".jpg");
    const std::string infoPath = jpgPath + ".info";
    const std::string pngPath = joinPath(previewDir, hash + "-antes.png");

    PreviewResult r;
    r.original = path;
    r.compressed = jpgPath;
    r.before = stamp->bytes;
    r.preset = presetName;
    // A hit needs the images as well as the record. If readInfo filled r but an image is gone, the
    // values it set are assigned again below.
    if (readInfo(infoPath, r) && exists(jpgPath) && (!heic || exists(pngPath))) {
        if (heic) r.view = pngPath;
        return r;
    }

    Result<Source> loaded = loadSource(path);
    if (!loaded) return std::unexpected(loaded.error());
    Source& src = *loaded;
    // The size and the PNG are taken now, because the compression below moves the pixels out of
    // src.img.
    r.width = src.img.width;
    r.height = src.img.height;
    if (heic) {
        Result<Bytes> png = encodePNG(src.img, PngLevel::Fastest);
        if (!png) return std::unexpected(png.error());
        if (auto w = writeFileAtomic(pngPath, *png); !w) return std::unexpected(w.error());
        r.view = pngPath;
    }

    const Preset& p = lookupPreset(presetName);
    // The compression takes the picture's only share and frees it once transformed.
    Result<Encoded> enc = compressSmart(std::make_shared<const Image>(std::move(src.img)), p, {}, {}, src.icc);
    if (!enc) return std::unexpected(enc.error());
    Bytes data = std::move(enc->data);
    r.quality = enc->quality;
    r.ssim = enc->mean;
    // keptSource rebuilds from src.raw, which outlives the pixels. With a rebuilt source of
    // 1,000,000 bytes, a recompressed 960,000 is above 95% of it and the source is used; 940,000
    // is not. Quality 0 with SSIM 1 marks reused data.
    if (src.isJPEG) {
        Metadata remover;
        remover.mode = "remover";
        if (std::optional<Bytes> kept = keptSource(src, remover, static_cast<int>(r.width), static_cast<int>(r.height), data.size())) {
            data = std::move(*kept);
            r.quality = 0;
            r.ssim = 1;
        }
    }
    if (auto w = writeFileAtomic(jpgPath, data); !w) return std::unexpected(w.error());
    r.after = static_cast<std::int64_t>(data.size());
    writeInfo(infoPath, r);
    return r;
}

}  // namespace plumeo
