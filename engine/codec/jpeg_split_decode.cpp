// Progressive files decoded as two halves at once: the file is cut into its
// luma's and its chroma's scans (jpeg_scan_split.h), each read by its own
// decoder from pieces of the file into the library's coefficient arrays,
// then the inverse DCT and the conversion run here band by band. Where the
// luma's scans come in stages (a photo's refinement scans), each stage has
// a decoder of its own too, a few block rows behind the one before it.
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include "engine/codec/jpeg_decoder.h"
#include "engine/codec/jpeg_scan_split.h"
#include "engine/jpegenc/idct.h"
#include "engine/jpegenc/large_buffer.h"
#include "engine/parallel.h"

namespace plumeo::jpegdecoder {

// The luma's coefficients shared by its stages, and how far each stage has
// come: done[s] block rows are final as far as stage s goes (kAllRows once
// it has ended, whichever way). Each entry is written by its stage's thread
// only; the others wait on it.
struct StagedLuma {
    static constexpr int kAllRows = INT_MAX;
    std::once_flag sized;
    JDIMENSION blocksPerRow = 0, rows = 0;
    std::unique_ptr<JBLOCK, decltype(&std::free)> blocks{nullptr, &std::free};  // zeroed, as the library's
    std::vector<JBLOCKROW> rowPointers;
    // Rows each stage has finished. Waits go through a condition variable:
    // std::atomic's own wait can miss a wake-up where the library has no
    // futex to build it on (MinGW's libstdc++), and then never returns.
    std::array<std::atomic<int>, kMaxLumaStages> done{};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable moved;

    void publish(int stage, int rowsDone) {
        {
            std::lock_guard hold(lock);
            if (rowsDone <= done[stage].load(std::memory_order_relaxed)) return;
            done[stage].store(rowsDone, std::memory_order_release);
        }
        moved.notify_all();
    }

