// sanitizers: address
#include "engine/exif.h"
#include "engine/segments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <unistd.h>

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// Checks the EXIF reader, editor and writer against blocks built by hand, against expected bytes
// written out in hex, and against exiftool on real files. A typical test lays out a TIFF block at
// chosen offsets, puts the Exif signature in front, parses it into a tree, and then inspects the
// tree or prepares and encodes it again. Offsets inside a block count from the TIFF header, not
// from the signature. The real-file tests pull the payload out of a JPEG's segments, and some put
// the edited one back and have exiftool judge the result, so they need exiftool on the path.
Bytes hex(std::string_view text) {
    Bytes out;
    // -1 means no half byte is waiting.
    int nibble = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        // Anything that is not a hex digit is skipped, so the expected blocks can be spaced by
        // field.
        if (v < 0) continue;
        if (nibble < 0) nibble = v;
        else {
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

// The signature is "Exif" and two zero bytes; the zero fill supplies those two, and the TIFF block
// starts at byte 6.
Bytes withExifHeader(const Bytes& tiff) {
    Bytes p(6 + tiff.size(), 0);
    std::copy_n("Exif", 4, p.begin());
    std::copy(tiff.begin(), tiff.end(), p.begin() + 6);
    return p;
}

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes a hand-made TIFF block in either byte order: put16/put32 at any
// offset, growing the block as needed.
struct TiffBlock {
    ByteOrder order;
    Bytes b;

    // ifd0 is written as given and not checked, so a test can aim it at a bad place. The block is
    // 8 bytes long after this: byte order mark, the number 42 and the offset.
    explicit TiffBlock(ByteOrder o, std::uint32_t ifd0 = 8) : order(o) {
        b = o == ByteOrder::little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
        put16(2, 42);
        put32(4, ifd0);
    }
    // Only ever lengthens the block, filling with zeros, so parts can be written in any order and
    // gaps read as zero.
    void grow(std::size_t n) {
        if (b.size() < n) b.resize(n, 0);
    }
    void put16(std::size_t at, std::uint32_t v) {
        grow(at + 2);
        // Big-endian shifts by 8 then 0, little-endian by 0 then 8: 0x0102 becomes 01 02 or 02 01.
        for (int i = 0; i < 2; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (order == ByteOrder::big ? 8 - 8 * i : 8 * i));
    }
    void put32(std::size_t at, std::uint32_t v) {
        grow(at + 4);
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (order == ByteOrder::big ? 24 - 8 * i : 8 * i));
    }
    // Copied as they are, with no regard to byte order, which suits text.
    void bytes(std::size_t at, std::string_view s) {
        grow(at + s.size());
        std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    struct Raw {
        // typ is the TIFF type number: 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED.
        std::uint16_t tag, typ;
        std::uint32_t count, field;  // field: inline value (left-aligned for SHORT) or offset
    };
    // A directory at `at`. `field` is written in the block's order, except
    // a lone SHORT (its two bytes first) and inline ASCII/UNDEFINED bytes
    // (written as the hex reads, most significant byte first).
    void dir(std::size_t at, std::initializer_list<Raw> entries) {
        // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link: one with 3 entries
        // at 200 ends at 242, and whatever the test places next must start at or after that.
        put16(at, static_cast<std::uint32_t>(entries.size()));
        std::size_t slot = at + 2;
        for (const Raw& e : entries) {
            put16(slot, e.tag);
            put16(slot + 2, e.typ);
            put32(slot + 4, e.count);
            // A lone SHORT sits in the first two bytes of the field. Written as 32 bits in
            // big-endian, 6 would come out as 00 00 00 06 and read back as 0.
            if (e.typ == exiftype::kShort && e.count == 1) {
                put16(slot + 8, e.field);
            } else if ((e.typ == exiftype::kAscii || e.typ == 7) && e.count <= 4) {
                grow(slot + 12);
                // 0x41424300 gives "ABC" and its zero in both byte orders.
                for (int i = 0; i < 4; ++i) b[slot + 8 + i] = static_cast<std::uint8_t>(e.field >> (24 - 8 * i));
            } else {
                put32(slot + 8, e.field);
            }
            slot += 12;
        }
        // A zero link: no further directory follows this one.
        put32(slot, 0);
    }
};

// Keeps the stored order and duplicates, so comparing with a list checks what was dropped, what
// stayed and where.
std::vector<std::uint16_t> tagsOf(const Ifd& d) {
    std::vector<std::uint16_t> t;
    for (const IfdEntry& e : d.entries) t.push_back(e.tag);
    return t;
}

TEST(ExifEncode, ReproducesTheMinimalArtistBlockByteForByte) {
    ExifTree tree;  // new: big-endian, empty IFD0
    // The size 640 x 480 leaves no trace in the block, because a new tree has no Exif directory to
    // hold it. Orientation 1 and the artist are all that is written.
    tree.prepare(640, 480, true, "Foto", "");
    auto payload = tree.encode();
    ASSERT_TRUE(payload);
    const Bytes tiff = hex(
        "4D 4D 00 2A 00 00 00 08  00 02"
        "01 12 00 03 00 00 00 01 00 01 00 00"
        "01 3B 00 02 00 00 00 05 00 00 00 26"
        "00 00 00 00  46 6F 74 6F 00");
    // The header, count, two entries and link take 8 + 2 + 24 + 4 = 38 bytes, which is the 0x26
    // stored as Artist's offset; "Foto" with its zero brings it to 43. The odd length at the end
    // gets no pad byte.
    ASSERT_EQ(tiff.size(), 43u);
    EXPECT_EQ(*payload, withExifHeader(tiff));
    EXPECT_EQ(payload->size(), 49u);

    Bytes segment;
    writeSegment(segment, 0xE1, *payload);
    // The segment length counts its own two bytes but not the marker: 49 + 2 = 51 = 0x33, and 53
    // with the marker.
    EXPECT_EQ(Bytes(segment.begin(), segment.begin() + 4), hex("FF E1 00 33"));
    EXPECT_EQ(segment.size(), 53u);
}

// Each TEST_P below runs once per byte order, with the parameter choosing how TiffBlock writes.
class ExifParse : public ::testing::TestWithParam<ByteOrder> {};

TEST_P(ExifParse, DamagedEntriesAndDirectoriesAreDroppedOneByOne) {
    TiffBlock t(GetParam());
    // IFD0 at 8 with 9 entries: table 8..118, values from 120.
    t.dir(8, {
                 {271, 2, 6, 130},                        // Make "Canon" (out of line)
                 {256, 0, 1, 0},                          // type 0
                 {257, 14, 1, 0},                         // type 14
                 {258, 7, 1048577, 120},                  // count over the limit
                 {259, 7, 100, 4000},                     // data past the end
                 {274, 3, 1, 6},                          // Orientation 6, inline
                 {34853, 4, 1, 5000},                     // GPS pointer past the end
                 {34665, 4, 1, 200},                      // Exif pointer
                 {305, 2, 4, 0x41424300},                 // "ABC" inline
             });
    // The explicit length keeps the terminating zero, which the entry's count of 6 includes.
    t.bytes(130, std::string_view("Canon\0", 6));
    t.dir(200, {{36867, 2, 20, 300}, {40965, 4, 1, 260}, {37500, 7, 2, 0x01020000}});
    t.bytes(300, std::string_view("2024:05:06 07:08:09\0", 20));
    t.dir(260, {{1, 2, 4, 0x52393800}});
    // A GPS directory with a table running past the end is a damaged one too.

    auto tree = parseExif(withExifHeader(t.b));
    ASSERT_TRUE(tree) << tree.error().text;
    EXPECT_EQ(tree->order, GetParam());
    // Five of the nine entries go: both bad types, the excessive count, the data past the end and
    // the GPS pointer. The survivors keep their file order; parsing does not sort them.
    EXPECT_EQ(tagsOf(tree->ifd0), (std::vector<std::uint16_t>{271, 274, 34665, 305}));
    EXPECT_EQ(tree->ascii(tree->ifd0, 271), "Canon");
    EXPECT_EQ(tree->u16(tree->ifd0, exiftag::kOrientation), 6);
    EXPECT_EQ(tree->dateOriginal(), "2024:05:06 07:08:09");
    const Ifd* exif = tree->ifd0.find(exiftag::kExifIFD)->sub.get();
    ASSERT_NE(exif, nullptr);
    EXPECT_EQ(tagsOf(*exif), (std::vector<std::uint16_t>{36867, 40965, 37500}));
    // Reached through two pointers, IFD0 to Exif to Interop, so this also covers nested
    // directories.
    const Ifd* interop = exif->find(exiftag::kInteropIFD)->sub.get();
    ASSERT_NE(interop, nullptr);
    EXPECT_EQ(tree->ascii(*interop, 1), "R98");
    // Values are the block's bytes, in its order.
    EXPECT_EQ(exif->find(37500)->value, (Bytes{1, 2}));
    EXPECT_EQ(tree->ascii(tree->ifd0, 305), "ABC");
}

TEST_P(ExifParse, PointerToAnUnreadableDirectoryLosesThePointerOnly) {
    TiffBlock t(GetParam());
    t.dir(8, {{34853, 4, 1, 100}, {271, 2, 4, 0x41424300}, {34665, 4, 1, 3}, {40965, 3, 1, 7}});
    // 2000 entries would need 24002 bytes where the block has 140.
    t.put16(100, 2000);  // GPS directory claims 2000 entries
    t.grow(140);
    auto tree = parseExif(withExifHeader(t.b));
    ASSERT_TRUE(tree);
    // The Exif pointer to offset 3 (< 8) is dropped; a 2-byte pointer stays without sub.
    EXPECT_EQ(tagsOf(tree->ifd0), (std::vector<std::uint16_t>{271, 40965}));
    EXPECT_EQ(tree->ifd0.find(40965)->sub, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ExifParse, ::testing::Values(ByteOrder::little, ByteOrder::big));

TEST(ExifParse, BadHeadersAreInvalid) {
    auto le = [](std::uint32_t ifd0) { return TiffBlock(ByteOrder::little, ifd0); };
    // The one valid block: an empty directory, 14 bytes in all. Several bad cases are copies of it
    // with one byte changed.
    TiffBlock good = le(8);
    good.dir(8, {});
    TiffBlock noTable = le(8);  // 8 bytes: no entry count
    TiffBlock tableTooLong = le(8);
    tableTooLong.dir(8, {{271, 2, 4, 0}});
    // One byte short of the single 12-byte entry.
    tableTooLong.b.resize(8 + 2 + 11);
    // Points into the 8-byte header. The block is grown to 40 bytes so that the offset is its only
    // fault, not its length.
    TiffBlock lowOffset = le(4);
    lowOffset.grow(40);
    Bytes wrongMagic = good.b;
    wrongMagic[2] = 43;
    Bytes mixedMark = good.b;
    mixedMark[1] = 'M';
    Bytes noSig = withExifHeader(good.b);
    noSig[4] = 'x';

    // Shows the base block does parse, so a rejected copy is rejected for its changed byte.
    ASSERT_TRUE(parseExif(withExifHeader(good.b)));
    // The last case puts IFD0 at 0xFFFFFFF0, where adding 16 in 32-bit arithmetic would wrap round
    // to 0 and seem to fit.
    const Bytes cases[] = {Bytes{},
                           withExifHeader(Bytes(7, 0)),
                           noSig,
                           withExifHeader(wrongMagic),
                           withExifHeader(mixedMark),
                           withExifHeader(noTable.b),
                           withExifHeader(tableTooLong.b),
                           withExifHeader(lowOffset.b),
                           withExifHeader(le(0xFFFFFFF0u).b)};
    for (const Bytes& p : cases) {
        auto tree = parseExif(p);
        ASSERT_FALSE(tree);
        EXPECT_EQ(tree.error().text, "EXIF inválido");
    }
    // The table must fit, the 4-byte link after it need not.
    Bytes noLink = tableTooLong.b;
    // Adds the missing twelfth byte and nothing more, so the entry is whole but the block ends
    // where the link would start.
    noLink.resize(8 + 2 + 12);
    EXPECT_TRUE(parseExif(withExifHeader(noLink)));
}

TEST(ExifParse, DepthLimitAndPointerLoops) {
    // IFD0 -> Exif(1) -> Interop(2) -> Interop(3) -> Interop(4): the last pointer is dropped.
    TiffBlock chain(ByteOrder::big);
    // The directories sit 40 bytes apart; the largest here, with two entries, takes 30.
    chain.dir(8, {{34665, 4, 1, 40}});
    chain.dir(40, {{40965, 4, 1, 80}});
    chain.dir(80, {{40965, 4, 1, 120}});
    chain.dir(120, {{40965, 4, 1, 160}, {1, 3, 1, 9}});
    chain.dir(160, {{1, 3, 1, 5}});
    auto tree = parseExif(withExifHeader(chain.b));
    ASSERT_TRUE(tree);
    const Ifd* d = &tree->ifd0;
    // Goes down from IFD0 through three pointers and ends in the directory at 120, whose own
    // pointer is the one past the limit.
    for (int depth = 0; depth < 3; ++depth) {
        ASSERT_EQ(d->entries.size(), 1u);
        d = d->entries[0].sub.get();
        ASSERT_NE(d, nullptr) << depth;
    }
    EXPECT_EQ(tagsOf(*d), (std::vector<std::uint16_t>{1}));

    // IFD0 pointing at itself: followed to the depth limit, no further.
    TiffBlock loop(ByteOrder::little);
    loop.dir(8, {{271, 2, 4, 0x41424300}, {34665, 4, 1, 8}});
    tree = parseExif(withExifHeader(loop.b));
    ASSERT_TRUE(tree);
    int levels = 0;
    for (const Ifd* p = &tree->ifd0; p; p = p->find(34665) ? p->find(34665)->sub.get() : nullptr) ++levels;
    // IFD0 itself and three nested copies of it; in the deepest one the pointer entry is gone,
    // which ends the walk.
    EXPECT_EQ(levels, 4);
    // Each level is a directory of its own in the tree, with no cycle left, so encoding ends and
    // its output parses.
    auto payload = tree->encode();
    ASSERT_TRUE(payload);
    EXPECT_TRUE(parseExif(*payload));
}

TEST(ExifParse, ManyPointersToOneDirectoryStayBounded) {
    // 5000 entries in IFD0, each an Exif pointer back to IFD0: read literally
    // that is 5000^3 directories (a hang). The parse stays within its budget.
    const std::uint32_t n = 5000;
    TiffBlock t(ByteOrder::little);
    // Written by hand, since dir takes a fixed list. The layout is the same: entry i starts at 10
    // + 12 * i.
    t.put16(8, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t slot = 10 + 12 * i;
        // The last entry is an ordinary one-byte ASCII value, there to show that entries after the
        // dropped pointers are still read.
        t.put16(slot, i + 1 == n ? 271 : 34665);
        t.put16(slot + 2, i + 1 == n ? 2 : 4);
        t.put32(slot + 4, 1);
        t.put32(slot + 8, 8);
    }
    t.put32(10 + 12 * n, 0);
    auto tree = parseExif(withExifHeader(t.b));
    ASSERT_TRUE(tree);
    std::size_t total = 0;
    // Takes itself as an argument because a lambda has no name to recurse by.
    auto count = [&](auto&& self, const Ifd& d) -> void {
        total += d.entries.size();
        for (const IfdEntry& e : d.entries)
            if (e.sub) self(self, *e.sub);
    };
    count(count, tree->ifd0);
    // Pointers past the budget are dropped like damaged ones; the rest of IFD0 stays.
    EXPECT_NE(tree->ifd0.find(271), nullptr);
    EXPECT_GE(tree->ifd0.entries.size(), 2u);
    // The block is 60014 bytes, so the bound is 8 * (5001 + 16) + 5000 = 45136 entries in the
    // whole tree.
    EXPECT_LT(total, 8u * (t.b.size() / 12 + 16) + n);
}

TEST(ExifTreeOps, SetShortSetLongAsciiAndDates) {
    ExifTree t;
    t.order = ByteOrder::little;
    IfdEntry ptr(34665, 4, 1, Bytes{8, 0, 0, 0});
    ptr.sub = std::make_unique<Ifd>();
    t.ifd0.entries.push_back(ptr);
    // Two entries share tag 274, the first as ASCII text, to show which one a setter picks and
    // that it changes the type as well.
    t.ifd0.entries.push_back(IfdEntry(274, 2, 2, Bytes{'6', 0}));
    t.ifd0.entries.push_back(IfdEntry(274, 3, 1, Bytes{3, 0}));
    t.ifd0.entries.push_back(IfdEntry(306, 2, 21, Bytes{'2', '0', '2', '0', ':', '0', '1', ':', '0', '2', ' ', '0',
                                                     '3', ':', '0', '4', ':', '0', '5', ' ', 0}));

    t.setShort(t.ifd0, 274, 8);  // the first 274, whatever its type, becomes SHORT 8
    EXPECT_EQ(t.ifd0.entries[1].typ, exiftype::kShort);
    EXPECT_EQ(t.ifd0.entries[1].value, (Bytes{8, 0}));
    EXPECT_EQ(t.ifd0.entries[2].value, (Bytes{3, 0}));
    t.setLong(t.ifd0, 34665, 0x01020304);  // a pointer loses its directory
    EXPECT_EQ(t.ifd0.entries[0].sub, nullptr);
    EXPECT_EQ(t.ifd0.entries[0].value, (Bytes{4, 3, 2, 1}));
    // A tag that is not there yet is appended at the end.
    t.setShort(t.ifd0, 999, 0x0102);
    EXPECT_EQ(t.ifd0.entries.back().tag, 999);
    t.order = ByteOrder::big;
    // Values are kept as bytes in the tree's order, so a changed order shows in the next value
    // set: 0x0102 is now 01 02, where little-endian gave 02 01.
    t.setShort(t.ifd0, 999, 0x0102);
    EXPECT_EQ(t.ifd0.entries.back().value, (Bytes{1, 2}));

    EXPECT_EQ(t.ascii(t.ifd0, 306), "2020:01:02 03:04:05");  // trailing space and zero cut
    EXPECT_EQ(t.ascii(t.ifd0, 274), "");                    // not ASCII any more
    // A missing tag reads as empty text, the same as one of the wrong type.
    EXPECT_EQ(t.ascii(t.ifd0, 12345), "");
    EXPECT_EQ(t.dateOriginal(), "2020:01:02 03:04:05");  // no Exif directory: DateTime
}

TEST(ExifTreeOps, PrepareRewritesForTheOutput) {
    TiffBlock b(ByteOrder::little);
    // The first five tags describe where image data, sub-images and a thumbnail lie in the source
    // file. Those places mean nothing in the new file, so prepare has to drop them.
    b.dir(8, {{273, 4, 1, 0}, {279, 4, 1, 0}, {330, 4, 1, 0}, {513, 4, 1, 0}, {514, 4, 1, 0},
              {315, 2, 4, 0x4F6C6400}, {315, 2, 4, 0x4F643200}, {274, 3, 1, 6},
              {34853, 4, 1, 200}, {34665, 4, 1, 300}});
    // Three RATIONALs take 24 bytes, 400 to 424, which is why the block is grown to exactly 424
    // below.
    b.dir(200, {{2, 5, 3, 400}});
    // Tag 37500, the maker note, appears twice so that removing just the first would be caught.
    b.dir(300, {{37500, 7, 4, 0}, {40962, 3, 1, 4000}, {37500, 7, 1, 0}, {36867, 2, 4, 0x32303100}});
    b.grow(424);
    const Bytes payload = withExifHeader(b.b);

    auto semGps = parseExif(payload);
    ASSERT_TRUE(semGps);
    // The literal is split before "dio" because d is a hex digit and would otherwise be read as
    // part of the \xBA escape.
    semGps->prepare(2048, 1536, true, "Ana Souza", "\xC2\xA9 Est\xC3\xBA" "dio");
    const Ifd& d0 = semGps->ifd0;
    EXPECT_EQ(tagsOf(d0), (std::vector<std::uint16_t>{315, 315, 274, 34665, 33432}));
    EXPECT_EQ(semGps->ascii(d0, 315), "Ana Souza");
    // Nine letters and the terminating zero.
    EXPECT_EQ(d0.entries[0].count, 10u);
    EXPECT_EQ(d0.entries[1].value, (Bytes{'O', 'd', '2', 0}));  // only the first is replaced
    EXPECT_EQ(semGps->u16(d0, 274), 1);
    EXPECT_EQ(d0.find(33432)->value.size(), 12u);  // 11 UTF-8 bytes and the zero
    const Ifd& exif = *d0.find(34665)->sub;
    // The width keeps its place and the height, which the source lacked, is appended.
    EXPECT_EQ(tagsOf(exif), (std::vector<std::uint16_t>{40962, 36867, 40963}));
    // The source had the width as a SHORT; it is rewritten as a LONG, 2048 = 0x0800 giving 00 08
    // 00 00 in little-endian.
    EXPECT_EQ(exif.entries[0].typ, exiftype::kLong);
    EXPECT_EQ(exif.entries[0].value, (Bytes{0x00, 0x08, 0, 0}));
    EXPECT_EQ(exif.entries[2].value, (Bytes{0x00, 0x06, 0, 0}));

    auto manter = parseExif(payload);
    ASSERT_TRUE(manter);
    manter->prepare(10, 10, false, "", "");
    EXPECT_NE(manter->ifd0.find(34853), nullptr);
    EXPECT_NE(manter->ifd0.find(34853)->sub, nullptr);
    EXPECT_EQ(manter->ascii(manter->ifd0, 315), "Old");
    EXPECT_EQ(manter->ifd0.find(33432), nullptr);

    ExifTree fresh;  // without an Exif directory nothing is added there
    fresh.prepare(10, 10, false, "", "");
    EXPECT_EQ(tagsOf(fresh.ifd0), (std::vector<std::uint16_t>{274}));
}

TEST(ExifWrite, SortedStableEvenOffsetsSubDirectoriesLast) {
    ExifTree t;  // big-endian
    // The four zero bytes only hold the place; the encoder works out the real offset.
    IfdEntry exif(34665, 4, 1, Bytes(4, 0));
    exif.sub = std::make_unique<Ifd>();
    exif.sub->entries.push_back(IfdEntry(37386, 5, 1, Bytes{0, 0, 0, 7, 0, 0, 0, 1}));
    // This stores a copy of the entry, and the expected output relies on the copy bringing its
    // sub-directory along.
    t.ifd0.entries.push_back(exif);
    t.ifd0.entries.push_back(IfdEntry(272, 2, 5, Bytes{'M', 'o', 'd', 'e', 0}));
    t.ifd0.entries.push_back(IfdEntry(271, 2, 3, Bytes{'O', 'd', 0}));
    t.ifd0.entries.push_back(IfdEntry(271, 2, 3, Bytes{'X', 'y', 0}));
    auto payload = t.encode();
    ASSERT_TRUE(payload);
    // The table ends at 8 + 2 + 48 + 4 = 62, where Model's 5 bytes go; the next even offset after
    // 67 is 68. The Exif directory takes 18 bytes from there, so its RATIONAL lands at 86 = 0x56.
    const Bytes want = hex(
        "4D4D002A 00000008"
        "0004"
        "010F 0002 00000003 4F640000"   // Make "Od", inline
        "010F 0002 00000003 58790000"   // the second Make keeps its place
        "0110 0002 00000005 0000003E"   // Model at 62, right after the table
        "8769 0004 00000001 00000044"   // Exif directory at 68 (67 padded)
        "00000000"
        "4D6F646500" "00"               // Model, then a pad byte
        "0001 920A 0005 00000001 00000056 00000000"
        "00000007 00000001");
    EXPECT_EQ(*payload, withExifHeader(want));
    auto back = parseExif(*payload);
    ASSERT_TRUE(back);
    // The entries went in as 34665, 272, 271, 271 and come out sorted by tag, as TIFF requires.
    EXPECT_EQ(tagsOf(back->ifd0), (std::vector<std::uint16_t>{271, 271, 272, 34665}));
    EXPECT_EQ(back->ifd0.find(34665)->sub->entries[0].value, (Bytes{0, 0, 0, 7, 0, 0, 0, 1}));
}

// A camera block whose Exif pointer claims 195 LONGs parses (the first one is
// the offset); written back, the pointer must be a plain LONG count 1, or
// readers look for the offset out of line and misread every value after it.
TEST(ExifWrite, PointerWithOddCountIsWrittenAsOneOffset) {
    ExifTree t;  // big-endian
    // 195 LONGs are 780 bytes, far more than fit in the entry's field.
    IfdEntry exif(34665, 4, 195, Bytes(780, 0));
    exif.sub = std::make_unique<Ifd>();
    exif.sub->entries.push_back(IfdEntry(37386, 5, 1, Bytes{0, 0, 0, 7, 0, 0, 0, 1}));
    t.ifd0.entries.push_back(exif);
    IfdEntry gps(34853, 3, 2, Bytes(4, 0));  // a SHORT pointer
    gps.sub = std::make_unique<Ifd>();
    gps.sub->entries.push_back(IfdEntry(0, 1, 4, Bytes{2, 2, 0, 0}));
    t.ifd0.entries.push_back(gps);
    auto payload = t.encode();
    ASSERT_TRUE(payload);
    // The table ends at 38 = 0x26. The Exif directory's 18 bytes and its 8-byte value fill 38 to
    // 64, so GPS starts at 0x40.
    const Bytes want = hex(
        "4D4D002A 00000008"
        "0002"
        "8769 0004 00000001 00000026"   // Exif directory right after the table
        "8825 0004 00000001 00000040"   // GPS directory after it, as a LONG
        "00000000"
        "0001 920A 0005 00000001 00000038 00000000"
        "00000007 00000001"
        "0001 0000 0001 00000004 02020000 00000000");
    EXPECT_EQ(*payload, withExifHeader(want));
    auto back = parseExif(*payload);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->ifd0.find(34665) && back->ifd0.find(34665)->sub);
    EXPECT_EQ(back->ifd0.find(34665)->sub->entries[0].value, (Bytes{0, 0, 0, 7, 0, 0, 0, 1}));
    // Encoding what was just parsed gives the same bytes, so repeated saves do not drift.
    EXPECT_EQ(back->encode(), payload);
}

// A segment's length field stops at 65535; less its own 2 bytes and the 6-byte signature, that
// leaves 65527 for the TIFF block.
TEST(ExifWrite, BlockLimitIs65527Bytes) {
    // One big UNDEFINED value after Orientation, Artist and Copyright; its
    // tag sorts last so its length moves the block size one byte at a time.
    auto sizeWith = [](std::uint32_t n) {
        ExifTree t;
        t.ifd0.entries.push_back(IfdEntry(0xFFF0, 7, n, Bytes(n, 0xAB)));
        t.prepare(1, 1, true, "Ana", "Ana");
        return t.encode();
    };
    auto small = sizeWith(1000);
    ASSERT_TRUE(small);
    // Everything but the big value: 8 + 2 + 4 * 12 + 4 = 62 bytes, as "Ana" and its zero fit
    // inside the entry. The largest value that fits is then 65465 bytes.
    const std::uint32_t overhead = static_cast<std::uint32_t>(small->size() - 6 - 1000);
    auto fits = sizeWith(65527 - overhead);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 6u + 65527u);
    auto tree = parseExif(*fits);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->ascii(tree->ifd0, exiftag::kArtist), "Ana");
    // One byte more and there is no payload at all, not a shortened one.
    EXPECT_FALSE(sizeWith(65528 - overhead));  // artist and copyright go with it
}

