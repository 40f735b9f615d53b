// The test host: the real App, engine and page bridge with a scripted shell
// instead of the window, for end-to-end tests in a real browser. Never
// shipped. It prints one JSON line {"url": <start address>, "origin": ...}
// and then reads one JSON command per line on stdin:
//   {"paths": [...]}   answer of the next file or folder dialog
//   {"label": "..."}   answer of the next message dialog
//   {"error": "..."}   the next dialog fails with this text
//   {"drop": [...]}    files dropped on the window
//   {"close": true}    the user closes the window: prints {"closed": bool}
//   {"noFileManager": true|false}  opening a folder or showing a file fails
//                                  (or works again)
//   {"idle": true}     waits until no batch task is left: prints {"idle": true}
// and prints {"event": name, "value": v} for every event sent to the page
// and {"desktop": "abrir"|"mostrar", "path": p} for every file-manager start.
// It ends at the end of its input or on {"close": true} answered with closing.
// Options: --config DIR (the user's configuration folder), --temp DIR (the
// system's temporary folder).
#include "app/app.h"
#include "app/bindings.h"
#include "app/engine_wiring.h"
#include "app/file_middleware.h"
#include "app/version.h"
#include "main/build_record.h"
#include "shell/bridge_server.h"
#include "shell/page_data.h"
#include "tests/app/scripted_shell.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex outMu;

void say(const nlohmann::json& j) {
    std::lock_guard lock(outMu);
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plumeo;
    std::filesystem::path configDir = std::filesystem::temp_directory_path() / "plumeo-test-host-config";
    std::filesystem::path tempDir = std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--config") configDir = argv[i + 1];
        else if (opt == "--temp") tempDir = argv[i + 1];
        else {
            std::fprintf(stderr, "opção desconhecida: %s\n", opt.c_str());
            return 2;
        }
    }

    ScriptedShell shell;
    AppConfig config;
    config.engine = realEngine();
    config.desktop = shell.desktop();
    config.configDir = [configDir]() -> Result<std::filesystem::path> { return configDir; };
    config.tempDir = tempDir;
    config.platform = "linux";
    config.version = versionFromBuildRecord(kBuildRecord);
    App app(std::move(config));

    BridgeOptions options;
    options.assets = embeddedPage();
    options.middleware = fileMiddleware(app);
    options.methods = boundMethods(app);
    auto server = BridgeServer::start(std::move(options));
    if (!server) {
        std::fprintf(stderr, "Erro: %s\n", server.error().text.c_str());
        return 1;
    }
    shell.forward = [&](const std::string& name, const nlohmann::json& value) {
        (*server)->emit(name, value);
        say({{"event", name}, {"value", value}});
    };
    shell.onDesktop = [](const std::string& kind, const std::string& path) {
        say({{"desktop", kind}, {"path", path}});
    };
    const ShellContext ctx = shell.context();
    app.onStartup(ctx);
    say({{"url", (*server)->startUrl()}, {"origin", (*server)->origin()}});

    std::vector<std::thread> drops;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto cmd = nlohmann::json::parse(line, nullptr, false);
        if (cmd.is_discarded() || !cmd.is_object()) continue;
        try {
            if (cmd.contains("paths")) shell.queuePaths(cmd["paths"].get<std::vector<std::string>>());
            if (cmd.contains("label")) shell.queueLabel(cmd["label"].get<std::string>());
            if (cmd.contains("error")) shell.queueError(cmd["error"].get<std::string>());
            if (cmd.contains("noFileManager"))
                shell.refuseFileManager(cmd["noFileManager"].get<bool>()
                                           ? std::optional<std::string>("nenhum programa abre pastas aqui")
                                           : std::nullopt);
            if (cmd.contains("drop"))
                drops.emplace_back([&shell, paths = cmd["drop"].get<std::vector<std::string>>()] { shell.drop(paths); });
            if (cmd.contains("idle")) {
                app.waitForBatch();
                say({{"idle", true}});
            }
            if (cmd.contains("close")) {
                bool keep = app.onBeforeClose(ctx);
                say({{"closed", !keep}});
                if (!keep) break;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comando inválido: %s\n", e.what());
        }
    }
    for (auto& t : drops) t.join();
    (*server)->stop();
    app.waitForBatch();
    return 0;
}
