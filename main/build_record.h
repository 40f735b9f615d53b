// The JSON build record built into the executable (main/build-record.json,
// configured with the project's version).
#pragma once

#include <string_view>

namespace plumeo {

extern const std::string_view kBuildRecord;

}  // namespace plumeo
