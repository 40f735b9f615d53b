// Version from the build record; see version.h.
#include "app/version.h"

#include <nlohmann/json.hpp>

namespace plumeo {

std::string versionFromBuildRecord(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return "0.0.0";
    auto info = j.find("info");
    if (info == j.end() || !info->is_object()) return "0.0.0";
    auto v = info->find("productVersion");
    // The type test must precede get_ref, which throws on a value that is not a string.
    if (v == info->end() || !v->is_string() || v->get_ref<const std::string&>().empty()) return "0.0.0";
    return v->get<std::string>();
}

}  // namespace plumeo
