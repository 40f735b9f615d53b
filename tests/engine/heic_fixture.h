// Builds small HEIC files in memory with libheif's encoder (x265), so the
// tests make every fixture they need on any machine with libheif.
//
// The default picture is four flat quadrants: top-left red, top-right green,
// bottom-left blue, bottom-right light grey (230), which shows orientation
// after decoding. Files are byte-identical from run to run.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace heicfix {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
    std::uint8_t r, g, b, a;
};

inline Rgba quadrant(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom) return right ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255};
    return right ? Rgba{230, 230, 230, 255} : Rgba{0, 0, 255, 255};
}

struct Options {
    int width = 128;
    int height = 96;
    std::function<Rgba(int x, int y, int w, int h)> pixel = quadrant;
    bool alpha = false;
    bool lossless = false;       // 4:4:4 with the identity matrix: exact RGB
    int irot = 1;                // EXIF-style orientation written as irot/imir
    Bytes icc;                   // embedded "prof" colour box
    std::optional<int> nclxPrimaries;  // nclx box with these primaries (sRGB TRC, full range)
    Bytes exifTiff;              // bare TIFF block; libheif adds the offset
    std::string xmp;             // XMP packet
    int thumbBox = 0;            // thumbnail bounding box, 0 = none
    bool clap = false;           // odd sizes as a clean aperture, not a grid wrapper
    int bitDepth = 8;            // 8, or 10 (samples are the 8-bit values times 4)
    std::string chroma;          // x265's chroma subsampling ("420", "422", "444"), empty = default
};

inline void check(heif_error e, const char* what) {
    if (e.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + (e.message ? e.message : ""));
}

// A big-endian TIFF block whose IFD0 holds only Orientation (SHORT) and,
// when given, DateTime (ASCII, 20 bytes).
inline Bytes exifWithOrientation(int orientation, const std::string& dateTime = "") {
    Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8};
    const int n = dateTime.empty() ? 1 : 2;
    auto u16 = [&](int v) { t.push_back(std::uint8_t(v >> 8)); t.push_back(std::uint8_t(v)); };
    auto u32 = [&](std::uint32_t v) { u16(int(v >> 16)); u16(int(v & 0xFFFF)); };
    u16(n);
    u16(274); u16(3); u32(1); u16(orientation); u16(0);
    const std::uint32_t dataAt = 8 + 2 + 12 * n + 4;
    if (n == 2) { u16(306); u16(2); u32(20); u32(dataAt); }
    u32(0);
    if (n == 2) {
        std::string d = dateTime;
        d.resize(19, ' ');
        t.insert(t.end(), d.begin(), d.end());
        t.push_back(0);
    }
    return t;
}

