// The terminal view of a batch: a one-line progress bar (photos done, bytes
// saved so far, time left), the photos that failed, and the summary. The
// bar's savings count what the summary's before/after count: each finished
// photo's source against its primary output.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/pipeline.h"
#include "engine/records.h"

namespace plumeo::cli {

class Progress {
public:
    // `bar`: draw the bar (the stream is a terminal). `sizes`: the batch's
    // planned sizes, whose order the outputs of a photo follow.
    Progress(std::FILE* out, bool bar, std::vector<PlannedSize> sizes)
        : out_(out), bar_(bar), sizes_(std::move(sizes)) {}
    void onEvent(const Event& e);

private:
    void draw();
    void clearLine();

    std::FILE* out_;
    bool bar_;
    std::vector<PlannedSize> sizes_;
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
    std::int64_t saved_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// "12,3 MB" style sizes.
std::string formatBytes(std::int64_t bytes);

// The bytes of a finished photo's primary output, as the summary counts it:
// the output of its last size kept at full size (long edge 0), else its
// first output; `sizes` are the planned sizes its outputs follow.
std::int64_t primaryOutputBytes(const Event& e, const std::vector<PlannedSize>& sizes);

// "1 foto", "2 fotos": `count` and the singular or plural word.
std::string counted(std::int64_t count, const char* one, const char* many);

// The summary as a few lines of text; `leftOut` is the number of paths given
// that were left out.
void printSummary(std::FILE* out, const Summary& s, std::int64_t leftOut = 0);

}  // namespace plumeo::cli
