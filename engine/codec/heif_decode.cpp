// libheif adapter: one context per file, handles released by RAII, every
// libheif error turned into an engine error value.
#include "engine/codec/heif_decode.h"

#include <libheif/heif.h>

#include "engine/codec/hevc_strict.h"

#include <cstring>
#include <string>
#include <vector>

namespace plumeo {

namespace {

// Opens a HEIF from memory and hands out its picture, thumbnail, sizes and metadata. Opening
// parses the boxes and keeps the context and primary handle in Impl, which the later calls read.
// Both decodes, primary and thumbnail, run through one routine that asks libheif for interleaved
// RGBA, checks what came back and copies it into an engine image; EXIF and XMP share one block
// search. Handles and images go into owning wrappers before their error code is looked at, so
// early returns release them.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;
using HeifImagePtr = std::unique_ptr<heif_image, ImageRelease>;

// Copies libheif's message into the engine error, so the text stays valid after the context or
// image it may belong to is released. A null or empty message leaves just `what`.
Error heifError(const char* what, const heif_error& e) {
    std::string text = what;
    if (e.message && *e.message) {
        text += ": ";
        text += e.message;
        // libheif ends some messages with a line break.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    }
    return makeError(std::move(text));
}

struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Decodes a handle to 8-bit RGBA with its transformations applied and copies
// the padded rows into a tight, premultiplied engine image. Decoding is
// strict and goes through the strict HEVC plugin: a picture with decoding
// warnings, or not in the form asked for, is an error, never a black image.
Result<Image> decodeHandle(const heif_image_handle* handle) {
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) return std::unexpected(makeError("sem memória para decodificar o HEIF"));
    options->strict_decoding = 1;
    options->decoder_id = strictHevcDecoderId();
    heif_image* raw = nullptr;
    heif_error err = heif_decode_image(handle, &raw, heif_colorspace_RGB,
                                       heif_chroma_interleaved_RGBA, options.get());
    HeifImagePtr img(raw);
    // A plugin failure gets one fixed text here, so the plugin's own wording does not reach the
    // caller; other errors keep libheif's message.
    if (err.code == heif_error_Decoder_plugin_error) {
        return std::unexpected(makeError("falha ao decodificar HEIF: dados da imagem incompletos ou danificados"));
    }
    if (err.code != heif_error_Ok || !img) return std::unexpected(heifError("falha ao decodificar HEIF", err));
    heif_error warning{};
    // A decode can report success and still leave warnings on the image. One slot is enough, since
    // the first warning already fails the picture.
    if (heif_image_get_decoding_warnings(img.get(), 0, &warning, 1) > 0) {
        return std::unexpected(heifError("falha ao decodificar HEIF", warning));
    }

    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    // The copy below reads 4 * w bytes from each row, so the stride must cover that, and the
    // layout must really be 8-bit RGBA, before any row is touched.
    if (!plane || w <= 0 || h <= 0 || stride < 4 * w || heif_image_get_colorspace(img.get()) != heif_colorspace_RGB ||
        heif_image_get_chroma_format(img.get()) != heif_chroma_interleaved_RGBA ||
        heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved) != 8) {
        return std::unexpected(makeError("falha ao decodificar HEIF: imagem ausente ou incompleta"));
    }
    Image out = unsetImage(w, h);
    // Alpha is multiplied in only when the file stores straight colour with an alpha channel;
    // doing it to premultiplied data would darken translucent pixels twice.
    const bool premultiply = heif_image_handle_has_alpha_channel(handle) &&
                             !heif_image_handle_is_premultiplied_alpha(handle);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* dst = out.row(y);
        std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        if (!premultiply) continue;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = dst + 4 * x;
            const unsigned a = p[3];
            if (a == 255) continue;
            // Adding 127 rounds to nearest: 100 at alpha 129 is 12900 / 255 = 50.6, and (12900 +
            // 127) / 255 gives 51. Alpha 255 would change nothing, hence the skip above.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
        }
    }
    return out;
}

}  // namespace

