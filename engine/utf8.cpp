// UTF-8 decoding, encoding and white space; see utf8.h.
#include "engine/utf8.h"

namespace plumeo {

char32_t decodeUtf8At(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // Set before any check, so each rejection consumes one byte: loops over the text always
    // advance and retry at the next byte.
    len = 1;
    if (c < 0x80) return c;
    std::size_t n;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3; cp = c & 0x0F;
        // After E0 a smaller second byte would encode something below U+0800 in three bytes; after
        // ED a larger one would give a surrogate.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4; cp = c & 0x07;
        // These limits keep four-byte results between U+10000 and U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return kReplacementChar;
    if (i + n > s.size()) return kReplacementChar;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char t = b(i + k);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return kReplacementChar;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (t & 0x3F);
    }
    len = n;
    return cp;
}

// The thresholds select the shortest form, which decodeUtf8At requires: U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isWhiteSpace(char32_t c) {
    switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The run of fixed-width spaces; the zero-width space U+200B lies just outside it and is
        // not trimmed.
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!isWhiteSpace(decodeUtf8At(s, begin, len))) break;
        begin += len;
    }
    // Walk forward remembering where the last non-space character ends.
    std::size_t end = begin;
    // Going forward keeps the scan on the same character boundaries as decoding. For " a b " begin
    // is 1 and end becomes 4, giving "a b" with its inner space; text of white space alone leaves
    // end at begin, an empty view.
    for (std::size_t i = begin; i < s.size();) {
        std::size_t len;
        char32_t c = decodeUtf8At(s, i, len);
        i += len;
        if (!isWhiteSpace(c)) end = i;
    }
    return s.substr(begin, end - begin);
}

}  // namespace plumeo
