// Header-only inspection of any bytes: a description or an error, never a
// crash; an unreadable header leaves the size 0, never negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "engine/thumb.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = plumeo::fuzz::writeScratch(data, size);
    auto info = plumeo::Inspect(path);
    std::filesystem::remove(path);
    if (info && (info->width < 0 || info->height < 0)) std::abort();
    return 0;
}
