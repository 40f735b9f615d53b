// Windows gives large pages only to processes holding a privilege that
// ordinary users lack, so there is no advice to give: a plain allocation.
// Pages are not given back early either: the buffer's memory goes when it
// is freed. The C runtime's heap hands allocations this large to the
// system on its own, so large buffers need no mapping of their own.
#include "engine/jpegenc/large_buffer.h"

#include <new>

namespace plumeo {

void* allocateLarge(std::size_t bytes) { return ::operator new(bytes); }

void freeLarge(void* p, std::size_t) noexcept { ::operator delete(p); }

void adviseHugePages(void*, std::size_t) {}

void releasePages(void*, std::size_t) {}

void releaseReadPart(void*, std::size_t, std::size_t) {}

}  // namespace plumeo
