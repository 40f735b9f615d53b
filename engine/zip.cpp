#include "engine/zip.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/paths.h"
#include "engine/rename.h"

namespace plumeo {
namespace {

// Entry name of `file` inside a zip of `baseDir`.
std::string entryName(const std::string& file, const std::string& baseDir) {
    std::filesystem::path rel = fsPath(cleanPath(file)).lexically_relative(fsPath(cleanPath(baseDir)));
    std::string name = pathText(rel);
    // Never an entry that climbs out of the folder it is unpacked into.
    if (name.empty() || name == "." || name.starts_with("..")) name = pathText(fsPath(file).filename());
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// libzip's error; a system error (the folder read-only, the disk full)
// worded like every other one, with the zip's path.
Error zipError(zip_t* za, const std::string& zipPath) {
    zip_error_t* err = zip_get_error(za);
    if (zip_error_system_type(err) == ZIP_ET_SYS && zip_error_code_system(err) != 0)
        return systemError(zipPath, zip_error_code_system(err));
    return makeError(zip_strerror(za));
}

}  // namespace

std::string zipFileName(std::string_view zipName, std::chrono::system_clock::time_point now) {
    if (zipName.size() > 3 && zipName.ends_with(".zip")) zipName.remove_suffix(4);
    std::string name = sanitize(zipName);
    if (name.empty()) {
        CaptureTime t = localCaptureTime(now);
        char buf[64];
        std::snprintf(buf, sizeof buf, "Plumeo %04d-%02d-%02d %02dh%02d", t.year, t.month, t.day, t.hour, t.minute);
        name = buf;
    }
    return name + ".zip";
}

Result<void> writeZip(const std::string& zipPath, const std::string& baseDir, const std::vector<std::string>& files) {
    int code = 0;
    zip_t* za = zip_open(nativePath(zipPath).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        Error e = makeError(zipPath + ": " + zip_error_strerror(&err));
        zip_error_fini(&err);
        return std::unexpected(e);
    }
    const std::time_t now = std::time(nullptr);
    for (const std::string& file : files) {
        // libzip reads the files only when closing; find a missing one here,
        // where its name can still be told.
        if (std::FILE* f = openFile(file, "rb")) {
            std::fclose(f);
        } else {
            Error e = systemError(file, errno);
            zip_discard(za);
            return std::unexpected(e);
        }
        zip_source_t* src = zip_source_file(za, nativePath(file).c_str(), 0, -1);
        if (!src) {
            Error e = makeError(file + ": " + zip_strerror(za));
            zip_discard(za);
            return std::unexpected(e);
        }
        zip_int64_t idx = zip_file_add(za, entryName(file, baseDir).c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            Error e = zipError(za, zipPath);
            zip_discard(za);
            return std::unexpected(e);
        }
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0) < 0 ||
            zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), now, 0) < 0) {
            Error e = zipError(za, zipPath);
            zip_discard(za);
            return std::unexpected(e);
        }
    }
    // The entries are read and written here, into a temporary file that
    // takes the zip's name only when complete.
    if (zip_close(za) < 0) {
        Error e = zipError(za, zipPath);
        zip_discard(za);
        return std::unexpected(e);
    }
    return {};
}

}  // namespace plumeo
