// SHA-1 through OpenSSL's libcrypto; see sha1.h.
#include "engine/sha1.h"

#include <openssl/sha.h>

namespace plumeo {

Sha1Digest sha1(std::string_view data) {
    Sha1Digest digest{};
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

}  // namespace plumeo
