// libjpeg-turbo decode adapter. Each public function keeps the codec object,
// its error manager and the row pointers in one Decoder created before the
// jump point; library errors come back as Error values with libjpeg's text.
// Decoding stops without jpeg_finish_decompress: once the last scanline is
// out, trailing bytes after the image do not matter. A progressive file's
// entropy decoding, serial in the library and most of its decode, runs as
// two decoders at once over the luma's and the chroma's scans
// (jpeg_split_decode.cpp).
#include "engine/codec/jpeg_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "engine/codec/jpeg_adapter.h"
#include "engine/codec/jpeg_decoder.h"
#include "engine/codec/jpeg_upsample.h"
#include "engine/codec/pixel_limits.h"
#include "engine/jpegenc/large_buffer.h"
#include "engine/parallel.h"

namespace plumeo {

namespace jpegdecoder {

void onProgress(j_common_ptr cinfo) {
    auto* p = reinterpret_cast<Progress*>(cinfo->progress);
    auto* err = reinterpret_cast<jpegadapter::ErrorManager*>(cinfo->err);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
        std::snprintf(err->message, sizeof err->message, "JPEG com mais de %d varreduras", kMaxJpegScans);
        std::longjmp(err->jump, 1);
    }
    if (p->cancel && probeCanceled(*p->cancel)) {
        p->canceled = true;
        std::longjmp(err->jump, 1);
    }
}

Error truncatedError() { return makeError("Premature end of JPEG file"); }

// The error for a jump back from the library.
Error libraryError(const Decoder& d) { return d.progress.canceled ? canceledError() : makeError(d.err.message); }

void create(Decoder& d, const CancelProbe* cancel) {
    d.progress.pub.progress_monitor = onProgress;
    d.progress.cancel = cancel;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.progress = &d.progress.pub;
    d.created = true;
}

// Whether the picture lacks data. A scan that ran out of entropy-coded data
// always counts. The source running out otherwise (no EOI) is forgiven only
// when the picture is evidently whole: one scan with every component, or a
// progressive file whose every coefficient was refined to its last bit.
bool incomplete(const Decoder& d) {
    if (d.err.sawMissingData) return true;
    if (!d.err.sawEndOfData) return false;
    const jpeg_decompress_struct& c = d.cinfo;
    if (!c.progressive_mode) return !(c.input_scan_number == 1 && c.comps_in_scan == c.num_components);
    if (!c.coef_bits) return true;
    for (int comp = 0; comp < c.num_components; ++comp)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (c.coef_bits[comp][k] != 0) return true;
    return false;
}

// Reuses out's buffer when it is large enough; a new one is asked for huge
// pages. The decoder writes every byte, so growth is left unset.
void sizeImage(Image& out, int w, int h) {
    out.width = w;
    out.height = h;
    out.stride = static_cast<std::size_t>(w) * 4;
    const std::size_t size = out.stride * static_cast<std::size_t>(h);
    if (out.pixels.capacity() < size) resizeLarge(out.pixels, size);
    else out.pixels.resize(size);
}

void sizePlane(SamplePlane& p, int w, int h, std::size_t stride, int rows) {
    p.width = w;
    p.height = h;
    p.stride = stride;
    p.data.resize(stride * static_cast<std::size_t>(rows));
}

}  // namespace jpegdecoder

namespace {

using namespace jpegdecoder;

// Waits for the conversion in flight, if any; its exceptions come out here.
void finishConversion(Decoder& d) {
    d.converting.wait();
    std::lock_guard lk(d.conversionLock);
    if (d.conversionError) std::rethrow_exception(std::exchange(d.conversionError, nullptr));
}

// The rows of a piece of a band's conversion: bands go in pieces of about
// this size, or in one piece per worker where that makes them smaller.
constexpr int kConversionPieceRows = 32;

Error outOfMemory() { return makeError("memória insuficiente para decodificar o JPEG"); }
Error tooLarge() { return makeError(kTooLargeText); }

bool sizeAllowed(const jpeg_decompress_struct& c) { return pixelCountAllowed(c.image_width, c.image_height); }

// Whether a Huffman-coded file holds enough entropy-coded bytes for the
// blocks its header claims: a block of a sequential scan takes at least two
// bits (a DC and an AC code), a block of a progressive file at least one (its
// code in the first DC scan, which every component needs to be whole).
// Arithmetic coding has no such floor.
bool enoughData(const jpeg_decompress_struct& c, std::size_t bytes) {
    if (c.arith_code) return true;
    std::uint64_t blocks = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& comp = c.comp_info[i];
        const std::uint64_t w = (std::uint64_t{c.image_width} * comp.h_samp_factor + c.max_h_samp_factor - 1) /
                                c.max_h_samp_factor;
        const std::uint64_t h = (std::uint64_t{c.image_height} * comp.v_samp_factor + c.max_v_samp_factor - 1) /
                                c.max_v_samp_factor;
        blocks += ((w + 7) / 8) * ((h + 7) / 8);
    }
    const std::uint64_t bitsPerBlock = c.progressive_mode ? 1 : 2;
    return std::uint64_t{bytes} * 8 >= blocks * bitsPerBlock;
}

