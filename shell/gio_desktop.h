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
// Shows the file through FileManager1 from the main loop (its folder when
// that fails). Error "não consegui mostrar o arquivo FILE: cause" when the
// file is missing, or when no FileManager1 service is on the session bus and
// nothing opens folders.
Result<void> showFileInFileManager(const std::string& file);

}  // namespace plumeo
