// The text watermark of the command line: the text drawn as the page draws
// it (220 px, weight 500, white with a soft shadow, 40 px of transparent
// margin around the ink) and handed to the engine as a PNG data URL, since
// the engine itself only lays PNG marks.
#pragma once

#include <string>

#include "engine/types.h"

namespace plumeo::cli {

// "data:image/png;base64,..." of `text` with its surrounding white space
// trimmed. Errors: the engine's empty-mark message for a blank text; a
// message naming the cause when the text cannot be drawn here.
Result<std::string> textMarkDataUrl(const std::string& text);

}  // namespace plumeo::cli