struct HeifFile::Impl {
    ContextPtr ctx;
    // Declared after `ctx` because members are destroyed in reverse order: the handle is released
    // before the context it came from.
    HandlePtr primary;

    // Asks for a single ID, so further thumbnails are ignored. The returned handle is owned by the
    // caller, separately from `primary`.
    Result<HandlePtr> thumbnail() const {
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &id, 1) < 1) {
            return std::unexpected(makeError("HEIF sem miniatura"));
        }
        heif_image_handle* raw = nullptr;
        heif_error err = heif_image_handle_get_thumbnail(primary.get(), id, &raw);
        HandlePtr th(raw);
        if (err.code != heif_error_Ok || !th) return std::unexpected(heifError("miniatura HEIF ilegível", err));
        return th;
    }

    // The first metadata block that passes `want`, as stored.
    template <class Want>
    Result<Bytes> metadata(const char* typeFilter, Want want) const {
        const int n = heif_image_handle_get_number_of_metadata_blocks(primary.get(), typeFilter);
        if (n <= 0) return std::unexpected(makeError("HEIF sem metadados"));
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        const int got = heif_image_handle_get_list_of_metadata_block_IDs(primary.get(), typeFilter, ids.data(), n);
        for (int i = 0; i < got; ++i) {
            if (!want(ids[i])) continue;
            const std::size_t size = heif_image_handle_get_metadata_size(primary.get(), ids[i]);
            Bytes data(size);
            heif_error err = heif_image_handle_get_metadata(primary.get(), ids[i], data.data());
            // A matching block that can't be read ends the search with an error; later matches are
            // not tried.
            if (err.code != heif_error_Ok) return std::unexpected(heifError("metadados HEIF ilegíveis", err));
            return data;
        }
        return std::unexpected(makeError("HEIF sem metadados"));
    }
};

HeifFile::HeifFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeifFile::HeifFile(HeifFile&&) noexcept = default;
HeifFile& HeifFile::operator=(HeifFile&&) noexcept = default;
HeifFile::~HeifFile() = default;

Result<HeifFile> HeifFile::open(const Bytes& file) {
    auto impl = std::make_unique<Impl>();
    impl->ctx.reset(heif_context_alloc());
    if (!impl->ctx) return std::unexpected(makeError("sem memória para abrir o HEIF"));
    // libheif keeps the pointer, so `file` must also not be resized or modified while the HeifFile
    // is in use.
    heif_error err = heif_context_read_from_memory_without_copy(impl->ctx.get(), file.data(), file.size(), nullptr);
    if (err.code != heif_error_Ok) return std::unexpected(heifError("HEIF ilegível", err));
    heif_image_handle* raw = nullptr;
    err = heif_context_get_primary_image_handle(impl->ctx.get(), &raw);
    impl->primary.reset(raw);
    if (err.code != heif_error_Ok || !impl->primary) return std::unexpected(heifError("HEIF sem imagem principal", err));
    return HeifFile(std::move(impl));
}

int HeifFile::displayWidth() const { return heif_image_handle_get_width(impl_->primary.get()); }
int HeifFile::displayHeight() const { return heif_image_handle_get_height(impl_->primary.get()); }

// libheif gives the size after all transformations and the bare ispe. The
// ispe is the wanted size unless a clean aperture cropped it; then the handle
// size is used, turned to the ispe's shape (a crop does not rotate).
int HeifFile::headerWidth() const {
    const int iw = heif_image_handle_get_ispe_width(impl_->primary.get());
    const int ih = heif_image_handle_get_ispe_height(impl_->primary.get());
    const int dw = displayWidth(), dh = displayHeight();
    if (iw <= 0 || ih <= 0) return dw;
    // Equal sizes, straight or swapped, mean that no crop changed the size: ispe 4000x3000 shown
    // as 3000x4000 returns 4000.
    if ((dw == iw && dh == ih) || (dw == ih && dh == iw)) return iw;
    // With a crop and a quarter turn, ispe 4000x3000 and display 2800x3800 differ in shape, so the
    // width is dh = 3800. Equal sides count as wide.
    return ((iw >= ih) == (dw >= dh)) ? dw : dh;
}

