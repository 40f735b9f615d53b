// The application object: start-up, window callbacks, batch control, intake
// and the small commands; see app.h.
#include "app/app.h"

#include "app/defaults.h"
#include "app/intake.h"
#include "app/preferences.h"
#include "engine/base64.h"
#include "engine/load.h"
#include "engine/preview_dir.h"
#include "engine/whole_file.h"

#include <nlohmann/json.hpp>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// Serves the page's requests through callables held in config_ and in the shell context that
// onStartup stores; those guarded by a test give an error or a plain fallback when empty. Photos
// from a dialog or a drop are expanded, inspected and entered in the allow-list before their list
// goes out, and thumbnails and comparisons accept only listed paths. One batch at a time runs on
// its own thread, reports by events and clears the shared batch state as it ends.
constexpr const char* kBusy = "já existe um lote em andamento";
constexpr const char* kNotListed = "foto fora da lista";
constexpr const char* kNoWindow = "a janela ainda não está pronta";

}  // namespace

FileFilter photoFilter() {
    return {"Fotos (JPEG, PNG, HEIC)", "*.jpg;*.jpeg;*.jpe;*.png;*.heic;*.heif;*.JPG;*.JPEG;*.PNG;*.HEIC;*.HEIF"};
}

App::App(AppConfig config) : config_(std::move(config)) {
    // An empty std::function throws when called, so expandPaths would fail at the first photo.
    // With this substitute each photo is left out of the list instead.
    if (!config_.engine.inspect)
        config_.engine.inspect = [](const std::string&) -> Result<FileInfo> {
            return std::unexpected(makeError("inspeção indisponível"));
        };
    // Worked out once and kept, so the folder removed here is the one Comparar later prepares and
    // hands to the engine.
    previewDir_ = previewFolderPath(config_.runtimeDir.string(), config_.tempDir.string());
    removePreviewFolder(previewDir_.string());
}

// The task uses `this` until its last lines, and destroying a thread that is still joinable ends
// the process, so the members must not go before the join.
App::~App() { waitForBatch(); }

// ---- window callbacks ------------------------------------------------------

void App::onStartup(const ShellContext& ctx) {
    // Stored as a shared copy and swapped in atomically: bound methods on other threads may read
    // the context at the same moment.
    ctx_.store(std::make_shared<const ShellContext>(ctx));
    // The handler keeps a bare `this`, so this object must still exist whenever the shell delivers
    // a drop.
    if (ctx.onFileDrop)
        ctx.onFileDrop([this](int x, int y, const std::vector<std::string>& paths) { onDrop(x, y, paths); });
}

bool App::onBeforeClose(const ShellContext& ctx) {
    bool busy;
    {
        // Held only for the read. The dialog below polls running(), and the ending task needs the
        // same mutex, so keeping it across the question would block both.
        std::lock_guard lock(mu_);
        busy = running_;
    }
    if (!busy) return false;
    MessageDialogOptions q{"question", "Processamento em andamento",
                           "Ainda há fotos sendo processadas. Quer sair mesmo assim?",
                           {"Sair", "Continuar"}, "Continuar", "Continuar", {}};
    // The question lasts only as long as the batch: once it has ended the
    // dialog goes away and the close goes ahead, as it would have unasked.
    q.withdrawn = [this] { return !running(); };
    // With no dialog to ask with, the running batch wins and the window stays open.
    std::string answer = ctx.messageDialog ? ctx.messageDialog(q) : "Continuar";
    // Must come before the "Sair" test: an empty answer lets the close go ahead, while the next
    // line would take it as a wish to stay.
    if (answer.empty()) return false;
    if (answer != "Sair") return true;
    {
        std::lock_guard lock(mu_);
        // The batch may have ended while the question was open, and calling an empty function
        // throws. This only asks the batch to stop; it does not wait for it.
        if (cancel_) cancel_();
    }
    return false;
}

