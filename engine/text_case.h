// Case rules for names: the folding that makes `samePath` ignore case and
// the lower-casing of natural order and reserved output names. ICU on POSIX
// (text_case_posix.cpp), the system's own tables on Windows
// (text_case_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace plumeo {

// Unicode simple case folding of UTF-8 text; bytes that are not valid UTF-8
// are kept as they are.
std::string foldCase(std::string_view text);
// Full lower-casing of UTF-8 text (root locale).
std::string lowerCase(std::string_view text);

}  // namespace plumeo
