// The file manager on a freedesktop system: a folder opened with its default
// handler through GIO, a file shown selected through the FileManager1 D-Bus
// interface (its folder when that fails). Neither waits nor reports failure.
#pragma once

#include <string>

namespace plumeo {

void openFolderInFileManager(const std::string& folder);
void showFileInFileManager(const std::string& file);

}  // namespace plumeo
