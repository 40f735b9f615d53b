// The preview folder on Windows: the user's own temporary folder
// (%LOCALAPPDATA%\Temp) is already closed to other users, so the folder
// lives there and must only be a real folder, not a link; see preview_dir.h.
#include "engine/preview_dir.h"

#include <windows.h>

#include <filesystem>

#include "engine/files.h"
#include "engine/paths.h"
#include "engine/win32.h"

namespace plumeo {
namespace {

// A real folder at `dir`: not a file, not a link or other reparse point.
bool realFolder(const std::string& dir) {
    const DWORD a = GetFileAttributesW(win32::filePath(dir).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::string sessionRuntimeDir() { return ""; }

std::string previewFolderPath(const std::string&, const std::string& tempDir) {
    return joinPath(tempDir, "Plumeo-previa");
}

Result<void> preparePreviewFolder(const std::string& dir) {
    if (auto made = makeDirs(dir); !made)
        return std::unexpected(wrapError("não consegui criar a pasta de prévias " + dir, made.error()));
    if (!realFolder(dir)) return std::unexpected(makeError("não posso usar a pasta de prévias " + dir + ": não é uma pasta"));
    return {};
}

void removePreviewFolder(const std::string& dir) {
    if (!realFolder(dir)) return;
    std::error_code ec;
    std::filesystem::remove_all(fsPath(dir), ec);
}

}  // namespace plumeo
