// Base64 (RFC 4648 standard alphabet, "=" padding) and data URLs: the one
// encoder and decoder for thumbnails, the watermark's mark and the app's
// picked logo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace plumeo {

// Standard base64 with "=" padding, for inputs of any size.
std::string encodeBase64(const Bytes& data);

// Standard base64 ("=" padding required; CR and LF are skipped). None for
// any other text.
std::optional<Bytes> decodeBase64(std::string_view text);

// "data:<mimeType>;base64,<encodeBase64(data)>".
std::string dataUrl(std::string_view mimeType, const Bytes& data);

}  // namespace plumeo
