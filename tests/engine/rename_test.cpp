// sanitizers: address
// Designated initialisers that name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "engine/rename.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace plumeo {
namespace {

// Builds an enabled Rename from the few values a case varies. The defaults, start 1 and 3 digits,
// turn index 4 into 1 + 4 = 5, written "005".
Rename pattern(std::string p, std::int64_t start = 1, std::int64_t digits = 3, std::string text = "") {
    return Rename{.enabled = true, .pattern = std::move(p), .start = start, .digits = digits, .text = std::move(text)};
}

// Runs one photo's facts through buildName per row and compares the finished name, which carries
// no extension. The size name and dimensions are the same for every row because no pattern here
// uses them.
TEST(BuildName, Table) {
    // Every field after the year is a single digit, so a lost leading zero shows up in the "{data}
    // {hora}" row.
    const CaptureTime shot{2024, 5, 6, 7, 8, 9};
    struct Case {
        Rename rename;
        std::string_view path;
        std::int64_t index;
        CaptureTime captured;
        std::string_view want;
    };
    // The rows also fix the limits. A digit count of 0 still prints "9", and 12 is held to eight
    // places. A minus sign takes one of the places, so -5 in 4 is "-005", while a number longer
    // than its width is never cut. Inserted text is not expanded again, so a text of "{n}" stays
    // literal. A pattern that cleans down to nothing falls back to the source name, yet "/f/..jpg"
    // shows that the result can still be empty.
    const Case cases[] = {
        {Rename{}, "C:\\Fotos\\IMG_1234.JPG", 0, shot, "IMG_1234"},
        {Rename{.enabled = false, .pattern = "{n}"}, "/f/IMG_1234.JPG", 0, shot, "IMG_1234"},
        // The fifth photo of the list, whatever order the photos finish in.
        {pattern("{nome}_{n}"), "/f/IMG_1234.JPG", 4, shot, "IMG_1234_005"},
        {pattern("{n}", 1, 0), "/a.jpg", 8, shot, "9"},
        {pattern("{n}", 1, 12), "/a.jpg", 0, shot, "00000001"},
        {pattern("{n}", 0, 3), "/a.jpg", 0, shot, "000"},
        {pattern("{n}", -5, 4), "/a.jpg", 0, shot, "-005"},
        {pattern("{n}", -123456789, 3), "/a.jpg", 0, shot, "-123456789"},
        {pattern("{n}", 12345, 3), "/a.jpg", 0, shot, "12345"},
        {pattern("{data} {hora}"), "/a.jpg", 0, shot, "2024-05-06 070809"},
        {pattern("{data} {hora}"), "/a.jpg", 0, CaptureTime{}, "0001-01-01 000000"},
        {pattern("{texto}", 1, 3, "a/b:c"), "/a.jpg", 0, shot, "a-b-c"},
        {pattern("{texto}", 1, 3, "{n}"), "/a.jpg", 0, shot, "{n}"},
        {pattern("{foo}-{Nome}-{nome"), "/a.jpg", 0, shot, "{foo}-{Nome}-{nome"},
        {pattern("{{nome}}"), "/a.jpg", 0, shot, "{a}"},
        {pattern("   "), "/f/IMG_1.jpg", 0, shot, "IMG_1"},
        {pattern("..."), "/f/IMG_1.jpg", 0, shot, "IMG_1"},
        {pattern(" {nome} "), "/f/IMG_1.jpg", 0, shot, "IMG_1"},
        // Extension only after the last separator; names without a dot stay whole.
        {Rename{}, "/f.d/LEIA", 0, shot, "LEIA"},
        {Rename{}, "C:\\a.b\\foto.final.jpeg", 0, shot, "foto.final"},
        {Rename{}, "/f/..jpg", 0, shot, ""},
    };
    for (const Case& c : cases) {
        NameFacts f{.sourcePath = c.path, .index = c.index, .captured = c.captured, .sizeName = "Web",
                    .width = 2048, .height = 1365};
        EXPECT_EQ(buildName(c.rename, f), c.want) << "pattern '" << c.rename.pattern << "' path " << c.path;
    }
}

// Index and capture time are left out of the facts, as this pattern reads neither.
TEST(BuildName, SizeAndDimensions) {
    NameFacts f{.sourcePath = "/a.jpg", .sizeName = "Web", .width = 2048, .height = 1365};
    EXPECT_EQ(buildName(pattern("{tamanho}-{largura}x{altura}"), f), "Web-2048x1365");
}

// The order of the steps matters in several rows: spaces go before dots, once each, which is why "
// . foto . " keeps its inner spaces.
TEST(Sanitize, Table) {
    // Owning strings are needed here: rows such as std::string(200, 'a') are temporaries that a
    // string_view would outlive.
    struct Case {
        std::string in;
        std::string want;
    };
    // Some literals are split in two, as in "a\xFF" "b", because a hex escape would otherwise
    // swallow the following letter when it is a hex digit. Each byte that cannot be decoded
    // becomes its own U+FFFD, so the three-byte surrogate gives three of them. In device names the
    // underscore goes before the first dot: "lpt9.a.b" becomes "lpt9_.a.b".
    const Case cases[] = {
        {"a<b>c:d\"e/f\\g|h?i*j", "a-b-c-d-e-f-g-h-i-j"},
        {std::string("a\x01\tb\x1f", 5), "a--b-"},
        {"\x7f", "\x7f"},  // DEL is not a control character here
        {"  foto  ", "foto"},
        {"..foto..", "foto"},
        {" . foto . ", " foto "},  // spaces first, then dots, nothing more
        {"\xC2\xA0\xE3\x80\x80" "foto\xE2\x80\x83", "foto"},  // NBSP, ideographic and em space
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},              // stray byte
        {"a\xC3", "a\xEF\xBF\xBD"},                      // sequence cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong "/" is not a "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},        // camera emoji
        {"...", ""},
        {"", ""},
        {std::string(200, 'a'), std::string(180, 'a')},
        // Windows device names, whatever the case or extension, are never a name.
        {"CON", "CON_"}, {"con", "con_"}, {"Nul.txt", "Nul_.txt"}, {"aux .x", "aux _.x"}, {"COM1", "COM1_"},
        {"lpt9.a.b", "lpt9_.a.b"}, {"PRN", "PRN_"},
        {"COM0", "COM0"}, {"COM10", "COM10"}, {"CONSOLE", "CONSOLE"}, {"xCON", "xCON"}, {"CON-2", "CON-2"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize(c.in), c.want) << c.in;
}

TEST(Sanitize, CutNeverSplitsACharacter) {
    // 179 ASCII bytes and then "é" (2 bytes): byte 180 is inside the "é".
    std::string in = std::string(179, 'a') + "\xC3\xA9" + "zzz";
    // The whole "é" is dropped, leaving 179 bytes rather than 180 with half a character.
    EXPECT_EQ(sanitize(in), std::string(179, 'a'));
    // Here 178 + 2 is exactly 180 bytes, so the "é" still fits and only "zzz" is cut.
    std::string exact = std::string(178, 'a') + "\xC3\xA9" + "zzz";
    EXPECT_EQ(sanitize(exact), std::string(178, 'a') + "\xC3\xA9");
}

TEST(ParseExifDate, Table) {
    struct Case {
        std::string_view in;
        std::optional<CaptureTime> want;
    };
    // Surrounding whitespace is tolerated, but the rest must match the fixed layout with colons
    // and two-digit fields. Values are checked against the calendar: 29 February passes in 2024
    // and fails in 2023. The all-zero date gives nullopt, not a CaptureTime of zeros.
    const Case cases[] = {
        {"2024:05:06 07:08:09", CaptureTime{2024, 5, 6, 7, 8, 9}},
        {"  2024:05:06 07:08:09\n", CaptureTime{2024, 5, 6, 7, 8, 9}},
        {"2024:02:29 23:59:59", CaptureTime{2024, 2, 29, 23, 59, 59}},
        {"2023:02:29 00:00:00", std::nullopt},
        {"0000:00:00 00:00:00", std::nullopt},
        {"2024:13:01 00:00:00", std::nullopt},
        {"2024:05:06 24:00:00", std::nullopt},
        {"2024:05:06 07:60:00", std::nullopt},
        {"2024-05-06 07:08:09", std::nullopt},
        {"2024:5:06 07:08:09", std::nullopt},
        {"2024:05:06 07:08:09Z", std::nullopt},
        {"2024:05:06", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseExifDate(c.in), c.want) << c.in;
}

TEST(LocalCaptureTime, UsesTheLocalZone) {
    ::setenv("TZ", "<-03>3", 1);  // POSIX form: UTC-3, no zone database needed
    ::tzset();
    // 02:00 UTC on 6 May is 23:00 on 5 May at UTC-3, so the day has to change along with the hour.
    auto t = std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + std::chrono::hours{2};
    EXPECT_EQ(localCaptureTime(t), (CaptureTime{2024, 5, 5, 23, 0, 0}));
    ::unsetenv("TZ");
    ::tzset();
}

TEST(PreviewName, ExampleName) {
    EXPECT_EQ(PreviewName(Rename{}, "IMG_0001.jpg", "Web"), "IMG_0001.jpg");
    // The preview stands for the first photo of a list: start 7 in two digits gives "07". The
    // dimensions come from PreviewName itself, since the caller passes none.
    EXPECT_EQ(PreviewName(pattern("{nome}_{n}_{tamanho}_{largura}x{altura}", 7, 2), "IMG_0001.jpg", "Web"),
              "IMG_0001_07_Web_2048x1365.jpg");
    // "{data}" is today's local date.
    std::string name = PreviewName(pattern("{data}"), "x.jpg", "");
    CaptureTime now = localCaptureTime(std::chrono::system_clock::now());
    EXPECT_EQ(name.substr(0, 4), std::to_string(now.year));
    // Ten characters of date plus the four of ".jpg".
    EXPECT_EQ(name.size(), 14u);
}

}  // namespace
}  // namespace plumeo