// ---- real files --------------------------------------------------------

std::optional<Bytes> exifPayloadOf(const Bytes& jpeg) {
    // Unreadable segments and a file without EXIF give the same empty answer.
    auto segs = readSegments(jpeg);
    if (!segs) return std::nullopt;
    for (const Segment& s : *segs)
        if (s.isExif()) return s.data;
    return std::nullopt;
}

// Returns what the command prints on standard output. Failing to start it gives an empty string
// and the exit status is not reported, so callers judge by the text.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<fs::path> exiftoolJpegs() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(PLUMEO_FIXTURES_DIR) / "exiftool"))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    // directory_iterator gives no set order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ExifRealFiles, AgreesWithExiftoolOnExiftoolsOwnImages) {
    auto files = exiftoolJpegs();
    // Guards against an absent or emptied fixture folder, with which the loop below would check
    // little or nothing.
    ASSERT_GE(files.size(), 30u);
    // -n asks for raw numbers, so Orientation comes as 6 and not as a phrase. Parsing is told not
    // to throw, so a missing exiftool surfaces at the assertion below.
    auto listing = nlohmann::json::parse(
        run("exiftool -j -n -EXIF:Make -EXIF:Model -EXIF:DateTimeOriginal -EXIF:Orientation '" +
            (fs::path(PLUMEO_FIXTURES_DIR) / "exiftool").string() + "'/*.jpg 2>/dev/null"),
        nullptr, false);
    ASSERT_TRUE(listing.is_array()) << "exiftool must be installed (tools/setup.sh)";
    std::map<std::string, nlohmann::json> byName;
    for (const auto& item : listing) byName[fs::path(item["SourceFile"].get<std::string>()).filename().string()] = item;

    int parsed = 0;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        auto payload = exifPayloadOf(readFile(f));
        // Files with no EXIF, or with a block the parser rejects, are passed over; the minimum
        // count at the end keeps that from hiding a parser that rejects nearly everything.
        if (!payload) continue;
        auto tree = parseExif(*payload);
        if (!tree) continue;
        ++parsed;
        const nlohmann::json& want = byName[f.filename().string()];
        if (want.contains("Make")) {
            EXPECT_EQ(tree->ascii(tree->ifd0, 271), want["Make"].get<std::string>());
        }
        if (want.contains("Model")) {
            EXPECT_EQ(tree->ascii(tree->ifd0, 272), want["Model"].get<std::string>());
        }
        // exiftool's JSON leaves number-like values unquoted, so a date that is not a string is
        // not compared.
        if (want.contains("DateTimeOriginal") && want["DateTimeOriginal"].is_string()) {
            EXPECT_EQ(tree->dateOriginal(), want["DateTimeOriginal"].get<std::string>());
        }
        if (want.contains("Orientation") && tree->u16(tree->ifd0, 274)) {
            EXPECT_EQ(*tree->u16(tree->ifd0, 274), want["Orientation"].get<int>());
        }

        // Prepared and encoded, it reads back with the same camera.
        tree->prepare(100, 80, true, "", "");
        // The encoder may return nothing, as it does for a block over the size limit, and that is
        // accepted here.
        if (auto out = tree->encode()) {
            auto again = parseExif(*out);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->ascii(again->ifd0, 271), tree->ascii(tree->ifd0, 271));
            EXPECT_EQ(again->u16(again->ifd0, 274), 1);
        }
    }
    EXPECT_GE(parsed, 25);
}

