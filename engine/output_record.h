// Which files of an output folder this application wrote. Every folder the
// batch writes into keeps a hidden record, ".plumeo-saidas", with one line
// per output: the file's stamp (identity, size, modification time) and its
// name. A file there may be replaced by a later batch only while the record
// names it and its stamp is unchanged; anything else in the way (a camera
// original, a file the user edited or put there) is numbered around.
#pragma once

#include <map>
#include <string>

#include "engine/file_stamp.h"

namespace plumeo {

inline constexpr char kOutputRecordName[] = ".plumeo-saidas";

// One batch's view of the records of the folders it writes into, each read
// on first use. Not synchronised: the batch lock is held around every call.
class OutputRecords {
public:
    // Whether the file at `path` is an earlier output, unchanged since it was
    // written. False when nothing is there.
    bool replaceable(const std::string& path);

    // Notes the file just written at `path` in its folder's record. A record
    // that cannot be written only costs a numbered name next time.
    void note(const std::string& path);

private:
    using Folder = std::map<std::string, FileStamp>;  // name -> stamp
    Folder& folder(const std::string& dir);

    std::map<std::string, Folder> folders_;  // keyed by the folder as joined
};

}  // namespace plumeo
