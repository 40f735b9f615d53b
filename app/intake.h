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

// Natural, case-insensitive order: full Unicode lower-casing, runs of ASCII
// digits compared by value (leading zeros ignored), bytes otherwise.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace plumeo
