// JpegCoefficients -> JPEG bytes through libjpeg-turbo's jpeg_write_coefficients.
// The library reads the coefficient planes in place (see accessPlaneRows);
// it then writes the headers, the Huffman tables (computed by
// optimalScanTables or handed over) and the scans' data, which codeScans has coded already,
// every scan at once. The library plans a statistics pass before every
// progressive scan whatever optimize_coding says; the writer's hooks on its
// entropy coder and coefficient controller turn those passes into nothing,
// hand over the scan's tables as its output pass starts and, as it ends,
// copy the scan's coded bytes to the destination. Markers
// written with jpeg_write_marker after jpeg_write_coefficients land after the
// JFIF header (or straight after SOI when it is turned off) and before DQT.
#include "engine/codec/jpeg_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/codec/jpeg_adapter.h"
#include "engine/codec/jpeg_huffman.h"
#include "engine/codec/jpeg_scan_coder.h"
#include "engine/codec/jpeg_zigzag_plane.h"
#include "engine/parallel.h"

// The library's module interfaces: the writer hooks two of them.
#include <jpegint.h>

namespace plumeo {
namespace {

constexpr int kMaxSide = 65535;
// libjpeg-turbo refuses larger images (JPEG_MAX_DIMENSION).
constexpr int kLibraryMaxSide = JPEG_MAX_DIMENSION;
// The most bits a scan may leave for later (T.81 B.2.3); the library may
// take fewer, and says so.
constexpr int kMaxApproximation = 13;

Error unsupportedFormat() { return makeError("unsupported format"); }
Error invalidMarkerSegment() { return makeError("invalid marker segment"); }

// Growable in-memory destination: the output buffer doubles when full.
struct Destination {
    jpeg_destination_mgr pub;
    Bytes* out;
    bool outOfMemory;
};

void initDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = d->out->size();  // the whole buffer is full
    try {
        d->out->resize(used * 2);
    } catch (const std::bad_alloc&) {
        d->outOfMemory = true;
    }
    if (d->outOfMemory) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->msg_parm.i[0] = 0;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// Everything with a destructor lives here, created before the jump point, so
// a longjmp out of the library never skips a destructor.
struct Writer {
    jpeg_compress_struct cinfo{};
    jpegadapter::ErrorManager err{};
    Destination dest{};
    std::vector<jpeg_scan_info> scans;
    Bytes out;
    // Own Huffman tables, one entry per scan, and the library's hooks they
    // stand in front of.
    std::vector<ScanHuffmanTables> tables;
    std::vector<Bytes> scanData;  // each scan's entropy-coded bytes
    std::size_t nextScan = 0;
    void (*libraryEntropyStart)(j_compress_ptr, boolean) = nullptr;
    bool created = false;
    ~Writer() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

bool planeCovers(const CoefPlane& p, int wide, int high) {
    return p.blocksWide >= wide && p.blocksHigh >= high &&
           p.coef.size() >= 64 * static_cast<std::size_t>(p.blocksWide) * static_cast<std::size_t>(p.blocksHigh);
}

bool tableValid(const QuantTable& t) {
    return std::all_of(t.begin(), t.end(), [](std::uint16_t v) { return v >= 1 && v <= 255; });
}


// The planes stand in for the library's virtual block arrays: each array
// handle the writer gives jpeg_write_coefficients is a plane's row table, and
// the memory manager's access method hands out those rows, so the library
// reads the coefficients where the encoder wrote them.
static_assert(std::is_same_v<JCOEF, std::int16_t>, "a plane's blocks are the library's JBLOCKs");

using PlaneRows = std::vector<JBLOCKROW>;

PlaneRows rowsOf(CoefPlane& plane, int high) {
    PlaneRows rows(static_cast<std::size_t>(high));
    for (int by = 0; by < high; ++by) rows[by] = reinterpret_cast<JBLOCKROW>(plane.block(0, by));
    return rows;
}

JBLOCKARRAY accessPlaneRows(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                            boolean) {
    PlaneRows& rows = *reinterpret_cast<PlaneRows*>(array);
    if (static_cast<std::size_t>(start) + count > rows.size()) {
        cinfo->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
        (*cinfo->err->error_exit)(cinfo);
    }
    return rows.data() + start;
}

// Every coefficient into the range the entropy coder takes (as
// entropyCoefficient), in place. The encoder's blocks are within it already,
// so a block is only read (a loop the compiler vectorises) unless it is not.
void clampPlane(CoefPlane& plane) {
    parallelRows(plane.blocksHigh, [&](int from, int to) {
        std::int16_t* b = plane.block(0, from);
        std::int16_t* const end = plane.block(0, to);
        for (; b != end; b += 64) {
            std::int16_t lo = 0, hi = 0;
            for (int k = 1; k < 64; ++k) lo = std::min(lo, b[k]), hi = std::max(hi, b[k]);
            if (lo >= -1023 && hi <= 1023 && b[0] >= -1024 && b[0] <= 1023) continue;
            const std::int16_t dc = std::clamp<std::int16_t>(b[0], -1024, 1023);
            for (int k = 0; k < 64; ++k) b[k] = std::clamp<std::int16_t>(b[k], -1023, 1023);
            b[0] = dc;
        }
    });
}

// The script in the library's form; false when a scan names no component,
// more than the library takes or one the image does not have, when an AC
// scan codes more than one component or mixes DC and AC, when ah or al is
// outside 0..13, or when some coefficient of some component is never sent
// down to its last bit (the library itself only checks DC, so a short script
// would lose data).
bool scanInfo(const std::vector<JpegScan>& scans, int components, std::vector<jpeg_scan_info>& out) {
    out.clear();
    bool complete[MAX_COMPS_IN_SCAN][64] = {};
    for (const JpegScan& s : scans) {
        jpeg_scan_info info{};
        const std::size_t n = s.components.size();
        if (n == 0 || n > MAX_COMPS_IN_SCAN || (s.ss > 0 && n > 1)) return false;
        if (s.ss < 0 || s.se > 63 || s.ss > s.se || (s.ss == 0 && s.se != 0)) return false;
        if (s.ah < 0 || s.ah > kMaxApproximation || s.al < 0 || s.al > kMaxApproximation) return false;
        info.comps_in_scan = static_cast<int>(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int c = s.components[i];
            if (c < 0 || c >= components) return false;
            info.component_index[i] = c;
            if (s.al == 0)
                for (int k = s.ss; k <= s.se; ++k) complete[c][k] = true;
        }
        info.Ss = s.ss;
        info.Se = s.se;
        info.Ah = s.ah;
        info.Al = s.al;
        out.push_back(info);
    }
    for (int c = 0; c < components; ++c)
        for (int k = 0; k < 64; ++k)
            if (!complete[c][k]) return false;
    return true;
}

// The scans the library will code, in its order.
std::vector<JpegScan> scriptOf(const jpeg_compress_struct& ci, int components) {
    if (ci.num_scans <= 1 && ci.scan_info == nullptr) {
        JpegScan all{{}, 0, 63, 0, 0};
        for (int c = 0; c < components; ++c) all.components.push_back(c);
        return {all};
    }
    std::vector<JpegScan> out;
    for (int n = 0; n < ci.num_scans; ++n) {
        const jpeg_scan_info& info = ci.scan_info[n];
        JpegScan s{{}, info.Ss, info.Se, info.Ah, info.Al};
        for (int i = 0; i < info.comps_in_scan; ++i) s.components.push_back(info.component_index[i]);
        out.push_back(s);
    }
    return out;
}

Writer& writerOf(j_compress_ptr ci) { return *static_cast<Writer*>(ci->client_data); }

void failInside(j_compress_ptr ci) {
    ci->err->msg_code = JERR_NOT_COMPILED;
    (*ci->err->error_exit)(reinterpret_cast<j_common_ptr>(ci));
}

void installTable(j_compress_ptr ci, JHUFF_TBL*& slot, const HuffmanTable& t) {
    if (slot == nullptr) slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(ci));
    std::memcpy(slot->bits, t.bits.data(), t.bits.size());
    std::memset(slot->huffval, 0, sizeof slot->huffval);
    std::memcpy(slot->huffval, t.values.data(), std::min(t.values.size(), sizeof slot->huffval));
    slot->sent_table = FALSE;  // sent before this scan, as the statistics pass would have it
}

boolean skipMcu(j_compress_ptr, JBLOCKROW*) { return TRUE; }
void skipFinish(j_compress_ptr) {}

// The end of an output pass: the scan's coded bytes, after its SOS.
void copyScanData(j_compress_ptr ci) {
    Writer& w = writerOf(ci);
    const Bytes& data = w.scanData[w.nextScan - 1];
    jpeg_destination_mgr* dest = ci->dest;
    for (std::size_t at = 0; at < data.size();) {
        if (dest->free_in_buffer == 0) (*dest->empty_output_buffer)(ci);
        const std::size_t n = std::min(dest->free_in_buffer, data.size() - at);
        std::memcpy(dest->next_output_byte, data.data() + at, n);
        dest->next_output_byte += n;
        dest->free_in_buffer -= n;
        at += n;
    }
}

// A statistics pass does nothing; an output pass first takes its scan's tables.
void startEntropyPass(j_compress_ptr ci, boolean gatherStatistics) {
    Writer& w = writerOf(ci);
    if (gatherStatistics) {
        ci->entropy->encode_mcu = skipMcu;
        ci->entropy->finish_pass = skipFinish;
        return;
    }
    if (w.nextScan >= w.tables.size()) failInside(ci);
    const ScanHuffmanTables& t = w.tables[w.nextScan++];
    for (int n = 0; n < 2; ++n) {
        if (t.dc[n]) installTable(ci, ci->dc_huff_tbl_ptrs[n], *t.dc[n]);
        if (t.ac[n]) installTable(ci, ci->ac_huff_tbl_ptrs[n], *t.ac[n]);
    }
    w.libraryEntropyStart(ci, FALSE);
    ci->entropy->encode_mcu = skipMcu;
    ci->entropy->finish_pass = copyScanData;
}

// No pass walks the blocks: every scan's data is coded already.
boolean skipData(j_compress_ptr, JSAMPIMAGE) { return TRUE; }

}  // namespace

std::vector<JpegScan> spectralScanScript(int components) {
    std::vector<JpegScan> scans;
    JpegScan dc;
    for (int c = 0; c < components; ++c) dc.components.push_back(c);
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) {
        scans.push_back({{c}, 1, 2, 0, 0});
        scans.push_back({{c}, 3, 63, 0, 0});
    }
    return scans;
}