// Creates the decompressor on `data` and reads the header. Must be called
// after the caller has set its jump point.
void open(Decoder& d, ByteView data, const CancelProbe* cancel = nullptr) {
    create(d, cancel);
    const auto size = static_cast<unsigned long>(
        std::min<std::size_t>(data.size(), std::numeric_limits<unsigned long>::max()));
    jpeg_mem_src(&d.cinfo, data.data(), size);
    jpeg_read_header(&d.cinfo, TRUE);
}

bool isCMYK(const jpeg_decompress_struct& c) { return c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK; }

// Reads every output scanline into rows given by `rowAt`.
template <class RowAt>
void readAllScanlines(Decoder& d, RowAt rowAt) {
    const int h = static_cast<int>(d.cinfo.output_height);
    d.rows.resize(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) d.rows[y] = rowAt(y);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&d.cinfo, d.rows.data() + d.cinfo.output_scanline,
                                                   d.cinfo.output_height - d.cinfo.output_scanline);
        if (got == 0) break;  // suspended: cannot happen with a memory source
    }
}

// CMYK as written by most encoders (Adobe) is stored inverted.
void cmykToRGBA(Image& img, bool inverted) {
    for (int y = 0; y < img.height; ++y) {
        std::uint8_t* p = img.row(y);
        for (int x = 0; x < img.width; ++x, p += 4) {
            int c = p[0], m = p[1], ye = p[2], k = p[3];
            if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
            p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
            p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            p[2] = static_cast<std::uint8_t>((ye * k + 127) / 255);
            p[3] = 255;
        }
    }
}

bool isYCbCr(const jpeg_decompress_struct& c) { return c.jpeg_color_space == JCS_YCbCr && c.num_components == 3; }

// Starts decompressing. A progressive file's scans have all been read when
// this returns, so one that lacks data fails here, before any picture is
// allocated or computed; false then.
bool startDecompress(Decoder& d) {
    jpeg_start_decompress(&d.cinfo);
    return !(d.cinfo.progressive_mode && incomplete(d));
}

// Starts a raw (planar, not upsampled, not converted) decode of a YCbCr file
// whose header has been read, and reads every plane; false when the file
// lacks data (see startDecompress).
bool readRawPlanes(Decoder& d, std::array<SamplePlane, 3>& planes) {
    jpeg_decompress_struct& ci = d.cinfo;
    ci.raw_data_out = TRUE;
    ci.out_color_space = JCS_YCbCr;
    if (!startDecompress(d)) return false;
    // jpeg_read_raw_data writes whole iMCU rows of whole blocks, so the
    // planes are padded to that; width and height say what is real.
    const int imcuRows = static_cast<int>(ci.total_iMCU_rows);
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = ci.comp_info[c];
        const int hs = comp.h_samp_factor, vs = comp.v_samp_factor;
        const std::size_t blocksWide = (comp.width_in_blocks + hs - 1) / hs * hs;
        sizePlane(planes[c], static_cast<int>(comp.downsampled_width), static_cast<int>(comp.downsampled_height),
                  blocksWide * DCTSIZE, imcuRows * vs * DCTSIZE);
    }
    JSAMPROW rowPtrs[3][4 * DCTSIZE];
    JSAMPARRAY arrays[3] = {rowPtrs[0], rowPtrs[1], rowPtrs[2]};
    const int rowsPerCall = ci.max_v_samp_factor * DCTSIZE;
    for (int imcu = 0; ci.output_scanline < ci.output_height; ++imcu) {
        for (int c = 0; c < 3; ++c) {
            const int n = ci.comp_info[c].v_samp_factor * DCTSIZE;
            for (int r = 0; r < n; ++r) rowPtrs[c][r] = planes[c].row(imcu * n + r);
        }
        if (jpeg_read_raw_data(&ci, arrays, static_cast<JDIMENSION>(rowsPerCall)) == 0) break;
    }
    return true;
}

