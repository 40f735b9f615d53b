// Windows only: the text and path conversions every Windows call of the
// file layer and the command-line tool goes through (win32_windows.cpp).
#pragma once

#include <string>
#include <string_view>

#include "engine/types.h"

namespace plumeo::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The UTF-16 form of a UTF-8 path for the wide file calls: absolute, with
// "\" separators and the "\\?\" prefix, so paths past 260 characters work.
std::wstring filePath(const std::string& utf8);

// "context: reason" for a Windows error code (GetLastError()): the code's
// errno worded by systemError, so both systems say the same, or "erro do
// Windows N" for a code with no such match.
Error error(std::string_view context, unsigned long code);

}  // namespace plumeo::win32
