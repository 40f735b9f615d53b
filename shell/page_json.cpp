// Byte-faithful JSON for the page; see page_json.h.
#include "shell/page_json.h"

#include "engine/records.h"
#include "engine/utf8.h"

#include <cstdio>

namespace plumeo {
namespace {

using nlohmann::json;

// The stand-in for byte b (0x80..0xFF) while the text passes nlohmann.
constexpr char32_t kByteBase = 0x10FF00;

bool isStandIn(char32_t cp) { return cp >= kByteBase + 0x80 && cp <= kByteBase + 0xFF; }

// Each byte of `s` outside a valid UTF-8 sequence as its stand-in.
std::string standInBytes(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        char32_t cp = decodeUtf8At(s, i, len);
        if (cp == kReplacementChar && len == 1) {
            appendUtf8(out, kByteBase + static_cast<unsigned char>(s[i]));
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out;
}

// Each stand-in of `s` as its byte.
std::string bytesOfStandIns(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        char32_t cp = decodeUtf8At(s, i, len);
        if (isStandIn(cp)) {
            out += static_cast<char>(cp - kByteBase);
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out;
}

// `j` with every string and key passed through `f`.
template <class F>
json mapStrings(const json& j, const F& f) {
    if (j.is_string()) return f(j.get_ref<const std::string&>());
    if (j.is_array()) {
        json out = json::array();
        for (const auto& v : j) out.push_back(mapStrings(v, f));
        return out;
    }
    if (j.is_object()) {
        json out = json::object();
        for (const auto& [k, v] : j.items()) out[f(k)] = mapStrings(v, f);
        return out;
    }
    return j;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at text[i], or -1.
int escapedUnit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int h = hexValue(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

std::string pageJsonText(const json& j) {
    const std::string text = mapStrings(j, standInBytes).dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len;
        char32_t cp = decodeUtf8At(text, i, len);
        if (isStandIn(cp)) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\udc%02x", static_cast<unsigned>(cp - kByteBase));
            out += esc;
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

Result<json> parsePageJson(std::string_view text) {
    // Outside strings valid JSON has no backslash, so a walk from escape to
    // escape sees every one of them and only them.
    std::string rewritten;
    bool afterHigh = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            rewritten += text[i++];
            continue;
        }
        int unit = escapedUnit(text, i);
        if (unit < 0) {
            rewritten.append(text.substr(i, 2));
            i += 2;
            afterHigh = false;
            continue;
        }
        if (!afterHigh && unit >= 0xDC80 && unit <= 0xDCFF) {
            char esc[16];
            std::snprintf(esc, sizeof esc, "\\udbff\\udf%02x", static_cast<unsigned>(unit & 0xFF));
            rewritten += esc;
        } else {
            rewritten.append(text.substr(i, 6));
        }
        afterHigh = unit >= 0xD800 && unit <= 0xDBFF;
        i += 6;
    }
    auto j = parseJson(rewritten);
    if (!j) return j;
    return mapStrings(*j, bytesOfStandIns);
}

}  // namespace plumeo