// Starts a raw decode of a YCbCr file whose header has been read, with
// whole sampling ratios, and converts it to `out` band by band: iMCU rows
// are read into one set of d.planes' bands, every output row whose plane
// rows are all there is converted from it by the shared workers while the
// library reads on into the other set, which first takes the rows later
// output rows still read. False when the file lacks data (see
// startDecompress).
bool convertRawBands(Decoder& d, Image& out) {
    jpeg_decompress_struct& ci = d.cinfo;
    ci.raw_data_out = TRUE;
    ci.out_color_space = JCS_YCbCr;
    if (!startDecompress(d)) return false;
    const int W = static_cast<int>(ci.image_width), H = static_cast<int>(ci.image_height);
    std::array<int, 3> pw{}, ph{}, rx{}, ry{}, rowsPerImcu{};
    std::array<std::size_t, 3> stride{};
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = ci.comp_info[c];
        pw[c] = static_cast<int>(comp.downsampled_width);
        ph[c] = static_cast<int>(comp.downsampled_height);
        rx[c] = ci.max_h_samp_factor / comp.h_samp_factor;
        ry[c] = ci.max_v_samp_factor / comp.v_samp_factor;
        rowsPerImcu[c] = comp.v_samp_factor * DCTSIZE;
        // jpeg_read_raw_data writes whole blocks of whole MCUs.
        stride[c] = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor *
                    DCTSIZE;
    }
    d.plan = planUpsampling(W, H, pw, ph, rx, ry);
    const UpsamplePlan& plan = d.plan;
    sizeImage(out, W, H);
    const int imcusPerBand = std::max(1, kBandRows / (ci.max_v_samp_factor * DCTSIZE));
    int reading = 0;  // the set of bands the library reads into
    std::array<int, 3> first{}, held{};  // it holds plane rows first[c] .. first[c] + held[c]
    JSAMPROW rowPtrs[3][4 * DCTSIZE];
    JSAMPARRAY arrays[3] = {rowPtrs[0], rowPtrs[1], rowPtrs[2]};
    const auto rowsPerCall = static_cast<JDIMENSION>(ci.max_v_samp_factor * DCTSIZE);
    for (int y = 0; y < H;) {
        std::array<SamplePlane, 3>& bands = d.planes[reading];
        for (int c = 0; c < 3; ++c) {
            const int need = held[c] + imcusPerBand * rowsPerImcu[c];
            if (bands[c].data.size() < stride[c] * static_cast<std::size_t>(need))
                sizePlane(bands[c], pw[c], ph[c], stride[c], need);
        }
        for (int i = 0; i < imcusPerBand && ci.output_scanline < ci.output_height; ++i) {
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < rowsPerImcu[c]; ++r) rowPtrs[c][r] = bands[c].row(held[c] + r);
            if (jpeg_read_raw_data(&ci, arrays, rowsPerCall) == 0) return false;  // cannot happen in memory
            for (int c = 0; c < 3; ++c) held[c] += rowsPerImcu[c];
        }
        int to = y;
        if (ci.output_scanline >= ci.output_height) {
            to = H;
        } else {
            auto ready = [&](int row) {
                for (int c = 0; c < 3; ++c)
                    if (lastSampleRow(plan, c, row) >= first[c] + held[c]) return false;
                return true;
            };
            while (to < H && ready(to)) ++to;
        }
        // The other set is free once its conversion ends; the rows later
        // output rows still read are carried into it, and these rows are
        // converted from this set while the library reads on into that one.
        finishConversion(d);
        if (to == H) {
            planesToRGBARows(plan, bands, first, y, to, out);
            break;
        }
        std::array<SamplePlane, 3>& next = d.planes[1 - reading];
        std::array<int, 3> nextFirst{}, nextHeld{};
        for (int c = 0; c < 3; ++c) {
            const int drop = std::clamp(firstSampleRow(plan, c, to) - first[c], 0, held[c]);
            nextFirst[c] = first[c] + drop;
            nextHeld[c] = held[c] - drop;
            const int need = nextHeld[c] + imcusPerBand * rowsPerImcu[c];
            if (next[c].data.size() < stride[c] * static_cast<std::size_t>(need))
                sizePlane(next[c], pw[c], ph[c], stride[c], need);
            if (nextHeld[c] > 0)
                std::memcpy(next[c].row(0), bands[c].row(drop), stride[c] * static_cast<std::size_t>(nextHeld[c]));
        }
        if (to > y) {
            // On the shared workers, which stay where they run, and leaving
            // the library's thread a processor of its own: its entropy
            // decoding is the longest serial part. In pieces of a few rows,
            // so that when the library's thread has to wait for them it
            // converts those no worker has taken yet.
            const int tasks = std::max(defaultParallelism() - 1, (to - y) / kConversionPieceRows);
            d.converting = startRowsWith(tasks, to - y, [&d, &plan, &bands, first, y, &out](int lo, int hi) {
                try {
                    planesToRGBARows(plan, bands, first, y + lo, y + hi, out, 1);
                } catch (...) {
                    std::lock_guard lk(d.conversionLock);
                    if (!d.conversionError) d.conversionError = std::current_exception();
                }
            });
        }
        y = to;
        first = nextFirst;
        held = nextHeld;
        reading = 1 - reading;
    }
    return true;
}

