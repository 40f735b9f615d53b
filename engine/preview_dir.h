// The preview folder: one private folder per user for the comparison's
// files (engine/preview writes them), where it lives, the checks it must
// pass before anything is written into it, and its removal when the
// application starts. The POSIX side is in preview_dir_posix.cpp.
#pragma once

#include <string>

#include "engine/types.h"

namespace plumeo {

// The session's private runtime folder ($XDG_RUNTIME_DIR), "" when unset.
std::string sessionRuntimeDir();

// Where this user's preview folder lives: `runtimeDir`/Plumeo-previa when
// `runtimeDir` is an absolute path (a folder only the user can enter), else
// `tempDir`/Plumeo-previa-UID (UID the user's number), since the temporary
// folder is shared with every local user.
std::string previewFolderPath(const std::string& runtimeDir, const std::string& tempDir);

// Creates `dir` with permission bits 0700 when it is missing (its parents as
// makeDirs does) and checks what is there: a real folder, not a link, owned
// by the user, which no other user may enter, read or write. Errors:
// "não consegui criar a pasta de prévias DIR: REASON" and
// "não posso usar a pasta de prévias DIR: REASON" (not a folder, owned by
// another user, open to other users).
Result<void> preparePreviewFolder(const std::string& dir);

// Deletes `dir` and everything in it when it passes the checks above (a
// folder left by an earlier run of this user); anything else at that name
// is left alone, and preparePreviewFolder refuses it later. Failures are
// ignored.
void removePreviewFolder(const std::string& dir);

}  // namespace plumeo
