// Wires the engine's entry points into the engine port; see engine_wiring.h.
#include "app/engine_wiring.h"

#include "engine/rename.h"

namespace plumeo {

EnginePort realEngine() {
    EnginePort e;
    e.previewName = [](const Rename& r, const std::string& fileName, const std::string& sizeName) {
        return PreviewName(r, fileName, sizeName);
    };
    return e;
}

}  // namespace plumeo