    // Returns once stage `stage` has finished `rows` rows.
    void awaitRows(int stage, int rows) {
        if (done[stage].load(std::memory_order_acquire) >= rows) return;
        std::unique_lock hold(lock);
        moved.wait(hold, [&] { return done[stage].load(std::memory_order_acquire) >= rows; });
    }
};

namespace {

// Ends the library's decode from inside one of its calls.
[[noreturn]] void stopDecoding(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<jpegadapter::ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", "Premature end of JPEG file");
    std::longjmp(err->jump, 1);
}

void noSourceAction(j_decompress_ptr) {}

boolean nextPiece(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<PiecesSource*>(cinfo->src);
    if (s->next >= s->pieces->size()) {
        static const JOCTET fakeEoi[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->pub.next_input_byte = fakeEoi;
        s->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const ByteView piece = (*s->pieces)[s->next++];
    s->pub.next_input_byte = piece.data();
    s->pub.bytes_in_buffer = piece.size();
    return TRUE;
}

void skipPieceBytes(j_decompress_ptr cinfo, long n) {
    jpeg_source_mgr* src = cinfo->src;
    if (n <= 0) return;
    while (n > static_cast<long>(src->bytes_in_buffer)) {
        n -= static_cast<long>(src->bytes_in_buffer);
        nextPiece(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<std::size_t>(n);
}

// open() over pieces of memory.
void openPieces(Decoder& d, const std::vector<ByteView>& pieces, const CancelProbe* cancel) {
    create(d, cancel);
    d.source.pieces = &pieces;
    d.source.pub.init_source = noSourceAction;
    d.source.pub.fill_input_buffer = nextPiece;
    d.source.pub.skip_input_data = skipPieceBytes;
    d.source.pub.resync_to_restart = jpeg_resync_to_restart;
    d.source.pub.term_source = noSourceAction;
    d.cinfo.src = &d.source.pub;
    jpeg_read_header(&d.cinfo, TRUE);
}

jvirt_barray_ptr requestSideArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                  JDIMENSION rows, JDIMENSION maxAccess) {
    auto* side = static_cast<SideArrays*>(cinfo->client_data);
    jvirt_barray_ptr array = side->request(cinfo, pool, preZero, blocksPerRow, rows, maxAccess);
    const int c = side->requested++;
    if (c == 0 && side->staged) {
        // Every stage asks for the same array; the first to come makes it.
        StagedLuma& st = *side->staged;
        std::call_once(st.sized, [&] {
            const std::size_t perRow = blocksPerRow;
            st.blocks.reset(static_cast<JBLOCK*>(std::calloc(perRow * rows, sizeof(JBLOCK))));
            if (!st.blocks) return;
            st.blocksPerRow = blocksPerRow;
            st.rows = rows;
            st.rowPointers.resize(rows);
            for (JDIMENSION r = 0; r < rows; ++r) st.rowPointers[r] = st.blocks.get() + r * perRow;
        });
        if (!st.blocks || st.blocksPerRow != blocksPerRow || st.rows != rows) stopDecoding(cinfo);
    }
    if (c < 3) {
        side->arrays[c] = array;
        if (c < side->ownFrom || c >= side->ownTo) {
            JBLOCKARRAY scratch = cinfo->mem->alloc_barray(cinfo, JPOOL_IMAGE, blocksPerRow, maxAccess);
            for (JDIMENSION r = 0; r < maxAccess; ++r) std::memset(scratch[r], 0, blocksPerRow * sizeof(JBLOCK));
            side->scratch[c] = scratch;
        }
    }
    return array;
}

// The library sets up the progression of a file before its first scan;
// a stage after the first starts from where the scans before it leave the
// luma, so the library checks each of its scans as the whole file's.
void realizeSideArrays(j_common_ptr cinfo) {
    auto* side = static_cast<SideArrays*>(cinfo->client_data);
    side->realize(cinfo);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (side->stageScans && d->coef_bits)
        std::copy(side->stageScans->bitsBefore.begin(), side->stageScans->bitsBefore.end(), d->coef_bits[0]);
}

// Rows [startRow, startRow + rows) of the luma's shared array for a stage.
// In its last AC scan the rows before startRow are final; before the rows
// are handed out, the stage before this one must have finished them.
JBLOCKARRAY stagedRows(SideArrays& side, j_common_ptr cinfo, JDIMENSION startRow, JDIMENSION rows) {
    StagedLuma& st = *side.staged;
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number != side.scanNumber) {
        if (side.acSeen == side.stageScans->acScans) st.publish(side.stage, StagedLuma::kAllRows);
        side.scanNumber = d->input_scan_number;
        if (d->Ss > 0) side.acSeen++;
    }
    if (d->Ss > 0 && side.acSeen == side.stageScans->acScans) st.publish(side.stage, static_cast<int>(startRow));
    if (side.stage > 0) {
        // The stage before publishes all rows when it ends, however it ends.
        if (st.stop.load()) stopDecoding(cinfo);
        st.awaitRows(side.stage - 1, static_cast<int>(std::min(startRow + rows, st.rows)));
        if (st.stop.load()) stopDecoding(cinfo);
    }
    return st.rowPointers.data() + startRow;
}

JBLOCKARRAY accessSideArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION rows,
                            boolean writable) {
    auto* side = static_cast<SideArrays*>(cinfo->client_data);
    for (int c = 0; c < 3; ++c)
        if (array == side->arrays[c] && side->scratch[c]) return side->scratch[c];
    if (side->staged && array == side->arrays[0]) return stagedRows(*side, cinfo, startRow, rows);
    return side->access(cinfo, array, startRow, rows, writable);
}

// Gives back the memory of block rows [from, to) of one component (runs
// of rows that follow each other in memory at once): nothing reads them
// again.
void releaseBlockRows(const std::vector<JBLOCKROW>& rows, int from, int to, std::size_t rowBytes) {
    for (int r = from; r < to;) {
        int end = r + 1;
        while (end < to && reinterpret_cast<const std::uint8_t*>(rows[end]) ==
                               reinterpret_cast<const std::uint8_t*>(rows[end - 1]) + rowBytes)
            ++end;
        releasePages(rows[r], rowBytes * static_cast<std::size_t>(end - r));
        r = end;
    }
}

// The image from the coefficients of a split file's two sides (the luma's
// component from `luma`, the chroma's from `chroma`), band by band: the
// block rows a band of output rows reads go through the inverse DCT into a
// few plane rows and are converted; the block rows behind the band go back
// to the system as it moves on.
void convertBlockRows(const jpeg_decompress_struct& luma, const jpeg_decompress_struct& chroma,
                      const std::array<std::vector<JBLOCKROW>, 3>& rows, Image& out) {
    const int W = static_cast<int>(luma.image_width), H = static_cast<int>(luma.image_height);
    std::array<int, 3> pw{}, ph{}, rx{}, ry{}, blocksWide{};
    std::array<std::size_t, 3> rowBytes{};  // of the library's arrays, whose rows are whole MCUs wide
    std::array<std::array<std::int32_t, DCTSIZE2>, 3> dequant{};
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = (c == 0 ? luma : chroma).comp_info[c];
        pw[c] = static_cast<int>(comp.downsampled_width);
        ph[c] = static_cast<int>(comp.downsampled_height);
        rx[c] = luma.max_h_samp_factor / comp.h_samp_factor;
        ry[c] = luma.max_v_samp_factor / comp.v_samp_factor;
        blocksWide[c] = static_cast<int>(comp.width_in_blocks);
        rowBytes[c] = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor *
                      sizeof(JBLOCK);
        for (int k = 0; k < DCTSIZE2; ++k) dequant[c][k] = comp.quant_table->quantval[k];
    }
    const UpsamplePlan plan = planUpsampling(W, H, pw, ph, rx, ry);
    sizeImage(out, W, H);
    std::array<SamplePlane, 3> bands;
    std::array<int, 3> released{};  // block rows given back so far
    for (int y = 0; y < H; y += kBandRows) {
        const int to = std::min(H, y + kBandRows);
        std::array<int, 3> first{};
        for (int c = 0; c < 3; ++c) {
            const int r0 = firstSampleRow(plan, c, y) / DCTSIZE;
            const int r1 = lastSampleRow(plan, c, to - 1) / DCTSIZE + 1;
            const std::size_t stride = static_cast<std::size_t>(blocksWide[c]) * DCTSIZE;
            first[c] = r0 * DCTSIZE;
            sizePlane(bands[c], pw[c], ph[c], stride, (r1 - r0) * DCTSIZE);
            SamplePlane& band = bands[c];
            parallelRows(r1 - r0, [&](int from, int until) {
                for (int r = from; r < until; ++r)
                    idctIslowBlocks(rows[c][r0 + r][0], blocksWide[c], dequant[c].data(), band.row(DCTSIZE * r), stride);
            });
            releaseBlockRows(rows[c], released[c], r0, rowBytes[c]);
            released[c] = r0;
        }
        planesToRGBARows(plan, bands, first, y, to, out);
    }
}

// Reads every scan of one side of a split file into the library's
// coefficient arrays (see SideArrays), and into rows[ownFrom..ownTo) the
// rows of blocks of the components that side decodes whole (0 the luma, 1
// and 2 the chroma); the other entries stay untouched. A side whose own
// components are not refined to their last bit fails. A stage of the
// luma's scans (`staged`) decodes into the array its stages share, must
// end where its scans take the luma, and leaves rows[0] to the caller.
Result<void> readSide(Decoder& d, const std::vector<ByteView>& pieces, const CancelProbe* cancel, int ownFrom,
                      int ownTo, std::array<std::vector<JBLOCKROW>, 3>& rows, StagedLuma* staged = nullptr,
                      const LumaStage* stage = nullptr, int stageIndex = 0) {
    if (setjmp(d.err.jump)) return std::unexpected(libraryError(d));
    openPieces(d, pieces, cancel);
    jpeg_decompress_struct& ci = d.cinfo;
    SideArrays& side = d.side;
    side.ownFrom = ownFrom;
    side.ownTo = ownTo;
    side.staged = staged;
    side.stageScans = stage;
    side.stage = stageIndex;
    side.request = ci.mem->request_virt_barray;
    side.access = ci.mem->access_virt_barray;
    side.realize = ci.mem->realize_virt_arrays;
    ci.client_data = &side;
    ci.mem->request_virt_barray = requestSideArray;
    ci.mem->access_virt_barray = accessSideArray;
    ci.mem->realize_virt_arrays = realizeSideArrays;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&ci);
    if (incomplete(d) || !ci.coef_bits || side.requested != 3) return std::unexpected(truncatedError());
    for (int c = ownFrom; c < ownTo; ++c) {
        for (int k = 0; k < DCTSIZE2; ++k)
            if (ci.coef_bits[c][k] != (stage ? stage->bitsAfter[k] : 0) || !ci.comp_info[c].quant_table)
                return std::unexpected(truncatedError());
        if (stage) continue;
        const jpeg_component_info& comp = ci.comp_info[c];
        rows[c].resize(comp.height_in_blocks);
        for (JDIMENSION r = 0; r < comp.height_in_blocks; ++r)
            rows[c][r] = side.access(reinterpret_cast<j_common_ptr>(&ci), arrays[c], r, 1, FALSE)[0];
    }
    return {};
}

}  // namespace