// Runs the same tests as headerWidth() and returns the opposite side, so the two must be changed
// together: ispe 4000x3000 with display 2800x3800 gives 2800 here.
int HeifFile::headerHeight() const {
    const int iw = heif_image_handle_get_ispe_width(impl_->primary.get());
    const int ih = heif_image_handle_get_ispe_height(impl_->primary.get());
    const int dw = displayWidth(), dh = displayHeight();
    if (iw <= 0 || ih <= 0) return dh;
    if ((dw == iw && dh == ih) || (dw == ih && dh == iw)) return ih;
    return ((iw >= ih) == (dw >= dh)) ? dh : dw;
}

Result<HeifPicture> HeifFile::decodePrimary() const {
    const heif_image_handle* handle = impl_->primary.get();
    auto image = decodeHandle(handle);
    if (!image) return std::unexpected(image.error());
    HeifPicture pic;
    pic.image = std::move(*image);

    // The nclx box is read from the handle: a decoded image carries a default
    // profile of libheif's own when the file has none.
    heif_color_profile_nclx* nclx = nullptr;
    heif_error err = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    // Without an nclx profile colourPrimaries keeps kPrimariesUnspecified. libheif allocates the
    // profile, so it is freed with libheif's own function.
    if (err.code == heif_error_Ok && nclx) {
        pic.colourPrimaries = static_cast<int>(nclx->color_primaries);
        heif_nclx_color_profile_free(nclx);
    }
    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0) {
        Bytes icc(iccSize);
        // An unreadable ICC profile does not fail the decode: pic.icc stays empty, as for a file
        // without one.
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) pic.icc = std::move(icc);
    }
    return pic;
}

Result<std::pair<int, int>> HeifFile::thumbnailSize() const {
    auto th = impl_->thumbnail();
    if (!th) return std::unexpected(th.error());
    return std::pair{heif_image_handle_get_width(th->get()), heif_image_handle_get_height(th->get())};
}

Result<Image> HeifFile::decodeThumbnail() const {
    auto th = impl_->thumbnail();
    if (!th) return std::unexpected(th.error());
    return decodeHandle(th->get());
}

Result<Bytes> HeifFile::rawExif() const {
    auto block = impl_->metadata("Exif", [](heif_item_id) { return true; });
    if (!block) return block;
    if (block->size() < 4) return std::unexpected(makeError("EXIF do HEIF truncado"));
    const std::size_t offset = (std::size_t{(*block)[0]} << 24) | (std::size_t{(*block)[1]} << 16) |
                               (std::size_t{(*block)[2]} << 8) | std::size_t{(*block)[3]};
    // The size check above keeps size() - 4 from wrapping. An offset equal to it passes and gives
    // an empty result.
    if (offset > block->size() - 4) return std::unexpected(makeError("EXIF do HEIF truncado"));
    // If the first four bytes are 00 00 00 06, the copy starts at byte 10: 4 for the field itself
    // plus 6.
    return Bytes(block->begin() + static_cast<std::ptrdiff_t>(4 + offset), block->end());
}

Result<Bytes> HeifFile::rawXMP() const {
    const heif_image_handle* handle = impl_->primary.get();
    // The "mime" filter can match items of other content types too, so the predicate compares the
    // type; a null type is no match.
    return impl_->metadata("mime", [handle](heif_item_id id) {
        const char* type = heif_image_handle_get_metadata_content_type(handle, id);
        return type && std::strcmp(type, "application/rdf+xml") == 0;
    });
}

}  // namespace plumeo
