// Output naming and the name cleaner. UTF-8 is walked by hand: the rules
// only need to tell characters apart, find white space and keep bytes.
#include "engine/rename.h"

#include <ctime>
#include <cstdio>

namespace plumeo {

namespace {

constexpr std::size_t kMaxNameBytes = 180;
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at s[i]; sets `len` to the bytes it takes. A byte
// that does not start a valid sequence (stray continuation, overlong form,
// surrogate, past U+10FFFF, cut short) is one U+FFFD of length 1.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    std::size_t n;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3; cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4; cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return kReplacement;
    if (i + n > s.size()) return kReplacement;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char t = b(i + k);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return kReplacement;
        cp = (cp << 6) | (t & 0x3F);
    }
    len = n;
    return cp;
}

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

// Unicode White_Space: ASCII blanks, NEL, NBSP and the space separators.
bool isSpace(char32_t c) {
    switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trimSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!isSpace(decodeAt(s, begin, len))) break;
        begin += len;
    }
    // Walk forward remembering where the last non-space character ends.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        std::size_t len;
        char32_t c = decodeAt(s, i, len);
        i += len;
        if (!isSpace(c)) end = i;
    }
    return s.substr(begin, end - begin);
}

bool isForbidden(char32_t c) {
    if (c < 32) return true;
    switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return true;
    default:
        return false;
    }
}

// The last path element without its extension (from the last "." after the
// last separator).
std::string_view sourceStem(std::string_view path) {
    std::size_t sep = path.find_last_of("/\\");
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// start + index, zero-padded to `width`; a minus sign counts inside the width.
std::string counterText(std::int64_t start, std::int64_t index, std::int64_t digits) {
    int width = digits < 1 ? 1 : digits > 8 ? 8 : static_cast<int>(digits);
    // Wrap instead of overflowing on absurd starts.
    auto n = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(index));
    bool negative = n < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string digitsText = std::to_string(magnitude);
    std::size_t room = static_cast<std::size_t>(width) - (negative ? 1 : 0);
    std::string out = negative ? "-" : "";
    if (digitsText.size() < room) out.append(room - digitsText.size(), '0');
    return out + digitsText;
}

std::string twoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string dateText(const CaptureTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

std::string timeText(const CaptureTime& t) { return twoDigits(t.hour) + twoDigits(t.minute) + twoDigits(t.second); }

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

}  // namespace

CaptureTime localCaptureTime(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    if (!localtime_r(&secs, &tm)) return CaptureTime{};
    return CaptureTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<CaptureTime> parseExifDate(std::string_view text) {
    std::string_view s = trimSpace(text);
    // YYYY:MM:DD HH:MM:SS
    static constexpr std::string_view shape = "dddd:dd:dd dd:dd:dd";
    if (s.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = s[i] >= '0' && s[i] <= '9';
        if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    CaptureTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysIn(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

std::string sanitize(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len;
        char32_t c = decodeAt(text, i, len);
        if (isForbidden(c)) replaced += '-';
        else if (c == kReplacement) appendUtf8(replaced, c);  // invalid bytes become U+FFFD too
        else replaced.append(text.substr(i, len));
        i += len;
    }
    std::string_view s = trimSpace(replaced);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    if (s.size() > kMaxNameBytes) {
        // Cut at 180 bytes, then step back over a character the cut split,
        // so the name stays valid UTF-8.
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s = s.substr(0, cut);
    }
    return std::string(s);
}

std::string buildName(const Rename& rename, const NameFacts& f) {
    std::string_view stem = sourceStem(f.sourcePath);
    if (rename.enabled && !trimSpace(rename.pattern).empty()) {
        struct Token {
            std::string_view text;
            std::string value;
        };
        const Token tokens[] = {
            {"{nome}", std::string(stem)},
            {"{n}", counterText(rename.start, f.index, rename.digits)},
            {"{texto}", rename.text},
            {"{data}", dateText(f.captured)},
            {"{hora}", timeText(f.captured)},
            {"{tamanho}", std::string(f.sizeName)},
            {"{largura}", std::to_string(f.width)},
            {"{altura}", std::to_string(f.height)},
        };
        std::string_view p = rename.pattern;
        std::string out;
        for (std::size_t i = 0; i < p.size();) {
            const Token* hit = nullptr;
            if (p[i] == '{') {
                for (const Token& t : tokens) {
                    if (p.substr(i).starts_with(t.text)) {
                        hit = &t;
                        break;
                    }
                }
            }
            if (hit) {
                out += hit->value;
                i += hit->text.size();
            } else {
                out += p[i++];
            }
        }
        std::string name = sanitize(out);
        if (!name.empty()) return name;
    }
    return sanitize(stem);
}

std::string PreviewName(const Rename& rename, std::string_view fileName, std::string_view sizeName) {
    NameFacts f{.sourcePath = fileName,
                .index = 0,
                .captured = localCaptureTime(std::chrono::system_clock::now()),
                .sizeName = sizeName,
                .width = 2048,
                .height = 1365};
    return buildName(rename, f) + ".jpg";
}

}  // namespace plumeo
