// JPEG bytes from disk: the segment reader and the rewriter must answer a list
// or an error for any input, and a rewritten file must list exactly the
// segments it was given (behind the JFIF APP0 the rewriter adds when no
// EXIF block leads).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/segments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> file(data, size);
    auto segs = plumeo::readSegments(file);
    if (!segs) return 0;
    // Keep every other segment, then a fresh comment.
    std::vector<plumeo::Segment> keep;
    for (std::size_t i = 0; i < segs->size(); i += 2) keep.push_back((*segs)[i]);
    keep.push_back(plumeo::Segment{0xFE, plumeo::Bytes{'o', 'k'}});
    auto out = plumeo::rewriteSegments(file, keep);
    if (!out) return 0;
    auto again = plumeo::readSegments(*out);
    if (!again || again->size() < keep.size() || again->size() > keep.size() + 1) std::abort();
    std::size_t lead = again->size() - keep.size();
    if (lead == 1 && (*again)[0].marker != 0xE0) std::abort();
    for (std::size_t i = 0; i < keep.size(); ++i)
        if ((*again)[lead + i].marker != keep[i].marker || (*again)[lead + i].data != keep[i].data) std::abort();
    return 0;
}
