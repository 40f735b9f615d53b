// Turning dialog answers and drops into the photo list: folders walked
// (dot-folders and "Plumeo" output folders skipped), photos in natural order,
// duplicates and unsupported files dropped, each described by `inspect`.
#pragma once

#include "engine/records.h"
#include "engine/types.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plumeo {

using InspectFn = std::function<Result<FileInfo>(const std::string& path)>;

// Inputs in the order given; a path that cannot be read, an unsupported file
// or a photo `inspect` refuses is left out without a message.
std::vector<FileInfo> expandPaths(const std::vector<std::string>& paths, const InspectFn& inspect);

// What the command line adds to the dialogs' rules.
struct IntakeRules {
    // Folders never walked into (matched by identity on disk, so any
    // spelling or link to them counts): a batch's own output folder.
    std::vector<std::string> skipFolders;
    // Files a walk leaves out without a word (a batch's earlier outputs
    // where its output folder is itself walked); none when empty.
    std::function<bool(const std::string& path)> skipFile;
    // A file reached twice (through links, or named and found in a folder
    // under another spelling) is listed once, where it was first reached.
    bool oneEntryPerFile = false;
};

// One path the intake left out and why ("arquivo ou pasta não encontrado",
// "não é uma foto JPEG, PNG ou HEIC", the reason `inspect` gave...).
struct LeftOut {
    std::string path;
    std::string reason;
};

struct Intake {
    std::vector<FileInfo> files;
    // The inputs named that gave no photo for a reason other than being
    // listed already, and the photos a walk found that `inspect` refused;
    // in the order met. Unsupported files inside a walked folder are not
    // counted.
    std::vector<LeftOut> leftOut;
};

// expandPaths under `rules`, saying what was left out.
Intake expandInputs(const std::vector<std::string>& paths, const InspectFn& inspect, const IntakeRules& rules);

// Natural, case-insensitive order: full Unicode lower-casing, runs of ASCII
// digits compared by value (leading zeros ignored), bytes otherwise.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace plumeo
