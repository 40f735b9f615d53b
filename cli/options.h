// Command-line parsing of plumeo-cli and the job settings it builds: the
// command line's own defaults, a settings file merged over them, then the
// setting flags over both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/types.h"

namespace plumeo::cli {

enum class Command { Batch, Compare, Inspect, Thumbnail, Help };

// The setting flags, each set only when given. Values are checked by
// parseArgs (names against their lists, numbers against their ranges).
struct SettingFlags {
    std::optional<std::string> preset;        // --preset
    std::vector<Size> sizes;                  // --size, in order; replace the list when any
    std::optional<std::string> metadataMode;  // --metadata
    std::optional<std::string> artist;        // --artist
    std::optional<std::string> copyright;     // --copyright
    std::optional<std::string> renamePattern; // --rename (turns renaming on)
    std::optional<std::int64_t> renameStart;  // --rename-start
    std::optional<std::int64_t> renameDigits; // --rename-digits
    std::optional<std::string> renameText;    // --rename-text
    std::optional<std::string> watermarkText; // --watermark-text (turns the mark on)
    std::optional<std::string> watermarkLogo; // --watermark-logo, a PNG file (turns the mark on)
    std::optional<std::string> watermarkPosition;
    std::optional<double> watermarkScale;
    std::optional<double> watermarkOpacity;
    std::optional<double> watermarkMargin;
    std::optional<std::string> outDir;        // --out
    std::optional<std::string> zipName;       // --zip (turns the zip on)
    std::optional<bool> openFolder;           // --open / --no-open
};

struct Options {
    Command command = Command::Batch;
    std::vector<std::string> paths;
    std::string settingsFile;  // --settings
    SettingFlags flags;
    bool json = false;         // --json
    std::string dir;           // compare --dir
    int size = 360;            // thumbnail --size
};

// Parses argv (without the program name). Errors are usage messages; an
// unknown preset, metadata mode or position lists the valid names.
Result<Options> parseArgs(const std::vector<std::string>& args);

// `stored` (a JSON object's text) merged over `defaults`: top-level members
// replace the defaults' whole, except `watermark`, merged member by member.
Result<Settings> mergeSettings(const Settings& defaults, const std::string& storedText);

// The command line's defaults: the application's, except that the output
// folder is not opened unless asked for.
Settings commandLineDefaults(Settings appDefaults);

// The batch's settings: `defaults`, the --settings file merged over them,
// then the setting flags (a text mark drawn, a logo file read).
Result<Settings> batchSettings(const Options& options, const Settings& defaults);

extern const char* const kUsage;

}  // namespace plumeo::cli
