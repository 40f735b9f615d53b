// Large buffers mapped on their own (mmap), huge-page advice for them and
// giving their pages back (Linux madvise; no-ops on other POSIX systems).
// Windows: large_buffer_windows.cpp.
#include "engine/jpegenc/large_buffer.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace plumeo {

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

std::size_t mappedSize(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

}  // namespace

// Mapped with a huge page to spare, so that the buffer can start on a
// huge-page boundary; the unused ends are unmapped at once.
void* allocateLarge(std::size_t bytes) {
    const std::size_t size = mappedSize(bytes);
    const std::size_t mapped = size + kHugePage;
    void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t start = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = start + size;
    if (start > begin) munmap(m, start - begin);
    if (begin + mapped > end) munmap(reinterpret_cast<void*>(end), begin + mapped - end);
    return reinterpret_cast<void*>(start);
}

void freeLarge(void* p, std::size_t bytes) noexcept { munmap(p, mappedSize(bytes)); }

#ifdef __linux__
namespace {

// madvise over the whole pages of `page` bytes inside [p, p + bytes).
void adviseInside(void* p, std::size_t bytes, std::uintptr_t page, int advice) {
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void adviseHugePages(void* p, std::size_t bytes) { adviseInside(p, bytes, kHugePage, MADV_HUGEPAGE); }

void releasePages(void* p, std::size_t bytes) { adviseInside(p, bytes, kPage, MADV_DONTNEED); }

void releaseReadPart(void* p, std::size_t done, std::size_t read) {
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // The earlier calls gave back every whole page up to the one where
    // `done` ends.
    const std::uintptr_t first =
        std::max((begin + kHugePage - 1) & ~(kHugePage - 1), (begin + done) & ~(kHugePage - 1));
    const std::uintptr_t last = (begin + read) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
#else
void adviseHugePages(void*, std::size_t) {}

void releasePages(void*, std::size_t) {}

void releaseReadPart(void*, std::size_t, std::size_t) {}
#endif

}  // namespace plumeo
