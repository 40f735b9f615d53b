// UTF-8 ↔ UTF-16, long-path forms and error texts for the Windows calls;
// see win32.h.
#include "engine/win32.h"

#include <windows.h>

#include <cerrno>

namespace plumeo::win32 {

// Converts text between UTF-8 and UTF-16, gives paths the absolute prefixed form for the wide
// calls, and words Windows error codes through errno. Both conversions call the API twice, first
// for the length and then to fill a string of that size; filePath starts from widen.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    // The API fails on a source length of 0, so empty text returns before the call.
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring filePath(const std::string& utf8) {
    std::wstring w = widen(utf8);
    // Windows takes a path with this prefix literally, so it passes through with its slashes and
    // dots untouched.
    if (w.starts_with(L"\\\\?\\")) return w;
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    // GetFullPathNameW resolves "." and ".." and relative paths; it takes
    // long input, so the prefix can go on afterwards.
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    // The first count includes the terminating null and this one does not, so the resize drops
    // that extra character.
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.starts_with(L"\\\\.\\")) return full;  // a device ("\\.\NUL")
    // A share such as "\\srv\fotos\a.jpg" becomes "\\?\UNC\srv\fotos\a.jpg": substr(2) drops its
    // two leading backslashes.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

Error error(std::string_view context, unsigned long code) {
    int err = 0;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: err = ENOENT; break;
        case ERROR_ACCESS_DENIED: err = EACCES; break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: err = EBUSY; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: err = EEXIST; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: err = ENOSPC; break;
        case ERROR_WRITE_PROTECT: err = EROFS; break;
        case ERROR_DIRECTORY: err = ENOTDIR; break;
        case ERROR_FILENAME_EXCED_RANGE: err = ENAMETOOLONG; break;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: err = EINVAL; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: err = ENOMEM; break;
        case ERROR_DIR_NOT_EMPTY: err = ENOTEMPTY; break;
        // Other codes keep their number: 1234 gives "context: erro do Windows 1234".
        default: return makeError(std::string(context) + ": erro do Windows " + std::to_string(code));
    }
    return systemError(context, err);
}

}  // namespace plumeo::win32
