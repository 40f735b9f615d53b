// "data:<type>;base64,<RFC 4648 base64 with padding>".
#pragma once

#include "engine/types.h"

#include <string>
#include <string_view>

namespace plumeo {

std::string dataUrl(std::string_view mimeType, const Bytes& data);

}  // namespace plumeo
