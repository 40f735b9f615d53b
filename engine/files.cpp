// The system-independent part of the file layer: UTF-8 paths for
// std::filesystem (see files.h).
#include "engine/files.h"

namespace plumeo {

std::filesystem::path fsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace plumeo
