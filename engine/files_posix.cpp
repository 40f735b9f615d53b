// The file layer over POSIX calls: stat(2), mkdir(2), open(2) with O_EXCL,
// write(2) and rename(2). See files.h.
#include "engine/files.h"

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
    if (fd >= 0 || errno != EEXIST) return fd;
    std::string pattern = path + ".XXXXXX.tmp-plumeo";
    fd = ::mkostemps(pattern.data(), 11, O_CLOEXEC);
    if (fd < 0) return fd;
    tmp = pattern;
    ::fchmod(fd, 0644);
    return fd;
}

}  // namespace

std::optional<FileId> fileId(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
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
    while (i <= dir.size()) {
        std::size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        prefix = dir.substr(0, j);
        i = j + 1;
        if (prefix.empty()) continue;  // the root
        if (::mkdir(prefix.c_str(), 0755) == 0) continue;
        int err = errno;
        struct stat st{};
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (err == EEXIST) err = ENOTDIR;
        return std::unexpected(systemError(prefix, err));
    }
    return {};
}

Result<void> writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data) {
    std::string tmp;
    int fd = createTemp(path, tmp);
    if (fd < 0) return std::unexpected(systemError(tmp, errno));
    auto fail = [&](int err) -> Result<void> {
        ::unlink(tmp.c_str());
        return std::unexpected(systemError(tmp, err));
    };
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(systemError(path, err));
    }
    return {};
}

bool isRegularFile(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(maxBytes, '\0');
    struct stat st{};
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
    return ec ? std::string("/tmp") : p.string();
}

}  // namespace plumeo
