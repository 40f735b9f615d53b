// JSON form of the job records. Each record has one field list (key, member,
// whether the key is left out at the zero value) that the writer and the
// reader both walk; the reader records the first type mismatch with its
// place ("sizes[1].longEdge") instead of letting nlohmann::json throw.
#include "engine/records.h"
#include "engine/json_nesting.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace plumeo {

using nlohmann::json;

// ---- field lists ----------------------------------------------------------

namespace {

// One JSON key of a record and the member it holds. `omitEmpty`: the writer
// leaves the key out while the member is at its zero value.
template <class R, class M>
struct Field {
    // Points at the string literal in the field list; nothing is owned or copied.
    const char* key;
    M R::*member;
    // Read by the writer alone. The reader treats every key as optional, whatever this says.
    bool omitEmpty = false;
};

// Deduces the record and member types from the member pointer, so the lists below need not spell
// them out.
template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member, bool omitEmpty = false) {
    return {key, member, omitEmpty};
}
constexpr bool kOmitEmpty = true;

// An empty tag that picks the fieldsOf overload for R by type alone, without building an R.
template <class R>
using Record = std::type_identity<R>;

// The one list of keys per record, walked by both the writer and the reader.
constexpr auto fieldsOf(Record<Size>) {
    // The order of a list decides which mismatch the reader meets first. It does not set the order
    // of the written keys, because nlohmann::json sorts the keys of an object.
    return std::tuple{field("enabled", &Size::enabled), field("name", &Size::name),
                      field("longEdge", &Size::longEdge), field("folder", &Size::folder),
                      field("suffix", &Size::suffix)};
}

constexpr auto fieldsOf(Record<Watermark>) {
    return std::tuple{field("enabled", &Watermark::enabled), field("png", &Watermark::png),
                      field("position", &Watermark::position), field("scale", &Watermark::scale),
                      field("margin", &Watermark::margin), field("opacity", &Watermark::opacity)};
}

constexpr auto fieldsOf(Record<Metadata>) {
    return std::tuple{field("mode", &Metadata::mode), field("artist", &Metadata::artist),
                      field("copyright", &Metadata::copyright)};
}

constexpr auto fieldsOf(Record<Rename>) {
    return std::tuple{field("enabled", &Rename::enabled), field("pattern", &Rename::pattern),
                      field("start", &Rename::start), field("digits", &Rename::digits),
                      field("text", &Rename::text)};
}

constexpr auto fieldsOf(Record<Delivery>) {
    return std::tuple{field("outputDir", &Delivery::outputDir), field("zip", &Delivery::zip),
                      field("zipName", &Delivery::zipName), field("openFolder", &Delivery::openFolder)};
}

// Members that are records themselves are walked through their own lists, so a mismatch inside one
// is reported with a dotted place such as "watermark.scale".
constexpr auto fieldsOf(Record<Settings>) {
    return std::tuple{field("quality", &Settings::quality),     field("sizes", &Settings::sizes),
                      field("watermark", &Settings::watermark), field("metadata", &Settings::metadata),
                      field("rename", &Settings::rename),       field("delivery", &Settings::delivery)};
}

constexpr auto fieldsOf(Record<FileInfo>) {
    return std::tuple{field("path", &FileInfo::path), field("name", &FileInfo::name),
                      field("bytes", &FileInfo::bytes), field("width", &FileInfo::width),
                      field("height", &FileInfo::height)};
}

constexpr auto fieldsOf(Record<Output>) {
    return std::tuple{field("path", &Output::path),       field("size", &Output::size),
                      field("width", &Output::width),     field("height", &Output::height),
                      field("bytes", &Output::bytes),     field("quality", &Output::quality),
                      field("ssim", &Output::ssim)};
}

// zipPath disappears from the JSON when empty, while canceled is written even when false.
constexpr auto fieldsOf(Record<Summary>) {
    return std::tuple{field("files", &Summary::files),         field("errors", &Summary::errors),
                      field("outputs", &Summary::outputs),     field("before", &Summary::before),
                      field("after", &Summary::after),         field("afterAll", &Summary::afterAll),
                      field("seconds", &Summary::seconds),     field("outputDir", &Summary::outputDir),
                      field("zipPath", &Summary::zipPath, kOmitEmpty), field("canceled", &Summary::canceled)};
}

// done and total lack the flag, so a progress count of 0 is still written. A key left out here
// reads back as the member's default.
constexpr auto fieldsOf(Record<Event>) {
    return std::tuple{field("type", &Event::type),
                      field("path", &Event::path, kOmitEmpty),
                      field("status", &Event::status, kOmitEmpty),
                      field("message", &Event::message, kOmitEmpty),
                      field("before", &Event::before, kOmitEmpty),
                      field("after", &Event::after, kOmitEmpty),
                      field("outputs", &Event::outputs, kOmitEmpty),
                      field("done", &Event::done),
                      field("total", &Event::total),
                      field("summary", &Event::summary, kOmitEmpty)};
}

