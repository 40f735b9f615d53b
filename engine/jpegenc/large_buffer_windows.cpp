// Windows gives large pages only to processes holding a privilege that
// ordinary users lack, so there is no advice to give: a plain allocation.
// Pages are not given back early either: the buffer's memory goes when it
// is freed.
#include "engine/jpegenc/large_buffer.h"

namespace plumeo {

void adviseHugePages(void*, std::size_t) {}

void releasePages(void*, std::size_t) {}

void releaseReadPart(void*, std::size_t, std::size_t) {}

}  // namespace plumeo
