// Photo bytes of any kind (JPEG, PNG, HEIC) through the loader: a loaded
// photo or an error, never a crash; what loads is upright RGBA of its stated
// size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "engine/load.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = plumeo::fuzz::writeScratch(data, size);
    auto src = plumeo::loadSource(path);
    std::filesystem::remove(path);
    if (!src) return 0;
    const plumeo::Image& img = src->img;
    if (img.width <= 0 || img.height <= 0 || img.stride < static_cast<std::size_t>(img.width) * 4 ||
        img.pixels.size() < img.stride * static_cast<std::size_t>(img.height))
        std::abort();
    return 0;
}
