// Opening the output folder in the desktop's file manager at the end of a
// batch (--open). Platform files: open_folder_gio.cpp, open_folder_none.cpp.
#pragma once

#include <string>

#include "engine/types.h"

namespace plumeo::cli {

// Asks the desktop to open `folder` and returns once the request was handed
// over (the file manager is not waited for). Error: "não consegui abrir a
// pasta FOLDER: cause" when no program takes it.
Result<void> openFolder(const std::string& folder);

}  // namespace plumeo::cli
