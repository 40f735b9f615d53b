// How deeply JSON text nests, measured on the text before any parser builds
// values: copying or printing a deeply nested value recurses once per level,
// so outside text is held to a depth every real record stays far below.
// parseJson (records.h) refuses deeper text.
#pragma once

#include <string_view>

namespace plumeo {

// Records nest four levels at most; 64 leaves room for anything the page,
// a settings file or stored preferences may carry along.
inline constexpr int kMaxJsonNesting = 64;

// Whether no array or object in `text` lies more than `limit` levels deep
// (brackets inside strings do not count). Text that is not JSON is only
// measured, not judged: the parser refuses it.
bool jsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);

}  // namespace plumeo
