// Preferences storage and the configuration folder; see preferences.h.
#include "app/preferences.h"

#include "engine/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Walks the path from the root and tries mkdir on each prefix, so "/a/b" tries "/", "/a" and
// "/a/b". A prefix that exists already answers EEXIST and is passed over.
Result<void> makeFolders(const fs::path& dir) {
    fs::path sofar;
    for (const auto& part : dir) {
        sofar /= part;
        if (::mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(systemError("não consegui criar a pasta " + sofar.string(), errno));
    }
    std::error_code ec;
    // EEXIST also comes back when a plain file holds the name, so the last component needs this
    // check. A link to a folder passes.
    if (!fs::is_directory(dir, ec))
        return std::unexpected(makeError("não consegui criar a pasta " + dir.string() + ": não é uma pasta"));
    return {};
}

Result<fs::path> preferencesPath(const fs::path& configDir) {
    fs::path dir = configDir / "Plumeo";
    if (auto made = makeFolders(dir); !made) return std::unexpected(made.error());
    return dir / "preferencias.json";
}

std::string loadPreferences(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);  // fails for anything but a regular file
    if (ec || size > kMaxPreferencesBytes) return "";
    auto bytes = readWholeFile(file.string());
    // The size is tested again because the file may have grown between file_size and the read.
    if (!bytes || bytes->size() > kMaxPreferencesBytes) return "";
    return std::string(bytes->begin(), bytes->end());
}

Result<void> savePreferences(const fs::path& file, const std::string& text) {
    if (text.size() > kMaxPreferencesBytes)
        return std::unexpected(makeError("não consegui salvar as preferências: passam de " +
                                         std::to_string(kMaxPreferencesBytes >> 20) + " MB"));
    // A unique temporary name beside the file, then one rename over it.
    std::string tmp = file.string() + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(systemError("não consegui salvar as preferências", errno));
    // Takes the error by value, so errno is captured before close and unlink can change it.
    auto fail = [&](int err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(systemError("não consegui salvar as preferências", err));
    };
    // mkstemp creates the file as 0600, and the rename would carry those bits over to the
    // preferences.
    if (::fchmod(fd, 0644) != 0) return fail(errno);
    // write may take fewer bytes than offered, so `at` moves on by what was taken. An interrupted
    // call is repeated from the same place.
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        at += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd) != 0) return fail(errno);
    // Not routed through `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(systemError("não consegui salvar as preferências", err));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(systemError("não consegui salvar as preferências", err));
    }
    return {};
}

}  // namespace plumeo
