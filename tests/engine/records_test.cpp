// sanitizers: address
// Designated initialisers that name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "engine/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace plumeo {
namespace {

using nlohmann::json;

// Gathers the member names of a JSON object into a set, so the comparisons below ignore order and
// fail on an extra key as well as on a missing one. It needs an object, because key() throws on
// the iterator of an array.
std::set<std::string> keysOf(const json& j) {
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    return keys;
}

TEST(EventJson, KeysPerKindOfEvent) {
    // "done" is left at zero here and must still be written, while the unset path, status, outputs
    // and summary must leave no key behind.
    Event inicio{.type = "inicio", .total = 3};
    EXPECT_EQ(keysOf(toJson(inicio)), (std::set<std::string>{"type", "done", "total"}));

    // A photo whose source could not be read: no before, and never after.
    Event erro{.type = "arquivo", .path = "/a.jpg", .status = "erro", .message = "falhou", .done = 1, .total = 3};
    EXPECT_EQ(keysOf(toJson(erro)), (std::set<std::string>{"type", "path", "status", "message", "done", "total"}));

    Event ok{.type = "arquivo", .path = "/a.jpg", .status = "ok", .before = 10, .after = 5,
             .outputs = {Output{.path = "/o/a.jpg", .size = "Web", .width = 2, .height = 1, .bytes = 5,
                                .quality = 80, .ssim = 0.99}},
             .done = 1, .total = 1};
    json j = toJson(ok);
    // Compared before j["outputs"] is used: operator[] on a json that isn't const adds a missing
    // key as null, which would hide its absence from a later check.
    EXPECT_EQ(keysOf(j), (std::set<std::string>{"type", "path", "status", "before", "after", "outputs", "done", "total"}));
    EXPECT_EQ(keysOf(j["outputs"][0]),
              (std::set<std::string>{"path", "size", "width", "height", "bytes", "quality", "ssim"}));

    // The summary is optional in the event, and its key appears because it is set here. The empty
    // outputs list gives no "outputs" key.
    Event fim{.type = "fim", .done = 1, .total = 1, .summary = Summary{.files = 1}};
    EXPECT_EQ(keysOf(toJson(fim)), (std::set<std::string>{"type", "done", "total", "summary"}));
}

TEST(SummaryJson, ZipPathOnlyWhenWrittenOtherFieldsAlways) {
    // A default summary has an empty zipPath, the one member missing from the expected set. Zeros,
    // the empty outputDir and the false flag are written all the same.
    Summary s;
    json j = toJson(s);
    EXPECT_EQ(keysOf(j), (std::set<std::string>{"files", "errors", "outputs", "before", "after", "afterAll",
                                                "seconds", "outputDir", "canceled"}));
    EXPECT_EQ(j["canceled"], false);
    EXPECT_EQ(j["errors"], 0);
    s.zipPath = "/o/x.zip";
    EXPECT_EQ(toJson(s)["zipPath"], "/o/x.zip");
}

TEST(SettingsJson, KeysAreExactlyTheContract) {
    Settings s;
    // A default list of sizes is empty, so one element is added to have an object whose keys can
    // be compared.
    s.sizes.push_back(Size{});
    json j = toJson(s);
    EXPECT_EQ(keysOf(j), (std::set<std::string>{"quality", "sizes", "watermark", "metadata", "rename", "delivery"}));
    EXPECT_EQ(keysOf(j["sizes"][0]), (std::set<std::string>{"enabled", "name", "longEdge", "folder", "suffix"}));
    EXPECT_EQ(keysOf(j["watermark"]),
              (std::set<std::string>{"enabled", "png", "position", "scale", "margin", "opacity"}));
    EXPECT_EQ(keysOf(j["metadata"]), (std::set<std::string>{"mode", "artist", "copyright"}));
    EXPECT_EQ(keysOf(j["rename"]), (std::set<std::string>{"enabled", "pattern", "start", "digits", "text"}));
    EXPECT_EQ(keysOf(j["delivery"]), (std::set<std::string>{"outputDir", "zip", "zipName", "openFolder"}));
    // Default records are enough here: unlike the events above, these two write their keys even
    // when the values are zero or empty.
    EXPECT_EQ(keysOf(toJson(PreviewResult{})),
              (std::set<std::string>{"original", "view", "compressed", "before", "after", "quality", "ssim",
                                     "width", "height", "preset"}));
    EXPECT_EQ(keysOf(toJson(FileInfo{})), (std::set<std::string>{"path", "name", "bytes", "width", "height"}));
}

TEST(SettingsJson, ReadsWhatThePageSends) {
    // The text mixes the cases a reader must accept: a second size without folder and suffix, a
    // negative start, a fractional scale beside whole numbers, text outside ASCII and an unknown
    // section, which is skipped without an error.
    auto s = settingsFromText(R"({
        "quality": "equilibrada",
        "sizes": [{"enabled": true, "name": "Web", "longEdge": 2048, "folder": "web", "suffix": "_w"},
                  {"enabled": false, "name": "Original", "longEdge": 0}],
        "watermark": {"enabled": true, "png": "data:image/png;base64,AAAA", "position": "mr",
                      "scale": 25.5, "margin": 2, "opacity": 80},
        "metadata": {"mode": "semGPS", "artist": "Ana", "copyright": "© Ana"},
        "rename": {"enabled": true, "pattern": "{nome}_{n}", "start": -3, "digits": 4, "text": "x"},
        "delivery": {"outputDir": "/tmp/out", "zip": true, "zipName": "lote", "openFolder": true},
        "unknown": {"ignored": [1, 2]}
    })");
    // Stops the test on failure, since the lines below dereference the result. The streamed error
    // text is evaluated only when the assertion fails, when there is an error to read.
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->quality, "equilibrada");
    // Also an assertion that stops, because both elements are indexed next.
    ASSERT_EQ(s->sizes.size(), 2u);
    EXPECT_TRUE(s->sizes[0].enabled);
    EXPECT_EQ(s->sizes[0].longEdge, 2048);
    EXPECT_EQ(s->sizes[0].suffix, "_w");
    EXPECT_EQ(s->sizes[1].name, "Original");
    // The second size has no "folder" key, so the member keeps its empty default.
    EXPECT_EQ(s->sizes[1].folder, "");
    EXPECT_EQ(s->watermark.position, "mr");
    EXPECT_DOUBLE_EQ(s->watermark.scale, 25.5);
    EXPECT_DOUBLE_EQ(s->watermark.margin, 2);
    EXPECT_EQ(s->metadata.copyright, "© Ana");
    EXPECT_EQ(s->rename.start, -3);
    EXPECT_EQ(s->rename.digits, 4);
    EXPECT_TRUE(s->delivery.zip);
    EXPECT_EQ(s->delivery.zipName, "lote");

    // And it survives the way back unchanged.
    auto again = settingsFromJson(toJson(*s));
    ASSERT_TRUE(again);
    // Compares the JSON forms, which covers each written member, including those not checked one
    // by one above, without needing an equality operator on Settings.
    EXPECT_EQ(toJson(*again), toJson(*s));
}

