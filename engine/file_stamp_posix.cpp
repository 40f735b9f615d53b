// FileStamp, somethingAt and appendToFile over lstat(2), open(2) and write(2).
#include "engine/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace plumeo {

// Reports what lies at a name itself and appends text to a file there. The two look-ups use lstat,
// so a link counts as a link, while appendToFile refuses to open one.
std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp s;
    s.identity = static_cast<std::uint64_t>(st.st_ino);
    s.bytes = static_cast<std::uint64_t>(st.st_size);
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return s;
}

bool somethingAt(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

Result<void> appendToFile(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    auto failure = [&](int err) { return std::unexpected(systemError(path, err)); };
    if (fd < 0) return failure(errno);
    ssize_t n = 0;
    // An interrupted write has written nothing, so repeating it cannot double the text.
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // Saved before close can change errno. A short write sets none and is reported as EIO, not
    // resumed.
    const int err = n < 0 ? errno : (static_cast<std::size_t>(n) != text.size() ? EIO : 0);
    ::close(fd);
    if (err) return failure(err);
    return {};
}

}  // namespace plumeo
