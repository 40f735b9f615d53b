// The EXIF/TIFF block: parsing an APP1 EXIF payload into a tree of
// directories, the edits the metadata policy makes to it, and encoding it
// back with sorted entries, even offsets and sub-directories depth first.
// A tree owns copies of its values, so editing never touches the bytes it
// was parsed from. The next-IFD link (IFD1, the thumbnail) is never read
// and never written. Plain values; one tree belongs to one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace plumeo {

enum class ByteOrder { little, big };  // "II" / "MM"

// TIFF tags the engine handles by number.
namespace exiftag {
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kDateTime = 306;
inline constexpr std::uint16_t kArtist = 315;
inline constexpr std::uint16_t kSubIFDs = 330;
inline constexpr std::uint16_t kJPEGInterchangeFormat = 513;
inline constexpr std::uint16_t kJPEGInterchangeFormatLength = 514;
inline constexpr std::uint16_t kCopyright = 33432;
inline constexpr std::uint16_t kExifIFD = 34665;
inline constexpr std::uint16_t kGPSIFD = 34853;
inline constexpr std::uint16_t kDateTimeOriginal = 36867;
inline constexpr std::uint16_t kMakerNote = 37500;
inline constexpr std::uint16_t kPixelXDimension = 40962;
inline constexpr std::uint16_t kPixelYDimension = 40963;
inline constexpr std::uint16_t kInteropIFD = 40965;
}  // namespace exiftag

// TIFF field types.
namespace exiftype {
inline constexpr std::uint16_t kAscii = 2;
inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kIfd = 13;  // a directory offset (TIFF 6 supplement)
}  // namespace exiftype

// Bytes per value of a TIFF field type; 0 for types not accepted (0, 14+).
std::size_t exifTypeSize(std::uint16_t typ);

struct Ifd;

// One directory entry. `value` is count × type size bytes in the tree's byte
// order. A pointer entry (Exif, GPS, Interoperability) that led to a readable
// directory carries it in `sub`; the writer then puts the directory's offset
// in the value field. Copies are deep.
struct IfdEntry {
    std::uint16_t tag = 0;
    std::uint16_t typ = 0;
    std::uint32_t count = 0;
    Bytes value;
    std::unique_ptr<Ifd> sub;

    IfdEntry() = default;
    IfdEntry(std::uint16_t tag, std::uint16_t typ, std::uint32_t count, Bytes value);
    IfdEntry(const IfdEntry& other);
    IfdEntry& operator=(const IfdEntry& other);
    IfdEntry(IfdEntry&&) noexcept = default;
    IfdEntry& operator=(IfdEntry&&) noexcept = default;
    ~IfdEntry();
};

// One directory: entries in the order read; new ones go at the end.
struct Ifd {
    std::vector<IfdEntry> entries;

    // The first entry with the tag, or null.
    IfdEntry* find(std::uint16_t tag);
    const IfdEntry* find(std::uint16_t tag) const;
    // Removes every entry with the tag (and whatever hangs below it).
    void removeAll(std::uint16_t tag);
};

// A parsed (or new) EXIF block. The default value is the new tree the
// metadata policy starts from: big-endian, empty IFD0.
struct ExifTree {
    ByteOrder order = ByteOrder::big;
    Ifd ifd0;

    // The first entry with the tag becomes (tag, SHORT/LONG, 1, v, no sub);
    // without one such an entry is appended.
    void setShort(Ifd& dir, std::uint16_t tag, std::uint16_t v);
    void setLong(Ifd& dir, std::uint16_t tag, std::uint32_t v);

    // The first entry's text with trailing zero bytes and spaces cut off,
    // when it is of type ASCII; otherwise "".
    std::string ascii(const Ifd& dir, std::uint16_t tag) const;

    // The first entry's first two value bytes as an unsigned 16-bit number
    // in the tree's order (whatever its type), when the value has them. The
    // orientation read is u16(ifd0, exiftag::kOrientation).
    std::optional<std::uint16_t> u16(const Ifd& dir, std::uint16_t tag) const;

    // DateTimeOriginal of the Exif directory when present, else IFD0's
    // DateTime; "" when neither exists. parseExifDate reads it.
    std::string dateOriginal() const;

    // Rewrites the tree for an output of width × height: strips strip,
    // thumbnail and SubIFD pointers, the GPS directory when asked, sets
    // Orientation 1, Artist and Copyright when given, removes the MakerNote
    // and sets the pixel dimensions in the Exif directory when there is one.
    void prepare(std::int64_t width, std::int64_t height, bool removeGPS, std::string_view artist,
                 std::string_view copyright);

    // "Exif\0\0" and the TIFF block; no value when the block would exceed
    // 65527 bytes (the payload then fits no segment).
    std::optional<Bytes> encode() const;

    // Appends `dir` and everything below it to the TIFF block `out` (which
    // starts with the 8-byte header); offsets count from out's first byte.
    void writeIFD(Bytes& out, const Ifd& dir) const;
};

// Parses an APP1 EXIF payload ("Exif\0\0", then "II" or "MM", 42, the IFD0
// offset). "EXIF inválido" when the header or IFD0 is unreadable; damaged
// entries and sub-directories are dropped one by one.
Result<ExifTree> parseExif(std::span<const std::uint8_t> payload);

// Parses the directory at `offset` of the TIFF block, following Exif, GPS
// and Interoperability pointers down to depth 3. "EXIF inválido" when the
// depth is above 3, the offset below 8, or the entry table does not fit.
Result<Ifd> parseIFD(std::span<const std::uint8_t> block, ByteOrder order, std::int64_t offset, int depth);

}  // namespace plumeo
