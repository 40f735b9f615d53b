// The GTK/WebKitGTK window shell's run call (gtk_window.cpp), implementing
// the application's window-shell port (app/shell_port.h).
#pragma once

#include "app/shell_port.h"
#include "engine/types.h"

namespace plumeo {

// Shows the window and returns when it has closed, or with an error.
Result<void> runWindow(const WindowOptions& options);

}  // namespace plumeo
