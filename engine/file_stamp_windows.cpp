// FileStamp, somethingAt and appendToFile over the wide Windows calls, never
// following a link or other reparse point at the name; see file_stamp.h.
#include "engine/file_stamp.h"

#include <windows.h>

#include "engine/win32.h"

namespace plumeo {

// Reports what lies at a name itself and appends text to a file there, each through a single
// Windows call or a briefly held handle. stampOf opens a link rather than its target and then
// rejects it by its attributes.
std::optional<FileStamp> stampOf(const std::string& path) {
    HANDLE h = CreateFileW(win32::filePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) && GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    if (!ok || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return std::nullopt;
    // FILETIME counts 100 ns from 1601-01-01; 11644473600 s lie before 1970.
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                                 info.ftLastWriteTime.dwLowDateTime);
    FileStamp s;
    s.identity = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.bytes = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // The tick count is moved to the 1970 epoch before scaling: 116444736000000001 ticks give 100
    // ns.
    s.modifiedNs = (ticks - 116444736000000000LL) * 100;
    return s;
}

bool somethingAt(const std::string& path) {
    // The attributes are those of the link itself, so a dangling link counts as present.
    return GetFileAttributesW(win32::filePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> appendToFile(const std::string& path, std::string_view text) {
    // With append access alone, the write goes to the end of the file. The share mode lets others
    // read meanwhile, but not open it for writing.
    HANDLE h = CreateFileW(win32::filePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::error(path, GetLastError()));
    DWORD n = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    // Read before CloseHandle can change it; a short write may leave no error code, so a general
    // write fault stands in.
    const DWORD err = ok ? 0 : (GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
    CloseHandle(h);
    if (!ok) return std::unexpected(win32::error(path, err));
    return {};
}

}  // namespace plumeo
