// Wires the engine's entry points into the engine port; see engine_wiring.h.
#include "app/engine_wiring.h"

#include "engine/codec/image_decode.h"
#include "engine/codec/png.h"
#include "engine/heic.h"
#include "engine/load.h"
#include "engine/pipeline.h"
#include "engine/preview.h"
#include "engine/rename.h"
#include "engine/thumb.h"

namespace plumeo {

// Puts the engine's functions behind the callables of EnginePort, the only way App reaches them.
// The entries capture nothing, so the port can be copied freely. They pass their arguments
// straight on, except that decodeImage also supplies the decoder for HEIC data.
EnginePort realEngine() {
    EnginePort e;
    e.run = [](const CancelProbe& cancel, const std::vector<std::string>& paths,
               const std::function<void(const Event&)>& emit, const Settings& settings) {
        return Run(cancel, paths, emit, settings);
    };
    e.preview = [](const std::string& path, const std::string& preset, const std::string& previewDir) {
        return Preview(path, preset, previewDir);
    };
    e.inspect = [](const std::string& path) { return Inspect(path); };
    e.thumbnail = [](const std::string& path, int longEdge) { return Thumbnail(path, longEdge); };
    e.previewName = [](const Rename& r, const std::string& fileName, const std::string& sizeName) {
        return PreviewName(r, fileName, sizeName);
    };
    e.decodeImage = [](const Bytes& data) {
        return decodeImage(data, [](ByteView heif) -> Result<Image> {
            Source src;
            // loadHEIC works on a Source, so the borrowed bytes are copied into one that lives for
            // this call.
            src.raw.assign(heif.begin(), heif.end());
            if (auto loaded = loadHEIC(src); !loaded) return std::unexpected(loaded.error());
            // The explicit move is needed: a member of a local is not moved by a plain return, and
            // the image would be copied.
            return std::move(src.img);
        });
    };
    e.encodePng = [](const Image& image) { return encodePNG(image); };
    return e;
}

}  // namespace plumeo
