// JSON form of the job records. Writers build objects key by key; readers go
// through a small field reader that records the first type mismatch with its
// place ("sizes[1].longEdge") instead of letting nlohmann::json throw.
#include "engine/records.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace plumeo {

using nlohmann::json;

// ---- writing ------------------------------------------------------------

json toJson(const Size& s) {
    return json{{"enabled", s.enabled}, {"name", s.name}, {"longEdge", s.longEdge},
                {"folder", s.folder}, {"suffix", s.suffix}};
}

json toJson(const Watermark& w) {
    return json{{"enabled", w.enabled}, {"png", w.png},       {"position", w.position},
                {"scale", w.scale},     {"margin", w.margin}, {"opacity", w.opacity}};
}

json toJson(const Metadata& m) {
    return json{{"mode", m.mode}, {"artist", m.artist}, {"copyright", m.copyright}};
}

json toJson(const Rename& r) {
    return json{{"enabled", r.enabled}, {"pattern", r.pattern}, {"start", r.start},
                {"digits", r.digits},   {"text", r.text}};
}

json toJson(const Delivery& d) {
    return json{{"outputDir", d.outputDir}, {"zip", d.zip}, {"zipName", d.zipName},
                {"openFolder", d.openFolder}};
}

json toJson(const Settings& s) {
    json sizes = json::array();
    for (const Size& z : s.sizes) sizes.push_back(toJson(z));
    return json{{"quality", s.quality},
                {"sizes", std::move(sizes)},
                {"watermark", toJson(s.watermark)},
                {"metadata", toJson(s.metadata)},
                {"rename", toJson(s.rename)},
                {"delivery", toJson(s.delivery)}};
}

json toJson(const FileInfo& f) {
    return json{{"path", f.path}, {"name", f.name}, {"bytes", f.bytes}, {"width", f.width},
                {"height", f.height}};
}

json toJson(const Output& o) {
    return json{{"path", o.path},   {"size", o.size},       {"width", o.width}, {"height", o.height},
                {"bytes", o.bytes}, {"quality", o.quality}, {"ssim", o.ssim}};
}

json toJson(const Summary& s) {
    json j{{"files", s.files},     {"errors", s.errors},       {"outputs", s.outputs},
           {"before", s.before},   {"after", s.after},         {"afterAll", s.afterAll},
           {"seconds", s.seconds}, {"outputDir", s.outputDir}, {"canceled", s.canceled}};
    if (!s.zipPath.empty()) j["zipPath"] = s.zipPath;
    return j;
}

json toJson(const Event& e) {
    json j{{"type", e.type}};
    if (!e.path.empty()) j["path"] = e.path;
    if (!e.status.empty()) j["status"] = e.status;
    if (!e.message.empty()) j["message"] = e.message;
    if (e.before != 0) j["before"] = e.before;
    if (e.after != 0) j["after"] = e.after;
    if (!e.outputs.empty()) {
        json list = json::array();
        for (const Output& o : e.outputs) list.push_back(toJson(o));
        j["outputs"] = std::move(list);
    }
    j["done"] = e.done;
    j["total"] = e.total;
    if (e.summary) j["summary"] = toJson(*e.summary);
    return j;
}

json toJson(const PreviewResult& p) {
    return json{{"original", p.original}, {"view", p.view},   {"compressed", p.compressed},
                {"before", p.before},     {"after", p.after}, {"quality", p.quality},
                {"ssim", p.ssim},         {"width", p.width}, {"height", p.height},
                {"preset", p.preset}};
}

std::string toJsonText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- reading ------------------------------------------------------------

namespace {

// Reads the fields of one JSON object; the first mismatch wins and later
// reads become no-ops. `where` is the dotted place of the object itself.
class FieldReader {
public:
    FieldReader(const json& obj, std::string where, std::optional<Error>& err)
        : obj_(obj), where_(std::move(where)), err_(err) {
        if (!obj_.is_null() && !obj_.is_object()) fail(where_.empty() ? "" : where_, "esperado objeto");
    }

    void text(const char* key, std::string& out) {
        if (const json* v = find(key)) {
            if (v->is_string()) out = v->get_ref<const std::string&>();
            else fail(place(key), "esperado texto");
        }
    }

    void flag(const char* key, bool& out) {
        if (const json* v = find(key)) {
            if (v->is_boolean()) out = v->get<bool>();
            else fail(place(key), "esperado verdadeiro ou falso");
        }
    }

    // Whole numbers; a float is accepted when it holds a whole value that fits.
    void integer(const char* key, std::int64_t& out) {
        const json* v = find(key);
        if (!v) return;
        if (v->is_number_integer() && !v->is_number_unsigned()) {
            out = v->get<std::int64_t>();
            return;
        }
        if (v->is_number_unsigned()) {
            std::uint64_t u = v->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out = static_cast<std::int64_t>(u);
                return;
            }
        } else if (v->is_number_float()) {
            double d = v->get<double>();
            // 2^63 is exactly representable; anything at or past it does not fit.
            if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
                d < 9223372036854775808.0) {
                out = static_cast<std::int64_t>(d);
                return;
            }
        }
        fail(place(key), "esperado número inteiro");
    }

    void number(const char* key, double& out) {
        if (const json* v = find(key)) {
            if (v->is_number()) out = v->get<double>();
            else fail(place(key), "esperado número");
        }
    }

    template <class T, class ReadOne>
    void record(const char* key, T& out, ReadOne readOne) {
        if (const json* v = find(key)) {
            FieldReader sub(*v, place(key), err_);
            readOne(sub, out);
        }
    }

    template <class T, class ReadOne>
    void list(const char* key, std::vector<T>& out, ReadOne readOne) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_array()) {
            fail(place(key), "esperado lista");
            return;
        }
        out.clear();
        for (std::size_t i = 0; i < v->size() && !err_; ++i) {
            T item{};
            FieldReader sub((*v)[i], place(key) + "[" + std::to_string(i) + "]", err_);
            readOne(sub, item);
            out.push_back(std::move(item));
        }
    }

