#include "engine/compress.h"

namespace plumeo {

const std::map<std::string, Preset, std::less<>>& presetTable() {
    static const std::map<std::string, Preset, std::less<>> table = {
        {"maxima", {0.99, 0.9, 82, 97, Subsampling::S444}},
        {"alta", {0.982, 0.85, 72, 95, Subsampling::S420}},
        {"equilibrada", {0.972, 0.8, 62, 92, Subsampling::S420}},
        {"compacta", {0.958, 0.74, 50, 88, Subsampling::S420}},
    };
    return table;
}

const Preset& lookupPreset(std::string_view name) {
    const auto& table = presetTable();
    if (auto it = table.find(name); it != table.end()) return it->second;
    return table.find("alta")->second;
}

}  // namespace plumeo
