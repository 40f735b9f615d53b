// SHA-1 of a byte string: OpenSSL on POSIX (sha1_posix.cpp), the system's
// BCrypt on Windows (sha1_windows.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace plumeo {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view data);

}  // namespace plumeo
