// The window shell as the application needs it (a port of the application,
// implemented by shell/): the options of the one blocking run call, the
// context handed to the start-up and before-close callbacks, and the bound
// methods. The GTK backend's run call is in shell/window.h; the tests' shell
// fills the same context from a script (tests/app/scripted_shell.h).
#pragma once

#include "engine/types.h"
#include "app/http_port.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plumeo {

// A file dialog filter: display name and patterns separated by ";".
struct FileFilter {
    std::string name;
    std::string patterns;
};

struct MessageDialogOptions {
    std::string type;  // "question"
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    std::string defaultButton;
    std::string cancelButton;  // answered when the dialog is dismissed
    // When set, asked on the main loop while the dialog shows (every 100 ms
    // or so): once it holds, the question no longer applies and the dialog
    // closes unanswered. Must be cheap and must not block.
    std::function<bool()> withdrawn;
};

// Drop point (ignored by the application) and the full paths dropped.
using DropHandler = std::function<void(int x, int y, const std::vector<std::string>& paths)>;

// What the shell offers once the window exists. Every operation may be called
// from any thread; a dialog blocks the calling task until the user answers.
struct ShellContext {
    // The value, as JSON, reaches every page listener of `name`.
    std::function<void(const std::string& name, const nlohmann::json& value)> emit;
    std::function<void(DropHandler handler)> onFileDrop;
    // Paths chosen; empty when cancelled.
    std::function<Result<std::vector<std::string>>(const std::string& title,
                                                   const std::vector<FileFilter>& filters)>
        openFilesDialog;
    // Folder chosen; "" when cancelled.
    std::function<Result<std::string>(const std::string& title, bool canCreateFolders)> openFolderDialog;
    // File chosen; "" when cancelled.
    std::function<Result<std::string>(const std::string& title, const std::vector<FileFilter>& filters)>
        openFileDialog;
    // The chosen button's label; the cancel label when dismissed; "" when
    // closed because `withdrawn` held.
    std::function<std::string(const MessageDialogOptions& options)> messageDialog;
};

// A method the page may call by name: positional JSON arguments in, a JSON
// result (null for none) or an error whose text fails the page's call.
using BoundMethod = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;
using BoundMethods = std::map<std::string, BoundMethod, std::less<>>;

// One file of the embedded page folder; `path` relative to its root
// ("index.html", "assets/index-1a2b.js").
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

struct PageAssets {
    std::vector<EmbeddedFile> files;
    std::string_view hostScript;  // defines the page's bound-method object
};

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

struct WindowOptions {
    std::string title;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    Rgba background;
    PageAssets assets;
    Middleware middleware;  // in front of the embedded page
    std::function<void(const ShellContext&)> onStartup;
    std::function<bool(const ShellContext&)> onBeforeClose;  // true keeps the window open
    BoundMethods bound;
    bool fileDrop = true;      // native drops on, the web view's own off
    bool translucent = true;   // transparent page over a translucent window
    bool darkTheme = true;
};

}  // namespace plumeo
