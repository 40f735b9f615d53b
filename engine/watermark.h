// The logo watermark: a PNG mark decoded once per batch, then scaled, placed
// and blended over every output image. All workers of a batch share one
// watermarker read-only; `apply` writes only into the photo it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/records.h"
#include "engine/types.h"

namespace plumeo {

struct Watermarker {
    ImageRef img;   // the decoded mark, premultiplied RGBA at (0,0), never empty
    Watermark cfg;  // scale and opacity defaults applied

    // Draws the mark into `photo` in place. Safe to call from several
    // threads at once, each with its own photo.
    void apply(Image& photo) const;
};

// None (and no error) when the mark is off. Errors: "marca d'água vazia:
// escreva um texto ou escolha um logo" for empty or non-base64 data, "não
// consegui ler a imagem da marca d'água (use PNG)" for anything not a PNG.
Result<std::optional<Watermarker>> newWatermarker(const Watermark& settings);

// The batch's mark, if any, drawn into `photo`; nothing for none.
void applyWatermark(const std::optional<Watermarker>& wm, Image& photo);

// Where and how the mark lands on a photo: the target rectangle (before
// clipping to the photo, so x or y may be negative), and the opacity as an
// 8-bit factor. `draw` is false when the fitted mark is empty.
struct MarkPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::uint8_t alpha = 255;
    bool draw = false;
};
MarkPlacement placeMark(const Watermark& cfg, int photoWidth, int photoHeight, int markWidth, int markHeight);

// Bilinear enlargement of a mark to width × height (rows on parallelRows).
Image upscaleNearestSmooth(const Image& src, int width, int height);

// Source-over of `mark` (its top-left at (x, y), clipped to the photo) with
// every mark channel scaled by alpha/255; premultiplied colour.
void compositeMark(Image& photo, const Image& mark, int x, int y, std::uint8_t alpha);

}  // namespace plumeo
