// JSON between the host and the page, with file names that are bytes.
// A byte that is not part of valid UTF-8 (an old camera card's "f\xf3to.jpg")
// travels to the page as a lone "\udcXX" escape, XX being the byte, and comes
// back the same way, so every name the host lists reaches it again unchanged.
// The characters U+10FF80..U+10FFFF stand for those bytes while the text is
// parsed or written, so names holding them are not carried faithfully.
#pragma once

#include "engine/types.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace plumeo {

// The JSON text of `j` for the page; never throws on bytes that are not UTF-8.
std::string pageJsonText(const nlohmann::json& j);

// Parses text from the page (parseJson's rules) with "\udc80".."\udcff"
// escapes that follow no high surrogate turned back into their bytes.
Result<nlohmann::json> parsePageJson(std::string_view text);

}  // namespace plumeo
