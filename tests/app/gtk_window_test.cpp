// The GTK window shell itself, on a real display: a page in the window calls
// a bound method that opens the native file dialog from its task and gets
// the chosen paths back; closing the window asks the before-close callback,
// which keeps it open once and then asks the question dialog from the main
// loop. Dialogs are answered by a poller on the main loop, as a user would.
#include "shell/shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace plumeo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Script {
    std::string photo;
    std::atomic<int> closeAsked{0};
    std::atomic<bool> fileDialogSeen{false};
    std::string questionTitle;
    std::mutex mu;
    json result;
};

GtkWidget* mainWindow() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (!GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Plumeo de teste") == 0)
            found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found;
}

// Answers whatever dialog is showing: the file chooser with the photo, the
// question with "Sair".
gboolean answerDialogs(gpointer data) {
    auto* s = static_cast<Script*>(data);
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
        if (!gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
            s->fileDialogSeen = true;
            gtk_file_chooser_select_filename(chooser, s->photo.c_str());
            GSList* chosen = gtk_file_chooser_get_filenames(chooser);
            bool ready = chosen && s->photo == static_cast<char*>(chosen->data);
            g_slist_free_full(chosen, g_free);
            if (ready) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
        } else if (GTK_IS_MESSAGE_DIALOG(w->data)) {
            gtk_dialog_response(GTK_DIALOG(w->data), 0);  // the first button
        }
    }
    g_list_free(all);
    return G_SOURCE_CONTINUE;
}

gboolean closeWindow(gpointer) {
    if (GtkWidget* w = mainWindow()) gtk_window_close(GTK_WINDOW(w));
    return G_SOURCE_REMOVE;
}

TEST(GtkWindow, NativeDialogsAnswerTasksAndClosingAsksFirst) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under_xvfb.sh)";
    fs::path dir = fs::temp_directory_path() / ("plumeo-gtk-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Script s;
    s.photo = (dir / "foto.jpg").string();
    std::ofstream(s.photo) << "x";

    ShellContext ctx;
    std::mutex ctxMu;
    WindowOptions o;
    o.title = "Plumeo de teste";
    o.width = 800;
    o.height = 600;
    o.minWidth = 400;
    o.minHeight = 300;
    o.assets.files = {{"index.html",
                       "<!doctype html><html><head></head><body>teste<script>"
                       "window.plumeo.App.Escolher().then((r) => window.plumeo.App.Fim(r),"
                       " (e) => window.plumeo.App.Fim('erro: ' + e));"
                       "</script></body></html>"}};
    static const std::string host = [] {
        std::ifstream in(std::string(PLUMEO_SOURCE_DIR) + "/shell/host.js");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    o.assets.hostScript = host;
    o.onStartup = [&](const ShellContext& c) {
        std::lock_guard lock(ctxMu);
        ctx = c;
    };
    o.bound["Escolher"] = [&](const json&) -> Result<json> {
        ShellContext c;
        {
            std::lock_guard lock(ctxMu);
            c = ctx;
        }
        auto paths = c.openFilesDialog("Escolha as fotos", {{"Fotos", "*.jpg;*.png"}});
        if (!paths) return std::unexpected(paths.error());
        return json(*paths);
    };
    o.bound["Fim"] = [&](const json& args) -> Result<json> {
        {
            std::lock_guard lock(s.mu);
            s.result = args.at(0);
        }
        g_idle_add(closeWindow, nullptr);
        return json(nullptr);
    };
    o.onBeforeClose = [&](const ShellContext& c) {
        if (++s.closeAsked == 1) {
            g_timeout_add(100, closeWindow, nullptr);  // try again shortly
            return true;
        }
        MessageDialogOptions q{"question", "Processamento em andamento", "Quer sair?", {"Sair", "Continuar"},
                               "Continuar", "Continuar"};
        return c.messageDialog(q) != "Sair";
    };

    guint poller = g_timeout_add(50, answerDialogs, &s);
    auto ran = runWindow(o);
    g_source_remove(poller);
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_TRUE(s.fileDialogSeen);
    EXPECT_EQ(s.result, json::array({s.photo}));
    EXPECT_EQ(s.closeAsked, 2);  // kept open once, then closed on "Sair"
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plumeo