std::optional<Result<void>> decodeSplitSides(ByteView data, const CancelProbe& cancel, Image& out) {
    if (defaultParallelism() < 2) return std::nullopt;
    const std::optional<ScanSplit> split = splitScansByComponent(data, kMaxJpegScans);
    if (!split) return std::nullopt;
    // The luma's stages are worth their decoders where the luma's side is
    // the longer one, or where every decoder has a processor of its own:
    // otherwise they take processor time from the chroma's, which is
    // longer (a 4:4:4 photo's).
    auto bytesOf = [](const std::vector<ByteView>& pieces) {
        std::size_t n = 0;
        for (ByteView p : pieces) n += p.size();
        return n;
    };
    const int planned = static_cast<int>(split->lumaStages.size());
    const bool lumaLonger = bytesOf(split->luma) > bytesOf(split->chroma);
    const int stages = lumaLonger || defaultParallelism() > planned ? planned : 0;
    std::array<Decoder, kMaxLumaStages> luma;
    Decoder chroma;
    for (Decoder& d : luma) d.cinfo.err = jpegadapter::install(d.err);
    chroma.cinfo.err = jpegadapter::install(chroma.err);
    // Each component's block rows, from the side that owns it: the two
    // sides fill different entries.
    std::array<std::vector<JBLOCKROW>, 3> rows;
    // A side that fails stops the others at their next scan or row.
    StagedLuma staged;
    const CancelProbe sideProbe = [&] { return staged.stop.load(std::memory_order_relaxed) || probeCanceled(cancel); };
    auto readChroma = [&] {
        Result<void> r = readSide(chroma, split->chroma, &sideProbe, 1, 3, rows);
        if (!r) staged.stop = true;
        return r;
    };
    // Stage n of the luma's scans; whichever way it ends, the stages after
    // it may go on (or find the stop).
    auto readStage = [&](int n) {
        // All rows published on every way out, a throw included, so that no
        // later stage waits for this one for ever.
        struct Ended {
            StagedLuma& staged;
            int n;
            ~Ended() {
                if (std::uncaught_exceptions() > 0) staged.stop = true;
                staged.publish(n, StagedLuma::kAllRows);
            }
        } ended{staged, n};
        Result<void> r = readSide(luma[n], split->lumaStages[n].pieces, &sideProbe, 0, 1, rows, &staged,
                                  &split->lumaStages[n], n);
        if (!r) staged.stop = true;
        return r;
    };
    std::vector<std::future<Result<void>>> others;
    try {
        others.push_back(std::async(std::launch::async, readChroma));
        for (int n = 1; n < stages; ++n) others.push_back(std::async(std::launch::async, readStage, n));
    } catch (const std::system_error&) {
        staged.stop = true;  // no thread to be had: the ones started stop
        for (int n = 0; n < stages; ++n) staged.publish(n, StagedLuma::kAllRows);
        for (auto& f : others) f.wait();
        return std::nullopt;
    }
    bool ok = stages > 0 ? readStage(0).has_value()
                         : readSide(luma[0], split->luma, &sideProbe, 0, 1, rows).has_value();
    if (!ok) staged.stop = true;
    for (auto& f : others) ok = f.get().has_value() && ok;
    if (!ok) {
        if (probeCanceled(cancel)) return Result<void>(std::unexpected(canceledError()));
        return std::nullopt;
    }
    if (stages > 0) {
        const jpeg_component_info& comp = luma[0].cinfo.comp_info[0];
        rows[0].assign(staged.rowPointers.begin(), staged.rowPointers.begin() + comp.height_in_blocks);
    }
    convertBlockRows(luma[0].cinfo, chroma.cinfo, rows, out);
    return Result<void>{};
}

}  // namespace plumeo::jpegdecoder
