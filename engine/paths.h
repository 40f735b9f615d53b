// File-system rules of the batch: lexical path cleaning, `samePath` and the
// unique-path picker that keeps outputs apart and never lets one land on a
// source photo of the batch or on any file this application did not write.
// Folder creation and the atomic write every output and preview image goes
// through are the file layer's (files.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/files.h"
#include "engine/output_record.h"
#include "engine/text_case.h"
#include "engine/types.h"

namespace plumeo {

// Collapses repeated separators ("/" and "\" both count) and "." and ".."
// elements; the result uses "/" and is "." for an empty relative path.
std::string cleanPath(std::string_view path);

// Whether two paths name the same file: equal after cleanPath ignoring case,
// or, looked up on disk, the same file (fileId).
bool samePath(const std::string& a, const std::string& b);

// `dir` joined with `name` by one separator, the system's own ("/", "\" on
// Windows), so the paths the engine builds read as the system writes them.
std::string joinPath(std::string_view dir, std::string_view name);

// Whether `path`, cleaned lexically, names an entry directly inside
// `folder` (also cleaned): its parent is the folder and its last element is
// a real name, never "." or "..". Checked before every output is written.
bool directlyInside(std::string_view path, std::string_view folder);
// The error for an output that would land elsewhere:
// "caminho de saída fora da pasta de saída: PATH".
Error outsideFolderError(const std::string& path);

// Hands out output paths for one batch. Not synchronised: the batch lock is
// held around pick().
class PathPicker {
public:
    // `sources`: the batch's path list. Each is looked up on disk once here.
    explicit PathPicker(const std::vector<std::string>& sources);

    // folder/base.jpg, else folder/base-2.jpg, -3, ... : the first candidate
    // not handed out before in this batch (ignoring case), naming no source
    // photo of the batch (`source`, the photo's own, included), and where
    // nothing is yet or only an unchanged earlier output of this application
    // (see output_record.h).
    std::string pick(const std::string& folder, const std::string& base, const std::string& source);

    // Notes an output just written at a path pick() handed out, so later
    // batches may replace it.
    void noteWritten(const std::string& path);

private:
    bool isSource(const std::string& candidate, const std::string& source) const;
    bool taken(const std::string& candidate, const std::string& source);

    std::unordered_set<std::string> sourceKeys_;  // foldCase(cleanPath(source))
    std::vector<FileId> sourceFiles_;  // sorted
    std::unordered_set<std::string> reserved_;  // lower-cased paths handed out
    OutputRecords records_;
};

}  // namespace plumeo
