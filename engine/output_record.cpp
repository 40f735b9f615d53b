// The output record: a text file of lines "identity size modifiedNs name".
// Later lines win over earlier ones for the same name. When a folder's
// record is first read, entries whose file is gone or changed are dropped
// and the record is written again without them, so it stays as long as the
// folder's outputs.
#include "engine/output_record.h"

#include <charconv>
#include <string_view>

#include "engine/paths.h"
#include "engine/whole_file.h"

namespace plumeo {
namespace {

std::string dirOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");  // either separator, as cleanPath
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");  // either separator, as cleanPath
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string line(const std::string& name, const FileStamp& s) {
    return std::to_string(s.identity) + ' ' + std::to_string(s.bytes) + ' ' + std::to_string(s.modifiedNs) + ' ' +
           name + '\n';
}

template <class T>
bool number(std::string_view& text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

}  // namespace

OutputRecords::Folder& OutputRecords::folder(const std::string& dir) {
    if (auto it = folders_.find(dir); it != folders_.end()) return it->second;
    Folder& entries = folders_[dir];
    const std::string recordPath = joinPath(dir, kOutputRecordName);
    auto text = readWholeFile(recordPath);
    if (!text) return entries;
    std::string_view rest(reinterpret_cast<const char*>(text->data()), text->size());
    std::size_t lines = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a line cut short is no entry
        std::string_view l = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        ++lines;
        FileStamp s;
        if (!number(l, s.identity) || !number(l, s.bytes) || !number(l, s.modifiedNs) || l.empty()) continue;
        entries[std::string(l)] = s;
    }
    std::erase_if(entries, [&](const auto& e) { return stampOf(joinPath(dir, e.first)) != e.second; });
    if (entries.size() != lines) {
        std::string compact;
        for (const auto& [name, s] : entries) compact += line(name, s);
        (void)writeFileAtomic(recordPath, {reinterpret_cast<const std::uint8_t*>(compact.data()), compact.size()});
    }
    return entries;
}

bool OutputRecords::replaceable(const std::string& path) {
    const std::optional<FileStamp> now = stampOf(path);
    if (!now) return false;
    const Folder& entries = folder(cleanPath(dirOf(path)));
    auto it = entries.find(nameOf(path));
    return it != entries.end() && it->second == *now;
}

void OutputRecords::note(const std::string& path) {
    const std::string name = nameOf(path);
    const std::optional<FileStamp> now = stampOf(path);
    if (!now || name.empty() || name.find('\n') != std::string::npos) return;
    const std::string dir = cleanPath(dirOf(path));
    Folder& entries = folder(dir);
    if (appendToFile(joinPath(dir, kOutputRecordName), line(name, *now))) entries[name] = *now;
}

}  // namespace plumeo
