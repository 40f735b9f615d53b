// Native dialogs for the GTK window shell; see gtk_dialogs.h.
#include "shell/gtk_dialogs.h"

namespace plumeo {

// Runs GTK's file chooser and message box and turns the answers into plain strings. The chooser
// copies the picked names out and frees GTK's list before returning. The message box uses button
// indexes as response codes and maps the response back to a label, while a timer polls the
// caller's withdrawal test and ends the box with a code of its own.
std::vector<std::string> runFileChooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                                        bool multiple, bool canCreateFolders, const std::vector<FileFilter>& filters) {
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Selecionar" : "Abrir";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, accept, "Cancelar");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_create_folders(chooser, canCreateFolders);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // "*.jpg;;*.png" adds "*.jpg", skips the empty piece and adds "*.png".
        std::string_view rest = f.patterns;
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string pattern(rest.substr(0, semi));
            if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
            // Without the npos test, semi + 1 would wrap to 0 after the last pattern and the loop
            // would never end.
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    std::vector<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n; n = n->next) {
            out.emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
    }
    g_object_unref(dialog);
    return out;
}

namespace {

// Response of a dialog closed because its question no longer applies.
constexpr int kWithdrawn = -1000;

struct Watch {
    GtkDialog* dialog;
    const std::function<bool()>* withdrawn;
};

// Runs inside gtk_dialog_run's loop, so the response set here is what that call returns.
gboolean checkWithdrawn(gpointer data) {
    auto* w = static_cast<Watch*>(data);
    if ((*w->withdrawn)()) gtk_dialog_response(w->dialog, kWithdrawn);
    // The source must stay alive even after responding, because runMessageDialog removes it by id.
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::string runMessageDialog(GtkWindow* parent, const MessageDialogOptions& o) {
    if (o.withdrawn && o.withdrawn()) return "";
    // Texts go through "%s" so that a percent sign in them is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               o.type == "question" ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", o.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", o.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
    for (std::size_t i = 0; i < o.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), o.buttons[i].c_str(), static_cast<int>(i));
        if (o.buttons[i] == o.defaultButton) gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(i));
    }
    // Holds pointers into this call's frame and options, so the timer has to be removed before
    // returning.
    Watch watch{GTK_DIALOG(dialog), &o.withdrawn};
    guint watcher = o.withdrawn ? g_timeout_add(100, checkWithdrawn, &watch) : 0;
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (watcher) g_source_remove(watcher);
    gtk_widget_destroy(dialog);
    if (response == kWithdrawn) return "";
    // Closing the box gives a negative GTK response, which falls through to the cancel label.
    if (response >= 0 && static_cast<std::size_t>(response) < o.buttons.size()) return o.buttons[response];
    return o.cancelButton;
}

}  // namespace plumeo
