// The comparator of the compression benchmarks: what libjpeg-turbo alone
// does for one photo, a decode of the file plus one progressive encode with
// optimised Huffman tables (the least any quality search must spend).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types.h"

namespace plumeo::bench {

// libjpeg-turbo's own encoder on RGBA input: the given quality, 4:2:0 (or
// 4:4:4), optimised tables, progressive. Returns the file's bytes.
Bytes libjpegEncodeProgressive(const Image& image, int quality, bool s444);

}  // namespace plumeo::bench
