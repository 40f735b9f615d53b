// File-system rules of the batch: lexical path cleaning, `samePath`, folder
// creation, the atomic write every output and preview image goes through,
// and the unique-path picker that keeps outputs apart and never lets one
// land on a source photo of the batch or on any file this application did
// not write.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/output_record.h"
#include "engine/types.h"

namespace plumeo {

// Collapses repeated separators ("/" and "\" both count) and "." and ".."
// elements; the result uses "/" and is "." for an empty relative path.
std::string cleanPath(std::string_view path);

// Unicode simple case folding of UTF-8 text; bytes that are not valid UTF-8
// are kept as they are.
std::string foldCase(std::string_view text);
// Full lower-casing of UTF-8 text (root locale).
std::string lowerCase(std::string_view text);

// Whether two paths name the same file: equal after cleanPath ignoring case,
// or, looked up on disk, the same device and inode.
bool samePath(const std::string& a, const std::string& b);

// Creates `dir` and every missing parent with permission bits 0755.
// Error: "FOLDER: reason", the system's reason ("permissão negada" ...).
Result<void> makeDirs(const std::string& dir);

// Writes `data` to path + ".tmp-plumeo" (0644) and renames it onto `path`,
// replacing any file there. The temporary file is removed on any failure, so
// nothing half-written is ever left under either name. Concurrent writers of
// one path each get their own temporary file; the last rename wins.
Result<void> writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data);

// `dir` joined with `name` by one "/".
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
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sourceFiles_;  // sorted (device, inode)
    std::unordered_set<std::string> reserved_;  // lower-cased paths handed out
    OutputRecords records_;
};

}  // namespace plumeo
