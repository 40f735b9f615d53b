// Private to the codec folder: the libjpeg-turbo decoder object of every
// decode and what both of its users need (jpeg_decode.cpp decodes whole
// files, jpeg_split_decode.cpp a progressive file as two halves at once).
// Never include this from a public header.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/codec/jpeg_adapter.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/codec/jpeg_scan_split.h"
#include "engine/codec/jpeg_upsample.h"
#include "engine/parallel.h"

namespace plumeo::jpegdecoder {

// Called by the library between rows and between the scans it absorbs.
struct Progress {
    jpeg_progress_mgr pub{};
    const CancelProbe* cancel = nullptr;
    bool canceled = false;
};

// A source over pieces of memory read one after the other (one side of a
// split file); past the last piece, a fake EOI as jpeg_mem_src gives.
struct PiecesSource {
    jpeg_source_mgr pub{};
    const std::vector<ByteView>* pieces = nullptr;
    std::size_t next = 0;
};

// The coefficient arrays of one side of a split file. The library asks for
// one array per component, in component order; the components the side
// does not decode whole get the rows of a small scratch buffer instead,
// which the DC scans write and nobody reads, so their arrays are never
// touched and take no memory.
struct StagedLuma;
struct SideArrays {
    int ownFrom = 0, ownTo = 0;  // the components decoded whole
    int requested = 0;
    std::array<jvirt_barray_ptr, 3> arrays{};
    std::array<JBLOCKARRAY, 3> scratch{};  // maxaccess rows of blocksperrow blocks each
    jvirt_barray_ptr (*request)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) = nullptr;
    JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
    void (*realize)(j_common_ptr) = nullptr;
    // A stage of the luma's scans (see ScanSplit::lumaStages): the luma's
    // rows are those of the array all stages share, and each waits row by
    // row for the stage before it.
    StagedLuma* staged = nullptr;
    int stage = 0;
    const LumaStage* stageScans = nullptr;
    int acSeen = 0;      // the stage's AC scans begun
    int scanNumber = 0;  // the library's scan number when the luma's rows were last asked for
};

struct Decoder {
    jpeg_decompress_struct cinfo{};
    jpegadapter::ErrorManager err{};
    Progress progress{};
    PiecesSource source{};
    SideArrays side{};
    std::vector<JSAMPROW> rows;
    // Two sets of bands of raw plane rows of the Catmull-Rom path: the
    // library reads into one while the other's rows are converted.
    std::array<std::array<SamplePlane, 3>, 2> planes;
    UpsamplePlan plan;  // and its taps (here, not on a frame the library may jump over)
    // The conversion in flight, which writes into the caller's image and
    // reads the bands: the decoder outlives every decode call and waits
    // for it when it goes, whichever way the decode ended. What a
    // conversion task throws waits here for the reader.
    BackgroundRows converting;
    std::mutex conversionLock;
    std::exception_ptr conversionError;  // under conversionLock
    bool created = false;
    ~Decoder() {
        converting.wait();
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Output rows converted per band of the Catmull-Rom path: the plane rows
// held at once are about this many (a few megabytes for any photo).
constexpr int kBandRows = 256;

// Creates the decompressor with the progress monitor that asks `cancel`
// and caps the scans. Must be called after the caller has set its jump point.
void create(Decoder& d, const CancelProbe* cancel);

// Whether the picture lacks data (see jpeg_decode.cpp).
bool incomplete(const Decoder& d);

// The error for a jump back from the library.
Error libraryError(const Decoder& d);
Error truncatedError();

// Sizes the decode's image (its buffer reused when large enough) and a plane.
void sizeImage(Image& out, int w, int h);
void sizePlane(SamplePlane& p, int w, int h, std::size_t stride, int rows);

// A progressive YCbCr file with whole sampling ratios decoded by two
// decoders at once, one for the luma's scans and one for the chroma's (see
// jpeg_scan_split.h), into `out` with Catmull-Rom chroma. Nothing when the
// file cannot be split, when there is one processor, or when a side fails
// for any reason but cancellation: the whole file's decode then says what
// is wrong with it.
std::optional<Result<void>> decodeSplitSides(ByteView data, const CancelProbe& cancel, Image& out);

}  // namespace plumeo::jpegdecoder
