// File manager starts through GIO and GDBus; see gio_desktop.h. The work is
// handed to the main loop so the caller returns at once.
#include "shell/gio_desktop.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>

namespace plumeo {
namespace {

std::string uriFor(const std::string& path) {
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(f);
    return out;
}

gboolean launchFolder(gpointer data) {
    auto* path = static_cast<std::string*>(data);
    std::string uri = uriFor(*path);
    // Not xdg-open: without a file manager it falls back to a web browser.
    GError* err = nullptr;
    if (!uri.empty()) g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
    if (err) g_error_free(err);
    delete path;
    return G_SOURCE_REMOVE;
}

void shown(GObject* source, GAsyncResult* res, gpointer data) {
    auto* folder = static_cast<std::string*>(data);
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (reply) {
        g_variant_unref(reply);
        delete folder;
        return;
    }
    g_error_free(err);
    launchFolder(folder);  // takes ownership
}

gboolean showItem(gpointer data) {
    auto* path = static_cast<std::string*>(data);
    std::string folder = *path;
    if (auto slash = folder.find_last_of('/'); slash != std::string::npos) folder.resize(slash == 0 ? 1 : slash);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        launchFolder(new std::string(folder));
        delete path;
        return G_SOURCE_REMOVE;
    }
    std::string uri = uriFor(*path);
    const char* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, shown, new std::string(folder));
    g_object_unref(bus);
    delete path;
    return G_SOURCE_REMOVE;
}

}  // namespace

Result<void> openFolderInFileManager(const std::string& folder) {
    auto refused = [&](const std::string& cause) {
        return std::unexpected(makeError("não consegui abrir a pasta " + folder + ": " + cause));
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return refused("a pasta não existe");
    GFile* f = g_file_new_for_path(folder.c_str());
    GAppInfo* handler = g_file_query_default_handler(f, nullptr, nullptr);
    g_object_unref(f);
    if (!handler) return refused("nenhum programa abre pastas aqui");
    g_object_unref(handler);
    g_main_context_invoke(nullptr, launchFolder, new std::string(folder));
    return {};
}

void showFileInFileManager(const std::string& file) { g_main_context_invoke(nullptr, showItem, new std::string(file)); }

}  // namespace plumeo
