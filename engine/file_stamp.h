// What the output record keeps of a file to know it is unchanged: its
// identity, size and modification time, looked up without following links.
// The POSIX implementation is file_stamp_posix.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace plumeo {

struct FileStamp {
    std::uint64_t identity = 0;  // the file's inode (its index on the volume)
    std::uint64_t bytes = 0;
    std::int64_t modifiedNs = 0;  // last modification, nanoseconds since 1970
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path`; none when nothing is there or it
// is not a regular file (a link, a folder, a device).
std::optional<FileStamp> stampOf(const std::string& path);

// Whether anything at all (a dangling link included) is at `path`.
bool somethingAt(const std::string& path);

// Appends `text` to the file at `path` in one write, creating it (0644) if
// needed; a link at `path` is not followed. Error: "PATH: cause".
Result<void> appendToFile(const std::string& path, std::string_view text);

}  // namespace plumeo
