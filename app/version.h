// The application version from the JSON build record built into the
// executable: only `info.productVersion` is read.
#pragma once

#include <string>
#include <string_view>

namespace plumeo {

// That value unchanged; "0.0.0" when the record does not parse, lacks it,
// or it is empty or not text.
std::string versionFromBuildRecord(std::string_view json);

}  // namespace plumeo
