// The HEIF branch of source loading, the Display-P3 to sRGB conversion, and
// the small HEIF helpers the photo list uses (upright size, preview picture).
#pragma once

#include <cstdint>

#include "engine/load.h"
#include "engine/types.h"

namespace plumeo {

// Fills img, orientation (1), icc, exifPayload, xmp and taken of a record
// whose raw is set. Error: "HEIC inválido ou de um tipo que o Plumeo ainda
// não abre", or the pixel-limit refusal; admits the picture to the pixel
// budget before decoding (see loadSource).
Result<void> loadHEIC(Source& src, const CancelProbe& cancel = {});

// Converts Display-P3 pixels to sRGB in place, alpha untouched. Rows run on
// parallelRows; the caller owns the image.
void p3ToSRGB(Image& image);
// The same on rows [from, to) only (the per-band kernel).
void p3ToSRGBRows(Image& image, int from, int to);

// The EXIF orientation in the file's EXIF block, 1 to 8; 1 when absent.
int heicOrientation(const Bytes& file);

struct HeicSize {
    int width = 0;
    int height = 0;
    bool ok = false;
};
// The upright size from the header (no decoding): the spatial extent,
// swapped when the EXIF orientation is 5 to 8.
HeicSize heicSize(const Bytes& file);

// A picture for small previews: the embedded thumbnail when it has the
// photo's shape and a side of at least `size`, else the primary image;
// flattened on white, no colour conversion. The picture decoded is admitted
// to the pixel budget first; `grant` holds its share for the caller (the
// shorter form gives it back on return).
Result<Image> heicPreviewImage(const Bytes& file, int size, PixelGrant& grant);
Result<Image> heicPreviewImage(const Bytes& file, int size);

}  // namespace plumeo
