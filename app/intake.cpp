// Photo intake: the folder walk, natural order and inspection; see intake.h.
#include "app/intake.h"

#include "engine/files.h"
#include "engine/load.h"
#include "engine/text_case.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <set>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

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

bool hidden(const fs::path& p) {
    auto name = pathText(p.filename());
    return !name.empty() && name.front() == '.';
}

// Every regular file under `dir` (links to files included, links to folders
// not followed, so a link cycle cannot trap the walk), leaving out the
// folders and files the rules skip. Entries that fail are skipped and the walk goes on; the
// error of opening `dir` itself is returned.
std::error_code walk(const fs::path& dir, const IntakeRules& rules, std::vector<std::string>& out) {
    const std::vector<std::string>& skip = rules.skipFolders;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return ec;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::error_code e;
        if (it->is_symlink(e) ? false : it->is_directory(e)) {
            const bool skipped = std::any_of(skip.begin(), skip.end(), [&](const std::string& s) {
                std::error_code same;
                return fs::equivalent(p, fsPath(s), same);
            });
            if (!hidden(p) && p.filename() != "Plumeo" && !skipped) walk(p, rules, out);
            continue;
        }
        if (hidden(p)) continue;
        if (!it->is_regular_file(e)) continue;
        std::string file = pathText(p);
        if (!rules.skipFile || !rules.skipFile(file)) out.push_back(std::move(file));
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
    for (const auto& input : paths) {
        std::error_code ec;
        auto st = fs::status(fsPath(input), ec);
        if (ec) {
            leaveOut(input, systemReason(ec.value()));
        } else if (fs::is_directory(st)) {
            std::vector<std::string> found;
            if (std::error_code e = walk(fsPath(input), rules, found))
                leaveOut(input, systemReason(e.value()));
            sortNaturally(found);
            for (const auto& p : found) take(p);
        } else if (!fs::is_regular_file(st)) {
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
        // The reason without the path the message may start with.
        std::string reason = info.error().text;
        if (reason.starts_with(p + ": ")) reason.erase(0, p.size() + 2);
        leaveOut(p, std::move(reason));
    }
    return intake;
}

}  // namespace plumeo
