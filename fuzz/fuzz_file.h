// Helpers shared by the fuzz targets that need their input as a file on disk:
// one scratch file per process, named with the extension the content suggests
// (the engine chooses a decoder by extension, never by content).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plumeo::fuzz {

inline std::string extensionFor(const std::uint8_t* data, std::size_t size) {
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return ".jpg";
    if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return ".png";
    if (size >= 8 && data[4] == 'f' && data[5] == 't' && data[6] == 'y' && data[7] == 'p') return ".heic";
    static const char* const kOthers[] = {".jpg", ".png", ".heic"};
    return size == 0 ? ".jpg" : kOthers[data[size - 1] % 3];
}

// Writes the bytes to /tmp/plumeo-fuzz-PID<ext> and returns the path.
inline std::string writeScratch(const std::uint8_t* data, std::size_t size) {
    std::string path = "/tmp/plumeo-fuzz-" + std::to_string(getpid()) + extensionFor(data, size);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace plumeo::fuzz
