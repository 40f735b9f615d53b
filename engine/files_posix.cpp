// The file layer over POSIX calls: stat(2), mkdir(2), open(2) with O_EXCL,
// write(2), rename(2) and readdir(3). See files.h.
#include "engine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plumeo {
namespace {

// Creates the temporary file for `path`: path + ".tmp-plumeo", or, when that
// name is taken (another writer of the same path is at work, as two
// previews of one photo can be), a unique path + ".XXXXXX.tmp-plumeo".
// Sharing one temporary file would let one writer truncate the other's
// data and rename it away under it.
int createTemp(const std::string& path, std::string& tmp) {
    tmp = path + ".tmp-plumeo";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a taken name is worth a second try; any other error goes back with `tmp` still set, for
    // the caller's message.
    if (fd >= 0 || errno != EEXIST) return fd;
    std::string pattern = path + ".XXXXXX.tmp-plumeo";
    // 11 is the length of the suffix ".tmp-plumeo". The six X's before it are replaced in place,
    // so `pattern` then holds the real name.
    fd = ::mkostemps(pattern.data(), 11, O_CLOEXEC);
    if (fd < 0) return fd;
    // mkostemps creates the file with mode 0600, so the mode is set to 0644 afterwards.
    tmp = pattern;
    ::fchmod(fd, 0644);
    return fd;
}

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::File;
    if (S_ISDIR(mode)) return FileKind::Folder;
    return FileKind::Other;
}

}  // namespace

std::optional<FileId> fileId(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Inode numbers are unique only within one device, so both are needed.
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<FileTimes> fileTimes(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemError(path, errno));
    return FileTimes{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<void> makeDirs(const std::string& dir) {
    std::string prefix;
    std::size_t i = 0;
    // "/a/b" gives the prefixes "" (skipped), "/a" and "/a/b". An empty `dir` creates nothing and
    // succeeds.
    while (i <= dir.size()) {
        std::size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        prefix = dir.substr(0, j);
        i = j + 1;
        if (prefix.empty()) continue;  // the root
        // Creating first and checking afterwards means that a folder another process makes at the
        // same moment is no failure.
        if (::mkdir(prefix.c_str(), 0755) == 0) continue;
        int err = errno;
        struct stat st{};
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // The name is taken by something that is not a folder, so the message says that instead of
        // "exists".
        if (err == EEXIST) err = ENOTDIR;
        return std::unexpected(systemError(prefix, err));
    }
    return {};
}

Result<void> writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data) {
    std::string tmp;
    int fd = createTemp(path, tmp);
    if (fd < 0) return std::unexpected(systemError(tmp, errno));
    // Expects `fd` to be closed already. The error code is passed in because unlink may overwrite
    // errno.
    auto fail = [&](int err) -> Result<void> {
        ::unlink(tmp.c_str());
        return std::unexpected(systemError(tmp, err));
    };
    std::size_t done = 0;
    // write may take only part of the data, so each round goes on from `done`. Empty data skips
    // the loop and yields an empty file.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // close can still report a failed write, so it is checked before the rename replaces the
    // existing file.
    if (::close(fd) != 0) return fail(errno);
    // The temporary file lies in the target's own folder, since rename cannot move across file
    // systems.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(systemError(path, err));
    }
    return {};
}

Result<FileKind> fileKind(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemError(path, errno));
    return kindOf(st.st_mode);
}

Result<std::vector<FolderEntry>> listFolder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::unexpected(systemError(dir, errno));
    std::vector<FolderEntry> out;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // therefore cleared here and again after the look-ups for an entry.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        FolderEntry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..") continue;
        // The entry's type comes with the name on most file systems; a link
        // or an unknown type costs a look-up.
        const std::string path = dir + "/" + entry.name;
        struct stat st{};
        switch (e->d_type) {
            case DT_REG: entry.kind = FileKind::File; break;
            case DT_DIR: entry.kind = FileKind::Folder; break;
            case DT_LNK:
            case DT_UNKNOWN:
                // When a look-up fails, the entry is still listed, with kind Other.
                if (::lstat(path.c_str(), &st) != 0) break;
                // Taken before stat overwrites `st` with the link's target, so a dangling link is
                // still marked as a link.
                entry.link = S_ISLNK(st.st_mode);
                if (entry.link && ::stat(path.c_str(), &st) != 0) break;
                entry.kind = kindOf(st.st_mode);
                break;
            default: break;
        }
        out.push_back(std::move(entry));
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    // An error midway discards the names read so far, so a partial list is not mistaken for the
    // whole folder.
    if (err != 0) return std::unexpected(systemError(dir, err));
    return out;
}

bool isRegularFile(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
    // Without O_NONBLOCK, opening a pipe that has no writer would wait; regular files are read as
    // usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The full limit is allocated up front, whatever the file's size, and cut to the bytes read
    // below.
    std::string text(maxBytes, '\0');
    struct stat st{};
    // The type is checked on the open descriptor, so the file checked is the file read, even if
    // the name changes hands meanwhile.
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text.data(), maxBytes) : -1;
    ::close(fd);
    if (n < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string nativePath(const std::string& path) { return path; }

std::string tempDirectory() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::temp_directory_path(ec);
    // Falls back to /tmp when the library cannot name a usable folder.
    return ec ? std::string("/tmp") : p.string();
}

}  // namespace plumeo
