// foldCase and lowerCase over ICU; see text_case.h.
#include "engine/text_case.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace plumeo {

std::string foldCase(std::string_view text) {
    std::string out;
    // Just a first guess: folding can change the byte count, as when the three-byte Kelvin sign
    // U+212A becomes a one-byte "k".
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < n) {
        std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past the bytes it consumed and makes c negative for an ill-formed sequence;
        // `start` is kept so those bytes can be copied unchanged.
        U8_NEXT(s, i, n, c);
        if (c < 0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // Simple folding maps one code point to one code point, so four bytes hold the result of
        // the unchecked append.
        std::uint8_t buf[4];
        std::int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, f);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
    return out;
}

// Unlike foldCase, the trip through UTF-16 turns ill-formed bytes into U+FFFD. The root locale
// keeps "I" lowering to "i" even for a Turkish user.
std::string lowerCase(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace plumeo
