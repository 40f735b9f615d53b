// The preview folder's checks on POSIX: the folder is opened without
// following a link and its owner and mode read from what was opened.
#include "engine/preview_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/paths.h"

namespace plumeo {
namespace {

Error unusable(const std::string& dir, const std::string& reason) {
    return makeError("não posso usar a pasta de prévias " + dir + ": " + reason);
}

// What is wrong with the folder at `dir`, "" when nothing is.
std::string problemWith(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A link at this name fails with ELOOP or ENOTDIR, depending on the system; a plain file
        // fails with ENOTDIR.
        if (err == ELOOP || err == ENOTDIR) return "não é uma pasta";
        return systemReason(err);
    }
    struct stat st{};
    const bool statted = ::fstat(fd, &st) == 0;
    // Saved before close, which may change errno.
    const int statErr = errno;
    ::close(fd);
    if (!statted) return systemReason(statErr);
    if (st.st_uid != ::geteuid()) return "pertence a outro usuário";
    // 077 covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is
    // refused.
    if ((st.st_mode & 077) != 0) return "outros usuários têm acesso a ela";
    return "";
}

}  // namespace

std::string sessionRuntimeDir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir ? dir : "";
}

std::string previewFolderPath(const std::string& runtimeDir, const std::string& tempDir) {
    // An unset or relative runtime folder falls through to the temporary one.
    if (!runtimeDir.empty() && runtimeDir.front() == '/') return joinPath(runtimeDir, "Plumeo-previa");
    return joinPath(tempDir, "Plumeo-previa-" + std::to_string(::geteuid()));
}

Result<void> preparePreviewFolder(const std::string& dir) {
    const std::string parent = std::filesystem::path(dir).parent_path().string();
    if (!parent.empty()) {
        // Only the parent goes through makeDirs; the folder itself is left to mkdir below, so that
        // it is created with mode 0700.
        if (auto made = makeDirs(parent); !made)
            return std::unexpected(makeError("não consegui criar a pasta de prévias " + dir + ": " + made.error().text));
    }
    // An existing entry of whatever kind passes here; problemWith then decides whether it can be
    // used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(systemError("não consegui criar a pasta de prévias " + dir, errno));
    if (std::string problem = problemWith(dir); !problem.empty()) return std::unexpected(unusable(dir, problem));
    return {};
}

void removePreviewFolder(const std::string& dir) {
    // A missing folder also counts as a problem, since open fails, and then there is nothing to
    // remove.
    if (!problemWith(dir).empty()) return;
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing; links inside are
    // removed, not followed.
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace plumeo
