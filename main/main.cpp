// The shipped program: reads its version from the build record, creates the
// one App, and runs the window until it closes. It takes no options; the
// only output is the "Erro: " line when the window shell fails.
#include "app/app.h"
#include "app/bindings.h"
#include "app/engine_wiring.h"
#include "app/file_middleware.h"
#include "app/preferences.h"
#include "app/version.h"
#include "engine/preview_dir.h"
#include "main/build_record.h"
#include "shell/gio_desktop.h"
#include "shell/page_data.h"
#include "shell/window.h"

#include <cstdio>
#include <filesystem>

int main() {
    using namespace plumeo;
    const std::string version = versionFromBuildRecord(kBuildRecord);

    AppConfig config;
    config.engine = realEngine();
    config.desktop = {openFolderInFileManager, showFileInFileManager};
    config.configDir = userConfigDir;
    config.runtimeDir = sessionRuntimeDir();
    std::error_code ec;
    config.tempDir = std::filesystem::temp_directory_path(ec);
    if (ec) config.tempDir = "/tmp";
    config.platform = "linux";
    config.version = version;
    App app(std::move(config));

    WindowOptions options;
    options.title = "Plumeo";
    options.width = 1280;
    options.height = 820;
    options.minWidth = 1020;
    options.minHeight = 640;
    options.background = {0, 0, 0, 0};
    options.assets = embeddedPage();
    options.middleware = fileMiddleware(app);
    options.onStartup = [&app](const ShellContext& ctx) { app.onStartup(ctx); };
    options.onBeforeClose = [&app](const ShellContext& ctx) { return app.onBeforeClose(ctx); };
    options.bound = boundMethods(app);
    options.fileDrop = true;
    options.translucent = true;
    options.darkTheme = true;

    auto ran = runWindow(options);
    if (!ran) std::fprintf(stderr, "Erro: %s\n", ran.error().text.c_str());
    // The window is gone; a batch cancelled by "Sair" finishes its current
    // step and leaves no half-written file behind.
    app.waitForBatch();
    // A window that could not be shown is a failure for whoever started us.
    return ran ? 0 : 1;
}
