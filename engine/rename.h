// Output naming: the base name of an output file from the renaming settings
// and the facts of one output, the one cleaner for every file or folder name
// that comes from the user, the EXIF date reader behind a photo's capture
// time, and the example name the page shows beside the renaming settings.
// The batch runner adds the size suffix, ".jpg" and collision numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.h"

namespace plumeo {

// A photo's capture time as local wall-clock fields (the EXIF date is
// already local; a file's modification time is converted with
// localCaptureTime). The default value is the zero time 0001-01-01 00:00:00,
// used when no capture time could be had; "{data} {hora}" then reads
// "0001-01-01 000000".
struct CaptureTime {
    int year = 1;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59

    bool isZero() const { return *this == CaptureTime{}; }
    friend bool operator==(const CaptureTime&, const CaptureTime&) = default;
};

// The local wall-clock fields of a point in time (the computer's time zone).
CaptureTime localCaptureTime(std::chrono::system_clock::time_point t);

// "YYYY:MM:DD HH:MM:SS" (EXIF's form, exactly those digit counts), with white
// space allowed around it; no value for any other text or an impossible date
// such as "0000:00:00 00:00:00".
std::optional<CaptureTime> parseExifDate(std::string_view text);

// The inputs of one output's name.
struct NameFacts {
    std::string_view sourcePath;  // full path of the photo ("/" or "\" separated)
    std::int64_t index = 0;       // position in the batch's path list, from 0
    CaptureTime captured;
    std::string_view sizeName;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The output's base name without extension: the pattern's tokens replaced in
// one left-to-right pass and cleaned by sanitize; the cleaned source name when
// renaming is off, the pattern is blank or it cleans down to nothing.
std::string buildName(const Rename& rename, const NameFacts& facts);

// Replaces control characters and < > : " / \ | ? * by "-", invalid UTF-8
// bytes by U+FFFD, trims white space and then dots at both ends, and cuts to
// at most 180 bytes without splitting a character. A Windows device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9 in any case, before any extension)
// gets "_" after it: "con" becomes "con_", "LPT1.old" "LPT1_.old". May
// return "".
std::string sanitize(std::string_view text);

// The example name for the renaming settings: index 0, the current local
// time, a 2048 by 1365 output, and ".jpg" appended.
std::string PreviewName(const Rename& rename, std::string_view fileName, std::string_view sizeName);

}  // namespace plumeo
