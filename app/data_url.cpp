// Data URLs with OpenSSL's base64 encoder; see data_url.h.
#include "app/data_url.h"

#include <openssl/evp.h>

namespace plumeo {

std::string dataUrl(std::string_view mimeType, const Bytes& data) {
    std::string out = "data:" + std::string(mimeType) + ";base64,";
    const std::size_t prefix = out.size();
    out.resize(prefix + 4 * ((data.size() + 2) / 3) + 1);
    // EVP_EncodeBlock takes an int length: encode in chunks of whole triples.
    constexpr std::size_t chunk = 3 * (1u << 20);
    std::size_t at = prefix;
    for (std::size_t i = 0; i < data.size(); i += chunk) {
        std::size_t n = std::min(chunk, data.size() - i);
        at += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), data.data() + i, static_cast<int>(n)));
    }
    out.resize(at);
    return out;
}

}  // namespace plumeo
