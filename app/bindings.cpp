// The bound-method table; see bindings.h.
#include "app/bindings.h"

#include <nlohmann/json.hpp>

namespace plumeo {
namespace {

using nlohmann::json;

// Lets the page call App by name: each table entry reads the JSON arguments it needs by position,
// makes the typed call and turns the answer or error into a Result<json>. Reading stops at the
// first bad argument, before App is called. Missing arguments are not errors but empty values.
// Positions count from 0 in the code and from 1 in the messages, so index 0 is reported as
// "argumento 1".
Error badArgument(std::string_view method, std::size_t index, std::string_view what) {
    return makeError("argumentos inválidos para " + std::string(method) + ": argumento " + std::to_string(index + 1) +
                     " " + std::string(what));
}

// A missing argument or null reads as the zero value, as a missing key does.
const json* argAt(const json& args, std::size_t i) {
    // The size is tested first, as indexing past the end of a const array is undefined. For ["a"],
    // position 1 gives nullptr. The pointer leads into `args` and is good only as long as that is.
    return i < args.size() && !args[i].is_null() ? &args[i] : nullptr;
}

Result<std::string> textArg(const json& args, std::size_t i, std::string_view method) {
    const json* v = argAt(args, i);
    if (!v) return std::string();
    // No conversion is tried: the number 5 is refused, not read as "5". Without the test, get
    // would throw instead of giving an error result.
    if (!v->is_string()) return std::unexpected(badArgument(method, i, "não é texto"));
    return v->get<std::string>();
}

Result<std::vector<std::string>> textListArg(const json& args, std::size_t i, std::string_view method) {
    const json* v = argAt(args, i);
    std::vector<std::string> out;
    if (!v) return out;
    if (!v->is_array()) return std::unexpected(badArgument(method, i, "não é uma lista de caminhos"));
    for (const auto& e : *v) {
        // One wrong entry refuses the whole list: ["a.jpg", 3] is an error, not a batch of one
        // photo. A null inside the list is refused too, unlike a null in place of the list.
        if (!e.is_string()) return std::unexpected(badArgument(method, i, "não é uma lista de caminhos"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<Settings> settingsArg(const json& args, std::size_t i, std::string_view method) {
    const json* v = argAt(args, i);
    // This is the zero record, not DefaultSettings(): a page that wants the defaults has to fetch
    // them and send them back.
    if (!v) return Settings{};
    auto s = settingsFromJson(*v);
    if (!s) return std::unexpected(wrapError("argumentos inválidos para " + std::string(method), s.error()));
    return s;
}

Result<Rename> renameArg(const json& args, std::size_t i, std::string_view method) {
    const json* v = argAt(args, i);
    if (!v) return Rename{};
    // Wraps the value as {"rename": value} so the settings reader parses it by the same rules as
    // in a full record; only that part is then taken out.
    auto s = settingsFromJson(json{{"rename", *v}});
    if (!s) return std::unexpected(wrapError("argumentos inválidos para " + std::string(method), s.error()));
    return s->rename;
}

json fileList(const std::vector<FileInfo>& files) {
    // A default json is null, which intakeAnswer uses for a cancelled dialog, so an empty list has
    // to start as an array.
    json list = json::array();
    for (const auto& f : files) list.push_back(toJson(f));
    return list;
}

// Keeps three outcomes apart: an error, null for a cancelled dialog and a list, which may be
// empty.
Result<json> intakeAnswer(const Result<std::optional<std::vector<FileInfo>>>& r) {
    if (!r) return std::unexpected(r.error());
    if (!*r) return json(nullptr);
    return fileList(**r);
}

// For answers that json can be built from directly; records such as PreviewResult go through
// toJson instead.
template <class T>
Result<json> textAnswer(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return json(*r);
}

}  // namespace

// The entries capture `app` by reference and hold no state, so calling one from several tasks is
// governed by App's own locks.
BoundMethods boundMethods(App& app) {
    BoundMethods m;
    m["AdicionarArquivos"] = [&app](const json&) { return intakeAnswer(app.AdicionarArquivos()); };
    m["AdicionarPasta"] = [&app](const json&) { return intakeAnswer(app.AdicionarPasta()); };
    m["Processar"] = [&app](const json& a) -> Result<json> {
        // Read before the settings, so when both are wrong the page hears about the paths.
        auto paths = textListArg(a, 0, "Processar");
        if (!paths) return std::unexpected(paths.error());
        auto settings = settingsArg(a, 1, "Processar");
        if (!settings) return std::unexpected(settings.error());
        // The parsed settings are not needed again and are moved into the by-value parameter,
        // which saves a copy.
        auto r = app.Processar(*paths, std::move(*settings));
        if (!r) return std::unexpected(r.error());
        // Null only says that the batch was started.
        return json(nullptr);
    };
    m["Cancelar"] = [&app](const json&) -> Result<json> {
        app.Cancelar();
        return json(nullptr);
    };
    m["ConfiguracaoPadrao"] = [&app](const json&) -> Result<json> { return toJson(app.ConfiguracaoPadrao()); };
    m["CarregarPreferencias"] = [&app](const json&) -> Result<json> { return json(app.CarregarPreferencias()); };
    m["SalvarPreferencias"] = [&app](const json& a) -> Result<json> {
        auto text = textArg(a, 0, "SalvarPreferencias");
        if (!text) return std::unexpected(text.error());
        auto r = app.SalvarPreferencias(*text);
        if (!r) return std::unexpected(r.error());
        return json(nullptr);
    };
    m["ExemploNome"] = [&app](const json& a) -> Result<json> {
        // Without a first argument the example is made with a zero Rename.
        auto rename = renameArg(a, 0, "ExemploNome");
        if (!rename) return std::unexpected(rename.error());
        auto name = textArg(a, 1, "ExemploNome");
        if (!name) return std::unexpected(name.error());
        return json(app.ExemploNome(*rename, *name));
    };
    m["EscolherPastaSaida"] = [&app](const json&) { return textAnswer(app.EscolherPastaSaida()); };
    m["EscolherLogo"] = [&app](const json&) { return textAnswer(app.EscolherLogo()); };
    m["Miniatura"] = [&app](const json& a) -> Result<json> {
        auto path = textArg(a, 0, "Miniatura");
        if (!path) return std::unexpected(path.error());
        return textAnswer(app.Miniatura(*path));
    };
    m["Comparar"] = [&app](const json& a) -> Result<json> {
        auto path = textArg(a, 0, "Comparar");
        if (!path) return std::unexpected(path.error());
        auto preset = textArg(a, 1, "Comparar");
        if (!preset) return std::unexpected(preset.error());
        auto r = app.Comparar(*path, *preset);
        if (!r) return std::unexpected(r.error());
        return toJson(*r);
    };
    m["AbrirPasta"] = [&app](const json& a) -> Result<json> {
        auto path = textArg(a, 0, "AbrirPasta");
        if (!path) return std::unexpected(path.error());
        // Success carries no value, so only the error needs passing on; the page gets null
        // otherwise.
        if (auto opened = app.AbrirPasta(*path); !opened) return std::unexpected(opened.error());
        return json(nullptr);
    };
    m["MostrarArquivo"] = [&app](const json& a) -> Result<json> {
        auto path = textArg(a, 0, "MostrarArquivo");
        if (!path) return std::unexpected(path.error());
        if (auto shown = app.MostrarArquivo(*path); !shown) return std::unexpected(shown.error());
        return json(nullptr);
    };
    m["Versao"] = [&app](const json&) -> Result<json> { return json(app.Versao()); };
    m["Plataforma"] = [&app](const json&) -> Result<json> { return json(app.Plataforma()); };
    return m;
}

}  // namespace plumeo
