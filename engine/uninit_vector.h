// A vector whose resize leaves trivial elements uninitialised, for large
// buffers that are written in full anyway: no serial zero-fill first, and
// the pages are first touched by whoever writes them (often many threads).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plumeo {

// Buffers of at least this size are mapped on their own and unmapped when
// freed, their start on a huge-page boundary (see resizeLarge). The C
// library would keep such a buffer, once freed, in the pool of the thread
// that freed it, for that thread's next buffers: with a photo's large
// planes and images in each worker's pool, a batch held far more than its
// workers were using. Smaller buffers come and go often and stay pooled.
inline constexpr std::size_t kLargeAllocation = std::size_t{8} << 20;
// Platform files: engine/jpegenc/large_buffer_*.cpp. allocateLarge throws
// std::bad_alloc when the memory cannot be had.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* p, std::size_t bytes) noexcept;

// An allocator whose value-less construct leaves trivial elements
// uninitialised, so resizing a buffer that is written in full anyway costs
// no zero-fill; large buffers come from allocateLarge. (Under the address
// sanitiser every buffer comes from the C library, whose bounds it checks.)
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kMapsLarge = false;
#else
    static constexpr bool kMapsLarge = true;
#endif
    T* allocate(std::size_t n) {
        if (kMapsLarge && n * sizeof(T) >= kLargeAllocation) return static_cast<T*>(allocateLarge(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (kMapsLarge && n * sizeof(T) >= kLargeAllocation) return freeLarge(p, n * sizeof(T));
        std::allocator<T>::deallocate(p, n);
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using UninitVector = std::vector<T, UninitAllocator<T>>;

}  // namespace plumeo