TEST(SettingsJson, MissingKeysAndNullsLeaveZeroValues) {
    // Null counts as a missing key at three depths: the whole text, a section or list, and a
    // single member. An empty section is equivalent to none.
    for (const char* text : {"{}", "null", R"({"sizes": null, "watermark": null, "rename": {"start": null}})",
                             R"({"delivery": {}, "rename": {}})"}) {
        auto s = settingsFromText(text);
        ASSERT_TRUE(s) << text << ": " << s.error().text;
        // The label is the input text, so a failure names the case that left something other than
        // the defaults.
        EXPECT_EQ(toJson(*s), toJson(Settings{})) << text;
    }
}

TEST(SettingsJson, WrongTypesAreErrorsThatSayWhere) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The expected texts fix the form of a message: a common prefix, the path to the value with
    // list indexes from zero, then the type wanted. In the fourth case the first size is an empty
    // object and is accepted, so the error names sizes[1]. A wrong type at the top has no path.
    // For longEdge, 20.5 isn't whole, and 1e300 and 18446744073709551615 (2^64 - 1) are too large
    // for a signed 64-bit integer. The last text is 19 bytes long, so its syntax error is reported
    // at byte 20, where the input ends.
    const Case cases[] = {
        {R"([])", "JSON inválido: esperado objeto"},
        {R"({"quality": 5})", "JSON inválido: quality: esperado texto"},
        {R"({"sizes": {}})", "JSON inválido: sizes: esperado lista"},
        {R"({"sizes": [{}, {"longEdge": "2048"}]})", "JSON inválido: sizes[1].longEdge: esperado número inteiro"},
        {R"({"sizes": [{"longEdge": 20.5}]})", "JSON inválido: sizes[0].longEdge: esperado número inteiro"},
        {R"({"sizes": [{"longEdge": 1e300}]})", "JSON inválido: sizes[0].longEdge: esperado número inteiro"},
        {R"({"sizes": [{"longEdge": 18446744073709551615}]})",
         "JSON inválido: sizes[0].longEdge: esperado número inteiro"},
        {R"({"sizes": [3]})", "JSON inválido: sizes[0]: esperado objeto"},
        {R"({"watermark": {"enabled": 1}})", "JSON inválido: watermark.enabled: esperado verdadeiro ou falso"},
        {R"({"watermark": {"opacity": "80"}})", "JSON inválido: watermark.opacity: esperado número"},
        {R"({"delivery": "x"})", "JSON inválido: delivery: esperado objeto"},
        {R"({"rename": {"digits": true}})", "JSON inválido: rename.digits: esperado número inteiro"},
        {R"({"quality": "alta",)", "JSON inválido: erro de sintaxe no byte 20"},
    };
    for (const Case& c : cases) {
        auto s = settingsFromText(c.text);
        // A text that was accepted has no error to read, so the test stops here before the next
        // line asks for one.
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().text, c.error) << c.text;
    }
}

