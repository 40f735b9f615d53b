// Photo intake: the folder walk, natural order and inspection; see intake.h.
#include "app/intake.h"

#include "engine/files.h"
#include "engine/load.h"
#include "engine/paths.h"
#include "engine/text_case.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace plumeo {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// naturalLess on texts already lower-cased.
bool naturalLessFolded(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            std::size_t is = i, js = j;
            while (is < ie && a[is] == '0') ++is;
            while (js < je && b[js] == '0') ++js;
            std::string_view ra = a.substr(is, ie - is), rb = b.substr(js, je - js);
            if (ra.size() != rb.size()) return ra.size() < rb.size();
            if (ra != rb) return ra < rb;  // string_view compares as unsigned bytes here: all digits
            i = ie;
            j = je;
            continue;
        }
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// The reason of `e` without the path the message may start with.
std::string reasonOf(const std::string& path, const Error& e) {
    std::string reason = e.text;
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    return reason;
}

// Every regular file under `dir` (links to files included, links to folders
// not followed, so a link cycle cannot trap the walk), leaving out the
// folders and files the rules skip (`skipped`: the identities of
// rules.skipFolders). Through the file layer, so paths of any length work.
// Folders inside that fail are skipped and the walk goes on; the error of
// reading `dir` itself is returned.
Result<void> walk(const std::string& dir, const IntakeRules& rules, const std::vector<FileId>& skipped,
                  std::vector<std::string>& out) {
    Result<std::vector<FolderEntry>> entries = listFolder(dir);
    if (!entries) return std::unexpected(entries.error());
    for (const FolderEntry& e : *entries) {
        std::string p = joinPath(dir, e.name);
        if (e.kind == FileKind::Folder && !e.link) {
            if (hidden(e.name) || e.name == "Plumeo") continue;
            const std::optional<FileId> id = skipped.empty() ? std::nullopt : fileId(p);
            if (id && std::find(skipped.begin(), skipped.end(), *id) != skipped.end()) continue;
            (void)walk(p, rules, skipped, out);
            continue;
        }
        if (hidden(e.name) || e.kind != FileKind::File) continue;
        if (!rules.skipFile || !rules.skipFile(p)) out.push_back(std::move(p));
    }
    return {};
}

void sortNaturally(std::vector<std::string>& paths) {
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const auto& p : paths) keys.push_back(lowerCase(p));
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return naturalLessFolded(keys[x], keys[y]); });
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (auto k : order) sorted.push_back(std::move(paths[k]));
    paths = std::move(sorted);
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) { return naturalLessFolded(lowerCase(a), lowerCase(b)); }

std::vector<FileInfo> expandPaths(const std::vector<std::string>& paths, const InspectFn& inspect) {
    return expandInputs(paths, inspect, {}).files;
}

Intake expandInputs(const std::vector<std::string>& paths, const InspectFn& inspect, const IntakeRules& rules) {
    Intake intake;
    std::set<std::string> taken;
    std::set<FileId> takenFiles;
    std::vector<std::string> photos;
    auto take = [&](const std::string& p) {
        if (!SupportedExt(p) || !taken.insert(p).second) return;
        if (rules.oneEntryPerFile)
            if (std::optional<FileId> id = fileId(p); id && !takenFiles.insert(*id).second) return;
        photos.push_back(p);
    };
    auto leaveOut = [&](const std::string& p, std::string reason) { intake.leftOut.push_back({p, std::move(reason)}); };
    std::vector<FileId> skipped;
    for (const std::string& s : rules.skipFolders)
        if (std::optional<FileId> id = fileId(s)) skipped.push_back(*id);
    for (const auto& input : paths) {
        const Result<FileKind> kind = fileKind(input);
        if (!kind) {
            leaveOut(input, reasonOf(input, kind.error()));
        } else if (*kind == FileKind::Folder) {
            std::vector<std::string> found;
            if (Result<void> walked = walk(input, rules, skipped, found); !walked)
                leaveOut(input, reasonOf(input, walked.error()));
            sortNaturally(found);
            for (const auto& p : found) take(p);
        } else if (*kind != FileKind::File) {
            leaveOut(input, "não é um arquivo comum");
        } else if (!SupportedExt(input)) {
            leaveOut(input, "não é uma foto JPEG, PNG ou HEIC");
        } else {
            take(input);  // a dot-name is fine when chosen on its own
        }
    }
    intake.files.reserve(photos.size());
    for (const auto& p : photos) {
        auto info = inspect(p);
        if (info) {
            intake.files.push_back(std::move(*info));
            continue;
        }
        leaveOut(p, reasonOf(p, info.error()));
    }
    return intake;
}

}  // namespace plumeo