private:
    const json* find(const char* key) {
        if (err_ || !obj_.is_object()) return nullptr;
        auto it = obj_.find(key);
        if (it == obj_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    std::string place(const char* key) const { return where_.empty() ? key : where_ + "." + key; }
    void fail(const std::string& where, const char* what) {
        if (err_) return;
        err_ = makeError(where.empty() ? "JSON inválido: " + std::string(what)
                                       : "JSON inválido: " + where + ": " + what);
    }

    const json& obj_;
    std::string where_;
    std::optional<Error>& err_;
};

void readSize(FieldReader& r, Size& s) {
    r.flag("enabled", s.enabled);
    r.text("name", s.name);
    r.integer("longEdge", s.longEdge);
    r.text("folder", s.folder);
    r.text("suffix", s.suffix);
}

void readWatermark(FieldReader& r, Watermark& w) {
    r.flag("enabled", w.enabled);
    r.text("png", w.png);
    r.text("position", w.position);
    r.number("scale", w.scale);
    r.number("margin", w.margin);
    r.number("opacity", w.opacity);
}

void readMetadata(FieldReader& r, Metadata& m) {
    r.text("mode", m.mode);
    r.text("artist", m.artist);
    r.text("copyright", m.copyright);
}

void readRename(FieldReader& r, Rename& n) {
    r.flag("enabled", n.enabled);
    r.text("pattern", n.pattern);
    r.integer("start", n.start);
    r.integer("digits", n.digits);
    r.text("text", n.text);
}

void readDelivery(FieldReader& r, Delivery& d) {
    r.text("outputDir", d.outputDir);
    r.flag("zip", d.zip);
    r.text("zipName", d.zipName);
    r.flag("openFolder", d.openFolder);
}

void readSettings(FieldReader& r, Settings& s) {
    r.text("quality", s.quality);
    r.list("sizes", s.sizes, readSize);
    r.record("watermark", s.watermark, readWatermark);
    r.record("metadata", s.metadata, readMetadata);
    r.record("rename", s.rename, readRename);
    r.record("delivery", s.delivery, readDelivery);
}

void readFileInfo(FieldReader& r, FileInfo& f) {
    r.text("path", f.path);
    r.text("name", f.name);
    r.integer("bytes", f.bytes);
    r.integer("width", f.width);
    r.integer("height", f.height);
}

void readOutput(FieldReader& r, Output& o) {
    r.text("path", o.path);
    r.text("size", o.size);
    r.integer("width", o.width);
    r.integer("height", o.height);
    r.integer("bytes", o.bytes);
    r.integer("quality", o.quality);
    r.number("ssim", o.ssim);
}

void readSummary(FieldReader& r, Summary& s) {
    r.integer("files", s.files);
    r.integer("errors", s.errors);
    r.integer("outputs", s.outputs);
    r.integer("before", s.before);
    r.integer("after", s.after);
    r.integer("afterAll", s.afterAll);
    r.number("seconds", s.seconds);
    r.text("outputDir", s.outputDir);
    r.text("zipPath", s.zipPath);
    r.flag("canceled", s.canceled);
}

void readEvent(FieldReader& r, Event& e) {
    r.text("type", e.type);
    r.text("path", e.path);
    r.text("status", e.status);
    r.text("message", e.message);
    r.integer("before", e.before);
    r.integer("after", e.after);
    r.list("outputs", e.outputs, readOutput);
    r.integer("done", e.done);
    r.integer("total", e.total);
    r.record("summary", e.summary, [](FieldReader& sub, std::optional<Summary>& out) {
        Summary s;
        readSummary(sub, s);
        out = std::move(s);
    });
}

void readPreviewResult(FieldReader& r, PreviewResult& p) {
    r.text("original", p.original);
    r.text("view", p.view);
    r.text("compressed", p.compressed);
    r.integer("before", p.before);
    r.integer("after", p.after);
    r.integer("quality", p.quality);
    r.number("ssim", p.ssim);
    r.integer("width", p.width);
    r.integer("height", p.height);
    r.text("preset", p.preset);
}

template <class T, class ReadOne>
Result<T> readTop(const json& j, ReadOne readOne) {
    std::optional<Error> err;
    T out{};
    FieldReader r(j, "", err);
    readOne(r, out);
    if (err) return std::unexpected(*err);
    return out;
}

}  // namespace

Result<Settings> settingsFromJson(const json& j) { return readTop<Settings>(j, readSettings); }
Result<FileInfo> fileInfoFromJson(const json& j) { return readTop<FileInfo>(j, readFileInfo); }
Result<Output> outputFromJson(const json& j) { return readTop<Output>(j, readOutput); }
Result<Summary> summaryFromJson(const json& j) { return readTop<Summary>(j, readSummary); }
Result<Event> eventFromJson(const json& j) { return readTop<Event>(j, readEvent); }
Result<PreviewResult> previewResultFromJson(const json& j) { return readTop<PreviewResult>(j, readPreviewResult); }

Result<json> parseJson(std::string_view text) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        return std::unexpected(makeError("JSON inválido: erro de sintaxe no byte " + std::to_string(e.byte)));
    } catch (const json::exception&) {
        return std::unexpected(makeError("JSON inválido"));
    }
}

Result<Settings> settingsFromText(std::string_view text) {
    auto j = parseJson(text);
    if (!j) return std::unexpected(j.error());
    return settingsFromJson(*j);
}

}  // namespace plumeo
