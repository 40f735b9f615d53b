// The per-photo half of the batch runner: the job every worker shares,
// processOne, and the runner's knobs for tests and benchmarks (worker count,
// a stand-in for processOne).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/compress.h"
#include "engine/load.h"
#include "engine/pipeline.h"
#include "engine/watermark.h"

namespace plumeo {

// Built once per batch; read-only while the workers run.
struct Job {
    const Settings* settings = nullptr;
    const std::optional<Watermarker>* watermark = nullptr;
    std::string outputDir;
    // The final path for folder/base (".jpg" and collision numbers added)
    // for the photo numbered `index`; `source` is its own path. A photo
    // started early waits here until the photos before it on its worker
    // are done, so names are taken in list order there. Thread-safe.
    std::function<std::string(int index, const std::string& folder, const std::string& base,
                              const std::string& source)>
        uniquePath;
    // Called with each output's path once its data is in place there.
    // Thread-safe.
    std::function<void(const std::string& path)> written;
    // Called (may be empty) with the photo's index once what is left of it
    // is light: the final write of its largest size and any smaller sizes.
    // The runner then lets the next photo start. Thread-safe.
    std::function<void(int index)> heavyDone;
    // Called (may be empty) with the photo's index once the final write of
    // its largest size has ended (or failed); its coefficients are gone.
    // Thread-safe.
    std::function<void(int index)> largestWritten;
    // Called (may be empty) with the photo's index before its first size's
    // compression takes its large buffers; the runner may hold it there
    // until the final writes of earlier photos have ended. Thread-safe.
    std::function<void(int index)> beforeCompression;
    CancelProbe cancel;
};

// What one photo produced: the outputs written (also when it failed
// later), the source's size (0 when unread), the primary output's size and
// the error that ended it, if any (canceledError() for a cancellation).
struct PhotoResult {
    std::vector<Output> outputs;
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::optional<Error> error;
};

// Loads the photo, and for every planned size resizes, marks, compresses
// (or keeps the source's own data when that is smaller), names and writes
// one output.
PhotoResult processOne(const std::string& path, int index, const std::vector<PlannedSize>& sizes,
                       const Preset& preset, const Job& job);

// The keep-source rule: for a JPEG source kept at its size without a mark,
// the source file with its metadata rewritten for `policy` (reused-data
// flag on, upright size width × height), when the recompressed data
// (`recompressed` bytes) is larger than 0.95 times it; else none (also when
// the source cannot be rebuilt, or its data is not baseline or progressive
// Huffman-coded 8-bit, which many viewers cannot open).
std::optional<Bytes> keptSource(const Source& src, const Metadata& policy, int width, int height,
                                std::size_t recompressed);

using PhotoFn = std::function<PhotoResult(const std::string& path, int index, const std::vector<PlannedSize>& sizes,
                                          const Preset& preset, const Job& job)>;

struct RunOptions {
    int workers = 0;  // 0: half the logical processors, 1 to 3
    PhotoFn process;  // empty: processOne
};

// Run with explicit options.
Result<Summary> runBatch(const RunOptions& options, const CancelProbe& cancel, const std::vector<std::string>& paths,
                         const EventSink& emit, const Settings& settings);

// Half the logical processors, at least 1 and at most 3.
int defaultWorkers();

}  // namespace plumeo
