#include "engine/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/file_stamp.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace plumeo {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool fileIdentity(const std::string& path, std::pair<std::uint64_t, std::uint64_t>& id) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

}  // namespace

std::string cleanPath(std::string_view path) {
    const bool rooted = !path.empty() && isSeparator(path.front());
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isSeparator(path[i])) ++i;
        std::size_t j = i;
        while (j < path.size() && !isSeparator(path[j])) ++j;
        std::string_view part = path.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string foldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < n) {
        std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c < 0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        std::uint8_t buf[4];
        std::int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, f);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
    return out;
}

std::string lowerCase(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool samePath(const std::string& a, const std::string& b) {
    if (foldCase(cleanPath(a)) == foldCase(cleanPath(b))) return true;
    std::pair<std::uint64_t, std::uint64_t> ia, ib;
    return fileIdentity(a, ia) && fileIdentity(b, ib) && ia == ib;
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

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && !isSeparator(out.back())) out += '/';
    out += name;
    return out;
}

bool directlyInside(std::string_view path, std::string_view folder) {
    const std::string p = cleanPath(path), f = cleanPath(folder);
    const std::size_t cut = p.rfind('/');
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
    const std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
    return parent == f && !name.empty() && name != "." && name != "..";
}

Error outsideFolderError(const std::string& path) {
    return makeError("caminho de saída fora da pasta de saída: " + path);
}

PathPicker::PathPicker(const std::vector<std::string>& sources) {
    for (const std::string& s : sources) {
        sourceKeys_.insert(foldCase(cleanPath(s)));
        std::pair<std::uint64_t, std::uint64_t> id;
        if (fileIdentity(s, id)) sourceFiles_.push_back(id);
    }
    std::sort(sourceFiles_.begin(), sourceFiles_.end());
}

bool PathPicker::isSource(const std::string& candidate, const std::string& source) const {
    if (samePath(candidate, source)) return true;
    if (sourceKeys_.contains(foldCase(cleanPath(candidate)))) return true;
    std::pair<std::uint64_t, std::uint64_t> id;
    return fileIdentity(candidate, id) && std::binary_search(sourceFiles_.begin(), sourceFiles_.end(), id);
}

bool PathPicker::taken(const std::string& candidate, const std::string& source) {
    if (reserved_.contains(lowerCase(candidate)) || isSource(candidate, source)) return true;
    return somethingAt(candidate) && !records_.replaceable(candidate);
}

std::string PathPicker::pick(const std::string& folder, const std::string& base, const std::string& source) {
    std::string candidate = joinPath(folder, base + ".jpg");
    for (int n = 2; taken(candidate, source); ++n) candidate = joinPath(folder, base + "-" + std::to_string(n) + ".jpg");
    reserved_.insert(lowerCase(candidate));
    return candidate;
}

void PathPicker::noteWritten(const std::string& path) { records_.note(path); }

}  // namespace plumeo
