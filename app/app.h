// The application object bound to the page: its state (shell context, batch
// state under `mu`, allow-list under `allowMu`, preview folder), the window's
// start-up and before-close callbacks, and every method the page can call.
// Bound methods run on tasks of the shell, several at a time; `mu` and
// `allowMu` are never held together, nor across a dialog, an engine call or
// an event.
#pragma once

#include "app/ports.h"
#include "engine/files.h"
#include "engine/records.h"
#include "app/shell_port.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plumeo {

class App {
public:
    // Deletes the preview folder left by an earlier run of this user
    // (failures ignored; a folder that is not privately the user's is left
    // alone and refused by Comparar).
    explicit App(AppConfig config);
    // Waits for a running batch task to end (it is not cancelled here).
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- window callbacks (not callable by the page)
    // Stores the context and registers the drop handler.
    void onStartup(const ShellContext& ctx);
    // True keeps the window open: only while a batch runs and the user does
    // not answer "Sair" to the question. The question is withdrawn, and the
    // window closes, when the batch ends while it is open.
    bool onBeforeClose(const ShellContext& ctx);
    // Lists the dropped photos with the event "arquivos-soltos".
    void onDrop(int x, int y, const std::vector<std::string>& paths);

    // ---- bound methods
    // No list (nullopt) and no error when the dialog was cancelled.
    Result<std::optional<std::vector<FileInfo>>> AdicionarArquivos();
    Result<std::optional<std::vector<FileInfo>>> AdicionarPasta();
    // Starts the batch and returns; its outcome reaches the page as events.
    Result<void> Processar(const std::vector<std::string>& paths, Settings settings);
    void Cancelar();
    Settings ConfiguracaoPadrao() const;
    std::string CarregarPreferencias() const;
    Result<void> SalvarPreferencias(const std::string& text) const;
    std::string ExemploNome(const Rename& rename, const std::string& fileName) const;
    Result<std::string> EscolherPastaSaida();
    Result<std::string> EscolherLogo();
    Result<std::string> Miniatura(const std::string& path);
    Result<PreviewResult> Comparar(const std::string& path, const std::string& preset);
    // Fails when the folder certainly cannot be opened (see DesktopPort).
    Result<void> AbrirPasta(const std::string& path);
    Result<void> MostrarArquivo(const std::string& path);
    std::string Versao() const;
    std::string Plataforma() const;

    // ---- allow-list: byte-exact paths the page may load, each tied to the
    // file it named when it was handed out
    struct AllowedFile {
        std::optional<FileId> id;  // none when it could not be looked up then
        bool viaLink = false;      // the name was a link to the file
    };
    std::vector<FileInfo> allowFiles(std::vector<FileInfo> files);
    bool isAllowed(const std::string& path) const;
    std::optional<AllowedFile> allowedFile(const std::string& path) const;

    const std::filesystem::path& previewDir() const { return previewDir_; }
    // Whether a batch is under way, and whether a cancel operation is stored.
    bool running() const;
    bool hasCancel() const;
    // Blocks until no batch task is left (tests; the end of the process).
    void waitForBatch();

private:
    std::shared_ptr<const ShellContext> context() const;
    void emit(const std::string& name, const nlohmann::json& value) const;
    Result<void> openInFileManager(const std::string& folder) const;
    void batchTask(std::vector<std::string> paths, Settings settings, CancelProbe probe,
                   std::function<void()> cancel);

    AppConfig config_;
    std::filesystem::path previewDir_;
    std::atomic<std::shared_ptr<const ShellContext>> ctx_;

    mutable std::mutex mu_;  // guards running_, cancel_ and batch_
    bool running_ = false;
    std::function<void()> cancel_;
    std::thread batch_;

    // Enters `paths` with the identity each names now (a later listing of a
    // path ties it anew).
    void allow(const std::vector<std::string>& paths);

    mutable std::mutex allowMu_;  // guards allowed_
    std::map<std::string, AllowedFile> allowed_;
};

// The photo filter of the photo dialog.
FileFilter photoFilter();

}  // namespace plumeo
