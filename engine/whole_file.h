// Whole-file reading: the one function that reads a file in full for the
// engine and the application (photos for loading and thumbnails, the picked
// logo). Its POSIX implementation is whole_file_posix.cpp.
#pragma once

#include <string>

#include "engine/types.h"

namespace plumeo {

// The whole content of the regular file at `path`. The file is opened
// without blocking and read only when it is a regular file, so a named pipe
// or a device given a photo's name fails at once instead of waiting for a
// writer. Errors: "não consegui abrir PATH: cause" when it cannot be
// opened, "não consegui ler PATH: cause" when it cannot be read (a folder
// included; the cause as systemError words it), "PATH: não é um arquivo
// comum" for anything else that is not a regular file. Safe to call
// concurrently.
Result<Bytes> readWholeFile(const std::string& path);

}  // namespace plumeo
