// The native dialogs of the GTK window shell. Main thread only: each runs
// its own loop until the user answers.
#pragma once

#include "app/shell_port.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace plumeo {

// Chosen paths; empty when cancelled. `action` is OPEN or SELECT_FOLDER.
std::vector<std::string> runFileChooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                                        bool multiple, bool canCreateFolders, const std::vector<FileFilter>& filters);

// The chosen button's label; the cancel label when dismissed.
std::string runMessageDialog(GtkWindow* parent, const MessageDialogOptions& options);

}  // namespace plumeo
