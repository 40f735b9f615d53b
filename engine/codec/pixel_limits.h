// Private to the codec folder: the largest image a decoder accepts, so that a
// header claiming huge sides is refused instead of exhausting memory.
#pragma once

#include <cstdint>

namespace plumeo {

inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t(1) << 28;  // 268 MP, 1 GiB of RGBA
inline constexpr const char* kTooLargeText = "imagem grande demais para abrir";

inline bool pixelCountAllowed(std::uint64_t w, std::uint64_t h) { return w > 0 && h > 0 && w * h <= kMaxDecodedPixels; }

}  // namespace plumeo