TEST(SettingsJson, WholeFloatsCountAsIntegers) {
    // The parser stores both numbers as floating point because of the fraction and the exponent.
    // The reader must accept them since their values are whole, in contrast to the 20.5 refused
    // above.
    auto s = settingsFromText(R"({"sizes": [{"longEdge": 2048.0}], "rename": {"start": -1e3}})");
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->sizes[0].longEdge, 2048);
    EXPECT_EQ(s->rename.start, -1000);
}

TEST(EventJson, RoundTripKeepsSummaryAndOutputs) {
    // The counts differ from one another within the summary, so a total read from the wrong key
    // would change the text written back.
    Event e{.type = "fim", .path = "", .done = 2, .total = 2,
            .summary = Summary{.files = 2, .errors = 1, .outputs = 3, .before = 100, .after = 40, .afterAll = 60,
                               .seconds = 1.25, .outputDir = "/o", .zipPath = "/o/a.zip", .canceled = true}};
    // Quality 0 and the members left at their defaults must survive the trip as well as the set
    // ones.
    e.outputs.push_back(Output{.path = "/o/a.jpg", .quality = 0, .ssim = 1});
    // Goes through text and a fresh parse, not just the json value in memory, so the printing of
    // numbers such as 1.25 is part of the round trip.
    auto back = eventFromJson(json::parse(toJsonText(toJson(e))));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(toJson(*back), toJson(e));
    // Must hold before the next line reaches into the optional summary.
    ASSERT_TRUE(back->summary);
    EXPECT_TRUE(back->summary->canceled);

    // The nested braces build an object within an object. The error must carry the outer key too,
    // so "summary.seconds" and not just "seconds".
    auto bad = eventFromJson(json{{"type", "fim"}, {"summary", {{"seconds", "x"}}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "JSON inválido: summary.seconds: esperado número");
}

// Every member set to a value of its own, written and read back: a key that
// names the wrong member reads and writes consistently, so only a literal
// text catches it.
TEST(RecordsJson, EveryMemberUnderItsOwnKey) {
    Settings s{.quality = "compacta",
               .sizes = {Size{.enabled = true, .name = "Web", .longEdge = 2048, .folder = "w", .suffix = "_s"}},
               .watermark = {.enabled = true, .png = "P", .position = "tl", .scale = 1.5, .margin = 2.5,
                             .opacity = 3.5},
               .metadata = {.mode = "semGPS", .artist = "A", .copyright = "C"},
               .rename = {.enabled = true, .pattern = "{n}", .start = 7, .digits = 3, .text = "T"},
               .delivery = {.outputDir = "/o", .zip = true, .zipName = "Z", .openFolder = true}};
    // Sets the optional parts together, a combination the events above don't use, so that one text
    // holds all the keys. The numbers differ between the event, its output and its summary: a
    // "before" of 34 at the top level, for instance, would show that the summary's value had been
    // taken instead of 11.
    Event e{.type = "arquivo", .path = "/p.jpg", .status = "ok", .message = "m", .before = 11, .after = 12,
            .outputs = {Output{.path = "/o/p.jpg", .size = "Web", .width = 21, .height = 22, .bytes = 23,
                               .quality = 24, .ssim = 0.5}},
            .done = 1, .total = 2,
            .summary = Summary{.files = 31, .errors = 32, .outputs = 33, .before = 34, .after = 35,
                               .afterAll = 36, .seconds = 0.25, .outputDir = "/o", .zipPath = "/o/z.zip",
                               .canceled = true}};
    FileInfo f{.path = "/p.png", .name = "p.png", .bytes = 41, .width = 42, .height = 43};
    PreviewResult p{.original = "/a", .view = "/v", .compressed = "/c", .before = 51, .after = 52,
                    .quality = 53, .ssim = 0.75, .width = 54, .height = 55, .preset = "alta"};

    // The keys stand in alphabetical order at each level because nlohmann's default json keeps
    // objects in a sorted map. The order of members in the structs therefore doesn't matter, but a
    // new key must be inserted here at its sorted place. The output is compact, without spaces.
    const std::string settingsText =
        R"({"delivery":{"openFolder":true,"outputDir":"/o","zip":true,"zipName":"Z"},)"
        R"("metadata":{"artist":"A","copyright":"C","mode":"semGPS"},"quality":"compacta",)"
        R"("rename":{"digits":3,"enabled":true,"pattern":"{n}","start":7,"text":"T"},)"
        R"("sizes":[{"enabled":true,"folder":"w","longEdge":2048,"name":"Web","suffix":"_s"}],)"
        R"("watermark":{"enabled":true,"margin":2.5,"opacity":3.5,"png":"P","position":"tl","scale":1.5}})";
    const std::string eventText =
        R"({"after":12,"before":11,"done":1,"message":"m",)"
        R"("outputs":[{"bytes":23,"height":22,"path":"/o/p.jpg","quality":24,"size":"Web","ssim":0.5,"width":21}],)"
        R"("path":"/p.jpg","status":"ok",)"
        R"("summary":{"after":35,"afterAll":36,"before":34,"canceled":true,"errors":32,"files":31,)"
        R"("outputDir":"/o","outputs":33,"seconds":0.25,"zipPath":"/o/z.zip"},"total":2,"type":"arquivo"})";
    const std::string fileText = R"({"bytes":41,"height":43,"name":"p.png","path":"/p.png","width":42})";
    const std::string previewText =
        R"({"after":52,"before":51,"compressed":"/c","height":55,"original":"/a","preset":"alta",)"
        R"("quality":53,"ssim":0.75,"view":"/v","width":54})";

    // These four fix the writing direction against the literals.
    EXPECT_EQ(toJsonText(toJson(s)), settingsText);
    EXPECT_EQ(toJsonText(toJson(e)), eventText);
    EXPECT_EQ(toJsonText(toJson(f)), fileText);
    EXPECT_EQ(toJsonText(toJson(p)), previewText);
    // The next four start from the literals and so test reading. Writing is already fixed above,
    // which means a difference here points to a reader that took a value from the wrong key or
    // dropped it.
    EXPECT_EQ(toJsonText(toJson(*settingsFromText(settingsText))), settingsText);
    EXPECT_EQ(toJsonText(toJson(*eventFromJson(json::parse(eventText)))), eventText);
    EXPECT_EQ(toJsonText(toJson(*fileInfoFromJson(json::parse(fileText)))), fileText);
    EXPECT_EQ(toJsonText(toJson(*previewResultFromJson(json::parse(previewText)))), previewText);
}

TEST(RecordsJson, InvalidUtf8IsReplacedNotThrown) {
    // The bytes FF and FE never occur in valid UTF-8, yet a POSIX file name may hold them. By
    // default nlohmann's dump throws on such a string, so toJsonText has to ask for replacement.
    FileInfo f{.path = std::string("/fotos/\xff\xfe.jpg"), .name = "x"};
    std::string text = toJsonText(toJson(f));
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD
}

TEST(ParseJson, NestingDeeperThan64LevelsIsRefusedBeforeParsing) {
    // Opens all the levels and then closes them, so nested(3, "[", "]") gives [[[]]], whose depth
    // equals the argument.
    auto nested = [](int levels, std::string_view open, std::string_view close) {
        std::string t;
        for (int i = 0; i < levels; ++i) t += open;
        for (int i = 0; i < levels; ++i) t += close;
        return t;
    };
    const std::string tooDeep = "JSON inválido: aninhamento acima de 64 níveis";
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // The first two cases sit on either side of the limit, and the third shows that objects and
    // arrays share one count: 1 + 64 = 65. Brackets inside a string don't count, even after an
    // escaped quote, which must not be taken for the end of the string. Depth is what matters, not
    // the number of brackets: the sixth text opens 121 arrays but is never deeper than 61. The
    // last is not valid JSON either, yet must give the nesting message, so the depth check has to
    // come before the parser.
    const std::vector<Case> cases = {
        {"64 arrays", nested(64, "[", "]"), true},
        {"65 arrays", nested(65, "[", "]"), false},
        {"65 objects and arrays", "{\"a\":" + nested(64, "[", "]") + "}", false},
        {"brackets inside a string", "[\"" + std::string(500, '[') + "\"]", true},
        {"escaped quote, then brackets in the string", "[\"\\\"" + std::string(500, '{') + "\"]", true},
        {"levels closed before the next open", "[" + nested(60, "[", "]") + "," + nested(60, "[", "]") + "]", true},
        {"300 KB of open arrays", std::string(300 * 1024, '['), false},
    };
    for (const auto& c : cases) {
        auto j = parseJson(c.text);
        EXPECT_EQ(j.has_value(), c.ok) << c.what;
        // Reads the error only when there is one; a text wrongly accepted has already been
        // reported by the line above.
        if (!c.ok && !j) {
            EXPECT_EQ(j.error().text, tooDeep) << c.what;
        }
    }
    // The same depth of input through the settings entry point: one object around 100 arrays makes
    // 101 levels, and the call must return an error.
    EXPECT_FALSE(settingsFromText("{\"sizes\":" + nested(100, "[", "]") + "}"));
}

}  // namespace
}  // namespace plumeo
