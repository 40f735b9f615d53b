// The platform's file layer: what the engine asks of the file system beyond
// whole-file reading (whole_file.h). Paths are UTF-8 strings on every
// system; files_posix.cpp holds the POSIX side, files_windows.cpp the Windows
// side, where every call takes UTF-16 and long paths.
#pragma once

#include <compare>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace plumeo {

// What makes a file the same file under two names: device and inode on
// POSIX, volume serial number and file index on Windows.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileId&) const = default;
};

// The identity of the file `path` names (links followed); none when it
// cannot be looked up.
std::optional<FileId> fileId(const std::string& path);

// Size and last modification of the file `path` names (links followed; for
// the no-follow stamp of the output record see file_stamp.h).
struct FileTimes {
    std::int64_t bytes = 0;
    std::int64_t mtimeNs = 0;  // nanoseconds since 1970-01-01 UTC
};
// Error: "PATH: reason".
Result<FileTimes> fileTimes(const std::string& path);

// Creates `dir` and every missing parent (permission bits 0755 on POSIX).
// Error: "FOLDER: reason" (systemError) for the first one that cannot be made.
Result<void> makeDirs(const std::string& dir);

// Writes `data` to path + ".tmp-plumeo" (0644 on POSIX), created
// exclusively, and moves it onto `path` in one step, replacing any file
// there (rename(2); MoveFileExW with replace and write-through). The
// temporary file is removed on any failure, so nothing half-written is ever
// left under either name. Concurrent writers of one path each get their own
// temporary file; the last move wins. A target that cannot be replaced
// (read-only, locked) fails with "PATH: reason".
Result<void> writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data);

// What a name leads to.
enum class FileKind { File, Folder, Other };

// What `path` names, links followed: a regular file, a folder or anything
// else (a device, a pipe). Error: "PATH: reason" (not found, no permission).
Result<FileKind> fileKind(const std::string& path);

// One name in a folder.
struct FolderEntry {
    std::string name;  // UTF-8, never "." or ".."
    FileKind kind = FileKind::Other;  // what it leads to, links followed (Other when that fails)
    bool link = false;  // a symbolic link itself (on Windows a junction or link reparse point)
};

// The names in the folder `dir`, in the system's order; paths of any length
// on Windows. Error: "DIR: reason" when the folder cannot be read.
Result<std::vector<FolderEntry>> listFolder(const std::string& dir);

// Whether a regular file is at `path` itself (a link there does not count).
bool isRegularFile(const std::string& path);

// Up to `maxBytes` of the regular file at `path`, opened without following
// a link at that name and without blocking; none for anything else.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// std::fopen for a UTF-8 path (_wfopen on Windows); errno tells why not.
std::FILE* openFile(const std::string& path, const char* mode);

// `path` as the system's own calls want it, for libraries that open files
// by a UTF-8 name (libzip): unchanged on POSIX, the long "\\?\" form on
// Windows.
std::string nativePath(const std::string& path);

// The system's temporary folder, UTF-8.
std::string tempDirectory();

// A std::filesystem path for UTF-8 text, and back: the standard library
// reads narrow strings in the ANSI code page on Windows, so every path
// handed to std::filesystem or a stream goes through these.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& path);

}  // namespace plumeo