void App::onDrop(int, int, const std::vector<std::string>& paths) {
    // The paths are allowed before the event goes out, so the page can ask for thumbnails as soon
    // as it hears of them. The event is sent even when no dropped path was usable, with an empty
    // list.
    auto files = allowFiles(expandPaths(paths, config_.engine.inspect));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files) list.push_back(toJson(f));
    emit("arquivos-soltos", list);
}

// The returned pointer keeps its context alive for the caller, even if another one is stored
// meanwhile.
std::shared_ptr<const ShellContext> App::context() const { return ctx_.load(); }

// Before start-up, or without an emitter, the event is dropped silently, so a batch does not fail
// for lack of a listener.
void App::emit(const std::string& name, const nlohmann::json& value) const {
    if (auto ctx = context(); ctx && ctx->emit) ctx->emit(name, value);
}

Result<void> App::openInFileManager(const std::string& folder) const {
    if (!config_.desktop.openFolder)
        return std::unexpected(makeError("não consegui abrir a pasta " + folder + ": nenhum programa abre pastas aqui"));
    return config_.desktop.openFolder(folder);
}

// ---- batch control ---------------------------------------------------------

Result<void> App::Processar(const std::vector<std::string>& paths, Settings settings) {
    // `settings` is already the batch's own copy: nothing the page sends
    // later reaches it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Both functions share ownership of the flag, so it lives as long as either copy does,
    // whichever thread lets go last.
    CancelProbe probe = [flag] { return flag->load(); };
    std::function<void()> cancel = [flag] { flag->store(true); };
    std::thread previous;
    {
        std::lock_guard lock(mu_);
        // Tested and set under one lock, so of two calls arriving together only one can start a
        // batch.
        if (running_) return std::unexpected(makeError(kBusy));
        // Set before the thread exists. The new task needs mu_ to clear these fields, so even one
        // that ends at once cannot do so before batch_ is assigned.
        running_ = true;
        cancel_ = cancel;
        // Assigning over a joinable thread ends the process, so the old one is moved out first. It
        // is joined after the lock is released, which keeps Cancelar and running() from waiting on
        // it.
        previous = std::move(batch_);  // a finished task, at most in its last lines
        try {
            batch_ = std::thread(&App::batchTask, this, paths, std::move(settings), std::move(probe), cancel);
        } catch (const std::system_error&) {
            // No thread was started, so no Finish will undo the state. The old thread goes back
            // into batch_, where it can still be joined.
            running_ = false;
            cancel_ = nullptr;
            batch_ = std::move(previous);
            return std::unexpected(makeError("não consegui iniciar o processamento"));
        }
    }
    if (previous.joinable()) previous.join();
    return {};
}

void App::batchTask(std::vector<std::string> paths, Settings settings, CancelProbe probe,
                    std::function<void()> cancel) {
    // Its destructor runs on each way out, the early return included, so running_ cannot stay
    // true. As it is declared first it is destroyed last: the batch counts as running until its
    // final event is sent and the folder request is made.
    struct Finish {
        App* app;
        std::function<void()> cancel;
        ~Finish() {
            {
                std::lock_guard lock(app->mu_);
                app->running_ = false;
                app->cancel_ = nullptr;
            }
            cancel();  // releases the context
        }
    } finish{this, cancel};

    auto forward = [this](const Event& e) { emit("processo", toJson(e)); };
    // Starts as an error, so an engine without `run` ends in a "falha" event rather than in
    // silence.
    Result<Summary> summary = std::unexpected(makeError("falha interna: processamento indisponível"));
    try {
        // An exception leaving a thread's function would end the process, so it becomes an error
        // and takes the same path as a failure the engine returns.
        if (config_.engine.run) summary = config_.engine.run(probe, paths, forward, settings);
    } catch (const std::exception& e) {
        summary = std::unexpected(makeError(std::string("falha interna: ") + e.what()));
    }
    if (!summary) {
        Event failed;
        failed.type = "falha";
        failed.message = summary.error().text;
        forward(failed);
        return;
    }
    // Started and not waited for; a failure here has no one to tell.
    if (settings.delivery.openFolder && !summary->canceled && summary->outputs > 0)
        (void)openInFileManager(summary->outputDir);
}

