// What the application object calls out to: the engine's entry points and
// the desktop's file manager, each as a plain function value so that the
// shipped program wires the real ones (app/engine_wiring.cpp) and tests
// wire their own.
#pragma once

#include "engine/records.h"
#include "engine/types.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plumeo {

// The batch runner: validates, runs, emits every event, returns the totals.
using RunFn = std::function<Result<Summary>(const CancelProbe& cancel, const std::vector<std::string>& paths,
                                            const std::function<void(const Event&)>& emit,
                                            const Settings& settings)>;

struct EnginePort {
    RunFn run;
    // A before/after comparison at `preset`, files written into `previewDir`.
    std::function<Result<PreviewResult>(const std::string& path, const std::string& preset,
                                        const std::string& previewDir)>
        preview;
    // A photo's details from its header.
    std::function<Result<FileInfo>(const std::string& path)> inspect;
    // "data:image/jpeg;base64,..." with the long edge at most `longEdge`.
    std::function<Result<std::string>(const std::string& path, int longEdge)> thumbnail;
    // The example output name for the renaming settings.
    std::function<std::string(const Rename& rename, const std::string& fileName, const std::string& sizeName)>
        previewName;
    // Decodes JPEG, PNG or HEIF by content, as stored (no orientation applied).
    std::function<Result<Image>(const Bytes& data)> decodeImage;
    // PNG with the default compression.
    std::function<Result<Bytes>(const Image& image)> encodePng;
};

// Starting the file manager, never waited for. Each reports what is certain
// at once (the folder or file is gone, nothing on the system would show it)
// as "não consegui abrir a pasta FOLDER: cause" or "não consegui mostrar o
// arquivo FILE: cause".
struct DesktopPort {
    std::function<Result<void>(const std::string& folder)> openFolder;
    std::function<Result<void>(const std::string& file)> showFile;  // its folder, the file selected
};

struct AppConfig {
    EnginePort engine;
    DesktopPort desktop;
    // The user's configuration folder (XDG here).
    std::function<Result<std::filesystem::path>()> configDir;
    // The session's private runtime folder (empty when there is none) and
    // the system's temporary folder: the preview folder is made in the
    // first, else in the second (engine/preview_dir).
    std::filesystem::path runtimeDir;
    std::filesystem::path tempDir;
    std::string platform;  // answer of Plataforma
    std::string version;   // answer of Versao
};

}  // namespace plumeo
