// The file manager on a freedesktop system: a folder opened with its default
// handler through GIO, a file shown selected through the FileManager1 D-Bus
// interface (its folder when that fails). Neither waits for the program.
#pragma once

#include "engine/types.h"

#include <string>

namespace plumeo {

// Looks up the folder's default handler on the calling thread and starts it
// from the main loop. Error "não consegui abrir a pasta FOLDER: cause" when
// the folder is missing or nothing on the system opens folders.
Result<void> openFolderInFileManager(const std::string& folder);
// Reports nothing: the D-Bus answer comes later, on the main loop.
void showFileInFileManager(const std::string& file);

}  // namespace plumeo