Result<void> checkJpegWriteOptions(int width, int height, const JpegWriteOptions& options) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::unexpected(unsupportedFormat());
    if (options.exifPayload.size() > kMaxSegmentData) return std::unexpected(invalidMarkerSegment());
    for (const Segment& s : options.segments) {
        const bool app = s.marker >= 0xE0 && s.marker <= 0xEF;
        if ((!app && s.marker != 0xFE) || s.data.size() > kMaxSegmentData)
            return std::unexpected(invalidMarkerSegment());
    }
    return {};
}

Result<Bytes> writeJPEG(const JpegCoefficients& coefficients, const JpegWriteOptions& options) {
    return writeJPEG(JpegCoefficients(coefficients), options);
}

Result<Bytes> writeJPEG(JpegCoefficients&& coefficients, const JpegWriteOptions& options) {
    const int width = coefficients.width;
    const int height = coefficients.height;
    if (auto ok = checkJpegWriteOptions(width, height, options); !ok) return std::unexpected(ok.error());
    if (width > kLibraryMaxSide || height > kLibraryMaxSide) return std::unexpected(unsupportedFormat());

    const bool grey = coefficients.planes[1].coef.empty() && coefficients.planes[2].coef.empty();
    const int components = grey ? 1 : 3;
    const int lumaFactor = (!grey && coefficients.s420) ? 2 : 1;

    // Block counts per component, rounded up to whole MCUs.
    int wide[3] = {}, high[3] = {};
    const int mcuW = ceilDiv(width, 8 * lumaFactor), mcuH = ceilDiv(height, 8 * lumaFactor);
    for (int c = 0; c < components; ++c) {
        const int f = c == 0 ? lumaFactor : 1;
        wide[c] = grey ? ceilDiv(width, 8) : mcuW * f;
        high[c] = grey ? ceilDiv(height, 8) : mcuH * f;
        if (!planeCovers(coefficients.planes[c], wide[c], high[c]))
            return std::unexpected(makeError("coeficientes JPEG incompletos"));
    }
    if (!tableValid(coefficients.lumaQuant) || (!grey && !tableValid(coefficients.chromaQuant)))
        return std::unexpected(makeError("tabela de quantização JPEG inválida"));

    Writer w;
    try {
        w.out.resize(std::max<std::size_t>(1 << 16, static_cast<std::size_t>(width) * height / 4));
    } catch (const std::bad_alloc&) {
        return std::unexpected(makeError("memória insuficiente para codificar o JPEG"));
    }
    w.cinfo.err = jpegadapter::install(w.err);
    if (setjmp(w.err.jump)) return std::unexpected(makeError(w.err.message));

    jpeg_create_compress(&w.cinfo);
    w.created = true;
    w.dest.pub.init_destination = initDestination;
    w.dest.pub.empty_output_buffer = emptyOutputBuffer;
    w.dest.pub.term_destination = termDestination;
    w.dest.out = &w.out;
    w.cinfo.dest = &w.dest.pub;

    jpeg_compress_struct& ci = w.cinfo;
    ci.image_width = static_cast<JDIMENSION>(width);
    ci.image_height = static_cast<JDIMENSION>(height);
    ci.input_components = components;
    ci.in_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&ci);
    jpeg_set_colorspace(&ci, grey ? JCS_GRAYSCALE : JCS_YCbCr);
    for (int c = 0; c < components; ++c) {
        const int f = c == 0 ? lumaFactor : 1;
        ci.comp_info[c].h_samp_factor = f;
        ci.comp_info[c].v_samp_factor = f;
        ci.comp_info[c].quant_tbl_no = c == 0 ? 0 : 1;
    }
    unsigned int table[64];
    for (int k = 0; k < 64; ++k) table[k] = coefficients.lumaQuant[k];
    jpeg_add_quant_table(&ci, 0, table, 100, TRUE);
    if (!grey) {
        for (int k = 0; k < 64; ++k) table[k] = coefficients.chromaQuant[k];
        jpeg_add_quant_table(&ci, 1, table, 100, TRUE);
    }
    // Only what the library itself asks for: progressive files always get
    // its statistics passes planned, and the hooks below skip them.
    ci.optimize_coding = options.libraryHuffmanPass ? TRUE : FALSE;
    ci.restart_interval = 0;
    ci.restart_in_rows = 0;
    ci.write_JFIF_header = options.exifPayload.empty() ? TRUE : FALSE;
    ci.JFIF_major_version = 1;
    ci.JFIF_minor_version = 1;
    ci.density_unit = 0;
    ci.X_density = 1;
    ci.Y_density = 1;
    ci.write_Adobe_marker = FALSE;
    if (options.progressive && options.scans.empty()) jpeg_simple_progression(&ci);
    if (options.progressive && !options.scans.empty()) {
        if (!scanInfo(options.scans, components, w.scans))
            return std::unexpected(makeError("roteiro de varreduras JPEG inválido"));
        ci.scan_info = w.scans.data();
        ci.num_scans = static_cast<int>(w.scans.size());
    }

    PlaneRows rows[3];
    jvirt_barray_ptr arrays[3] = {};
    for (int c = 0; c < components; ++c) {
        // Our own coder takes every coefficient through that range itself.
        if (options.libraryHuffmanPass) clampPlane(coefficients.planes[c]);
        rows[c] = rowsOf(coefficients.planes[c], high[c]);
        arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&rows[c]);
    }
    ci.mem->access_virt_barray = accessPlaneRows;

    if (!options.libraryHuffmanPass) {
        const std::vector<JpegScan> script = scriptOf(ci, components);
        std::shared_ptr<const ZigzagPlanes> levels = options.levels;
        if (!levels) levels = std::make_shared<const ZigzagPlanes>(zigzagPlanes(coefficients, script));
        w.tables = options.tables.empty() ? optimalScanTables(coefficients, script, *levels) : options.tables;
        auto data = codeScans(coefficients, script, w.tables, levels.get());
        if (!data) return std::unexpected(data.error());
        w.scanData = std::move(*data);
    }

    jpeg_write_coefficients(&ci, arrays);
    if (!options.libraryHuffmanPass) {
        ci.client_data = &w;
        w.libraryEntropyStart = ci.entropy->start_pass;
        ci.entropy->start_pass = startEntropyPass;
        ci.coef->compress_data = skipData;
    }
    if (!options.exifPayload.empty())
        jpeg_write_marker(&ci, JPEG_APP0 + 1, options.exifPayload.data(),
                          static_cast<unsigned int>(options.exifPayload.size()));
    for (const Segment& s : options.segments)
        jpeg_write_marker(&ci, s.marker, s.data.data(), static_cast<unsigned int>(s.data.size()));
    jpeg_finish_compress(&ci);
    return std::move(w.out);
}

}  // namespace plumeo
