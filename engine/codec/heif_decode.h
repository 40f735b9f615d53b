// HEIF/HEVC still decoding over libheif: the primary image upright (rotation,
// mirror and clean aperture applied), its nclx colour primaries and ICC
// profile, the header size, the embedded thumbnail and the raw EXIF and XMP
// blocks. The source loader (engine/heic) puts its own messages in place of
// these errors; libheif never shows through this header.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/types.h"

namespace plumeo {

// ITU-T H.273 colour primaries: 2 means "unspecified", 12 is Display P3 (D65).
inline constexpr int kPrimariesUnspecified = 2;
inline constexpr int kPrimariesP3 = 12;

struct HeifPicture {
    Image image;                             // premultiplied RGBA, tight stride
    int colourPrimaries = kPrimariesUnspecified;  // from the file's nclx box
    Bytes icc;                               // empty when the file has none
};

// One parsed HEIF file. Reading parses the boxes only; nothing is decoded
// until asked. Not copyable; safe to use from one thread at a time.
class HeifFile {
public:
    // Parses the file's boxes. The bytes are not copied: `file` must outlive
    // the HeifFile (hence no temporaries).
    static Result<HeifFile> open(const Bytes& file);
    static Result<HeifFile> open(Bytes&&) = delete;

    HeifFile(HeifFile&&) noexcept;
    HeifFile& operator=(HeifFile&&) noexcept;
    ~HeifFile();

    // Size of the primary image as libheif will decode it (transformations
    // applied); what a decode would allocate.
    int displayWidth() const;
    int displayHeight() const;

    // The spatial extent after the clean aperture, before rotation.
    int headerWidth() const;
    int headerHeight() const;

    // The primary image decoded to RGBA with its transformations applied.
    Result<HeifPicture> decodePrimary() const;

    // Size of the primary's first thumbnail (transformations applied), or an
    // error when it has none.
    Result<std::pair<int, int>> thumbnailSize() const;
    // The first thumbnail decoded, transformations applied.
    Result<Image> decodeThumbnail() const;

    // The EXIF block from its TIFF byte-order mark on (the 4-byte offset that
    // HEIF stores in front is skipped), or an error when there is none.
    Result<Bytes> rawExif() const;
    // The metadata item typed "application/rdf+xml", or an error.
    Result<Bytes> rawXMP() const;

private:
    struct Impl;
    explicit HeifFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace plumeo