void App::Cancelar() {
    std::lock_guard lock(mu_);
    // Cheap enough to call under the lock, as it only sets the atomic flag. With no batch there is
    // nothing stored and nothing happens.
    if (cancel_) cancel_();
}

bool App::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

bool App::hasCancel() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(cancel_);
}

void App::waitForBatch() {
    std::thread t;
    {
        std::lock_guard lock(mu_);
        // Moved out under the lock but joined without it: the ending task takes mu_ in Finish, and
        // a join made while holding it would never return.
        t = std::move(batch_);
    }
    if (t.joinable()) t.join();
}

// ---- intake and the allow-list ----------------------------------------------

Result<std::optional<std::vector<FileInfo>>> App::AdicionarArquivos() {
    auto ctx = context();
    if (!ctx || !ctx->openFilesDialog) return std::unexpected(makeError(kNoWindow));
    auto chosen = ctx->openFilesDialog("Escolha as fotos", {photoFilter()});
    if (!chosen) return std::unexpected(chosen.error());
    // Cancelled is not the same as empty: nullopt reaches the page as null, while a choice without
    // usable photos gives an empty list.
    if (chosen->empty()) return std::nullopt;
    return allowFiles(expandPaths(*chosen, config_.engine.inspect));
}

Result<std::optional<std::vector<FileInfo>>> App::AdicionarPasta() {
    auto ctx = context();
    if (!ctx || !ctx->openFolderDialog) return std::unexpected(makeError(kNoWindow));
    auto chosen = ctx->openFolderDialog("Escolha a pasta com as fotos", false);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return std::nullopt;
    // A list of one. expandPaths walks the folder and its subfolders and sorts what it finds in
    // natural order, so "foto2" comes before "foto10".
    return allowFiles(expandPaths({*chosen}, config_.engine.inspect));
}

void App::allow(const std::vector<std::string>& paths) {
    // Looked up before the lock is taken: the lock guards the set only.
    std::vector<AllowedFile> files;
    files.reserve(paths.size());
    // Entry i describes paths[i]; the loop below pairs them by index. A path whose file has no
    // identity is still listed, but the file route will not answer for it.
    for (const auto& p : paths) files.push_back({fileId(p), !isRegularFile(p)});
    std::lock_guard lock(allowMu_);
    // A plain insert would keep the old identity of a path whose file was replaced since, and the
    // new file would not match it.
    for (std::size_t i = 0; i < paths.size(); ++i) allowed_.insert_or_assign(paths[i], files[i]);
}

std::vector<FileInfo> App::allowFiles(std::vector<FileInfo> files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& f : files) paths.push_back(f.path);
    allow(paths);
    return files;
}

bool App::isAllowed(const std::string& path) const {
    std::lock_guard lock(allowMu_);
    // The text must be the very one handed out: with "/a/b.jpg" listed, "/a/./b.jpg" is refused.
    return allowed_.contains(path);
}

// Returns a copy, since a reference into the map would be used after the lock is gone.
std::optional<App::AllowedFile> App::allowedFile(const std::string& path) const {
    std::lock_guard lock(allowMu_);
    auto it = allowed_.find(path);
    if (it == allowed_.end()) return std::nullopt;
    return it->second;
}

// ---- preferences and small commands -----------------------------------------

Settings App::ConfiguracaoPadrao() const { return DefaultSettings(); }

// A missing folder or path gives an empty text rather than an error, unlike SalvarPreferencias,
// which reports it.
std::string App::CarregarPreferencias() const {
    if (!config_.configDir) return "";
    auto dir = config_.configDir();
    if (!dir) return "";
    auto file = preferencesPath(*dir);
    return file ? loadPreferences(*file) : "";
}

