// The watermark as the page sends it: any text as the base64 payload (bare or
// in a data URL), or any bytes as the PNG itself. A mark or an error, never a
// crash; a mark can be laid on a photo.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base64.h"
#include "engine/records.h"
#include "engine/watermark.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    plumeo::Watermark wm;
    wm.enabled = true;
    switch (data[0] % 3) {
        case 0: wm.png = raw; break;  // the text itself as the payload
        case 1: wm.png = "data:image/png;base64," + plumeo::encodeBase64(plumeo::Bytes(raw.begin(), raw.end())); break;
        default: wm.png = plumeo::encodeBase64(plumeo::Bytes(raw.begin(), raw.end())); break;
    }
    static const char* const kPlaces[] = {"tl", "tc", "tr", "ml", "mc", "mr", "bl", "bc", "br"};
    wm.position = kPlaces[data[0] % 9];
    wm.scale = data[0] % 7 == 0 ? -5 : (data[0] % 50) * 2.5;
    wm.margin = (static_cast<int>(data[0] % 11) - 3) * 2.0;
    wm.opacity = data[0] % 13 == 0 ? 150 : data[0] % 100;
    auto mark = plumeo::newWatermarker(wm);
    if (!mark || !*mark) return 0;
    plumeo::Image photo = plumeo::newImage(97, 61);
    plumeo::applyWatermark(*mark, photo);
    return 0;
}
