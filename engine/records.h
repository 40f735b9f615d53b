// The job records shared by the page, the application shell and the engine,
// and their JSON form. Field names are the JSON keys. Incoming JSON: a
// missing key or a null leaves the field at its zero value, unknown keys are
// ignored, a value of the wrong JSON type is an error value (never an
// exception). Outgoing JSON: fields documented "omitted when empty" are left
// out at their zero value, every other field is always written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/types.h"

namespace plumeo {

// One output size.
struct Size {
    bool enabled = false;
    std::string name;        // label; "{tamanho}" of the naming pattern
    std::int64_t longEdge = 0;  // pixels of the longer side; below 1 keeps the source's size
    std::string folder;      // sub-folder of the output folder; blank = the folder itself
    std::string suffix;      // appended to the base name before ".jpg"
};

// The logo watermark laid over every output.
struct Watermark {
    bool enabled = false;
    std::string png;       // base64 PNG, bare or as a data URL
    std::string position;  // "tl" .. "br"; empty means "br"
    double scale = 0;      // percent of the shorter side; <= 0 means 30
    double margin = 0;     // percent of the shorter side
    double opacity = 0;    // percent; <= 0 or > 100 means 100
};

// What happens to EXIF, XMP and ICC: mode "manter", "semGPS" or "remover".
struct Metadata {
    std::string mode;
    std::string artist;
    std::string copyright;
};

// Output naming.
struct Rename {
    bool enabled = false;
    std::string pattern;
    std::int64_t start = 0;   // "{n}" of the first photo
    std::int64_t digits = 0;  // minimum width of "{n}", clamped to 1..8
    std::string text;         // "{texto}"
};

// Where the results go.
struct Delivery {
    std::string outputDir;  // blank = folder "Plumeo" beside the first photo
    bool zip = false;
    std::string zipName;    // with or without ".zip"; blank = date and time
    bool openFolder = false;
};

// The whole job configuration.
struct Settings {
    std::string quality;  // preset name; unknown or empty means "alta"
    std::vector<Size> sizes;
    Watermark watermark;
    Metadata metadata;
    Rename rename;
    Delivery delivery;
};

// One listed photo.
struct FileInfo {
    std::string path;
    std::string name;        // base name with extension
    std::int64_t bytes = 0;  // file size
    std::int64_t width = 0;  // upright pixel size; 0 when unreadable
    std::int64_t height = 0;
};

// One written file.
struct Output {
    std::string path;
    std::string size;  // the `name` of the Size that produced it
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytes = 0;
    std::int64_t quality = 0;  // 1..100; 0 when the source's JPEG data was kept
    double ssim = 0;           // exactly 1 when the source's data was kept
};

// Batch totals.
struct Summary {
    std::int64_t files = 0;
    std::int64_t errors = 0;
    std::int64_t outputs = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t afterAll = 0;
    double seconds = 0;
    std::string outputDir;
    std::string zipPath;  // omitted when empty
    bool canceled = false;
};

// One progress report of a batch ("inicio", "arquivo", "fim", "falha").
struct Event {
    std::string type;
    std::string path;              // omitted when empty
    std::string status;            // omitted when empty
    std::string message;           // omitted when empty
    std::int64_t before = 0;       // omitted when 0
    std::int64_t after = 0;        // omitted when 0
    std::vector<Output> outputs;   // omitted when empty
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::optional<Summary> summary;  // omitted when absent; only in "fim"
};

// A before/after comparison.
struct PreviewResult {
    std::string original;
    std::string view;  // PNG copy for HEIC/HEIF sources, else ""
    std::string compressed;
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t quality = 0;
    double ssim = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string preset;
};

nlohmann::json toJson(const Size&);
nlohmann::json toJson(const Watermark&);
nlohmann::json toJson(const Metadata&);
nlohmann::json toJson(const Rename&);
nlohmann::json toJson(const Delivery&);
nlohmann::json toJson(const Settings&);
nlohmann::json toJson(const FileInfo&);
nlohmann::json toJson(const Output&);
nlohmann::json toJson(const Summary&);
nlohmann::json toJson(const Event&);
nlohmann::json toJson(const PreviewResult&);

// Each reader expects a JSON object (or null, which gives the zero record).
// Errors read "JSON inválido: <where>: <what>", e.g.
// "JSON inválido: sizes[1].longEdge: esperado número inteiro".
Result<Settings> settingsFromJson(const nlohmann::json&);
Result<FileInfo> fileInfoFromJson(const nlohmann::json&);
Result<Output> outputFromJson(const nlohmann::json&);
Result<Summary> summaryFromJson(const nlohmann::json&);
Result<Event> eventFromJson(const nlohmann::json&);
Result<PreviewResult> previewResultFromJson(const nlohmann::json&);

// Parses JSON text without throwing; "JSON inválido: <parser's message>".
// Text nested deeper than kMaxJsonNesting (json_nesting.h) is refused with
// "JSON inválido: aninhamento acima de 64 níveis".
Result<nlohmann::json> parseJson(std::string_view text);
// parseJson followed by settingsFromJson.
Result<Settings> settingsFromText(std::string_view text);
// Compact JSON text of any record above (UTF-8; invalid bytes become U+FFFD).
std::string toJsonText(const nlohmann::json&);

}  // namespace plumeo
