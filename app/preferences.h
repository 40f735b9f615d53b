// The page's preferences text, stored byte for byte in
// <configuration folder>/Plumeo/preferencias.json. A save replaces the file
// in one rename, so overlapping saves never leave a mixture of two texts.
#pragma once

#include "engine/types.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace plumeo {

// Creates <configDir>/Plumeo (0755, with missing parents) and answers the
// file's path.
Result<std::filesystem::path> preferencesPath(const std::filesystem::path& configDir);

// Preferences larger than this are never read or written: the page's text,
// a logo included, stays far below it, and it is what one call may carry.
inline constexpr std::uintmax_t kMaxPreferencesBytes = 32u << 20;

// The stored text, or "" when there is none or it cannot be read. Anything
// at the path that is not a regular file (a link to a device, a pipe), or a
// file over kMaxPreferencesBytes, counts as no preferences: nothing is read.
std::string loadPreferences(const std::filesystem::path& file);

// Writes `text` as the file's whole content (0644); text over
// kMaxPreferencesBytes is refused.
Result<void> savePreferences(const std::filesystem::path& file, const std::string& text);

// Creates a folder and its missing parents with permission bits 0755.
Result<void> makeFolders(const std::filesystem::path& dir);

// The XDG configuration folder: $XDG_CONFIG_HOME when absolute, else
// ~/.config.
Result<std::filesystem::path> userConfigDir();

}  // namespace plumeo
