// Output naming and the name cleaner. UTF-8 is walked by hand (engine/utf8):
// the rules only need to tell characters apart, find white space and keep
// bytes.
#include "engine/rename.h"

#include <algorithm>
#include <ctime>
#include <cstdio>

#include "engine/utf8.h"

namespace plumeo {

namespace {

// Turns photo facts and user text into file names. buildName either expands the naming pattern in
// one pass or falls back to the stem of the source path, and both routes end in sanitize, so text
// from tokens is cleaned together with the pattern around it. PreviewName takes the same route
// with sample facts. The date helpers supply the capture time: parseExifDate yields a value only
// for a date that exists, while localCaptureTime converts a clock value. No state is kept between
// calls.
constexpr std::size_t kMaxNameBytes = 180;

bool isForbidden(char32_t c) {
    if (c < 32) return true;
    switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return true;
    default:
        return false;
    }
}

// Whether Windows takes `name` for a device whatever its extension: CON,
// PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 before the first "." (trailing
// spaces ignored), in any case.
bool isDeviceName(std::string_view name) {
    // With no dot, find gives npos and substr keeps the whole name, so "con" and "con.txt" both
    // leave "con" to test.
    std::string_view head = name.substr(0, name.find('.'));
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    std::string upper(head);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    // The exact length of 4 keeps "COM10" out, and the digit range keeps "COM0" out.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// The last path element without its extension (from the last "." after the
// last separator).
std::string_view sourceStem(std::string_view path) {
    // The folder part goes first, so a dot in a folder name cannot cut the stem: "v1.2/foto" gives
    // "foto". Only the last extension is dropped, and ".jpg" alone gives an empty stem.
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
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive
    // counterpart does not fit a signed integer.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string digitsText = std::to_string(magnitude);
    // The width is at least 1, so taking off the sign cannot wrap below zero. With start -5, index
    // 0 and 3 digits the room is 2 and the result "-05"; longer numbers are not cut.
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

// The month must already be 1..12, since it indexes the table directly.
int daysIn(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

}  // namespace

CaptureTime localCaptureTime(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // A time the system cannot convert becomes the zero time. On success tm counts years from 1900
    // and months from 0, hence the offsets below.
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
        // A "d" in the shape demands an ASCII digit and any other character must match exactly, so
        // num below can subtract '0' without checking.
        if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    CaptureTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
    // The month test must stay ahead of daysIn, because short-circuiting keeps a bad month away
    // from its table. "2023:02:29 10:00:00" fails here, as that February has 28 days.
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
        char32_t c = decodeUtf8At(text, i, len);
        if (isForbidden(c)) replaced += '-';
        else if (c == kReplacementChar) appendUtf8(replaced, c);  // invalid bytes become U+FFFD too
        else replaced.append(text.substr(i, len));
        i += len;
    }
    std::string_view s = trimSpace(replaced);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    // Here s[180] exists and is the first byte to be dropped. If a two-byte character sits at 179
    // and 180, that byte is a continuation byte and the cut moves back to 179.
    if (s.size() > kMaxNameBytes) {
        // Cut at 180 bytes, then step back over a character the cut split,
        // so the name stays valid UTF-8.
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s = s.substr(0, cut);
    }
    // The device test runs on the trimmed and shortened text, since either step can expose a
    // device name. Without a dot the "_" goes at the end.
    std::string out(s);
    // "CON" would open the console rather than name a file ("CON_" does not).
    if (isDeviceName(out)) out.insert(std::min(out.find('.'), out.size()), "_");
    return out;
}

std::string buildName(const Rename& rename, const NameFacts& f) {
    std::string_view stem = sourceStem(f.sourcePath);
    if (rename.enabled && !trimSpace(rename.pattern).empty()) {
        struct Token {
            std::string_view text;
            std::string value;
        };
        // Each token ends in "}", so none is a prefix of another and the table order does not
        // matter.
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
                // The value goes straight to the output and is not scanned again, so a "{n}"
                // inside the user's text stays literal. Pattern "{n}-{nome}" with start 1, index
                // 0, 3 digits and "a/IMG_1.jpg" gives "001-IMG_1".
                out += hit->value;
                i += hit->text.size();
            } else {
                // Unknown tokens and stray braces are copied byte by byte, which also carries
                // multi-byte characters through intact.
                out += p[i++];
            }
        }
        // Cleaning the finished text, not the pattern, turns a "/" brought in by a token value
        // into "-" instead of a folder separator.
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