TEST(ExifRealFiles, DamagedCopiesNeverCrash) {
    // Every cut and a byte flipped at every place of a real camera block.
    for (const char* name : {"exiftool/Canon.jpg", "exiftool/GPS.jpg", "exiftool/Nikon.jpg"}) {
        auto payload = exifPayloadOf(readFile(fs::path(PLUMEO_FIXTURES_DIR) / name));
        ASSERT_TRUE(payload) << name;
        for (std::size_t n = 0; n < payload->size(); ++n) {
            Bytes cut(payload->begin(), payload->begin() + static_cast<std::ptrdiff_t>(n));
            // The outcome does not matter, only that parsing and encoding get through it; the
            // address sanitizer is what reports a bad access.
            if (auto t = parseExif(cut)) (void)t->encode();
            // The lowest bit, the highest bit and all eight, which turn counts and offsets into
            // slightly wrong and wildly wrong ones.
            for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                // A fresh copy each time, so there is only ever one damaged byte.
                Bytes bad = *payload;
                bad[n] ^= flip;
                if (auto t = parseExif(bad)) {
                    t->prepare(10, 10, true, "a", "b");
                    (void)t->dateOriginal();
                    (void)t->encode();
                }
            }
        }
    }
}

// Writes `jpeg` to a temporary file, returns exiftool's warnings and tags.
struct ExiftoolView {
    // The text after "Warning: ", one item per warning, so two files' lists can be compared.
    std::vector<std::string> warnings;
    // Keys read "Group:Tag", as in "IFD0:Artist"; stays null when exiftool gives no usable
    // listing.
    nlohmann::json tags;
};

