// The terminal view of a batch: a one-line progress bar (photos done, bytes
// saved so far, time left), the photos that failed, and the summary.
#pragma once

#include <chrono>
#include <cstdio>

#include "engine/records.h"

namespace plumeo::cli {

class Progress {
public:
    // `bar`: draw the bar (the stream is a terminal).
    Progress(std::FILE* out, bool bar) : out_(out), bar_(bar) {}
    void onEvent(const Event& e);

private:
    void draw();
    void clearLine();

    std::FILE* out_;
    bool bar_;
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
    std::int64_t saved_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// "12,3 MB" style sizes.
std::string formatBytes(std::int64_t bytes);

// The summary as a few lines of text.
void printSummary(std::FILE* out, const Summary& s);

}  // namespace plumeo::cli
