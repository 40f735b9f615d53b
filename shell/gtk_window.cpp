// The window shell on GTK 3 and WebKitGTK: one window showing the page from
// the bridge server, native dialogs on the main loop for callers on any
// task, file drops taken natively with full paths (the page sees none and
// gets "arrastando" events instead), and moving the window from the page's
// drag regions.
#include "shell/bridge_server.h"
#include "shell/gtk_dialogs.h"
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace plumeo {
namespace {

// One call handed to the main loop. Exactly one of "ran" or "abandoned"
// happens: the window's end abandons calls the loop never reached.
struct MainCall {
    std::function<void()> fn;
    std::mutex mu;
    std::condition_variable cv;
    // Set under mu by whichever comes first, the loop or abandonPending; the other then leaves the
    // call alone.
    bool claimed = false;
    // What the waiting caller sleeps on; true for a call that ran and for an abandoned one, with
    // ran telling them apart.
    bool finished = false;
    bool ran = false;
};

// State of one window, living in runWindow's frame. Signal handlers, context callbacks and drop
// threads all hold its address, so runWindow may not return while one of them can still use it.
struct GtkShell {
    const WindowOptions* options = nullptr;
    std::unique_ptr<BridgeServer> server;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    ShellContext ctx;

    std::mutex mu;  // guards the three below
    DropHandler drop;
    // Calls whose callers are still inside onMain, kept so that abandonPending can wake them.
    std::set<std::shared_ptr<MainCall>> pending;
    bool closed = false;
    // Drop threads still running; changed and read under mu as well.
    int dropTasks = 0;
    std::condition_variable dropsDone;

    bool dragging = false;  // main thread only

    // Runs fn on the main loop and waits for it; false when the window ended
    // before the loop got to it (fn then never runs).
    bool onMain(std::function<void()> fn) {
        // A caller already on the loop runs fn in place; queueing and waiting there would block
        // the very loop that has to run it.
        if (g_main_context_is_owner(g_main_context_default())) {
            fn();
            return true;
        }
        auto call = std::make_shared<MainCall>();
        call->fn = std::move(fn);
        {
            std::lock_guard lock(mu);
            // Checked under the same lock as the insert: a call is either in pending when
            // abandonPending walks it, or refused here.
            if (closed) return false;
            pending.insert(call);
        }
        // The queued source owns its own reference, so the MainCall outlives a caller that was
        // abandoned and has returned. The destroy notify deletes it whether or not the callback
        // ran.
        auto* ref = new std::shared_ptr<MainCall>(call);
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& c = *static_cast<std::shared_ptr<MainCall>*>(data);
                {
                    std::lock_guard lock(c->mu);
                    // An abandoned call's fn may refer to locals of a caller that is gone, so it
                    // must not be run.
                    if (c->claimed) return G_SOURCE_REMOVE;
                    c->claimed = true;
                }
                // Runs without c->mu, since fn may be a dialog that stays open for minutes.
                c->fn();
                {
                    std::lock_guard lock(c->mu);
                    c->finished = c->ran = true;
                }
                c->cv.notify_all();
                return G_SOURCE_REMOVE;
            },
            ref, [](gpointer data) { delete static_cast<std::shared_ptr<MainCall>*>(data); });
        std::unique_lock lock(call->mu);
        // The predicate also covers a callback that finished before this wait began.
        call->cv.wait(lock, [&] { return call->finished; });
        bool ran = call->ran;
        // Released before taking mu, because abandonPending locks mu first and then the call's
        // mutex; holding both here in the opposite order could deadlock.
        lock.unlock();
        std::lock_guard l(mu);
        pending.erase(call);
        return ran;
    }

    // Refuses new calls and releases the callers whose fn has not started; their onMain returns
    // false. Calls already claimed are left to finish by themselves.
    void abandonPending() {
        std::lock_guard lock(mu);
        closed = true;
        for (const auto& c : pending) {
            std::lock_guard l(c->mu);
            if (!c->claimed) {
                c->claimed = c->finished = true;
                c->cv.notify_all();
            }
        }
    }

    // Hands the paths to the registered handler on a thread of its own. Paths are dropped when no
    // handler is set or the window has ended.
    void runDrop(std::vector<std::string> paths) {
        DropHandler handler;
        {
            std::lock_guard lock(mu);
            handler = drop;
            if (!handler || closed) return;
            // Counted in the same locked section that tests closed, so once abandonPending has
            // run, waitForDrops sees every thread that will ever start.
            ++dropTasks;
        }
        // Walking folders and reading headers must not stall the window.
        std::thread([this, handler, paths = std::move(paths)] {
            handler(0, 0, paths);
            std::lock_guard lock(mu);
            // Notified with mu still held, so waitForDrops cannot return and let the condition
            // variable be destroyed during the call.
            if (--dropTasks == 0) dropsDone.notify_all();
        }).detach();
    }

    void waitForDrops() {
        std::unique_lock lock(mu);
        dropsDone.wait(lock, [&] { return dropTasks == 0; });
    }

    // Emits only on a change: drag-motion fires for every pointer move, and GTK sends drag-leave
    // before drag-drop, so the repeats end here.
    void setDragging(bool on) {
        if (dragging == on) return;
        dragging = on;
        server->emit("arrastando", on);
    }
};