inline Bytes make(const Options& o) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_image* img = nullptr;
    heif_encoding_options* eo = heif_encoding_options_alloc();
    Bytes out;
    try {
        check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc), "encoder");
        if (o.lossless) {
            check(heif_encoder_set_lossless(enc, 1), "lossless");
            check(heif_encoder_set_parameter_string(enc, "chroma", "444"), "chroma");
        } else {
            check(heif_encoder_set_lossy_quality(enc, 90), "quality");
        }
        if (!o.chroma.empty()) check(heif_encoder_set_parameter_string(enc, "chroma", o.chroma.c_str()), "chroma");
        const bool deep = o.bitDepth > 8;
        const heif_chroma chroma = deep ? (o.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                        : (o.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        const int channels = o.alpha ? 4 : 3;
        check(heif_image_create(o.width, o.height, heif_colorspace_RGB, chroma, &img), "image");
        check(heif_image_add_plane(img, heif_channel_interleaved, o.width, o.height, o.bitDepth), "plane");
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        for (int y = 0; y < o.height; ++y) {
            for (int x = 0; x < o.width; ++x) {
                const Rgba p = o.pixel(x, y, o.width, o.height);
                const std::uint8_t v[4] = {p.r, p.g, p.b, p.a};
                std::uint8_t* row = plane + std::size_t(y) * std::size_t(stride);
                for (int c = 0; c < channels; ++c) {
                    if (!deep) {
                        row[std::size_t(x) * channels + c] = v[c];
                        continue;
                    }
                    const std::uint16_t s = std::uint16_t(v[c] * 4);
                    row[(std::size_t(x) * channels + c) * 2] = std::uint8_t(s);
                    row[(std::size_t(x) * channels + c) * 2 + 1] = std::uint8_t(s >> 8);
                }
            }
        }
        heif_color_profile_nclx* nclx = nullptr;
        if (o.nclxPrimaries || o.lossless) {
            nclx = heif_nclx_color_profile_alloc();
            heif_nclx_color_profile_set_color_primaries(nclx, std::uint16_t(o.nclxPrimaries.value_or(1)));
            heif_nclx_color_profile_set_transfer_characteristics(nclx, 13);
            heif_nclx_color_profile_set_matrix_coefficients(nclx, o.lossless ? 0 : 6);
            nclx->full_range_flag = 1;
            check(heif_image_set_nclx_color_profile(img, nclx), "nclx");
            eo->output_nclx_profile = nclx;
        }
        if (!o.icc.empty()) check(heif_image_set_raw_color_profile(img, "prof", o.icc.data(), o.icc.size()), "icc");
        eo->macOS_compatibility_workaround_no_nclx_profile = o.nclxPrimaries ? 0 : 1;
        eo->save_two_colr_boxes_when_ICC_and_nclx_available = (o.nclxPrimaries && !o.icc.empty()) ? 1 : 0;
        eo->image_orientation = static_cast<heif_orientation>(o.irot);
        eo->macOS_compatibility_workaround = o.clap ? 0 : 1;

        heif_image_handle* handle = nullptr;
        check(heif_context_encode_image(ctx, img, enc, eo, &handle), "encode");
        if (o.thumbBox > 0) {
            heif_image_handle* th = nullptr;
            check(heif_context_encode_thumbnail(ctx, img, handle, enc, eo, o.thumbBox, &th), "thumbnail");
            if (th) heif_image_handle_release(th);
        }
        if (!o.exifTiff.empty()) {
            check(heif_context_add_exif_metadata(ctx, handle, o.exifTiff.data(), int(o.exifTiff.size())), "exif");
        }
        if (!o.xmp.empty()) check(heif_context_add_XMP_metadata(ctx, handle, o.xmp.data(), int(o.xmp.size())), "xmp");
        heif_image_handle_release(handle);
        if (nclx) heif_nclx_color_profile_free(nclx);

        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* user) {
            auto* b = static_cast<Bytes*>(user);
            const auto* p = static_cast<const std::uint8_t*>(data);
            b->insert(b->end(), p, p + size);
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        check(heif_context_write(ctx, &writer, &out), "write");
    } catch (...) {
        heif_encoding_options_free(eo);
        if (img) heif_image_release(img);
        if (enc) heif_encoder_release(enc);
        heif_context_free(ctx);
        throw;
    }
    heif_encoding_options_free(eo);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    return out;
}

// Rewrites every ispe box of the file to claim w × h (a "bomb" header).
inline Bytes withIspe(Bytes file, std::uint32_t w, std::uint32_t h) {
    for (std::size_t i = 4; i + 16 <= file.size(); ++i) {
        if (std::memcmp(&file[i], "ispe", 4) != 0) continue;
        std::uint8_t* p = &file[i + 8];
        for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(w >> (24 - 8 * k));
        for (int k = 0; k < 4; ++k) p[4 + k] = std::uint8_t(h >> (24 - 8 * k));
    }
    return file;
}

// The file cut to `keep` of its image data, as when a copy stopped early,
// with the item's extent and its last NAL unit's size shortened to match, so
// the boxes stay consistent and only the coded slice ends early. Expects
// libheif's layout: one iloc (version 0 or 1, 4-byte fields), the primary
// item's data last in the file.
inline Bytes cutImageData(Bytes f, double keep) {
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(f[at]) << 24 | std::uint32_t(f[at + 1]) << 16 | std::uint32_t(f[at + 2]) << 8 | f[at + 3];
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) f[at + k] = std::uint8_t(v >> (24 - 8 * k));
    };
    std::size_t at = 0;
    while (at + 8 <= f.size() && std::memcmp(&f[at + 4], "iloc", 4) != 0) ++at;
    if (at + 16 > f.size() || (f[at + 8] > 1) || f[at + 12] != 0x44 || (f[at + 13] >> 4) != 4)
        throw std::runtime_error("unexpected iloc");
    const int version = f[at + 8];
    std::size_t p = at + 14;
    const std::uint32_t items = std::uint32_t(f[p]) << 8 | f[p + 1];
    p += 2;
    std::size_t lengthAt = 0, start = 0, length = 0;
    for (std::uint32_t i = 0; i < items; ++i) {
        p += 2;                        // item id
        if (version == 1) p += 2;      // construction method
        p += 2;                        // data reference index
        const std::uint32_t base = u32(p);
        p += 4;
        const std::uint32_t extents = std::uint32_t(f[p]) << 8 | f[p + 1];
        p += 2;
        for (std::uint32_t e = 0; e < extents; ++e, p += 8) {
            if (base + u32(p) >= start) start = base + u32(p), length = u32(p + 4), lengthAt = p + 4;
        }
    }
    if (!lengthAt || start + length != f.size()) throw std::runtime_error("image data is not last");
    const std::size_t kept = std::max<std::size_t>(16, std::size_t(double(length) * keep));
    f.resize(start + kept);
    put32(lengthAt, std::uint32_t(kept));
    for (std::size_t nal = start; nal + 4 <= f.size(); nal += 4 + u32(nal)) {
        if (nal + 4 + u32(nal) > f.size()) {
            put32(nal, std::uint32_t(f.size() - nal - 4));
            break;
        }
    }
    return f;
}

