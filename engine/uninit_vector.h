// A vector whose resize leaves trivial elements uninitialised, for large
// buffers that are written in full anyway: no serial zero-fill first, and
// the pages are first touched by whoever writes them (often many threads).
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plumeo {

// An allocator whose value-less construct leaves trivial elements
// uninitialised, so resizing a buffer that is written in full anyway costs
// no zero-fill.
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
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using UninitVector = std::vector<T, UninitAllocator<T>>;

}  // namespace plumeo