Result<void> App::SalvarPreferencias(const std::string& text) const {
    // A missing callable is turned into an error result, so both kinds of failure pass through the
    // single test below.
    auto dir = config_.configDir ? config_.configDir()
                                 : Result<fs::path>(std::unexpected(makeError("sem pasta de configuração")));
    if (!dir) return std::unexpected(dir.error());
    auto file = preferencesPath(*dir);
    if (!file) return std::unexpected(file.error());
    return savePreferences(*file, text);
}

std::string App::ExemploNome(const Rename& rename, const std::string& fileName) const {
    const std::string name = fileName.empty() ? "IMG_0001.jpg" : fileName;
    // Without the engine function the name comes back unchanged: an empty fileName then gives
    // "IMG_0001.jpg".
    return config_.engine.previewName ? config_.engine.previewName(rename, name, "Original") : name;
}

Result<std::string> App::EscolherPastaSaida() {
    auto ctx = context();
    if (!ctx || !ctx->openFolderDialog) return std::unexpected(makeError(kNoWindow));
    return ctx->openFolderDialog("Onde salvar as fotos prontas?", true);
}

Result<std::string> App::EscolherLogo() {
    auto ctx = context();
    if (!ctx || !ctx->openFileDialog) return std::unexpected(makeError(kNoWindow));
    auto chosen = ctx->openFileDialog("Escolha o logo (PNG com fundo transparente fica melhor)",
                                      {{"Imagens (PNG, JPEG)", "*.png;*.jpg;*.jpeg;*.PNG;*.JPG;*.JPEG"}});
    if (!chosen) return std::unexpected(chosen.error());
    // Success with an empty text means that no logo was chosen.
    if (chosen->empty()) return std::string();
    auto bytes = readWholeFile(*chosen);
    if (!bytes) return std::unexpected(bytes.error());
    // A PNG goes as it is: its content is judged when the mark is used.
    if (extensionOf(*chosen) == ".png") return dataUrl("image/png", *bytes);
    // Other formats are decoded and written anew as PNG, so the data URL has one type whatever the
    // source. Both functions are checked before any decoding is done.
    if (!config_.engine.decodeImage || !config_.engine.encodePng)
        return std::unexpected(makeError("não consegui abrir essa imagem"));
    auto image = config_.engine.decodeImage(*bytes);
    if (!image) return std::unexpected(makeError("não consegui abrir essa imagem"));
    auto png = config_.engine.encodePng(*image);
    if (!png) return std::unexpected(png.error());
    return dataUrl("image/png", *png);
}

Result<std::string> App::Miniatura(const std::string& path) {
    // Comes before the engine call, so a path that was not handed out is never opened.
    if (!isAllowed(path)) return std::unexpected(makeError(kNotListed));
    if (!config_.engine.thumbnail) return std::unexpected(makeError("miniatura indisponível"));
    return config_.engine.thumbnail(path, 360);
}

Result<PreviewResult> App::Comparar(const std::string& path, const std::string& preset) {
    if (!isAllowed(path)) return std::unexpected(makeError(kNotListed));
    if (!config_.engine.preview) return std::unexpected(makeError("comparação indisponível"));
    // Prepared on each call, because the constructor removed the folder; on failure the engine is
    // not started.
    if (auto ready = preparePreviewFolder(previewDir_.string()); !ready) return std::unexpected(ready.error());
    auto result = config_.engine.preview(path, preset, previewDir_.string());
    if (!result) return result;
    std::vector<std::string> made{result->compressed};
    // An empty `view` means there is no second file, and an empty path must not enter the list.
    if (!result->view.empty()) made.push_back(result->view);
    // The file route answers only for listed paths, so the page could not load the new images
    // without this.
    allow(made);
    return result;
}

Result<void> App::AbrirPasta(const std::string& path) { return openInFileManager(path); }

Result<void> App::MostrarArquivo(const std::string& path) {
    if (!config_.desktop.showFile)
        return std::unexpected(makeError("não consegui mostrar o arquivo " + path + ": nenhum programa abre pastas aqui"));
    return config_.desktop.showFile(path);
}

std::string App::Versao() const { return config_.version; }

std::string App::Plataforma() const { return config_.platform; }

}  // namespace plumeo