// Rewrites libheif's layout in place (same byte count) into the one cameras
// write: for every item with irot/imir, ispe listed first and holding the
// coded size (before rotation), the transforms marked essential. libheif
// 1.15 lists transforms before ispe and stores the rotated size.
inline Bytes conform(Bytes f) {
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(f[at]) << 24 | std::uint32_t(f[at + 1]) << 16 | std::uint32_t(f[at + 2]) << 8 | f[at + 3];
    };
    auto u16 = [&](std::size_t at) { return std::uint32_t(f[at]) << 8 | f[at + 1]; };
    auto is = [&](std::size_t at, const char* type) { return std::memcmp(&f[at + 4], type, 4) == 0; };
    // Children of the box spanning [from, to): (offset, size) pairs.
    auto children = [&](std::size_t from, std::size_t to) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        while (from + 8 <= to) {
            const std::size_t size = u32(from);
            if (size < 8 || from + size > to) break;
            out.emplace_back(from, size);
            from += size;
        }
        return out;
    };
    std::size_t iprp = 0, iprpSize = 0;
    for (auto [at, size] : children(0, f.size())) {
        if (!is(at, "meta")) continue;
        for (auto [c, cs] : children(at + 12, at + size)) {
            if (is(c, "iprp")) iprp = c, iprpSize = cs;
        }
    }
    if (!iprp) throw std::runtime_error("no iprp");
    std::vector<std::size_t> props;  // ipco children, index 1 first
    std::size_t ipma = 0;
    for (auto [c, cs] : children(iprp + 8, iprp + iprpSize)) {
        if (is(c, "ipco")) {
            for (auto [p, ps] : children(c + 8, c + cs)) props.push_back(p);
        }
        if (is(c, "ipma")) ipma = c;
    }
    if (!ipma) throw std::runtime_error("no ipma");
    auto propType = [&](std::uint32_t index, const char* type) {
        return index >= 1 && index <= props.size() && is(props[index - 1], type);
    };
    const int version = f[ipma + 8];
    const bool wide = (f[ipma + 11] & 1) != 0;
    std::size_t at = ipma + 12;
    const std::uint32_t entries = u32(at);
    at += 4;
    std::vector<bool> swapped(props.size() + 1, false);
    for (std::uint32_t e = 0; e < entries; ++e) {
        at += version < 1 ? 2 : 4;
        const int n = f[at++];
        const std::size_t first = at, step = wide ? 2 : 1;
        std::vector<std::uint32_t> assoc(n);  // raw values with the essential bit
        for (int i = 0; i < n; ++i) assoc[i] = wide ? u16(at + i * step) : f[at + i * step];
        at += n * step;
        const std::uint32_t mask = wide ? 0x7FFF : 0x7F, essential = wide ? 0x8000 : 0x80;
        bool transformed = false, quarterTurn = false;
        for (std::uint32_t& a : assoc) {
            const std::uint32_t index = a & mask;
            if (propType(index, "irot") || propType(index, "imir")) {
                transformed = true;
                a |= essential;
                if (propType(index, "irot") && (f[props[index - 1] + 8] & 1)) quarterTurn = true;
            }
        }
        if (!transformed) continue;
        std::stable_partition(assoc.begin(), assoc.end(), [&](std::uint32_t a) { return propType(a & mask, "ispe"); });
        for (int i = 0; i < n; ++i) {
            const std::size_t p = first + i * step;
            if (wide) f[p] = std::uint8_t(assoc[i] >> 8), f[p + 1] = std::uint8_t(assoc[i]);
            else f[p] = std::uint8_t(assoc[i]);
            const std::uint32_t index = assoc[i] & mask;
            if (quarterTurn && propType(index, "ispe") && !swapped[index]) {
                swapped[index] = true;
                const std::size_t box = props[index - 1] + 12;
                for (int k = 0; k < 4; ++k) std::swap(f[box + k], f[box + 4 + k]);
            }
        }
    }
    return f;
}

}  // namespace heicfix
