// The page's preferences text, stored byte for byte in
// <configuration folder>/Plumeo/preferencias.json. A save replaces the file
// in one rename, so overlapping saves never leave a mixture of two texts.
#pragma once

#include "engine/types.h"

#include <filesystem>
#include <string>

namespace plumeo {

// Creates <configDir>/Plumeo (0755, with missing parents) and answers the
// file's path.
Result<std::filesystem::path> preferencesPath(const std::filesystem::path& configDir);

// The stored text, or "" when there is none or it cannot be read.
std::string loadPreferences(const std::filesystem::path& file);

// Writes `text` as the file's whole content (0644).
Result<void> savePreferences(const std::filesystem::path& file, const std::string& text);

// Creates a folder and its missing parents with permission bits 0755.
Result<void> makeFolders(const std::filesystem::path& dir);

// The XDG configuration folder: $XDG_CONFIG_HOME when absolute, else
// ~/.config.
Result<std::filesystem::path> userConfigDir();

}  // namespace plumeo
