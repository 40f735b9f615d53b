// Sizing the front end's large planes (tens of megabytes). The memory is
// asked for transparent huge pages before it is first touched: with 4 KiB
// pages the zero-fill of a 72 MB plane costs about 60 ms of page faults,
// with 2 MiB pages about 14 ms. Where the system has no such advice this is
// a plain resize.
#pragma once

#include <cstddef>

#include "engine/uninit_vector.h"

namespace plumeo {

// Advises huge pages for [p, p + bytes) (the whole 2 MiB pages inside it).
void adviseHugePages(void* p, std::size_t bytes);

// Gives the memory of the whole pages inside [p, p + bytes) back to the
// system while the buffer stays allocated: a buffer nobody reads again
// stops counting before it is freed. What those pages then hold is
// unspecified. Where the system has no such call this does nothing.
void releasePages(void* p, std::size_t bytes);

// For a buffer read front to back and given back as it goes: the first
// `read` bytes from `p` are read, and a call before gave back what the
// first `done` held. Gives back the memory of the whole huge pages (2 MiB)
// inside the read part that the earlier calls could not. Given back whole,
// such pages can serve the next huge-page faults as they are, where pages
// given back piecemeal split them.
void releaseReadPart(void* p, std::size_t done, std::size_t read);

// v.resize(n) with fresh storage advised for huge pages first.
template <class V>
void resizeLarge(V& v, std::size_t n) {
    V().swap(v);
    v.reserve(n);
    adviseHugePages(v.data(), n * sizeof(typename V::value_type));
    v.resize(n);
}

}  // namespace plumeo
