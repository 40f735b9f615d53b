// Settings text as the page or a settings file sends it: any bytes must give
// a record or an error value, never a crash; a record must survive a round
// trip through its own JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = plumeo::settingsFromText(text);
    if (!settings) return 0;
    std::string again = plumeo::toJsonText(plumeo::toJson(*settings));
    auto back = plumeo::settingsFromText(again);
    if (!back || plumeo::toJsonText(plumeo::toJson(*back)) != again) std::abort();
    return 0;
}
