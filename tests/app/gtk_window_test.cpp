// The GTK window shell itself, on a real display: a page in the window calls
// a bound method that opens the native file dialog from its task and gets
// the chosen paths back; closing the window asks the before-close callback,
// which keeps it open once and then asks the question dialog from the main
// loop. Dialogs are answered by a poller on the main loop, as a user would.
#include "shell/window.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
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

// Shared between the test, the dialog poller and the bound methods. The result is written under
// mu, and the flags the poller sets are atomic.
struct Script {
    std::string photo;
    std::atomic<int> closeAsked{0};
    std::atomic<bool> fileDialogSeen{false};
    std::string questionTitle;
    bool leaveQuestionOpen = false;
    std::atomic<bool> questionShown{false};
    std::mutex mu;
    json result;
};

// Finds the window by its title, so the title has to match the one the tests set in their options.
// Dialogs and hidden windows are passed over, and the result is null once the window is gone.
GtkWidget* mainWindow() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (!GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Plumeo de teste") == 0)
            found = GTK_WIDGET(w->data);
    // The list belongs to the caller but the windows in it do not, so just the list is freed.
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
            // The chooser loads its folder in the background, so the selection may not hold yet.
            // It is read back and accepted once it equals the photo; until then a later tick tries
            // again. Answering at once could return no file.
            gtk_file_chooser_select_filename(chooser, s->photo.c_str());
            GSList* chosen = gtk_file_chooser_get_filenames(chooser);
            bool ready = chosen && s->photo == static_cast<char*>(chosen->data);
            // Both the list and the strings in it belong to the caller.
            g_slist_free_full(chosen, g_free);
            if (ready) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
        } else if (GTK_IS_MESSAGE_DIALOG(w->data)) {
            if (s->leaveQuestionOpen) s->questionShown = true;  // the question's cause goes away instead
            else gtk_dialog_response(GTK_DIALOG(w->data), 0);  // the first button
        }
    }
    g_list_free(all);
    return G_SOURCE_CONTINUE;
}

// Asks for the close as the title bar button would, so the before-close callback gets its say;
// destroying the widget would skip it. Does nothing when the window is already gone, and runs once
// per scheduling.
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
    // The file has to exist, or the chooser could not select it.
    std::ofstream(s.photo) << "x";

    ShellContext ctx;
    std::mutex ctxMu;
    WindowOptions o;
    o.title = "Plumeo de teste";
    o.width = 800;
    o.height = 600;
    o.minWidth = 400;
    o.minHeight = 300;
    // Scripts and styles in files of their own: the page's policy refuses inline ones.
    o.assets.files = {{"index.html", "<!doctype html><html><head></head><body>teste<script src='/t.js'></script></body></html>"},
                      {"t.js", "window.plumeo.App.Escolher().then((r) => window.plumeo.App.Fim(r),"
                               " (e) => window.plumeo.App.Fim('erro: ' + e));"}};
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
        // Waits for the answer here, while the poller on the main loop gives it.
        auto paths = c.openFilesDialog("Escolha as fotos", {{"Fotos", "*.jpg;*.png"}});
        if (!paths) return std::unexpected(paths.error());
        return json(*paths);
    };
    // The page calls this with the paths or, on failure, with "erro: " and the reason. Either way
    // the window closes, so a failed dialog shows up as a wrong result and not as a hang.
    o.bound["Fim"] = [&](const json& args) -> Result<json> {
        {
            std::lock_guard lock(s.mu);
            s.result = args.at(0);
        }
        // GTK calls belong on the main loop, and g_idle_add may be called from another thread to
        // get there.
        g_idle_add(closeWindow, nullptr);
        return json(nullptr);
    };
    o.onBeforeClose = [&](const ShellContext& c) {
        // Returning true keeps the window open. The close from Fim is call 1 and is refused, and
        // the timer brings call 2 about 100 ms later, which asks the question.
        if (++s.closeAsked == 1) {
            g_timeout_add(100, closeWindow, nullptr);  // try again shortly
            return true;
        }
        MessageDialogOptions q{"question", "Processamento em andamento", "Quer sair?", {"Sair", "Continuar"},
                               "Continuar", "Continuar", {}};
        // The window closes on "Sair" alone; any other answer, an empty one included, keeps it
        // open.
        return c.messageDialog(q) != "Sair";
    };

    guint poller = g_timeout_add(50, answerDialogs, &s);
    auto ran = runWindow(o);
    // The poller repeats without end and points at s, so it has to go before s does.
    g_source_remove(poller);
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_TRUE(s.fileDialogSeen);
    EXPECT_EQ(s.result, json::array({s.photo}));
    EXPECT_EQ(s.closeAsked, 2);  // kept open once, then closed on "Sair"
    fs::remove_all(dir);
}

