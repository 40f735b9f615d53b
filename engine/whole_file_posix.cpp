// readWholeFile over open(2), fstat(2) and read(2).
#include "engine/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plumeo {

// Opens the path, checks on the open descriptor that it is a regular file, and reads it in 64 KiB
// pieces until read returns 0, so the result is what was read, whatever size fstat gave.
Result<Bytes> readWholeFile(const std::string& path) {
    auto fail = [&](const char* what, int err) { return std::unexpected(systemError(what + path, err)); };
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever before S_ISREG
    // below can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("não consegui abrir ", errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail("não consegui ler ", errno);
    if (S_ISDIR(st.st_mode)) return fail("não consegui ler ", EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(makeError(path + ": não é um arquivo comum"));
    Bytes data;
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("não consegui ler ", errno);
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

}  // namespace plumeo
