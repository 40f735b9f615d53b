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

// Cuts at the last slash but keeps a root slash: "/a/b.txt" gives "/a", "/b.txt" gives "/". A path
// without a slash comes back unchanged.
std::string parentOf(const std::string& path) {
    std::string folder = path;
    if (auto slash = folder.find_last_of('/'); slash != std::string::npos) folder.resize(slash == 0 ? 1 : slash);
    return folder;
}

// Owns `data`, a heap string, and deletes it on its only run. Called as a main context callback,
// and directly by showItem and shown as their fallback. A launch error is dropped here, since the
// caller already has its result.
gboolean launchFolder(gpointer data) {
    auto* path = static_cast<std::string*>(data);
    std::string uri = uriFor(*path);
    // Not xdg-open: without a file manager it falls back to a web browser.
    GError* err = nullptr;
    if (!uri.empty()) g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
    if (err) g_error_free(err);
    delete path;
    // Ends the source after one run; a second run would use the deleted path.
    return G_SOURCE_REMOVE;
}

// Completes the ShowItems call. Any reply counts as success; an error, including the timeout,
// falls back to opening the parent folder. `folder` is freed on both paths.
void shown(GObject* source, GAsyncResult* res, gpointer data) {
    auto* folder = static_cast<std::string*>(data);
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (reply) {
        g_variant_unref(reply);
        delete folder;
        return;
    }
    // A null reply means the finish call has set `err`, so it can be freed without a check.
    g_error_free(err);
    launchFolder(folder);  // takes ownership
}

gboolean showItem(gpointer data) {
    auto* path = static_cast<std::string*>(data);
    std::string folder = parentOf(*path);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        launchFolder(new std::string(folder));
        delete path;
        return G_SOURCE_REMOVE;
    }
    std::string uri = uriFor(*path);
    const char* uris[] = {uri.c_str(), nullptr};
    // The variant copies the URI strings, so the locals may go away before the reply arrives. The
    // wait is at most 3000 ms and does not block this callback; `shown` takes over the new folder
    // string.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, shown, new std::string(folder));
    g_object_unref(bus);
    delete path;
    return G_SOURCE_REMOVE;
}

// Whether the system has a default program for the folder.
bool folderHandler(const std::string& folder) {
    GFile* f = g_file_new_for_path(folder.c_str());
    GAppInfo* handler = g_file_query_default_handler(f, nullptr, nullptr);
    g_object_unref(f);
    if (!handler) return false;
    g_object_unref(handler);
    return true;
}

// Whether a FileManager1 service runs, or can be started, on the session bus.
bool fileManagerOnBus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool found = false;
    // The first call lists names now on the bus, the second those it can start on demand. Each may
    // block the calling thread for up to 2000 ms.
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // One failed query does not settle the answer; the other list may still hold the name.
        if (!reply) continue;
        GVariantIter* names = nullptr;
        const char* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        // "&s" borrows each name from the reply, so the names are not freed one by one and must
        // not outlive it.
        while (g_variant_iter_loop(names, "&s", &name))
            if (g_strcmp0(name, "org.freedesktop.FileManager1") == 0) found = true;
        g_variant_iter_free(names);
        g_variant_unref(reply);
        if (found) break;
    }
    g_object_unref(bus);
    return found;
}

}  // namespace

// The checks run before the hand-over because only they can still reach the caller as an error; a
// later launch failure is not reported.
Result<void> openFolderInFileManager(const std::string& folder) {
    auto refused = [&](const std::string& cause) {
        return std::unexpected(makeError("não consegui abrir a pasta " + folder + ": " + cause));
    };
    std::error_code ec;
    // With `ec` a file system error yields false instead of an exception, so an unreadable path is
    // refused like a missing one.
    if (!std::filesystem::is_directory(folder, ec)) return refused("a pasta não existe");
    if (!folderHandler(folder)) return refused("nenhum programa abre pastas aqui");
    g_main_context_invoke(nullptr, launchFolder, new std::string(folder));
    return {};
}

Result<void> showFileInFileManager(const std::string& file) {
    auto refused = [&](const std::string& cause) {
        return std::unexpected(makeError("não consegui mostrar o arquivo " + file + ": " + cause));
    };
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return refused("o arquivo não existe");
    // Either route is enough: showItem tries the bus service first and otherwise opens the parent
    // folder, so the folder handler is queried only when no service was found.
    if (!fileManagerOnBus() && !folderHandler(parentOf(file))) return refused("nenhum programa abre pastas aqui");
    g_main_context_invoke(nullptr, showItem, new std::string(file));
    return {};
}

}  // namespace plumeo
