#include "engine/uninit_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plumeo {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Resident memory of this process, in bytes.
std::size_t resident() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long total = 0, pages = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &total, &pages) != 2) pages = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(pages) * 4096;
}

// A buffer of `bytes` written in full, then freed.
void useAndFree(std::size_t bytes) {
    UninitVector<std::uint8_t> v;
    v.resize(bytes);
    std::memset(v.data(), 1, v.size());
}

TEST(UninitVector, LargeBuffersKeepTheirContentsAcrossTheThresholdAndStartOnHugePages) {
    UninitVector<std::uint32_t> v;
    // Small, large, larger, then small again: each step copies the values
    // from one kind of storage to the other.
    for (std::size_t mib : {1, 9, 20, 2}) {
        SCOPED_TRACE(mib);
        const std::size_t before = v.size();
        v.resize(mib * kMiB / sizeof(std::uint32_t));
        for (std::size_t i = before; i < v.size(); ++i) v[i] = static_cast<std::uint32_t>(i * 2654435761u);
        v.shrink_to_fit();
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] != static_cast<std::uint32_t>(i * 2654435761u)) FAIL() << "value " << i;
#if !defined(__SANITIZE_ADDRESS__)
        if (mib * kMiB >= kLargeAllocation)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (2 * kMiB), 0u);
#endif
    }
}

TEST(UninitVector, AFreedLargeBufferStopsCountingAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under the address sanitiser every buffer comes from the C library";
#else
    // Freeing a 24 MiB buffer first makes the C library pool the next ones
    // of that size instead of mapping them; a pooled 16 MiB buffer would
    // stay resident once freed.
    useAndFree(24 * kMiB);
    const std::size_t base = resident();
    useAndFree(16 * kMiB);
    EXPECT_LT(resident(), base + 4 * kMiB);
#endif
}

}  // namespace
}  // namespace plumeo
