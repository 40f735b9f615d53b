// EXIF/TIFF reader and writer. Every read of the block is bounds-checked in
// 64-bit arithmetic; a damaged entry is skipped, a damaged sub-directory
// drops its pointer entry, and only an unreadable header or IFD0 fails.
#include "engine/exif.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace plumeo {

namespace {

// Turns an EXIF payload into an owned tree of directories, offers edits on that tree and
// serialises it again. parseExif cuts off the prefix, settles the byte order and passes the TIFF
// block to parseIFD, which opens one budget for the recursive parseDir. Values stay raw bytes in
// the order found there, so the setters, the readers and the writer all go by the tree's `order`.
// prepare has to run before encode, which has writeIFD lay out the block afresh with new offsets
// for directories and long values.
constexpr std::uint32_t kMaxCount = 1048576;
// IFD0 counts as depth 0, so directories at depths 1 to 3 are read. A pointer found at depth 3
// makes parseDir fail at depth 4, which drops that pointer.
constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxTiffBlock = 65527;  // 65533 segment bytes minus "Exif\0\0"

// Needs two readable bytes at `p`, at any alignment. The bytes 01 12 give 0x0112 (274) in
// big-endian order and 0x1201 in little-endian order.
std::uint16_t get16(const std::uint8_t* p, ByteOrder o) {
    return o == ByteOrder::big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                               : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

// Each byte that is shifted by 24 is widened to 32 unsigned bits first: as a plain int, a byte of
// 0x80 or more would run into the sign bit.
std::uint32_t get32(const std::uint8_t* p, ByteOrder o) {
    if (o == ByteOrder::big)
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void put16(std::uint8_t* p, std::uint16_t v, ByteOrder o) {
    if (o == ByteOrder::big) {
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
    } else {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void put32(std::uint8_t* p, std::uint32_t v, ByteOrder o) {
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian.
        int shift = o == ByteOrder::big ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<std::uint8_t>(v >> shift);
    }
}

// Tags whose value parseDir follows as a directory. SubIFDs is not among them: it stays a plain
// value, and prepare removes it from IFD0.
bool isPointerTag(std::uint16_t tag) {
    return tag == exiftag::kExifIFD || tag == exiftag::kGPSIFD || tag == exiftag::kInteropIFD;
}

Error invalidExif() { return makeError("EXIF inválido"); }

// Pointers may lead to the same directory many times over (each pointer
// entry of a directory can name the directory itself, or all of them the
// same one), which a plain depth limit turns into billions of entries and
// gigabytes of copies. The budget bounds the whole parse at a few times what
// a block without shared directories could hold; a sub-directory that does
// not fit in it is dropped like a damaged one, a value that does not fit is
// skipped like a damaged entry.
struct Budget {
    // One unit per table entry plus one per directory, so empty directories use it up too.
    std::size_t entries;
    // Value bytes that may still be copied, inline values included.
    std::size_t bytes;

    // A block of 1200 bytes gets 8 * (100 + 16) = 928 entry units and 8 * 1200 + 65536 = 75136
    // value bytes.
    explicit Budget(std::size_t blockSize)
        : entries(8 * (blockSize / 12 + 16)), bytes(8 * blockSize + 65536) {}
};

// The budget is passed by reference, so what one branch spends is gone for its siblings. An error
// is returned only before the entry loop; inside it, a problem costs just the entry concerned.
Result<Ifd> parseDir(std::span<const std::uint8_t> b, ByteOrder o, std::int64_t offset, int depth, Budget& budget) {
    const auto size = static_cast<std::int64_t>(b.size());
    // The first 8 bytes are the TIFF header, so no directory can start there, and the 2-byte entry
    // count must fit before it is read.
    if (depth > kMaxDepth || offset < 8 || offset + 2 > size) return std::unexpected(invalidExif());
    const std::int64_t n = get16(b.data() + offset, o);
    // The table must fit as a whole, but the next-IFD link behind it is not required: 3 entries at
    // offset 8 need 8 + 2 + 36 = 46 bytes.
    if (offset + 2 + 12 * n > size) return std::unexpected(invalidExif());
    // IFD0 is always read; a sub-directory must fit in what is left.
    if (depth > 0 && static_cast<std::size_t>(n) + 1 > budget.entries) return std::unexpected(invalidExif());
    // Depth 0 passes without the check above, so the subtraction is clamped to keep the unsigned
    // counter from wrapping.
    budget.entries -= std::min(budget.entries, static_cast<std::size_t>(n) + 1);

    Ifd dir;
    dir.entries.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t* e = b.data() + offset + 2 + 12 * i;
        const std::uint16_t tag = get16(e, o);
        const std::uint16_t typ = get16(e + 2, o);
        const std::uint32_t count = get32(e + 4, o);
        const std::size_t unit = exifTypeSize(typ);
        // Entries have a fixed 12 bytes, so the next one is found even if this one makes no sense.
        // The count limit keeps `len` at 8 MiB or less.
        if (unit == 0 || count > kMaxCount) continue;
        const std::size_t len = unit * count;
        if (len > budget.bytes) continue;

        IfdEntry entry;
        entry.tag = tag;
        entry.typ = typ;
        entry.count = count;
        // Up to 4 bytes sit in the entry itself; for more, the field holds an offset. Two SHORTs
        // (4 bytes) are inline, three (6 bytes) lie elsewhere.
        if (len > 4) {
            const std::int64_t at = get32(e + 8, o);
            // The value may lie anywhere, even over the header or another value, as long as it
            // ends inside the block.
            if (at + static_cast<std::int64_t>(len) > size) continue;
            entry.value.assign(b.begin() + at, b.begin() + at + static_cast<std::int64_t>(len));
        } else {
            entry.value.assign(e + 8, e + 8 + len);
        }
        // Charged before the recursion, so that a sub-directory sees what is really left; it stays
        // spent if the pointer is then dropped.
        budget.bytes -= len;

        // For a value longer than 4 bytes, the offset is the first four bytes of the fetched
        // value. A pointer entry with less than 4 bytes is kept as a plain value without `sub`.
        if (isPointerTag(tag) && len >= 4) {
            auto sub = parseDir(b, o, get32(entry.value.data(), o), depth + 1, budget);
            if (!sub) continue;  // the pointer and everything below it are lost
            entry.sub = std::make_unique<Ifd>(std::move(*sub));
        }
        dir.entries.push_back(std::move(entry));
    }
    return dir;
}

// Sets the first entry with `tag` to a fresh (typ, count 1, value) entry,
// or appends one.
void setEntry(Ifd& dir, IfdEntry entry) {
    // Replacing in place keeps the position and frees any sub-directory of the old entry. Further
    // entries with the same tag stay as they are.
    if (IfdEntry* e = dir.find(entry.tag)) *e = std::move(entry);
    else dir.entries.push_back(std::move(entry));
}

// The count of an ASCII value includes the closing zero byte: "abc" gives count 4.
IfdEntry asciiEntry(std::uint16_t tag, std::string_view text) {
    Bytes v(text.begin(), text.end());
    v.push_back(0);
    // Taken before `v` is moved from, as the evaluation order of the arguments below is not fixed.
    const auto count = static_cast<std::uint32_t>(v.size());
    return IfdEntry(tag, exiftype::kAscii, count, std::move(v));
}

// Offsets count from the first byte of `out`, so an even size means that whatever is appended next
// starts at an even offset.
void padEven(Bytes& out) {
    if (out.size() % 2 != 0) out.push_back(0);
}

}  // namespace

// The 0 makes parseDir skip an entry whose length it cannot work out.
std::size_t exifTypeSize(std::uint16_t typ) {
    switch (typ) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// ---- entries and directories ---------------------------------------------

IfdEntry::IfdEntry(std::uint16_t tag, std::uint16_t typ, std::uint32_t count, Bytes value)
    : tag(tag), typ(typ), count(count), value(std::move(value)) {}

// A unique_ptr cannot be copied, so the sub-directory is cloned, which runs this constructor again
// for each entry below.
IfdEntry::IfdEntry(const IfdEntry& other)
    : tag(other.tag), typ(other.typ), count(other.count), value(other.value),
      sub(other.sub ? std::make_unique<Ifd>(*other.sub) : nullptr) {}

IfdEntry& IfdEntry::operator=(const IfdEntry& other) {
    // The full copy is made before anything here changes, so a failed allocation leaves the entry
    // intact and `other` may even lie below this entry.
    if (this != &other) *this = IfdEntry(other);
    return *this;
}

// Defined here, where Ifd is a complete type, as deleting `sub` requires.
IfdEntry::~IfdEntry() = default;

// The result points into `entries`, so it may dangle once an entry is added or removed.
IfdEntry* Ifd::find(std::uint16_t tag) {
    for (IfdEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

const IfdEntry* Ifd::find(std::uint16_t tag) const {
    for (const IfdEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

void Ifd::removeAll(std::uint16_t tag) {
    std::erase_if(entries, [tag](const IfdEntry& e) { return e.tag == tag; });
}

// ---- reading -------------------------------------------------------------

Result<Ifd> parseIFD(std::span<const std::uint8_t> block, ByteOrder order, std::int64_t offset, int depth) {
    Budget budget(block.size());
    return parseDir(block, order, offset, depth, budget);
}

Result<ExifTree> parseExif(std::span<const std::uint8_t> payload) {
    // 14 bytes are the prefix and the 8-byte TIFF header, which covers the fixed-position reads
    // below.
    if (payload.size() < 14 || std::memcmp(payload.data(), "Exif\0\0", 6) != 0) return std::unexpected(invalidExif());
    // Offsets count from the byte order letters, not from the start of the payload.
    std::span<const std::uint8_t> block = payload.subspan(6);
    ExifTree tree;
    if (block[0] == 'I' && block[1] == 'I') tree.order = ByteOrder::little;
    else if (block[0] == 'M' && block[1] == 'M') tree.order = ByteOrder::big;
    else return std::unexpected(invalidExif());
    // Read in the order just found: 2A 00 passes after "II", 00 2A after "MM".
    if (get16(block.data() + 2, tree.order) != 42) return std::unexpected(invalidExif());
    auto ifd0 = parseIFD(block, tree.order, get32(block.data() + 4, tree.order), 0);
    if (!ifd0) return std::unexpected(ifd0.error());
    tree.ifd0 = std::move(*ifd0);
    return tree;
}

// ---- editing -------------------------------------------------------------

void ExifTree::setShort(Ifd& dir, std::uint16_t tag, std::uint16_t v) {
    Bytes value(2);
    // Stored in this tree's order, so `dir` has to be one of its directories.
    put16(value.data(), v, order);
    setEntry(dir, IfdEntry(tag, exiftype::kShort, 1, std::move(value)));
}

void ExifTree::setLong(Ifd& dir, std::uint16_t tag, std::uint32_t v) {
    Bytes value(4);
    put32(value.data(), v, order);
    setEntry(dir, IfdEntry(tag, exiftype::kLong, 1, std::move(value)));
}

std::string ExifTree::ascii(const Ifd& dir, std::uint16_t tag) const {
    const IfdEntry* e = dir.find(tag);
    if (!e || e->typ != exiftype::kAscii) return "";
    std::string text(e->value.begin(), e->value.end());
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::uint16_t> ExifTree::u16(const Ifd& dir, std::uint16_t tag) const {
    const IfdEntry* e = dir.find(tag);
    // Only the size is checked, so a big-endian LONG of 1 (00 00 00 01) reads as 0.
    if (!e || e->value.size() < 2) return std::nullopt;
    return get16(e->value.data(), order);
}

std::string ExifTree::dateOriginal() const {
    const IfdEntry* exif = ifd0.find(exiftag::kExifIFD);
    if (exif && exif->sub) {
        std::string t = ascii(*exif->sub, exiftag::kDateTimeOriginal);
        // A date of nothing but spaces or zero bytes comes back empty from ascii and so falls
        // through to DateTime too.
        if (!t.empty()) return t;
    }
    return ascii(ifd0, exiftag::kDateTime);
}

void ExifTree::prepare(std::int64_t width, std::int64_t height, bool removeGPS, std::string_view artist,
                       std::string_view copyright) {
    // These values are offsets into the source, or lengths of what lies there. The writer would
    // copy them unchanged, and they would then point at unrelated bytes.
    for (std::uint16_t tag : {exiftag::kStripOffsets, exiftag::kStripByteCounts, exiftag::kSubIFDs,
                              exiftag::kJPEGInterchangeFormat, exiftag::kJPEGInterchangeFormatLength})
        ifd0.removeAll(tag);
    if (removeGPS) ifd0.removeAll(exiftag::kGPSIFD);
    // 1 tells viewers not to turn or mirror the picture; it is written even when the source had no
    // such entry.
    setShort(ifd0, exiftag::kOrientation, 1);
    // Empty text leaves the source's own entry in place.
    if (!artist.empty()) setEntry(ifd0, asciiEntry(exiftag::kArtist, artist));
    if (!copyright.empty()) setEntry(ifd0, asciiEntry(exiftag::kCopyright, copyright));
    // Looked up after the last change to IFD0's entries, since an append may move them; the edits
    // below touch only the sub-directory's list.
    IfdEntry* exif = ifd0.find(exiftag::kExifIFD);
    if (exif && exif->sub) {
        Ifd& dir = *exif->sub;
        // Maker notes often hold offsets tied to their old place in the file, which encode does
        // not preserve.
        dir.removeAll(exiftag::kMakerNote);
        setLong(dir, exiftag::kPixelXDimension, static_cast<std::uint32_t>(width));
        setLong(dir, exiftag::kPixelYDimension, static_cast<std::uint32_t>(height));
    }
}

// ---- writing -------------------------------------------------------------

void ExifTree::writeIFD(Bytes& out, const Ifd& dir) const {
    // Indices are sorted rather than entries, as `dir` is const. TIFF wants ascending tags, and
    // the stable sort keeps duplicates in their order, so the first one stays first.
    std::vector<std::size_t> sorted(dir.entries.size());
    std::iota(sorted.begin(), sorted.end(), std::size_t{0});
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return dir.entries[a].tag < dir.entries[b].tag; });

    const std::size_t start = out.size();
    const std::size_t n = sorted.size();
    // Makes room for the count, the table and the next-IFD link, all zero; the link stays 0 and so
    // ends the chain. Two entries take 2 + 24 + 4 = 30 bytes.
    out.resize(start + 2 + 12 * n + 4, 0);
    put16(out.data() + start, static_cast<std::uint16_t>(n), order);

    // A pointer field still to be filled and the directory it leads to. `pos` is an index because
    // `out` may reallocate as it grows; `sub` stays owned by the tree.
    struct Pending {
        std::size_t pos;
        const Ifd* sub;
    };
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < n; ++i) {
        const IfdEntry& e = dir.entries[sorted[i]];
        const std::size_t slot = start + 2 + 12 * i;
        put16(out.data() + slot, e.tag, order);
        if (e.sub) {
            // A directory pointer is one 4-byte offset in the value field,
            // whatever count or type the source gave it: "as stored" would
            // make readers look for the offset elsewhere (a LONG with count
            // 195 has its values out of line) and misread the whole block.
            const std::uint16_t typ = (e.typ == exiftype::kLong || e.typ == exiftype::kIfd) ? e.typ : exiftype::kLong;
            put16(out.data() + slot + 2, typ, order);
            put32(out.data() + slot + 4, 1, order);
        } else {
            put16(out.data() + slot + 2, e.typ, order);
            put32(out.data() + slot + 4, e.count, order);
        }
        if (e.sub) {
            pending.push_back({slot + 8, e.sub.get()});
        } else if (e.value.size() > 4) {
            padEven(out);
            // The offset is the current end of `out`, so it is taken after the padding and before
            // the insert. Five bytes placed at 38 end at 43, and the next value starts at 44.
            put32(out.data() + slot + 8, static_cast<std::uint32_t>(out.size()), order);
            out.insert(out.end(), e.value.begin(), e.value.end());
        } else {
            // Short values start at the field's first byte in either order; the rest keeps the
            // zeros from the resize.
            std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(slot + 8));
        }
    }
    for (const Pending& p : pending) {
        padEven(out);
        // Fills the field noted above now that the directory's start is known. The recursion then
        // writes everything below it before the next sibling starts.
        put32(out.data() + p.pos, static_cast<std::uint32_t>(out.size()), order);
        writeIFD(out, *p.sub);
    }
}

std::optional<Bytes> ExifTree::encode() const {
    Bytes block = {0, 0, 0, 0, 0, 0, 0, 0};
    block[0] = block[1] = order == ByteOrder::little ? 'I' : 'M';
    put16(block.data() + 2, 42, order);
    // IFD0 follows the header directly. The header must be in `block` before writeIFD runs,
    // because offsets are taken from the block's size.
    put32(block.data() + 4, 8, order);
    writeIFD(block, ifd0);
    if (block.size() > kMaxTiffBlock) return std::nullopt;
    // Added last, so that the prefix does not shift the offsets.
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), block.begin(), block.end());
    return payload;
}

}  // namespace plumeo
