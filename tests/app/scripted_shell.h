// A window shell driven by a script, for tests and the test host: dialogs
// are answered from a queue the test fills, drops are injected, and emitted
// events and file-manager starts are recorded. Never part of the shipped
// program.
#pragma once

#include "app/ports.h"
#include "app/shell_port.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plumeo {

class ScriptedShell {
public:
    struct Emitted {
        std::string name;
        nlohmann::json value;
    };
    struct Asked {
        std::string kind;  // "files", "folder", "file", "message"
        std::string title;
        std::vector<FileFilter> filters;
        bool canCreateFolders = false;
        MessageDialogOptions message;
    };

    // Answers for the next dialogs, in order; with none queued a dialog
    // answers as cancelled (the message dialog with its cancel label).
    void queuePaths(std::vector<std::string> paths);  // files; folder or file: the first
    void queueLabel(std::string label);               // message dialog
    // The next message dialog stays open until its `withdrawn` check holds
    // (then answers "") or 10 s have passed (then answers its cancel label).
    void queueHold();
    void queueError(std::string text);                // the dialog fails
    // From now on opening a folder and showing a file fail with this cause
    // (as on a system with no file manager); nullopt lets them work again.
    void refuseFileManager(std::optional<std::string> cause);

    ShellContext context();
    DesktopPort desktop();

    // Hands the paths to the registered drop handler, on the calling thread.
    void drop(const std::vector<std::string>& paths);

    std::vector<Emitted> events() const;
    std::vector<Asked> asked() const;
    // Waits until `count` dialogs have been asked for; false on timeout.
    bool waitForAsked(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<std::string> openedFolders() const;
    std::vector<std::string> shownFiles() const;
    // Waits until `done(events)` holds; false on timeout.
    bool waitForEvents(const std::function<bool(const std::vector<Emitted>&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Also hands every emitted event here (the test host's event stream).
    std::function<void(const std::string&, const nlohmann::json&)> forward;
    // Also told of every file-manager start (the test host's log).
    std::function<void(const std::string& kind, const std::string& path)> onDesktop;

private:
    struct Answer {
        std::vector<std::string> paths;
        std::string label;
        std::optional<std::string> error;
        bool hold = false;
    };
    std::optional<Answer> next(Asked asked);

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<Answer> answers_;
    std::vector<Asked> asked_;
    std::vector<Emitted> events_;
    std::vector<std::string> opened_, shown_;
    std::optional<std::string> openRefusal_;
    DropHandler drop_;
};

}  // namespace plumeo