Result<void> decodeRGBA(Decoder& d, ByteView data, const JpegDecodeOptions& options, Image& out,
                        const CancelProbe& cancel) {
    if (setjmp(d.err.jump)) return std::unexpected(libraryError(d));
    open(d, data, &cancel);
    jpeg_decompress_struct& ci = d.cinfo;
    if (!sizeAllowed(ci)) return std::unexpected(tooLarge());
    if (!enoughData(ci, data.size())) return std::unexpected(truncatedError());
    if (options.upsampling == ChromaUpsampling::CatmullRom && options.scaleDenom == 1 && isYCbCr(ci)) {
        // Planes from the library, upsampling and colour conversion here.
        bool whole = true;
        for (int c = 0; c < 3; ++c)
            whole = whole && ci.max_h_samp_factor % ci.comp_info[c].h_samp_factor == 0 &&
                    ci.max_v_samp_factor % ci.comp_info[c].v_samp_factor == 0;
        if (whole) {
            if (ci.progressive_mode)
                if (std::optional<Result<void>> split = decodeSplitSides(data, cancel, out)) return *split;
            if (!convertRawBands(d, out) || incomplete(d)) return std::unexpected(truncatedError());
            return {};
        }
        // Fractional sampling ratios (3:2 and the like): the library's own.
    }
    ci.scale_num = 1;
    ci.scale_denom = static_cast<unsigned int>(options.scaleDenom);
    ci.do_fancy_upsampling = options.upsampling == ChromaUpsampling::Nearest ? FALSE : TRUE;
    const bool cmyk = isCMYK(ci);
    ci.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!startDecompress(d)) return std::unexpected(truncatedError());
    sizeImage(out, static_cast<int>(ci.output_width), static_cast<int>(ci.output_height));
    readAllScanlines(d, [&](int y) { return out.row(y); });
    if (incomplete(d)) return std::unexpected(truncatedError());
    if (cmyk) cmykToRGBA(out, ci.saw_Adobe_marker);
    return {};
}

Result<void> decodeNative(Decoder& d, ByteView data, DecodedImage& out) {
    if (setjmp(d.err.jump)) return std::unexpected(libraryError(d));
    open(d, data);
    jpeg_decompress_struct& ci = d.cinfo;
    if (!sizeAllowed(ci)) return std::unexpected(tooLarge());
    if (!enoughData(ci, data.size())) return std::unexpected(truncatedError());
    out.width = static_cast<int>(ci.image_width);
    out.height = static_cast<int>(ci.image_height);

    if (ci.jpeg_color_space == JCS_GRAYSCALE && ci.num_components == 1) {
        out.form = PixelForm::Grey;
        out.planes[1].width = out.planes[1].height = 0;
        out.planes[2].width = out.planes[2].height = 0;
        ci.out_color_space = JCS_GRAYSCALE;
        if (!startDecompress(d)) return std::unexpected(truncatedError());
        SamplePlane& p = out.planes[0];
        const int w = static_cast<int>(ci.output_width), h = static_cast<int>(ci.output_height);
        sizePlane(p, w, h, static_cast<std::size_t>(w), h);
        readAllScanlines(d, [&](int y) { return p.row(y); });
        if (incomplete(d)) return std::unexpected(truncatedError());
        return {};
    }

    if (isYCbCr(ci)) {
        out.form = PixelForm::YCbCr;
        if (!readRawPlanes(d, out.planes) || incomplete(d)) return std::unexpected(truncatedError());
        return {};
    }

    // Any other colour space (RGB-coded, CMYK): converted to RGBA.
    out.form = PixelForm::RGBA;
    const bool cmyk = isCMYK(ci);
    ci.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!startDecompress(d)) return std::unexpected(truncatedError());
    sizeImage(out.rgba, static_cast<int>(ci.output_width), static_cast<int>(ci.output_height));
    readAllScanlines(d, [&](int y) { return out.rgba.row(y); });
    if (incomplete(d)) return std::unexpected(truncatedError());
    if (cmyk) cmykToRGBA(out.rgba, ci.saw_Adobe_marker);
    return {};
}