ExiftoolView exiftoolRead(const Bytes& jpeg, const std::string& name) {
    // The process id keeps test processes running at the same time off each other's files.
    fs::path path = fs::temp_directory_path() / ("plumeo-exif-" + std::to_string(::getpid()) + "-" + name);
    {
        // The stream lives in its own block so that it is flushed and closed before exiftool opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    ExiftoolView v;
    std::string text = run("exiftool -validate -warning -a -s -s '" + path.string() + "' 2>&1");
    for (std::size_t at = 0; (at = text.find("Warning: ", at)) != std::string::npos;) {
        // On a last line without a newline, end is npos: substr then takes the rest of the text
        // and the next find, starting at npos, ends the loop.
        std::size_t end = text.find('\n', at);
        v.warnings.push_back(text.substr(at + 9, end - at - 9));
        at = end;
    }
    // -G1 names the exact directory, such as ExifIFD or IFD1, which the tests look up by key.
    auto list = nlohmann::json::parse(run("exiftool -j -n -a -G1 '" + path.string() + "' 2>/dev/null"), nullptr, false);
    if (list.is_array() && !list.empty()) v.tags = list[0];
    fs::remove(path);
    return v;
}

TEST(ExifRealFiles, ExiftoolReadsTheMinimalBlock) {
    Bytes carrier = readFile(fs::path(PLUMEO_FIXTURES_DIR) / "jxl/jxl/flower/flower_small.q85_420_non_interleaved.jpg");
    ExifTree tree;
    // Zero dimensions do no harm here, since a new tree has no Exif directory to write them into.
    tree.prepare(0, 0, true, "Foto", "\xC2\xA9 Est\xC3\xBA" "dio");
    auto payload = tree.encode();
    ASSERT_TRUE(payload);
    auto jpeg = rewriteSegments(carrier, {Segment{0xE1, *payload}});
    ASSERT_TRUE(jpeg);
    ExiftoolView v = exiftoolRead(*jpeg, "minimal.jpg");
    ASSERT_TRUE(v.tags.is_object()) << "exiftool must be installed (tools/setup.sh)";
    EXPECT_EQ(v.tags["IFD0:Orientation"], 1);
    EXPECT_EQ(v.tags["IFD0:Artist"], "Foto");
    EXPECT_EQ(v.tags["IFD0:Copyright"], "\xC2\xA9 Est\xC3\xBA" "dio");
    // The block is deliberately minimal: exiftool may only miss the
    // resolution tags it expects in every JPEG's IFD0; nothing structural.
    for (const std::string& w : v.warnings) EXPECT_TRUE(w.starts_with("Missing required JPEG IFD0 tag")) << w;
}

TEST(ExifRealFiles, ExiftoolValidatesPreparedCameraBlocks) {
    struct Case {
        const char* file;
        bool removeGPS;
    };
    // GPS.jpg is used both ways, so that its GPS directory is seen to go when asked and to stay
    // otherwise.
    for (const Case& c : {Case{"photos/Blinds.jpg", true}, Case{"exiftool/GPS.jpg", true},
                          Case{"exiftool/GPS.jpg", false}}) {
        SCOPED_TRACE(std::string(c.file) + (c.removeGPS ? " sem GPS" : " manter"));
        Bytes src = readFile(fs::path(PLUMEO_FIXTURES_DIR) / c.file);
        auto payload = exifPayloadOf(src);
        ASSERT_TRUE(payload);
        auto tree = parseExif(*payload);
        ASSERT_TRUE(tree);
        tree->prepare(2048, 1536, c.removeGPS, "Ana Souza", "");
        auto out = tree->encode();
        ASSERT_TRUE(out);
        auto jpeg = rewriteSegments(src, {Segment{0xE1, *out}});
        ASSERT_TRUE(jpeg);
        ExiftoolView v = exiftoolRead(*jpeg, "camera.jpg");
        ASSERT_TRUE(v.tags.is_object());
        // No warning that the source did not already earn (GPS.jpg carries
        // two odd ExifIFD values of its own; Blinds.jpg validates clean).
        std::vector<std::string> before = exiftoolRead(src, "source.jpg").warnings;
        // Compared by exact text, so a warning whose wording changes after the edit counts as a
        // new one.
        for (const std::string& w : v.warnings)
            EXPECT_NE(std::find(before.begin(), before.end(), w), before.end()) << w;
        if (std::string_view(c.file) == "photos/Blinds.jpg") {
            EXPECT_TRUE(v.warnings.empty());
        }
        EXPECT_EQ(v.tags["IFD0:Orientation"], 1);
        EXPECT_EQ(v.tags["IFD0:Artist"], "Ana Souza");
        EXPECT_EQ(v.tags["ExifIFD:ExifImageWidth"], 2048);
        EXPECT_EQ(v.tags["ExifIFD:ExifImageHeight"], 1536);
        // Tag groups: no maker notes (Canon), no thumbnail directory (IFD1).
        std::set<std::string> groups;
        // A key with no colon, such as SourceFile, goes in whole.
        for (auto it = v.tags.begin(); it != v.tags.end(); ++it) groups.insert(it.key().substr(0, it.key().find(':')));
        EXPECT_FALSE(groups.contains("Canon"));
        EXPECT_FALSE(groups.contains("IFD1"));
        EXPECT_EQ(groups.contains("GPS"), !c.removeGPS);
        if (std::string_view(c.file) == "photos/Blinds.jpg") {
            // The interoperability directory hangs off the Exif one, so finding it shows that
            // nested directories survive the round trip.
            EXPECT_TRUE(groups.contains("InteropIFD"));
        }
        // prepare has no say over the camera make, so exiftool must still read the value held in
        // the tree.
        EXPECT_EQ(v.tags["IFD0:Make"], tree->ascii(tree->ifd0, 271));
    }
}

}  // namespace
}  // namespace plumeo
