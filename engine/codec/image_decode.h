// The generic decode: JPEG, PNG or HEIF recognised by content (never by file
// name), to the engine's premultiplied RGBA image.
#pragma once

#include <functional>

#include "engine/codec/byte_view.h"
#include "engine/types.h"

namespace plumeo {

enum class ImageKind { Unknown, JPEG, PNG, HEIF };

// By signature: JPEG starts FF D8 FF; PNG with its 8-byte signature; HEIF is
// an ISO-BMFF file whose leading "ftyp" box names a HEIF brand (heic, heix,
// hevc, hevx, heim, heis, hevm, hevs, mif1, msf1) as major or compatible brand.
ImageKind sniffImageKind(ByteView data);

// The HEIF branch: the still decoder over libheif lives with source loading
// and is handed in here, so the codec layer does not depend on it.
using HeifDecodeFn = std::function<Result<Image>(ByteView)>;

// JPEG: full scale, smooth chroma, stored orientation. PNG: decodePNG. HEIF:
// `heif` (upright, as that decoder gives it); without one an error. Unknown
// content: "formato de imagem não reconhecido".
Result<Image> decodeImage(ByteView data, const HeifDecodeFn& heif = {});

}  // namespace plumeo