GtkWindow* parentOf(GtkShell* s) { return GTK_WINDOW(s->window); }

// Builds the callbacks given to the rest of the program. They capture the shell's address, so
// copies of the context are unusable after runWindow returns. Dialogs go through onMain, which
// blocks, and that is why the lambdas can capture locals by reference.
ShellContext makeContext(GtkShell* s) {
    ShellContext c;
    c.emit = [s](const std::string& name, const nlohmann::json& value) { s->server->emit(name, value); };
    c.onFileDrop = [s](DropHandler h) {
        std::lock_guard lock(s->mu);
        s->drop = std::move(h);
    };
    c.openFilesDialog = [s](const std::string& title,
                            const std::vector<FileFilter>& filters) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        // If the window ended first, onMain returns false and out stays empty, the same answer as
        // a cancelled dialog.
        s->onMain([&] { out = runFileChooser(parentOf(s), title, GTK_FILE_CHOOSER_ACTION_OPEN, true, false, filters); });
        return out;
    };
    c.openFolderDialog = [s](const std::string& title, bool canCreate) -> Result<std::string> {
        std::vector<std::string> out;
        s->onMain([&] {
            out = runFileChooser(parentOf(s), title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, canCreate, {});
        });
        return out.empty() ? std::string() : out.front();
    };
    c.openFileDialog = [s](const std::string& title, const std::vector<FileFilter>& filters) -> Result<std::string> {
        std::vector<std::string> out;
        s->onMain([&] { out = runFileChooser(parentOf(s), title, GTK_FILE_CHOOSER_ACTION_OPEN, false, false, filters); });
        return out.empty() ? std::string() : out.front();
    };
    c.messageDialog = [s](const MessageDialogOptions& o) {
        // Preset so that a call abandoned at the window's end reads as cancelled.
        std::string label = o.cancelButton;
        s->onMain([&] { label = runMessageDialog(parentOf(s), o); });
        return label;
    };
    return c;
}

// ---- signals -----------------------------------------------------------------

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    // TRUE keeps the window open. FALSE lets GTK destroy it, which fires "destroy" and ends
    // gtk_main.
    return s->options->onBeforeClose && s->options->onBeforeClose(s->ctx) ? TRUE : FALSE;
}

gboolean onDragMotion(GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer data) {
    // Handlers connected here run before the web view's own class handler; stopping the emission
    // keeps that one from passing the drag to the page.
    g_signal_stop_emission_by_name(w, "drag-motion");
    static_cast<GtkShell*>(data)->setDragging(true);
    gdk_drag_status(dc, GDK_ACTION_COPY, time);
    return TRUE;
}

void onDragLeave(GtkWidget* w, GdkDragContext*, guint, gpointer data) {
    g_signal_stop_emission_by_name(w, "drag-leave");
    static_cast<GtkShell*>(data)->setDragging(false);
}

