// The read-only byte range every codec entry point takes (a Bytes converts).
#pragma once

#include <cstdint>
#include <span>

namespace plumeo {

using ByteView = std::span<const std::uint8_t>;

}  // namespace plumeo
