/*
 * Turns the command line into the settings of a job, in two stages. parseArgs works on the
 * argument strings alone: it picks the command, checks flag values against fixed lists or ranges
 * and leaves every flag not given unset. batchSettings then reads the files those flags name and
 * layers defaults, settings file and flags, each over the last. Keeping "not given" apart from
 * "given" is what lets a later layer leave an earlier one untouched, so a new setting flag should
 * be an optional, or a list where empty means absent.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include <nlohmann/json.hpp>

#include "cli/text_mark.h"
#include "engine/base64.h"
#include "engine/whole_file.h"

namespace plumeo::cli {

// The ranges printed here are written by hand and repeat the limits in the valueFlags table of
// parseArgs, such as 1 to 8 for the digits of {n}. A limit changed in one place has to be changed
// in the other.
const char* const kUsage =
    "uso:\n"
    "  plumeo-cli [OPÇÕES] CAMINHO...      reduz as fotos e as pastas (percorridas) indicadas\n"
    "  plumeo-cli compare CAMINHO [--preset NOME] [--dir PASTA]\n"
    "                                      antes e depois de uma foto (JSON)\n"
    "  plumeo-cli inspect CAMINHO...       tamanho e dimensões de cada foto (JSON)\n"
    "  plumeo-cli thumbnail CAMINHO [--size N]\n"
    "                                      miniatura como URL data:image/jpeg\n"
    "\n"
    "opções do lote (aplicadas sobre as de --settings):\n"
    "  --settings ARQUIVO              configurações em JSON (as chaves de Settings)\n"
    "  --preset NOME                   qualidade: maxima, alta, equilibrada ou compacta\n"
    "  --size NOME=LADO[:PASTA[:SUFIXO]]\n"
    "                                  um tamanho de saída; repetível, substitui a lista;\n"
    "                                  LADO 0 mantém o tamanho (Original=0, Web=2048:Web)\n"
    "  --metadata MODO                 manter, semGPS ou remover\n"
    "  --artist TEXTO                  autor gravado no EXIF\n"
    "  --copyright TEXTO               direitos autorais gravados no EXIF\n"
    "  --rename PADRÃO                 renomeia com {nome} {n} {texto} {data} {hora}\n"
    "                                  {tamanho} {largura} {altura}\n"
    "  --rename-start N                número da primeira foto em {n}\n"
    "  --rename-digits N               dígitos de {n}, de 1 a 8\n"
    "  --rename-text TEXTO             o que entra em {texto}\n"
    "  --watermark-text TEXTO          marca d'água de texto\n"
    "  --watermark-logo ARQUIVO.png    marca d'água com um logo PNG\n"
    "  --watermark-position POS        tl tc tr ml mc mr bl bc br\n"
    "  --watermark-scale N             largura da marca, % do lado menor (1 a 100)\n"
    "  --watermark-opacity N           opacidade da marca, % (1 a 100)\n"
    "  --watermark-margin N            margem da marca, % do lado menor (0 a 50)\n"
    "  --out PASTA                     pasta de saída (padrão: Plumeo ao lado da 1ª foto)\n"
    "  --zip NOME                      também um zip com esse nome na pasta de saída\n"
    "  --open, --no-open               abre (ou não) a pasta de saída no fim\n"
    "  --json                          um evento JSON por linha na saída padrão\n"
    "  -h, --help                      esta ajuda\n"
    "\n"
    "saída: 0 tudo certo; 1 alguma foto falhou, algum caminho foi ignorado ou o lote\n"
    "foi cancelado (Ctrl-C); 2 lote recusado ou argumentos errados\n";

namespace {

// Names are matched exactly, case included, so "semgps" is refused. The flag table keeps
// references to these three lists, which must therefore outlive any call to parseArgs.
const std::vector<std::string> kPresets = {"maxima", "alta", "equilibrada", "compacta"};
const std::vector<std::string> kModes = {"manter", "semGPS", "remover"};
const std::vector<std::string> kPositions = {"tl", "tc", "tr", "ml", "mc", "mr", "bl", "bc", "br"};

// Joins names for an error message, with " ou " before the last: the three metadata modes give
// "manter, semGPS ou remover". A single name stands alone and an empty list gives an empty string.
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " ou " : ", ";
        out += names[i];
    }
    return out;
}

Result<std::string> choice(const std::string& value, const std::vector<std::string>& names, const char* what) {
    if (std::find(names.begin(), names.end(), value) != names.end()) return value;
    return std::unexpected(makeError(std::string(what) + ": " + value + " (use " + listed(names) + ")"));
}

// Reads an integer from lo to hi, both included. std::from_chars ignores the locale and skips
// neither white space nor a plus sign, so " 5" and "+5" are refused.
Result<std::int64_t> wholeNumber(const std::string& flag, const std::string& v, std::int64_t lo, std::int64_t hi) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The comparison of end with the end of the text refuses "12abc", where from_chars stops after
    // 12 without reporting an error. A number too large for 64 bits arrives here through ec.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi)
        return std::unexpected(makeError("valor inválido para " + flag + ": " + v + " (um número inteiro de " +
                                         std::to_string(lo) + " a " + std::to_string(hi) + ")"));
    return n;
}

// A percentage; a decimal comma is as good as a point.
Result<double> percent(const std::string& flag, std::string v, double lo, double hi) {
    // std::from_chars knows only the point, so "12,5" has to become "12.5" first. A thousands
    // separator does not get through: "1,234.5" turns into "1.234.5", and parsing stops at the
    // second point.
    std::replace(v.begin(), v.end(), ',', '.');
    double x = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    // The range test is written as a negation because from_chars accepts "nan": comparisons with
    // NaN are false, so the negated form refuses it, while x < lo || x > hi would let it pass.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !(x >= lo && x <= hi))
        return std::unexpected(makeError("valor inválido para " + flag + ": " + v + " (um número de " +
                                         std::to_string(static_cast<int>(lo)) + " a " +
                                         std::to_string(static_cast<int>(hi)) + ")"));
    return x;
}

// NAME=LONGEDGE[:FOLDER[:SUFFIX]]
Result<Size> sizeFlag(const std::string& v) {
    auto bad = [&] {
        return std::unexpected(makeError("tamanho inválido: " + v + " (use NOME=LADO[:PASTA[:SUFIXO]], como Web=2048)"));
    };
    // Only the first '=' separates, so a folder or suffix may contain more of them. A missing '='
    // and an empty name are both refused.
    const std::size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) return bad();
    Size s;
    s.enabled = true;
    s.name = v.substr(0, eq);
    std::string rest = v.substr(eq + 1);
    // For "Web=2048:Web:_w" the rest is "2048:Web:_w", with c1 = 4 and c2 = 8: the edge is "2048",
    // the folder "Web" and the suffix "_w". A further colon stays in the suffix. Without any colon
    // c1 is npos, the edge takes the whole rest, and folder and suffix keep their defaults.
    const std::size_t c1 = rest.find(':');
    const std::string edge = rest.substr(0, c1);
    if (c1 != std::string::npos) {
        const std::size_t c2 = rest.find(':', c1 + 1);
        s.folder = rest.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos) s.suffix = rest.substr(c2 + 1);
    }
    // Parsed straight into the Size, which is dropped if the check below fails. Zero is a valid
    // edge and means the photo keeps its size; negative edges and those above one million are
    // refused.
    auto [end, ec] = std::from_chars(edge.data(), edge.data() + edge.size(), s.longEdge);
    if (edge.empty() || ec != std::errc() || end != edge.data() + edge.size() || s.longEdge < 0 ||
        s.longEdge > 1'000'000)
        return bad();
    return s;
}

}  // namespace

// Walks the arguments once, left to right, and stops at the first error. The command word counts
// only as the first argument; anywhere else "compare" is an ordinary path. Checks that need the
// whole line, such as the number of paths, come after the loop.
Result<Options> parseArgs(const std::vector<std::string>& args) {
    Options o;
    SettingFlags& f = o.flags;
    std::size_t i = 0;
    if (!args.empty()) {
        const std::string& first = args[0];
        if (first == "compare") o.command = Command::Compare;
        if (first == "inspect") o.command = Command::Inspect;
        if (first == "thumbnail") o.command = Command::Thumbnail;
        // Batch has no command word, so its first argument is already a path or a flag and must
        // not be skipped.
        if (o.command != Command::Batch) i = 1;
    }
    const bool batch = o.command == Command::Batch;
    // Flags that take a value: where they apply and what they do with it.
    using Apply = std::function<Result<void>(const std::string& flag, const std::string& value)>;
    // Each of these helpers builds an Apply that stores into a field of o by reference. The table
    // is valid only while o stays in place, which holds because it is used and dropped inside this
    // call.
    auto text = [](std::optional<std::string>& into) -> Apply {
        return [&into](const std::string&, const std::string& v) -> Result<void> {
            into = v;
            return {};
        };
    };
    // Holds `names` by reference as well, so pass a list with static lifetime, not a temporary.
    auto named = [](std::optional<std::string>& into, const std::vector<std::string>& names, const char* what) -> Apply {
        return [&into, &names, what](const std::string&, const std::string& v) -> Result<void> {
            Result<std::string> ok = choice(v, names, what);
            if (!ok) return std::unexpected(ok.error());
            into = *ok;
            return {};
        };
    };
    auto whole = [](std::optional<std::int64_t>& into, std::int64_t lo, std::int64_t hi) -> Apply {
        return [&into, lo, hi](const std::string& flag, const std::string& v) -> Result<void> {
            Result<std::int64_t> n = wholeNumber(flag, v, lo, hi);
            if (!n) return std::unexpected(n.error());
            into = *n;
            return {};
        };
    };
    auto pct = [](std::optional<double>& into, double lo, double hi) -> Apply {
        return [&into, lo, hi](const std::string& flag, const std::string& v) -> Result<void> {
            Result<double> x = percent(flag, v, lo, hi);
            if (!x) return std::unexpected(x.error());
            into = *x;
            return {};
        };
    };
    // One row per flag and meaning. A row whose `applies` is false is invisible to the lookup, so
    // a flag of another command is reported as unknown.
    struct ValueFlag {
        const char* name;
        bool applies;
        Apply apply;
    };
    const bool compare = o.command == Command::Compare;
    // --size has two rows, one for the batch and one for thumbnail; their `applies` conditions
    // exclude each other, so the order of the rows does not matter.
    const std::vector<ValueFlag> valueFlags = {
        {"--settings", batch, [&](const std::string&, const std::string& v) -> Result<void> {
             o.settingsFile = v;
             return {};
         }},
        {"--preset", batch || compare, named(f.preset, kPresets, "preset desconhecido")},
        {"--size", batch,
         [&](const std::string&, const std::string& v) -> Result<void> {
             Result<Size> s = sizeFlag(v);
             if (!s) return std::unexpected(s.error());
             // The one flag that accumulates when repeated. For the others the last value given
             // wins.
             f.sizes.push_back(*s);
             return {};
         }},
        {"--metadata", batch, named(f.metadataMode, kModes, "modo de metadados desconhecido")},
        {"--artist", batch, text(f.artist)},
        {"--copyright", batch, text(f.copyright)},
        {"--rename", batch, text(f.renamePattern)},
        {"--rename-start", batch, whole(f.renameStart, 0, 999'999'999)},
        {"--rename-digits", batch, whole(f.renameDigits, 1, 8)},
        {"--rename-text", batch, text(f.renameText)},
        {"--watermark-text", batch, text(f.watermarkText)},
        {"--watermark-logo", batch, text(f.watermarkLogo)},
        {"--watermark-position", batch, named(f.watermarkPosition, kPositions, "posição desconhecida")},
        {"--watermark-scale", batch, pct(f.watermarkScale, 1, 100)},
        {"--watermark-opacity", batch, pct(f.watermarkOpacity, 1, 100)},
        {"--watermark-margin", batch, pct(f.watermarkMargin, 0, 50)},
        {"--out", batch, text(f.outDir)},
        {"--zip", batch, text(f.zipName)},
        {"--dir", compare, [&](const std::string&, const std::string& v) -> Result<void> {
             o.dir = v;
             return {};
         }},
        {"--size", o.command == Command::Thumbnail,
         [&](const std::string&, const std::string& v) -> Result<void> {
             // An empty value needs no test of its own, since from_chars reports it as an invalid
             // argument. The upper limit is that of int.
             auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.size);
             if (ec != std::errc() || end != v.data() + v.size() || o.size < 1)
                 return std::unexpected(makeError("tamanho inválido: " + v));
             return {};
         }},
    };

    bool onlyPaths = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Empty arguments and a lone "-" count as paths. After "--" everything does, which is how
        // a file whose name begins with a dash can be given.
        if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
            o.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPaths = true;
            continue;
        }
        // Help wins over whatever else is on the line, except an error found earlier. As the value
        // of a flag, as in "--artist -h", it never gets here, because the flag has already
        // consumed it.
        if (a == "--help" || a == "-h") {
            Options help;
            help.command = Command::Help;
            return help;
        }
        // Flags without a value, known to the batch only; in other commands they fall through to
        // the unknown-option error. Of --open and --no-open the last one wins, and with neither
        // the field stays unset.
        if (batch && (a == "--json" || a == "--open" || a == "--no-open")) {
            if (a == "--json") o.json = true;
            else f.openFolder = a == "--open";
            continue;
        }
        auto flag = std::find_if(valueFlags.begin(), valueFlags.end(),
                                 [&](const ValueFlag& v) { return v.applies && a == v.name; });
        if (flag == valueFlags.end()) return std::unexpected(makeError("opção desconhecida: " + a));
        // The next argument is taken as the value whatever it looks like, even with a leading
        // dash. The ++i below steps over it, so the loop does not read it again as a path or flag.
        if (i + 1 >= args.size()) return std::unexpected(makeError("falta o valor de " + a));
        if (Result<void> ok = flag->apply(a, args[++i]); !ok) return std::unexpected(ok.error());
    }
    // Both flags end up in the same watermark.png field, so only one could take effect.
    if (f.watermarkText && f.watermarkLogo)
        return std::unexpected(makeError("use --watermark-text ou --watermark-logo, não os dois"));
    if (o.paths.empty()) return std::unexpected(makeError("nenhum caminho informado"));
    if ((o.command == Command::Compare || o.command == Command::Thumbnail) && o.paths.size() != 1)
        return std::unexpected(makeError("informe exatamente um caminho"));
    return o;
}

Result<Settings> mergeSettings(const Settings& defaults, const std::string& storedText) {
    Result<nlohmann::json> stored = parseJson(storedText);
    if (!stored) return std::unexpected(stored.error());
    if (!stored->is_object()) return std::unexpected(makeError("JSON inválido: esperado um objeto"));
    // Starting from the defaults as JSON means that a key absent from the stored text keeps its
    // default. Stored keys are copied without checking them here; settingsFromJson gets the merged
    // result.
    nlohmann::json merged = toJson(defaults);
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        // A stored watermark with one member changes that member and keeps the others, whereas any
        // other object replaces the default one whole. A watermark that is not an object takes the
        // other branch and replaces it too.
        if (it.key() == "watermark" && it.value().is_object() && merged["watermark"].is_object()) {
            for (auto w = it.value().begin(); w != it.value().end(); ++w) merged["watermark"][w.key()] = w.value();
        } else {
            merged[it.key()] = it.value();
        }
    }
    return settingsFromJson(merged);
}

// Works on its own copy. It has to run before the merge, so that a settings file or --open can
// still turn the opening back on.
Settings commandLineDefaults(Settings appDefaults) {
    appDefaults.delivery.openFolder = false;
    return appDefaults;
}

// Applies the layers in rising priority and returns the first failure, so a caller gets either
// complete settings or an error.
Result<Settings> batchSettings(const Options& options, const Settings& defaults) {
    Settings s = defaults;
    if (!options.settingsFile.empty()) {
        Result<Bytes> file = readWholeFile(options.settingsFile);
        if (!file) return std::unexpected(file.error());
        Result<Settings> merged = mergeSettings(defaults, std::string(file->begin(), file->end()));
        // mergeSettings sees only text, so the file's path is added to its errors here.
        if (!merged) return std::unexpected(wrapError(options.settingsFile, merged.error()));
        s = std::move(*merged);
    }
    // A flag counts as given even when its value is empty: --artist "" replaces an artist from the
    // settings file with an empty one.
    const SettingFlags& f = options.flags;
    if (f.preset) s.quality = *f.preset;
    // The flags replace the whole list; sizes from the file or the defaults are not mixed in.
    if (!f.sizes.empty()) s.sizes = f.sizes;
    if (f.metadataMode) s.metadata.mode = *f.metadataMode;
    if (f.artist) s.metadata.artist = *f.artist;
    if (f.copyright) s.metadata.copyright = *f.copyright;
    if (f.renamePattern) {
        s.rename.enabled = true;
        s.rename.pattern = *f.renamePattern;
    }
    // Start, digits and text leave rename.enabled as it was; only --rename turns renaming on.
    if (f.renameStart) s.rename.start = *f.renameStart;
    if (f.renameDigits) s.rename.digits = *f.renameDigits;
    if (f.renameText) s.rename.text = *f.renameText;
    // The text is drawn now, so a text that cannot be drawn fails here, before any settings are
    // returned. Both kinds of mark end up as a PNG data URL in the same field.
    if (f.watermarkText) {
        Result<std::string> png = textMarkDataUrl(*f.watermarkText);
        if (!png) return std::unexpected(png.error());
        s.watermark.enabled = true;
        s.watermark.png = *png;
    }
    if (f.watermarkLogo) {
        Result<Bytes> logo = readWholeFile(*f.watermarkLogo);
        if (!logo) return std::unexpected(logo.error());
        s.watermark.enabled = true;
        s.watermark.png = dataUrl("image/png", *logo);
    }
    // These four adjust a mark without enabling it, so they also work on one that comes from the
    // settings file.
    if (f.watermarkPosition) s.watermark.position = *f.watermarkPosition;
    if (f.watermarkScale) s.watermark.scale = *f.watermarkScale;
    if (f.watermarkOpacity) s.watermark.opacity = *f.watermarkOpacity;
    if (f.watermarkMargin) s.watermark.margin = *f.watermarkMargin;
    if (f.outDir) s.delivery.outputDir = *f.outDir;
    if (f.zipName) {
        s.delivery.zip = true;
        s.delivery.zipName = *f.zipName;
    }
    if (f.openFolder) s.delivery.openFolder = *f.openFolder;
    return s;
}

}  // namespace plumeo::cli