TEST(GtkWindow, AQuestionWhoseCauseIsGoneClosesUnanswered) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under_xvfb.sh)";
    Script s;
    s.leaveQuestionOpen = true;
    // Starts as a word no button has, so the empty answer checked at the end must have come from
    // the dialog.
    std::string answer = "nada";
    WindowOptions o;
    o.title = "Plumeo de teste";
    o.width = 400;
    o.height = 300;
    o.assets.files = {{"index.html", "<!doctype html><html><head></head><body>teste</body></html>"}};
    o.onStartup = [](const ShellContext&) { g_timeout_add(100, closeWindow, nullptr); };
    o.onBeforeClose = [&](const ShellContext& c) {
        ++s.closeAsked;
        MessageDialogOptions q{"question", "Processamento em andamento", "Quer sair?", {"Sair", "Continuar"},
                               "Continuar", "Continuar", {}};
        // Turns true after the poller has seen the question on screen, which proves that it was
        // shown before it was withdrawn.
        q.withdrawn = [&] { return s.questionShown.load(); };
        answer = c.messageDialog(q);
        // Lets the window close whatever the dialog answered, so the callback is asked once.
        return false;
    };
    guint poller = g_timeout_add(50, answerDialogs, &s);
    auto ran = runWindow(o);
    g_source_remove(poller);
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_EQ(s.closeAsked, 1);
    EXPECT_TRUE(s.questionShown);
    EXPECT_EQ(answer, "");  // closed because withdrawn, not answered
}

// ---- drops ---------------------------------------------------------------

struct Drag {
    GtkWidget* source = nullptr;
    std::string uri;
    int step = 0;
};

// Runs when the drop target asks for the data, not when the drag starts. The array must end in
// null, and GTK takes its own copy of the strings.
void giveUris(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer data) {
    auto* d = static_cast<Drag*>(data);
    gchar* uris[] = {d->uri.data(), nullptr};
    gtk_selection_data_set_uris(sel, uris);
}

// Presses on a source window beside the main one, drags over the page and
// releases there, one step per tick, with real (XTest) pointer events.
gboolean dragStep(gpointer data) {
    // The step counter lives in Drag, which therefore has to outlive the timer. One action per
    // tick leaves the main loop time to handle the events of the last one.
    auto* d = static_cast<Drag*>(data);
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    auto moveTo = [x](int px, int py) { XTestFakeMotionEvent(x, -1, px, py, CurrentTime); };
    switch (d->step++) {
        // The braces are needed because target is initialised here and later case labels may not
        // jump past that. The window is placed at 1000,100 and is 100 by 100, so the press at
        // 1050,150 lands in its middle.
        case 0: {
            d->source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(d->source), "origem");
            gtk_window_set_default_size(GTK_WINDOW(d->source), 100, 100);
            gtk_window_move(GTK_WINDOW(d->source), 1000, 100);
            GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
            gtk_drag_source_set(d->source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
            g_signal_connect(d->source, "drag-data-get", G_CALLBACK(giveUris), d);
            gtk_widget_show_all(d->source);
            break;
        }
        case 1: moveTo(1050, 150); break;
        case 2: XTestFakeButtonEvent(x, 1, True, CurrentTime); break;
        // Moves 20 pixels with the button held, still inside the source window. GTK starts a drag
        // after a small distance, 8 pixels by default, so a press alone would not be enough.
        case 3: moveTo(1030, 150); break;
        case 4: moveTo(900, 200); break;
        case 5: moveTo(400, 300); break;
        case 6: moveTo(410, 310); break;
        case 7: XTestFakeButtonEvent(x, 1, False, CurrentTime); break;
        default: return G_SOURCE_REMOVE;
    }
    // Xlib buffers requests, so without the flush the event could wait past this tick.
    XFlush(x);
    return G_SOURCE_CONTINUE;
}

