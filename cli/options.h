// Command-line parsing of plumeo-cli and the job settings it builds: the
// default settings with a settings file merged over them, then the options.
#pragma once

#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/types.h"

namespace plumeo::cli {

enum class Command { Batch, Compare, Inspect, Thumbnail, Help };

struct Options {
    Command command = Command::Batch;
    std::vector<std::string> paths;
    std::string settingsFile;  // --settings
    std::string preset;        // --preset
    bool havePreset = false;
    std::string outDir;        // --out
    bool haveOut = false;
    std::string zipName;       // --zip
    bool haveZip = false;
    bool json = false;         // --json
    std::string dir;           // compare --dir
    int size = 360;            // thumbnail --size
};

// Parses argv (without the program name). Errors are usage messages.
Result<Options> parseArgs(const std::vector<std::string>& args);

// `stored` (a JSON object's text) merged over `defaults`: top-level members
// replace the defaults' whole, except `watermark`, merged member by member.
Result<Settings> mergeSettings(const Settings& defaults, const std::string& storedText);

// The batch's settings: the defaults, the --settings file merged over them,
// then --preset, --out and --zip.
Result<Settings> batchSettings(const Options& options, const Settings& defaults);

extern const char* const kUsage;

}  // namespace plumeo::cli
