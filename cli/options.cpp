#include "cli/options.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace plumeo::cli {

const char* const kUsage =
    "uso:\n"
    "  plumeo-cli [--settings ARQUIVO] [--preset NOME] [--out PASTA] [--zip NOME] [--json] CAMINHO...\n"
    "  plumeo-cli compare CAMINHO [--preset NOME] [--dir PASTA]\n"
    "  plumeo-cli inspect CAMINHO...\n"
    "  plumeo-cli thumbnail CAMINHO [--size N]\n";

namespace {

Error usage(const std::string& what) { return makeError(what); }

}  // namespace

Result<Options> parseArgs(const std::vector<std::string>& args) {
    Options o;
    std::size_t i = 0;
    if (!args.empty()) {
        const std::string& first = args[0];
        if (first == "compare") o.command = Command::Compare;
        if (first == "inspect") o.command = Command::Inspect;
        if (first == "thumbnail") o.command = Command::Thumbnail;
        if (o.command != Command::Batch) i = 1;
    }
    bool onlyPaths = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
            o.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPaths = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            Options help;
            help.command = Command::Help;
            return help;
        }
        auto value = [&](std::string& out) -> Result<void> {
            if (i + 1 >= args.size()) return std::unexpected(usage("falta o valor de " + a));
            out = args[++i];
            return {};
        };
        const bool batch = o.command == Command::Batch;
        Result<void> ok;
        if (a == "--json" && batch) {
            o.json = true;
        } else if (a == "--settings" && batch) {
            ok = value(o.settingsFile);
        } else if (a == "--out" && batch) {
            ok = value(o.outDir);
            o.haveOut = true;
        } else if (a == "--zip" && batch) {
            ok = value(o.zipName);
            o.haveZip = true;
        } else if (a == "--preset" && (batch || o.command == Command::Compare)) {
            ok = value(o.preset);
            o.havePreset = true;
        } else if (a == "--dir" && o.command == Command::Compare) {
            ok = value(o.dir);
        } else if (a == "--size" && o.command == Command::Thumbnail) {
            std::string v;
            ok = value(v);
            if (ok) {
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.size);
                if (ec != std::errc() || end != v.data() + v.size() || o.size < 1)
                    return std::unexpected(usage("tamanho inválido: " + v));
            }
        } else {
            return std::unexpected(usage("opção desconhecida: " + a));
        }
        if (!ok) return std::unexpected(ok.error());
    }
    if (o.paths.empty()) return std::unexpected(usage("nenhum caminho informado"));
    if ((o.command == Command::Compare || o.command == Command::Thumbnail) && o.paths.size() != 1)
        return std::unexpected(usage("informe exatamente um caminho"));
    return o;
}

Result<Settings> mergeSettings(const Settings& defaults, const std::string& storedText) {
    Result<nlohmann::json> stored = parseJson(storedText);
    if (!stored) return std::unexpected(stored.error());
    if (!stored->is_object()) return std::unexpected(makeError("JSON inválido: esperado um objeto"));
    nlohmann::json merged = toJson(defaults);
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (it.key() == "watermark" && it.value().is_object() && merged["watermark"].is_object()) {
            for (auto w = it.value().begin(); w != it.value().end(); ++w) merged["watermark"][w.key()] = w.value();
        } else {
            merged[it.key()] = it.value();
        }
    }
    return settingsFromJson(merged);
}

Result<Settings> batchSettings(const Options& options, const Settings& defaults) {
    Settings s = defaults;
    if (!options.settingsFile.empty()) {
        std::ifstream in(options.settingsFile, std::ios::binary);
        if (!in) return std::unexpected(makeError("não consegui ler " + options.settingsFile));
        std::string text((std::istreambuf_iterator<char>(in)), {});
        Result<Settings> merged = mergeSettings(defaults, text);
        if (!merged) return std::unexpected(wrapError(options.settingsFile, merged.error()));
        s = std::move(*merged);
    }
    if (options.havePreset) s.quality = options.preset;
    if (options.haveOut) s.delivery.outputDir = options.outDir;
    if (options.haveZip) {
        s.delivery.zip = true;
        s.delivery.zipName = options.zipName;
    }
    return s;
}

}  // namespace plumeo::cli