TEST(GtkWindow, DropsReachTheHandlerWithFullPathsAndThePageHearsTheDrag) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under_xvfb.sh)";
    fs::path dir = fs::temp_directory_path() / ("plumeo-gtk-drop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The spaces and the # are there on purpose: in the URI they become %20 and %23, and the
    // handler must get the plain path back.
    const std::string photo = (dir / "foto solta #1.jpg").string();
    std::ofstream(photo) << "x";
    Drag drag;
    {
        GFile* f = g_file_new_for_path(photo.c_str());
        char* uri = g_file_get_uri(f);
        drag.uri = uri;
        g_free(uri);
        g_object_unref(f);
    }

    std::mutex mu;
    std::vector<std::string> dropped;
    std::vector<json> dragging;
    bool pageReady = false;
    WindowOptions o;
    o.title = "Plumeo de teste";
    o.width = 800;
    o.height = 600;
    o.assets.files = {{"index.html", "<!doctype html><html><head><link rel='stylesheet' href='/t.css'></head>"
                                     "<body>soltar aqui<script src='/t.js'></script></body></html>"},
                      {"t.css", "body { height: 100vh; }"},
                      {"t.js", "window.plumeo.on('arrastando', (v) => window.plumeo.App.Arrasto(v));"
                               "for (const t of ['dragenter', 'dragover', 'drop'])"
                               "  window.addEventListener(t, () => window.plumeo.App.Arrasto('a página viu'));"
                               "setTimeout(() => window.plumeo.App.Pronta(), 300);"}};
    static const std::string host = [] {
        std::ifstream in(std::string(PLUMEO_SOURCE_DIR) + "/shell/host.js");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    o.assets.hostScript = host;
    o.onStartup = [&](const ShellContext& c) {
        c.onFileDrop([&](int, int, const std::vector<std::string>& paths) {
            std::lock_guard lock(mu);
            dropped = paths;
            g_idle_add(closeWindow, nullptr);
        });
    };
    // Collects two things in one list: the values of the "arrastando" event and a marker sent if
    // the page itself sees a DOM drag event. The marker must not appear, as the window is to take
    // the drag before the page does.
    o.bound["Arrasto"] = [&](const json& args) -> Result<json> {
        std::lock_guard lock(mu);
        dragging.push_back(args.at(0));
        return json(nullptr);
    };
    o.bound["Pronta"] = [&](const json&) -> Result<json> {
        std::lock_guard lock(mu);
        // The drag starts after the page has called in, so its listeners are in place. The flag
        // stops a second call from starting another timer on the same Drag.
        if (!pageReady) g_timeout_add(150, dragStep, &drag);
        pageReady = true;
        return json(nullptr);
    };
    // If no drop arrives, the window closes after 20 seconds and the empty path list fails the
    // test.
    g_timeout_add_seconds(20, closeWindow, nullptr);  // gives up rather than hangs
    auto ran = runWindow(o);
    ASSERT_TRUE(ran) << ran.error().text;
    // The source is a window of its own, made by the first step; it is null if the drag never
    // began.
    if (drag.source) gtk_widget_destroy(drag.source);
    std::lock_guard lock(mu);
    EXPECT_EQ(dropped, std::vector<std::string>{photo});
    ASSERT_FALSE(dragging.empty());
    EXPECT_EQ(dragging.front(), json(true));
    EXPECT_EQ(std::count(dragging.begin(), dragging.end(), json("a página viu")), 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plumeo