// view is written even when empty, which is how Preview leaves it for a photo that is not HEIC or
// HEIF.
constexpr auto fieldsOf(Record<PreviewResult>) {
    return std::tuple{field("original", &PreviewResult::original), field("view", &PreviewResult::view),
                      field("compressed", &PreviewResult::compressed), field("before", &PreviewResult::before),
                      field("after", &PreviewResult::after),       field("quality", &PreviewResult::quality),
                      field("ssim", &PreviewResult::ssim),         field("width", &PreviewResult::width),
                      field("height", &PreviewResult::height),     field("preset", &PreviewResult::preset)};
}

// True for a type that has a fieldsOf overload and plainly false for others. The overload of a new
// record belongs above this line, since templates from here on look it up among those already
// declared.
template <class T>
concept IsRecord = requires { fieldsOf(Record<T>{}); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// ---- writing ------------------------------------------------------------

template <class T>
bool isZero(const T& v) {
    // An optional that holds a value is not zero, even if that value is an empty record. Numbers
    // and booleans are compared with T{}, so 0 and false are zero.
    if constexpr (IsOptional<T>::value) return !v.has_value();
    else if constexpr (IsVector<T>::value || std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (IsRecord<T>) return false;  // a nested record is always written
    else return v == T{};
}

// Declared ahead because recordToJson and valueToJson call each other: a record holds values, and
// a value may be a record.
template <class T>
json valueToJson(const T& v);

template <IsRecord R>
json recordToJson(const R& rec) {
    // Starting from an object makes a record whose keys are all left out come out as {} and not as
    // null.
    json j = json::object();
    // std::apply spreads the list into f..., and the comma fold handles the fields one after
    // another. Both branches are cast to void because the conditional needs a common type.
    std::apply(
        [&](const auto&... f) {
            ((f.omitEmpty && isZero(rec.*f.member) ? void() : void(j[f.key] = valueToJson(rec.*f.member))), ...);
        },
        fieldsOf(Record<R>{}));
    return j;
}

template <class T>
json valueToJson(const T& v) {
    if constexpr (IsRecord<T>) {
        return recordToJson(v);
    } else if constexpr (IsOptional<T>::value) {
        // An empty optional that is not left out becomes null, which the reader's find treats like
        // a missing key.
        return v ? valueToJson(*v) : json();
    } else if constexpr (IsVector<T>::value) {
        // Made an array up front, so an empty vector is written as [] and not as null.
        json list = json::array();
        for (const auto& item : v) list.push_back(valueToJson(item));
        return list;
    } else {
        // Strings, numbers and booleans are left to the library's own conversion.
        return json(v);
    }
}

}  // namespace

// These overloads are the writer's way out of this source file, as the templates above have
// internal linkage. A new record needs one here besides its field list.
json toJson(const Size& s) { return recordToJson(s); }
json toJson(const Watermark& w) { return recordToJson(w); }
json toJson(const Metadata& m) { return recordToJson(m); }
json toJson(const Rename& r) { return recordToJson(r); }
json toJson(const Delivery& d) { return recordToJson(d); }
json toJson(const Settings& s) { return recordToJson(s); }
json toJson(const FileInfo& f) { return recordToJson(f); }
json toJson(const Output& o) { return recordToJson(o); }
json toJson(const Summary& s) { return recordToJson(s); }
json toJson(const Event& e) { return recordToJson(e); }
json toJson(const PreviewResult& p) { return recordToJson(p); }

// An indent of -1 gives a single compact line. The replace handler puts U+FFFD in place of invalid
// UTF-8, such as may occur in a file name, where the default handler would throw.
std::string toJsonText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- reading ------------------------------------------------------------

namespace {

// Reads the fields of one JSON object; the first mismatch wins and later
// reads become no-ops. `where` is the dotted place of the object itself.
class FieldReader {
public:
    // Nested readers are given the same err, so a mismatch at any depth stops the readers above it
    // too.
    FieldReader(const json& obj, std::string where, std::optional<Error>& err)
        : obj_(obj), where_(std::move(where)), err_(err) {
        // Null is accepted like an empty object, so a null document or list item gives a record
        // with its defaults.
        if (!obj_.is_null() && !obj_.is_object()) fail(where_.empty() ? "" : where_, "esperado objeto");
    }

    // Every field of the record's list, by the member's type.
    template <IsRecord R>
    void fields(R& rec) {
        // Reads in list order, so with two bad keys the one listed first is reported, wherever
        // they stand in the text.
        std::apply([&](const auto&... f) { (read(f.key, rec.*f.member), ...); }, fieldsOf(Record<R>{}));
    }

private:
    // As in the other overloads, a missing or null key leaves out untouched, and the record keeps
    // its default there.
    void read(const char* key, std::string& out) {
        if (const json* v = find(key)) {
            if (v->is_string()) out = v->get_ref<const std::string&>();
            else fail(place(key), "esperado texto");
        }
    }

    void read(const char* key, bool& out) {
        // Numbers are not converted: 1 or 0 is a mismatch here.
        if (const json* v = find(key)) {
            if (v->is_boolean()) out = v->get<bool>();
            else fail(place(key), "esperado verdadeiro ou falso");
        }
    }

    // Whole numbers; a float is accepted when it holds a whole value that fits.
    void read(const char* key, std::int64_t& out) {
        const json* v = find(key);
        if (!v) return;
        // is_number_integer is true for unsigned values as well, hence the second test. The parser
        // stores a plain 5 as unsigned and -5 as signed, so this branch mostly serves negative
        // numbers.
        if (v->is_number_integer() && !v->is_number_unsigned()) {
            out = v->get<std::int64_t>();
            return;
        }
        if (v->is_number_unsigned()) {
            std::uint64_t u = v->get<std::uint64_t>();
            // A value above the signed maximum would wrap to a negative number in the cast, so it
            // goes on to the error below.
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out = static_cast<std::int64_t>(u);
                return;
            }
        } else if (v->is_number_float()) {
            // 1e3 arrives as a float and is read as 1000, while 2.5 is refused. The range is
            // tested before the cast, because converting a double that does not fit is undefined
            // behaviour.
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

    void read(const char* key, double& out) {
        if (const json* v = find(key)) {
            // Whole numbers count as well, so 1 is read as 1.0.
            if (v->is_number()) out = v->get<double>();
            else fail(place(key), "esperado número");
        }
    }

    template <IsRecord R>
    void read(const char* key, R& out) {
        // Reads into the existing member, so keys missing from the nested object keep what out
        // already held.
        if (const json* v = find(key)) FieldReader(*v, place(key), err_).fields(out);
    }

    template <IsRecord R>
    void read(const char* key, std::optional<R>& out) {
        if (const json* v = find(key)) {
            // Built apart and then moved in: any object present, even {}, gives the optional a
            // value, while a missing or null key leaves it as it was.
            R rec{};
            FieldReader(*v, place(key), err_).fields(rec);
            out = std::move(rec);
        }
    }

    template <IsRecord R>
    void read(const char* key, std::vector<R>& out) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_array()) {
            fail(place(key), "esperado lista");
            return;
        }
        // A list that is present replaces the default items and is not appended to them; []
        // therefore empties the vector.
        out.clear();
        // Stops after the first bad item, as the record will be discarded anyway.
        for (std::size_t i = 0; i < v->size() && !err_; ++i) {
            R item{};
            // For i = 1 under "sizes" the item's place is "sizes[1]", to which its own reader adds
            // the key.
            FieldReader((*v)[i], place(key) + "[" + std::to_string(i) + "]", err_).fields(item);
            out.push_back(std::move(item));
        }
    }

    const json* find(const char* key) {
        if (err_ || !obj_.is_object()) return nullptr;
        auto it = obj_.find(key);
        if (it == obj_.end() || it->is_null()) return nullptr;
        // Points into the document, so it holds only while the caller's json is alive and
        // unchanged.
        return &*it;
    }
    // At the top level the key stands alone, as in "rename"; one level down it becomes
    // "rename.digits".
    std::string place(const char* key) const { return where_.empty() ? key : where_ + "." + key; }
    void fail(const std::string& where, const char* what) {
        if (err_) return;
        // The place is empty only when the top-level value itself is not an object; the message
        // then goes straight to what was expected.
        err_ = makeError(where.empty() ? "JSON inválido: " + std::string(what)
                                       : "JSON inválido: " + where + ": " + what);
    }

    // obj_ and err_ are borrowed, so a reader must not outlive the document or the error slot it
    // was given.
    const json& obj_;
    std::string where_;
    std::optional<Error>& err_;
};

template <IsRecord R>
Result<R> readTop(const json& j) {
    std::optional<Error> err;
    // Filled field by field but returned only without an error, so a half-read record does not
    // reach the caller. Unknown keys are ignored, because only listed keys are looked up.
    R out{};
    FieldReader(j, "", err).fields(out);
    if (err) return std::unexpected(*err);
    return out;
}

}  // namespace

// These check JSON types and not ranges: a negative longEdge is passed on as it is.
Result<Settings> settingsFromJson(const json& j) { return readTop<Settings>(j); }
Result<FileInfo> fileInfoFromJson(const json& j) { return readTop<FileInfo>(j); }
Result<Output> outputFromJson(const json& j) { return readTop<Output>(j); }
Result<Summary> summaryFromJson(const json& j) { return readTop<Summary>(j); }
Result<Event> eventFromJson(const json& j) { return readTop<Event>(j); }
Result<PreviewResult> previewResultFromJson(const json& j) { return readTop<PreviewResult>(j); }

Result<json> parseJson(std::string_view text) {
    // The depth is checked on the raw text, before the parser builds a tree from it.
    if (!jsonNestingWithin(text))
        return std::unexpected(
            makeError("JSON inválido: aninhamento acima de " + std::to_string(kMaxJsonNesting) + " níveis"));
    // The library reports bad text by throwing; both handlers turn that into a Result. parse_error
    // derives from json::exception, so its handler has to come first to keep the byte position.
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
    // A syntax or nesting error is returned as it is; type mismatches come from settingsFromJson.
    if (!j) return std::unexpected(j.error());
    return settingsFromJson(*j);
}

}  // namespace plumeo
