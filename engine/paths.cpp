/*
 * Compares file names in two ways, as cleaned, case-folded text and by identity on disk, since
 * either alone can miss a match. A picker gathers both kinds of key for the batch's sources once,
 * then tries numbered names until one clashes with no source, no path already handed out and no
 * existing file it may not replace. Paths noted after writing feed the records behind that last
 * check.
 */
#include "engine/paths.h"

#include <algorithm>
#include <filesystem>

#include "engine/file_stamp.h"

namespace plumeo {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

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
        // Only a real name is popped: "a/../b" gives "b", "../../a" keeps both leading "..", and
        // "/../a" gives "/a" because nothing lies above the root.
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

bool samePath(const std::string& a, const std::string& b) {
    if (foldCase(cleanPath(a)) == foldCase(cleanPath(b))) return true;
    const std::optional<FileId> ia = fileId(a);
    // Two failed lookups would compare equal as empty optionals, so ia must hold a value first.
    return ia && ia == fileId(b);
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && !isSeparator(out.back())) out += static_cast<char>(std::filesystem::path::preferred_separator);
    out += name;
    return out;
}

bool directlyInside(std::string_view path, std::string_view folder) {
    const std::string p = cleanPath(path), f = cleanPath(folder);
    const std::size_t cut = p.rfind('/');
    // "a.jpg" has parent ".", "/a.jpg" has "/" and "out/a.jpg" has "out", the same forms cleanPath
    // gives a folder, so the two compare as plain strings, case included.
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
        if (std::optional<FileId> id = fileId(s)) sourceFiles_.push_back(*id);
    }
    // isSource looks ids up with binary_search, which needs this order.
    std::sort(sourceFiles_.begin(), sourceFiles_.end());
}

bool PathPicker::isSource(const std::string& candidate, const std::string& source) const {
    if (samePath(candidate, source)) return true;
    if (sourceKeys_.contains(foldCase(cleanPath(candidate)))) return true;
    const std::optional<FileId> id = fileId(candidate);
    return id && std::binary_search(sourceFiles_.begin(), sourceFiles_.end(), *id);
}

bool PathPicker::taken(const std::string& candidate, const std::string& source) {
    if (reserved_.contains(lowerCase(candidate)) || isSource(candidate, source)) return true;
    return somethingAt(candidate) && !records_.replaceable(candidate);
}

std::string PathPicker::pick(const std::string& folder, const std::string& base, const std::string& source) {
    std::string candidate = joinPath(folder, base + ".jpg");
    for (int n = 2; taken(candidate, source); ++n) candidate = joinPath(folder, base + "-" + std::to_string(n) + ".jpg");
    // Reserved before the file exists: a second photo with the same base, picked meanwhile, may
    // find nothing on disk yet still moves on to "-2".
    reserved_.insert(lowerCase(candidate));
    return candidate;
}

void PathPicker::noteWritten(const std::string& path) { records_.note(path); }

}  // namespace plumeo
