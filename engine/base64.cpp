// Base64 with a table encoder and decoder; see base64.h.
#include "engine/base64.h"

#include <array>
#include <cstdint>

namespace plumeo {
namespace {

// Turns bytes into padded base64 and back. Both public encoders, the plain one and the data URL
// one, go through a single append routine, while the decoder builds its reverse table from this
// same alphabet, so the two directions can't drift apart. Encoding reports no errors; decoding
// answers malformed text with an empty optional.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the encoding of `data` to `out`.
void appendBase64(std::string& out, const Bytes& data) {
    // Four characters per started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
    out.reserve(out.size() + 4 * ((data.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // The bytes 4D 61 6E give 4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        const std::uint32_t g = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[g >> 18];
        out += kAlphabet[(g >> 12) & 63];
        out += kAlphabet[(g >> 6) & 63];
        out += kAlphabet[g & 63];
    }
    if (const std::size_t rest = data.size() - i; rest > 0) {
        // A missing second byte counts as zero: 4D alone becomes 4D0000 and is written "TQ==".
        const std::uint32_t g = (std::uint32_t{data[i]} << 16) | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
        out += kAlphabet[g >> 18];
        out += kAlphabet[(g >> 12) & 63];
        out += rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
}

}  // namespace

std::string encodeBase64(const Bytes& data) {
    std::string out;
    appendBase64(out, data);
    return out;
}

std::string dataUrl(std::string_view mimeType, const Bytes& data) {
    std::string out = "data:" + std::string(mimeType) + ";base64,";
    appendBase64(out, data);
    return out;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
    static constexpr auto kValue = [] {
        std::array<std::int8_t, 256> v{};
        v.fill(-1);
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
        return v;
    }();
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') clean.push_back(c);
    }
    // From here each group has four characters to index. Empty text passes and yields empty Bytes,
    // not nullopt.
    if (clean.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int pad = 0;
        // Only the final group may be padded; an '=' anywhere else finds -1 in the table and is
        // refused.
        if (last && clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(clean[i + static_cast<std::size_t>(k)]);
            int v = 0;
            if (k >= 4 - pad) {
                if (c != '=') return std::nullopt;
            } else {
                v = kValue[c];
                if (v < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // "TWE=" gives group 4D6100 with pad 1, so only 4D and 61 are kept.
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

}  // namespace plumeo
