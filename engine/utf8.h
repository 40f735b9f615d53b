// UTF-8 walked by hand: one character decoded or appended at a time, Unicode
// white space, and the one white-space trimmer for every text the engine
// trims (output and size folders, renaming patterns, names, EXIF dates).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumeo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one character at s[i] (i < s.size()); sets `len` to the bytes it
// takes. A byte that does not start a valid sequence (stray continuation,
// overlong form, surrogate, past U+10FFFF, cut short) is one U+FFFD of
// length 1.
char32_t decodeUtf8At(std::string_view s, std::size_t i, std::size_t& len);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Unicode White_Space: ASCII blanks, NEL, NBSP and the space separators.
bool isWhiteSpace(char32_t c);

// `s` without the Unicode white space at both ends; bytes that are not
// valid UTF-8 are never white space.
std::string_view trimSpace(std::string_view s);

}  // namespace plumeo
