// Sizing the front end's large planes (tens of megabytes). The memory is
// asked for transparent huge pages before it is first touched: with 4 KiB
// pages the zero-fill of a 72 MB plane costs about 60 ms of page faults,
// with 2 MiB pages about 14 ms. Where the system has no such advice this is
// a plain resize.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plumeo {

// Advises huge pages for [p, p + bytes) (the whole 2 MiB pages inside it).
void adviseHugePages(void* p, std::size_t bytes);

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

// v.resize(n) with fresh storage advised for huge pages first.
template <class V>
void resizeLarge(V& v, std::size_t n) {
    V().swap(v);
    v.reserve(n);
    adviseHugePages(v.data(), n * sizeof(typename V::value_type));
    v.resize(n);
}

}  // namespace plumeo
