// The scripted shell; see scripted_shell.h.
#include "tests/app/scripted_shell.h"

namespace plumeo {

// The kinds of dialog share one queue, so answers are used up in the order dialogs are asked,
// whatever their kind. After queuePaths({"a", "b"}) a files dialog gets both paths, while a folder
// or file dialog gets "a" and "b" is dropped with the answer.
void ScriptedShell::queuePaths(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    answers_.push_back({std::move(paths), "", std::nullopt});
}

void ScriptedShell::queueLabel(std::string label) {
    std::lock_guard lock(mu_);
    answers_.push_back({{}, std::move(label), std::nullopt});
}

// Only the message dialog looks at the hold flag. If a file or folder dialog comes first, it takes
// this answer and sees empty paths, which reads as a cancel.
void ScriptedShell::queueHold() {
    std::lock_guard lock(mu_);
    answers_.push_back({{}, "", std::nullopt, true});
}

void ScriptedShell::refuseFileManager(std::optional<std::string> cause) {
    std::lock_guard lock(mu_);
    openRefusal_ = std::move(cause);
}

void ScriptedShell::queueError(std::string text) {
    std::lock_guard lock(mu_);
    answers_.push_back({{}, "", std::move(text)});
}

// Records the question and takes its answer under one lock, so the nth dialog asked gets the nth
// answer even when dialogs come from several threads.
std::optional<ScriptedShell::Answer> ScriptedShell::next(Asked asked) {
    std::optional<Answer> a;
    {
        std::lock_guard lock(mu_);
        asked_.push_back(std::move(asked));
        if (!answers_.empty()) {
            a = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    // The condition variable is shared by waitForAsked, waitForEvents and a held message dialog,
    // so all of them are woken and each rechecks its own condition.
    cv_.notify_all();
    return a;
}

ShellContext ScriptedShell::context() {
    ShellContext c;
    // The callbacks capture `this`, so the shell must outlive the context it hands out.
    c.emit = [this](const std::string& name, const nlohmann::json& value) {
        {
            std::lock_guard lock(mu_);
            events_.push_back({name, value});
        }
        cv_.notify_all();
        // Called after the event is recorded and with mu_ released, so the callback can read
        // events() without deadlocking on the non-recursive mutex.
        if (forward) forward(name, value);
    };
    c.onFileDrop = [this](DropHandler h) {
        std::lock_guard lock(mu_);
        drop_ = std::move(h);
    };
    c.openFilesDialog = [this](const std::string& title,
                               const std::vector<FileFilter>& filters) -> Result<std::vector<std::string>> {
        auto a = next({"files", title, filters, false, {}});
        // A cancelled dialog is a successful but empty result. Only queueError yields an error.
        if (!a) return std::vector<std::string>{};
        if (a->error) return std::unexpected(makeError(*a->error));
        return a->paths;
    };
    c.openFolderDialog = [this](const std::string& title, bool canCreate) -> Result<std::string> {
        auto a = next({"folder", title, {}, canCreate, {}});
        if (!a) return std::string();
        if (a->error) return std::unexpected(makeError(*a->error));
        return a->paths.empty() ? std::string() : a->paths.front();
    };
    c.openFileDialog = [this](const std::string& title, const std::vector<FileFilter>& filters) -> Result<std::string> {
        auto a = next({"file", title, filters, false, {}});
        if (!a) return std::string();
        if (a->error) return std::unexpected(makeError(*a->error));
        return a->paths.empty() ? std::string() : a->paths.front();
    };
    c.messageDialog = [this](const MessageDialogOptions& o) {
        auto a = next({"message", o.title, {}, false, o});
        if (a && a->hold) {
            // Asked as the real shell asks: a few times a second, on this thread.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // `withdrawn` runs before mu_ is taken, so it may use the shell itself. The wait has
            // no predicate: any notification or spurious wake just brings the next check forward.
            while (std::chrono::steady_clock::now() < end) {
                if (o.withdrawn && o.withdrawn()) return std::string();
                std::unique_lock lock(mu_);
                cv_.wait_for(lock, std::chrono::milliseconds(5));
            }
            return o.cancelButton;
        }
        // This dialog returns a plain string and cannot report an error, so a queued error comes
        // out as the cancel label.
        return a && !a->error ? a->label : o.cancelButton;
    };
    return c;
}

DesktopPort ScriptedShell::desktop() {
    DesktopPort d;
    d.openFolder = [this](const std::string& p) -> Result<void> {
        std::optional<std::string> refusal;
        {
            std::lock_guard lock(mu_);
            opened_.push_back(p);
            // Copied under the lock so the steps below work without it. The attempt is recorded
            // and reported to onDesktop even when it is then refused.
            refusal = openRefusal_;
        }
        if (onDesktop) onDesktop("abrir", p);
        if (refusal) return std::unexpected(makeError("não consegui abrir a pasta " + p + ": " + *refusal));
        return {};
    };
    d.showFile = [this](const std::string& p) -> Result<void> {
        std::optional<std::string> refusal;
        {
            std::lock_guard lock(mu_);
            shown_.push_back(p);
            refusal = openRefusal_;
        }
        if (onDesktop) onDesktop("mostrar", p);
        if (refusal) return std::unexpected(makeError("não consegui mostrar o arquivo " + p + ": " + *refusal));
        return {};
    };
    return d;
}

void ScriptedShell::drop(const std::vector<std::string>& paths) {
    DropHandler h;
    {
        std::lock_guard lock(mu_);
        // The handler is copied and run outside the lock, because it may emit events or ask
        // dialogs that lock mu_ again. With no handler registered, a drop does nothing.
        h = drop_;
    }
    if (h) h(0, 0, paths);
}

std::vector<ScriptedShell::Emitted> ScriptedShell::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<ScriptedShell::Asked> ScriptedShell::asked() const {
    std::lock_guard lock(mu_);
    return asked_;
}

// `count` is the total since the shell was made, not since the last wait, as asked_ never shrinks.
bool ScriptedShell::waitForAsked(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return asked_.size() >= count; });
}

std::vector<std::string> ScriptedShell::openedFolders() const {
    std::lock_guard lock(mu_);
    return opened_;
}

std::vector<std::string> ScriptedShell::shownFiles() const {
    std::lock_guard lock(mu_);
    return shown_;
}

bool ScriptedShell::waitForEvents(const std::function<bool(const std::vector<Emitted>&)>& done,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // `done` runs with mu_ held, so it must judge by the vector it is given. Calling events() from
    // it would deadlock.
    return cv_.wait_for(lock, timeout, [&] { return done(events_); });
}

}  // namespace plumeo
