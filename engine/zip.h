// The batch's zip file: its name from the delivery settings and the writer
// that packs the written outputs as stored (uncompressed) entries, named
// relative to the output folder. libzip switches to ZIP64 by itself when
// sizes or the entry count need it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace plumeo {

// The zip's file name: `zipName` without a final ".zip" (exact case, only
// when longer than 3 bytes), sanitised; when that is empty, "Plumeo
// YYYY-MM-DD HHhMM" at `now` in local time. ".zip" appended.
std::string zipFileName(std::string_view zipName, std::chrono::system_clock::time_point now);

// Packs `files` in order into `zipPath`, each entry named by its path
// relative to `baseDir` with "/" separators (its base name when it lies
// outside), stored, dated now, its bytes read back from disk. Nothing is
// left at `zipPath` when it fails.
Result<void> writeZip(const std::string& zipPath, const std::string& baseDir, const std::vector<std::string>& files);

}  // namespace plumeo
