// openFolder through GIO's default handler for the folder's URI; not
// xdg-open, which without a file manager falls back to a web browser.
#include "cli/open_folder.h"

#include <gio/gio.h>

namespace plumeo::cli {

Result<void> openFolder(const std::string& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* err = nullptr;
    const bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &err);
    g_free(uri);
    if (ok) return {};
    std::string cause = "nenhum programa abre pastas aqui";
    if (err && !g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) &&
        !g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) && !g_error_matches(err, G_IO_ERROR, G_IO_ERROR_FAILED))
        cause = err->message;
    if (err) g_error_free(err);
    return std::unexpected(makeError("não consegui abrir a pasta " + folder + ": " + cause));
}

}  // namespace plumeo::cli
