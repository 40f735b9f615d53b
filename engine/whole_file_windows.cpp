// readWholeFile over CreateFileW, GetFileType and ReadFile; see whole_file.h.
// Other programs may keep reading, writing or renaming the file meanwhile,
// as they may on POSIX.
#include "engine/whole_file.h"

#include <windows.h>

#include <cerrno>

#include "engine/win32.h"

namespace plumeo {

Result<Bytes> readWholeFile(const std::string& path) {
    auto fail = [&](const char* what, unsigned long code) { return std::unexpected(win32::error(what + path, code)); };
    // Backup semantics lets a folder open, so it is told apart below.
    HANDLE h = CreateFileW(win32::filePath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("não consegui abrir ", GetLastError());
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    if (GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(makeError(path + ": não é um arquivo comum"));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return fail("não consegui ler ", GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::unexpected(systemError("não consegui ler " + path, EISDIR));
    Bytes data;
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    data.reserve(static_cast<std::size_t>(size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return fail("não consegui ler ", GetLastError());
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

}  // namespace plumeo