gboolean onDragDrop(GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer data) {
    g_signal_stop_emission_by_name(w, "drag-drop");
    static_cast<GtkShell*>(data)->setDragging(false);
    // The data arrives later through onDragDataReceived, which also finishes the drag.
    gtk_drag_get_data(w, dc, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void onDragDataReceived(GtkWidget* w, GdkDragContext* dc, gint, gint, GtkSelectionData* sel, guint, guint time,
                        gpointer data) {
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
        for (gchar** u = uris; *u; ++u) {
            // Gives null for a URI that is not a local file, so a dropped file plus a web link
            // yields one path. Escapes are decoded: "%20" becomes a space.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    // Success is reported only when a path was found; FALSE tells the source not to delete its
    // data, as this is a copy.
    gtk_drag_finish(dc, !paths.empty(), FALSE, time);
    if (!paths.empty()) static_cast<GtkShell*>(data)->runDrop(std::move(paths));
}

// The host script posts "drag" on a press inside a drag region.
void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    GdkDisplay* display = gtk_widget_get_display(s->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The script message carries no pointer event, so the position is asked from the device, in
    // the root coordinates the move needs.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(s->window), 1, x, y, GDK_CURRENT_TIME);
}

// Only the bridge's own origin is shown; links elsewhere and new windows are refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitURIRequest* req = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
        std::string uri = webkit_uri_request_get_uri(req);
        // The added slash ends the host and port: without it, an origin on port 80 would also
        // match one on port 8080.
        if (!uri.starts_with(s->server->origin() + "/")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // Leaves the decision to WebKit's default handling.
    return FALSE;
}

}  // namespace

// Blocks until the window is destroyed. The server starts first because the page's address comes
// from it, and a failure there returns before any window exists.
Result<void> runWindow(const WindowOptions& options) {
    // Reports a missing display as a failure, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(makeError("não consegui abrir a janela: sem tela"));
    g_set_prgname("plumeo");
    g_set_application_name(options.title.c_str());
    gtk_window_set_default_icon_name("plumeo");
    if (options.darkTheme)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    GtkShell s;
    s.options = &options;
    auto server = BridgeServer::start({options.assets, options.middleware, options.bound, {}});
    if (!server) return std::unexpected(wrapError("não consegui abrir a janela", server.error()));
    s.server = std::move(*server);
    s.ctx = makeContext(&s);

    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(s.window);
    gtk_window_set_title(win, options.title.c_str());
    gtk_window_set_default_size(win, options.width, options.height);
    GdkGeometry geometry{};
    geometry.min_width = options.minWidth;
    geometry.min_height = options.minHeight;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);

    // Translucent only where a compositor can show it; otherwise the page's
    // own dark background over an opaque one.
    GdkScreen* screen = gtk_widget_get_screen(s.window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    const bool translucent = options.translucent && rgba && gdk_screen_is_composited(screen);
    if (translucent) {
        // The visual has to be set before the window is realized, so this precedes
        // gtk_widget_show_all.
        gtk_widget_set_visual(s.window, rgba);
        gtk_widget_set_app_paintable(s.window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The detail after "::" must equal the name registered on the next line; connecting first
    // means no message is missed.
    g_signal_connect(content, "script-message-received::plumeo", G_CALLBACK(onScriptMessage), &s);
    webkit_user_content_manager_register_script_message_handler(content, "plumeo");
    s.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    // The view holds its own reference to the manager by now.
    g_object_unref(content);
    // Channels go from 0..255 to GDK's 0..1. The opaque fallback replaces this colour entirely;
    // its red, 0x12, is 18 / 255, about 0.07.
    GdkRGBA bg{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0,
               options.background.a / 255.0};
    if (!translucent) bg = GdkRGBA{0x12 / 255.0, 0x13 / 255.0, 0x17 / 255.0, 1.0};
    webkit_web_view_set_background_color(s.view, &bg);
    WebKitSettings* settings = webkit_web_view_get_settings(s.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(s.view, "decide-policy", G_CALLBACK(onDecidePolicy), &s);
    // When not connected, drags go to WebKit's own handling.
    if (options.fileDrop) {
        g_signal_connect(s.view, "drag-motion", G_CALLBACK(onDragMotion), &s);
        g_signal_connect(s.view, "drag-leave", G_CALLBACK(onDragLeave), &s);
        g_signal_connect(s.view, "drag-drop", G_CALLBACK(onDragDrop), &s);
        g_signal_connect(s.view, "drag-data-received", G_CALLBACK(onDragDataReceived), &s);
    }
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
    g_signal_connect(s.window, "delete-event", G_CALLBACK(onDeleteEvent), &s);
    g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    gtk_widget_show_all(s.window);

    // The context exists before the page can call anything.
    if (options.onStartup) options.onStartup(s.ctx);
    webkit_web_view_load_uri(s.view, s.server->startUrl().c_str());
    gtk_main();

    // Must come before waitForDrops: a drop handler blocked in onMain would otherwise wait for a
    // loop that no longer runs, and its thread would never end.
    s.abandonPending();
    s.waitForDrops();
    // Stopped after the drop threads end, since a handler can still emit through the server.
    s.server->stop();
    return {};
}

}  // namespace plumeo
