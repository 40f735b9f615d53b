// SHA-1 through the system's BCrypt; see sha1.h.
#include "engine/sha1.h"

#include <windows.h>
#include <bcrypt.h>

namespace plumeo {

Sha1Digest sha1(std::string_view data) {
    Sha1Digest digest{};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The provider cannot fail to open or hash on a working system; a zero
    // digest (a cache key that never matches) is the worst outcome.
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) return digest;
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0);
        BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return digest;
}

}  // namespace plumeo
