// textMarkDataUrl over Pango and cairo (the system's fonts through
// fontconfig); the shadow is a Gaussian-like blur of the text's coverage.
#include "cli/text_mark.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/base64.h"
#include "engine/utf8.h"

namespace plumeo::cli {
namespace {

constexpr double kSize = 220;    // font size in pixels
// Must exceed the reach of the shadow, or its edge would be cut off. The blur has sigma 8.8 and a
// box radius of 8, so three passes spread 24 pixels, and the offset of 4.4 rounds to 4: 28 in all,
// within 40.
constexpr int kMargin = 40;      // transparent room around the ink
constexpr double kShadowAlpha = 0.45;
constexpr double kShadowBlur = 0.08 * kSize;     // as a canvas shadowBlur: sigma = blur / 2
constexpr double kShadowOffsetY = 0.02 * kSize;

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
// A PangoLayout is a GObject, so it is released by dropping a reference, not by a destroy call.
struct LayoutFree {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;
using Layout = std::unique_ptr<PangoLayout, LayoutFree>;

// Used both for measuring and for drawing, so the two layouts share font and text and the measured
// ink fits what is drawn.
Layout newLayout(cairo_t* cr, const std::string& text) {
    Layout layout(pango_cairo_create_layout(cr));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "system-ui,sans-serif");
    pango_font_description_set_weight(font, PangoWeight(500));
    // An absolute size is in device units, not points, so the result does not depend on a
    // resolution setting. Pango expects it multiplied by PANGO_SCALE.
    pango_font_description_set_absolute_size(font, kSize * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    // The layout keeps its own copy of the description, so this one is still ours to free.
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
}

// Three box passes each way: close to a Gaussian of the given sigma.
void blurAlpha(std::vector<float>& a, int w, int h, double sigma) {
    // Three boxes of width 2r + 1 have a combined variance of ((2r + 1)² - 1) / 4; setting that
    // equal to sigma² and solving for r gives this formula. For sigma 8.8 it yields 8.3, rounded
    // to 8. At least 1 is used, so there is always some blur.
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<float> line;
    auto pass = [&](int count, int length, auto at) {
        line.resize(static_cast<std::size_t>(length));
        for (int k = 0; k < count; ++k) {
            // The pass writes its result in place, so the window has to read from a copy of the
            // original values.
            for (int i = 0; i < length; ++i) line[i] = at(k, i);
            double sum = 0;
            // Samples outside the image count as zero but the divisor stays 2r + 1, so the shadow
            // fades out towards the borders.
            for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < length) ? line[i] : 0;
            for (int i = 0; i < length; ++i) {
                at(k, i) = static_cast<float>(sum / (2 * r + 1));
                // Slides the window instead of summing it again, so the cost does not grow with r.
                // With r = 8, going from i = 10 to 11 drops line[2] and adds line[19].
                const int out = i - r, in = i + r + 1;
                if (out >= 0) sum -= line[out];
                if (in < length) sum += line[in];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) -> float& { return a[static_cast<std::size_t>(y) * w + x]; });
        pass(w, h, [&](int x, int y) -> float& { return a[static_cast<std::size_t>(y) * w + x]; });
    }
}

// cairo may deliver the PNG in several pieces, so each call appends. The closure must point to a
// Bytes.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

Error drawError() { return makeError("não consegui desenhar o texto da marca d'água"); }

}  // namespace

Result<std::string> textMarkDataUrl(const std::string& input) {
    std::string text(trimSpace(input));
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (text.empty()) return std::unexpected(makeError("marca d'água vazia: escreva um texto ou escolha um logo"));

    // Measure on a scratch surface, then draw on one of the ink's size.
    Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context measure(cairo_create(scratch.get()));
    Layout probe = newLayout(measure.get(), text);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(probe.get(), &ink, &logical);
    // Text without visible ink, such as a character that draws nothing, passes the empty check
    // above and is caught here.
    if (ink.width <= 0 || ink.height <= 0) return std::unexpected(drawError());
    const int width = ink.width + 2 * kMargin;
    const int height = ink.height + 2 * kMargin;
    // cairo's image surfaces go no further than 32767 pixels a side, so the check comes before one
    // is created.
    if (width > 32767 || height > 32767) return std::unexpected(makeError("texto da marca d'água longo demais"));

    // The text's coverage, placed with its ink at the margin.
    Surface cover(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    Context cc(cairo_create(cover.get()));
    Layout layout = newLayout(cc.get(), text);
    // The ink rarely starts at the layout's origin. With ink.x = 5 the origin goes to 35, which
    // puts the leftmost ink at 40.
    cairo_move_to(cc.get(), kMargin - ink.x, kMargin - ink.y);
    pango_cairo_show_layout(cc.get(), layout.get());
    cairo_surface_flush(cover.get());
    // Also catches a failed creation, for which the pixel pointer fetched below would be null.
    if (cairo_surface_status(cover.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected(drawError());

    // Shadow: the coverage blurred and moved down, black at 45 %.
    const int coverStride = cairo_image_surface_get_stride(cover.get());
    const unsigned char* coverData = cairo_image_surface_get_data(cover.get());
    std::vector<float> shadow(static_cast<std::size_t>(width) * height, 0.f);
    const int dy = static_cast<int>(std::lround(kShadowOffsetY));
    // The last dy rows of the coverage are not copied. They lie in the empty margin, so no ink is
    // lost.
    for (int y = 0; y + dy < height; ++y)
        for (int x = 0; x < width; ++x)
            shadow[static_cast<std::size_t>(y + dy) * width + x] = coverData[y * coverStride + x] / 255.f;
    blurAlpha(shadow, width, height, kShadowBlur / 2);

    // Premultiplied ARGB: white text over the shadow.
    Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_surface_flush(out.get());
    const int outStride = cairo_image_surface_get_stride(out.get());
    unsigned char* outData = cairo_image_surface_get_data(out.get());
    for (int y = 0; y < height; ++y) {
        // Rows are found through the stride, since cairo may pad them beyond the width.
        auto* row = reinterpret_cast<std::uint32_t*>(outData + static_cast<std::ptrdiff_t>(y) * outStride);
        for (int x = 0; x < width; ++x) {
            const float t = coverData[y * coverStride + x] / 255.f;
            const float s = static_cast<float>(kShadowAlpha) * std::min(1.f, shadow[static_cast<std::size_t>(y) * width + x]);
            const float alpha = t + s * (1 - t);          // source-over of white on black
            // Coverage 51 under a full shadow: t = 0.2, s = 0.45, alpha = 0.2 + 0.45 * 0.8 = 0.56,
            // so a = 143 and c = 51. The colour can never exceed alpha, as premultiplied pixels
            // require.
            const auto a = static_cast<std::uint32_t>(std::lround(alpha * 255));
            const auto c = static_cast<std::uint32_t>(std::lround(t * 255));  // premultiplied white
            row[x] = (a << 24) | (c << 16) | (c << 8) | c;
        }
    }
    // Tells cairo that the pixels were changed behind its back; this has to come before the
    // surface is encoded.
    cairo_surface_mark_dirty(out.get());
    Bytes png;
    if (cairo_surface_write_to_png_stream(out.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(drawError());
    return dataUrl("image/png", png);
}

}  // namespace plumeo::cli
