// The file layer over the wide Windows calls: CreateFileW with CREATE_NEW,
// WriteFile, MoveFileExW with replace and write-through,
// GetFileInformationByHandle, FindFirstFileExW. Every path goes through win32::filePath, so
// names in any script and paths past 260 characters work. See files.h.
#include "engine/files.h"

#include <windows.h>

#include <random>

#include "engine/win32.h"

namespace plumeo {
namespace {

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

HANDLE createNew(const std::string& path) {
    return CreateFileW(win32::filePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Creates the temporary file for `path` exclusively: path + ".tmp-plumeo",
// or, when another writer of the same path holds that name, a unique
// path + ".XXXXXX.tmp-plumeo".
HANDLE createTemp(const std::string& path, std::string& tmp) {
    tmp = path + ".tmp-plumeo";
    HANDLE h = createNew(tmp);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        name += ".tmp-plumeo";
        h = createNew(name);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            tmp = name;
            return h;
        }
    }
    return h;
}

// Opens what `path` leads to (links followed) for its information only: no
// access asked for, every sharing mode allowed, so a file another program
// holds open is still seen. Backup semantics opens folders.
HANDLE openForInfo(const std::string& path) {
    return CreateFileW(win32::filePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<FileId> fileId(const std::string& path) {
    Handle f{openForInfo(path)};
    if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.h, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<FileTimes> fileTimes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(win32::filePath(path).c_str(), GetFileExInfoStandard, &a))
        return std::unexpected(win32::error(path, GetLastError()));
    // FILETIME counts 100 ns from 1601-01-01; 11644473600 s lie before 1970.
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
                                  a.ftLastWriteTime.dwLowDateTime);
    return FileTimes{static_cast<std::int64_t>((static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow),
                     (ticks - 116444736000000000LL) * 100};
}

Result<void> makeDirs(const std::string& dir) {
    // Walks the long form "\\?\C:\a\b" (or "\\?\UNC\server\share\a"), making
    // each folder after the root that is missing.
    const std::wstring full = win32::filePath(dir);
    std::size_t start = 4;  // past "\\?\"
    if (full.compare(start, 4, L"UNC\\") == 0) {
        start = full.find(L'\\', start + 4);            // past the server
        if (start != std::wstring::npos) start = full.find(L'\\', start + 1);  // past the share
    } else {
        start = full.find(L'\\', start);  // past the drive
    }
    while (start != std::wstring::npos && start < full.size()) {
        std::size_t end = start + 1;
        while (end < full.size() && !isSeparator(full[end])) ++end;
        const std::wstring prefix = full.substr(0, end);
        start = end;
        if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) {
            const DWORD attrs = GetFileAttributesW(prefix.c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
            err = ERROR_DIRECTORY;
        }
        return std::unexpected(win32::error(win32::narrow(std::wstring_view(prefix).substr(4)), err));
    }
    return {};
}

Result<void> writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data) {
    std::string tmp;
    HANDLE h = createTemp(path, tmp);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::error(tmp, GetLastError()));
    auto fail = [&](DWORD err) -> Result<void> {
        DeleteFileW(win32::filePath(tmp).c_str());
        return std::unexpected(win32::error(tmp, err));
    };
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, data.data() + done, chunk, &n, nullptr) || n == 0) {
            const DWORD err = GetLastError();
            CloseHandle(h);
            return fail(err ? err : ERROR_WRITE_FAULT);
        }
        done += n;
    }
    if (!CloseHandle(h)) return fail(GetLastError());
    // Windows refuses to replace a read-only file; say so the same way
    // wherever the move itself would let it through.
    const DWORD attrs = GetFileAttributesW(win32::filePath(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
        DeleteFileW(win32::filePath(tmp).c_str());
        return std::unexpected(win32::error(path, ERROR_ACCESS_DENIED));
    }
    if (!MoveFileExW(win32::filePath(tmp).c_str(), win32::filePath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        DeleteFileW(win32::filePath(tmp).c_str());
        return std::unexpected(win32::error(path, err));
    }
    return {};
}

Result<FileKind> fileKind(const std::string& path) {
    Handle f{openForInfo(path)};
    if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(win32::error(path, GetLastError()));
    if (GetFileType(f.h) != FILE_TYPE_DISK) return FileKind::Other;  // a device, a pipe
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.h, &info)) return std::unexpected(win32::error(path, GetLastError()));
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::File;
}

Result<std::vector<FolderEntry>> listFolder(const std::string& dir) {
    std::wstring pattern = win32::filePath(dir);
    if (pattern.empty() || !isSeparator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    std::vector<FolderEntry> out;
    if (h == INVALID_HANDLE_VALUE) {
        // A drive's root may hold no name at all, not even "." and "..".
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return out;
        return std::unexpected(win32::error(dir, err));
    }
    do {
        FolderEntry entry;
        entry.name = win32::narrow(data.cFileName);
        if (entry.name == "." || entry.name == "..") continue;
        // Only a name surrogate (a symbolic link, a junction) leads elsewhere;
        // other reparse points (cloud placeholders, deduplicated files) are
        // the files and folders they look like.
        entry.link =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(data.dwReserved0);
        if (entry.link) {
            const bool ends = dir.ends_with('/') || dir.ends_with('\\');
            const Result<FileKind> target = fileKind(dir + (ends ? "" : "\\") + entry.name);
            entry.kind = target ? *target : FileKind::Other;
        } else {
            entry.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::File;
        }
        out.push_back(std::move(entry));
    } while (FindNextFileW(h, &data));
    const DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return std::unexpected(win32::error(dir, err));
    return out;
}

bool isRegularFile(const std::string& path) {
    const DWORD a = GetFileAttributesW(win32::filePath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
    // The reparse point itself is opened, never what it points to.
    Handle f{CreateFileW(win32::filePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE || GetFileType(f.h) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    std::string text(maxBytes, '\0');
    DWORD n = 0;
    if (!ReadFile(f.h, text.data(), static_cast<DWORD>(maxBytes), &n, nullptr)) return std::nullopt;
    text.resize(n);
    return text;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(win32::filePath(path).c_str(), win32::widen(mode).c_str());
}

std::string nativePath(const std::string& path) { return win32::narrow(win32::filePath(path)); }

std::string tempDirectory() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::wstring dir(buf, n);
    while (dir.size() > 3 && isSeparator(dir.back())) dir.pop_back();
    return win32::narrow(dir);
}

}  // namespace plumeo