// Grey output of the library; CMYK files answer false in `handled`.
Result<void> decodeGrey(Decoder& d, ByteView data, LumaPlane& out, bool& handled) {
    if (setjmp(d.err.jump)) return std::unexpected(libraryError(d));
    open(d, data);
    jpeg_decompress_struct& ci = d.cinfo;
    if (!sizeAllowed(ci)) return std::unexpected(tooLarge());
    handled = !isCMYK(ci);
    if (!handled) return {};
    if (!enoughData(ci, data.size())) return std::unexpected(truncatedError());
    ci.out_color_space = JCS_GRAYSCALE;
    if (!startDecompress(d)) return std::unexpected(truncatedError());
    out.width = static_cast<int>(ci.output_width);
    out.height = static_cast<int>(ci.output_height);
    out.data.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    readAllScanlines(d, [&](int y) { return out.data.data() + static_cast<std::size_t>(y) * out.width; });
    if (incomplete(d)) return std::unexpected(truncatedError());
    return {};
}

Result<JpegHeader> header(Decoder& d, ByteView data) {
    if (setjmp(d.err.jump)) return std::unexpected(makeError(d.err.message));
    open(d, data);
    JpegHeader h;
    h.width = static_cast<int>(d.cinfo.image_width);
    h.height = static_cast<int>(d.cinfo.image_height);
    h.components = d.cinfo.num_components;
    h.progressive = d.cinfo.progressive_mode != 0;
    return h;
}

}  // namespace

Result<JpegHeader> readJPEGHeader(ByteView data) {
    Decoder d;
    d.cinfo.err = jpegadapter::install(d.err);
    return header(d, data);
}

Result<void> decodeJPEGInto(ByteView data, const JpegDecodeOptions& options, Image& out, const CancelProbe& cancel) {
    const int s = options.scaleDenom;
    if (s != 1 && s != 2 && s != 4 && s != 8) return std::unexpected(makeError("escala de decodificação JPEG inválida"));
    try {
        Decoder d;
        d.cinfo.err = jpegadapter::install(d.err);
        return decodeRGBA(d, data, options, out, cancel);
    } catch (const std::bad_alloc&) {
        return std::unexpected(outOfMemory());
    }
}

Result<Image> decodeJPEG(ByteView data, const JpegDecodeOptions& options, const CancelProbe& cancel) {
    Image img;
    if (auto ok = decodeJPEGInto(data, options, img, cancel); !ok) return std::unexpected(ok.error());
    return img;
}

Result<void> decodeJPEGNativeInto(ByteView data, DecodedImage& out) {
    try {
        Decoder d;
        d.cinfo.err = jpegadapter::install(d.err);
        return decodeNative(d, data, out);
    } catch (const std::bad_alloc&) {
        return std::unexpected(outOfMemory());
    }
}

Result<DecodedImage> decodeJPEGNative(ByteView data) {
    DecodedImage img;
    if (auto ok = decodeJPEGNativeInto(data, img); !ok) return std::unexpected(ok.error());
    return img;
}

Result<void> decodeJPEGLumaInto(ByteView data, LumaPlane& out) {
    try {
        bool handled = false;
        {
            Decoder d;
            d.cinfo.err = jpegadapter::install(d.err);
            if (auto ok = decodeGrey(d, data, out, handled); !ok || handled) return ok;
        }
        Image rgba;
        if (auto ok = decodeJPEGInto(data, {1, ChromaUpsampling::Smooth}, rgba); !ok) return ok;
        out.width = rgba.width;
        out.height = rgba.height;
        out.data.resize(static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height));
        for (int y = 0; y < rgba.height; ++y) {
            const std::uint8_t* p = rgba.row(y);
            std::uint8_t* q = out.data.data() + static_cast<std::size_t>(y) * rgba.width;
            for (int x = 0; x < rgba.width; ++x, p += 4)
                q[x] = static_cast<std::uint8_t>((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16);
        }
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(outOfMemory());
    }
}

}  // namespace plumeo
