// sanitizers: address
#include "engine/segments.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace plumeo {
namespace {

// Checks reading, writing and replacing JPEG marker segments, first on files joined from short
// byte strings and then on real photos. The constants below are single segments; the tests
// concatenate them behind the start marker and spell out the expected segment list or rewritten
// bytes. Real photos are decoded to RGB before and after a rewrite, so a change to the image data
// shows up as a pixel difference. The last test cuts a real file at each length and flips each of
// its bytes in turn; there the address sanitizer requested at the top matters as much as the
// assertions.
Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A file that cannot be opened yields empty Bytes rather than an error, so callers have to check
// the result, or something derived from it, themselves.
Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const Bytes kSOI = B({0xFF, 0xD8});
// The length field counts its own two bytes plus the payload but not the marker: 0x0005 is 2 + 3
// for "abc".
const Bytes kApp1 = B({0xFF, 0xE1, 0x00, 0x05, 'a', 'b', 'c'});
const Bytes kCom = B({0xFF, 0xFE, 0x00, 0x03, 'z'});
const Bytes kDqt = B({0xFF, 0xDB, 0x00, 0x04, 0x11, 0x22});
const Bytes kDht = B({0xFF, 0xC4, 0x00, 0x03, 0x33});
const Bytes kSof = B({0xFF, 0xC0, 0x00, 0x03, 0x44});
// Ends a test file: an SOS header whose length of 2 means no contents, then scan data. The 0xFF
// 0x00 pair is a stuffed data byte and not a marker; 0xFF 0xD9 ends the image.
const Bytes kScan = B({0xFF, 0xDA, 0x00, 0x02, 0x01, 0x02, 0xFF, 0x00, 0xFF, 0xD9});

TEST(ReadSegments, Table) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::pair<int, std::string>> want;
    };
    // Only APPn and COM segments are expected back; tables such as DQT are stepped over. Damage
    // after a valid start is no error here: the walk stops and returns what it had collected, so
    // the kCom behind a bad length is not found.
    const Case cases[] = {
        {"app and com until the frame header", cat({kSOI, kApp1, kDqt, kDht, kCom, kSof, kApp1, kScan}),
         {{0xE1, "abc"}, {0xFE, "z"}}},
        {"fill bytes are skipped", cat({kSOI, B({0xFF, 0xFF}), kApp1, kScan}), {{0xE1, "abc"}}},
        {"frame header first", cat({kSOI, kSof, kApp1, kScan}), {}},
        {"stops at SOS", cat({kSOI, kScan, kApp1}), {}},
        {"length past the end", cat({kSOI, kCom, B({0xFF, 0xE2, 0x00, 0x09, 1, 2})}), {{0xFE, "z"}}},
        {"length below 2", cat({kSOI, B({0xFF, 0xE2, 0x00, 0x01, 0, 0}), kCom}), {}},
        {"not a marker", cat({kSOI, B({0x00, 0xE1, 0x00, 0x02}), kCom}), {}},
        {"segment list ends early", cat({kSOI, kCom, B({0xFF, 0xE1, 0x00})}), {{0xFE, "z"}}},
        {"empty segment at the very end", cat({kSOI, B({0xFF, 0xE3, 0x00, 0x02})}), {{0xE3, ""}}},
    };
    for (const Case& c : cases) {
        auto got = readSegments(c.file);
        ASSERT_TRUE(got) << c.name;
        ASSERT_EQ(got->size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ((*got)[i].marker, c.want[i].first) << c.name;
            EXPECT_EQ(std::string((*got)[i].data.begin(), (*got)[i].data.end()), c.want[i].second) << c.name;
        }
    }
}

TEST(ReadSegments, RejectsWhatIsNotAJpeg) {
    // The second input starts like a JPEG but has only three bytes, and the last has the two
    // marker bytes swapped.
    for (const Bytes& f : {Bytes{}, B({0xFF, 0xD8, 0xFF}), B({0x89, 'P', 'N', 'G', 0, 0}), B({0xD8, 0xFF, 0, 0})}) {
        auto got = readSegments(f);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text, "arquivo não é um JPEG válido");
    }
}

TEST(WriteSegment, LengthFieldAndLimit) {
    Bytes out;
    writeSegment(out, 0xE2, B({1, 2, 3}));
    EXPECT_EQ(out, B({0xFF, 0xE2, 0x00, 0x05, 1, 2, 3}));

    out.clear();
    // The longest payload that fits: 65533 + 2 = 65535 = 0xFFFF in the 16-bit length field, and
    // 65537 bytes in total with the marker.
    writeSegment(out, 0xE1, Bytes(65533, 7));
    ASSERT_EQ(out.size(), 65537u);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[3], 0xFF);

    out.clear();
    // One byte more would overflow the length field, so nothing is written, not even the marker.
    writeSegment(out, 0xE1, Bytes(65534, 7));
    EXPECT_TRUE(out.empty());
}

// The block that a rewrite puts right after SOI when it is given no EXIF segment. Its length
// 0x0010 is 2 + 14 payload bytes, which makes 18 bytes in all.
const Bytes kJfifSegment = B({0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x00, 0x00});

TEST(RewriteSegments, ReplacesMetadataAndKeepsEverythingElse) {
    // Metadata stands both before and after the frame header, and the second APP1 has fill bytes
    // in front, which must vanish together with it.
    Bytes src = cat({kSOI, kApp1, kDqt, kCom, kSof, kDht, B({0xFF, 0xFF}), kApp1, kScan});
    Segment icc{0xE2, B({'I', 'C', 'C'})};

    auto out = rewriteSegments(src, {icc});
    ASSERT_TRUE(out) << out.error().text;
    // Frame headers do not end the walk: the APP1 after SOF is dropped too.
    EXPECT_EQ(*out, cat({kSOI, kJfifSegment, B({0xFF, 0xE2, 0x00, 0x05, 'I', 'C', 'C'}), kDqt, kSof, kDht, kScan}));

    // An EXIF block in front replaces the JFIF segment.
    Bytes exifData = B({'E', 'x', 'i', 'f', 0, 0, 'M', 'M'});
    out = rewriteSegments(src, {Segment{0xE1, exifData}, icc});
    ASSERT_TRUE(out);
    // 0x000A is 2 + 8 bytes of exifData. The given segments keep their order, ahead of the tables.
    Bytes want = cat({kSOI, B({0xFF, 0xE1, 0x00, 0x0A}), exifData, B({0xFF, 0xE2, 0x00, 0x05, 'I', 'C', 'C'}), kDqt,
                      kSof, kDht, kScan});
    EXPECT_EQ(*out, want);

    // "Exif\0\0" alone (not longer than 5 bytes plus data) is no EXIF block: JFIF stays.
    out = rewriteSegments(src, {Segment{0xE1, B({'E', 'x', 'i', 'f', 0})}});
    ASSERT_TRUE(out);
    EXPECT_EQ(Bytes(out->begin() + 2, out->begin() + 2 + kJfifSegment.size()), kJfifSegment);
}

TEST(RewriteSegments, DamagedSegmentListIsAnError) {
    // Unlike readSegments, which returns the segments found before the damage, a rewrite must fail
    // as a whole. In the last case the length claims 0x4000 = 16384 bytes where three follow.
    const Bytes cases[] = {
        Bytes{},
        B({0xFF, 0xD9, 0, 0}),
        cat({kSOI, kDqt, B({0xFF, 0xE1, 0x00, 0x01}), kScan}),   // length below 2
        cat({kSOI, kDqt, B({0xFF, 0xE1, 0x40, 0x00, 1, 2, 3})}),  // runs past the end
    };
    for (const Bytes& f : cases) {
        auto out = rewriteSegments(f, {});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text, "arquivo não é um JPEG válido");
    }
}

// Decodes with libjpeg-turbo to RGB; empty on failure.
struct Decoded {
    int width = 0, height = 0;
    Bytes rgb;
};

struct ErrorMgr {
    // Has to stay the first member: libjpeg hands the error handler a pointer to this part, and
    // the handler casts it back to the whole ErrorMgr.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

Decoded decode(const Bytes& file) {
    // Zeroed so that the destroy call in the error branch also works if jpeg_create_decompress
    // itself fails.
    jpeg_decompress_struct cinfo{};
    ErrorMgr err{};
    cinfo.err = jpeg_std_error(&err.pub);
    // Must follow jpeg_std_error, which fills in the default handlers. The default error_exit ends
    // the process, and a replacement may not return to libjpeg, hence the jump.
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorMgr*>(c->err)->jump, 1); };
    static Decoded d;  // outlives the jump; the test is single-threaded
    d = {};
    // Set before the first libjpeg call that can raise an error; jumping to an unset buffer is
    // undefined.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Belongs between these two calls: reading the header sets a default colour space, and
    // starting the decompression fixes the choice and the output size.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew on each
    // turn.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

TEST(RewriteSegments, RealPhotosDecodeToTheSamePixels) {
    const std::filesystem::path dir = PLUMEO_FIXTURES_DIR;
    const char* files[] = {"photos/Blinds.jpg", "photos/FreshFlower.jpg", "exiftool/Canon.jpg",
                           "jxl/jxl/flower/flower_small.q85_420_non_interleaved.jpg"};
    Segment com{0xFE, B({'o', 'i'})};
    Segment icc{0xE2, Bytes(70, 0x5A)};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        Bytes src = readFile(dir / name);
        ASSERT_FALSE(src.empty());
        auto out = rewriteSegments(src, {icc, com});
        ASSERT_TRUE(out) << out.error().text;
        Decoded a = decode(src), b = decode(*out);
        // Two failed decodes would both be empty and compare equal; this rules that out.
        ASSERT_GT(a.width, 0);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_TRUE(a.rgb == b.rgb);

        // The new file lists exactly the JFIF block and the given segments.
        auto segs = readSegments(*out);
        ASSERT_TRUE(segs);
        ASSERT_EQ(segs->size(), 3u);
        EXPECT_EQ((*segs)[0].marker, 0xE0);
        EXPECT_EQ((*segs)[1].data, icc.data);
        EXPECT_EQ((*segs)[2].data, com.data);
        // The added segments take 18 + 74 + 6 = 98 bytes, so growth of 200 or more would mean
        // something else was added or duplicated.
        EXPECT_LT(out->size(), src.size() + 200);
    }
}

TEST(Segments, TruncatedOrGarbledRealFileIsSafe) {
    Bytes src = readFile(std::filesystem::path(PLUMEO_FIXTURES_DIR) / "exiftool/Canon.jpg");
    auto full = readSegments(src);
    ASSERT_TRUE(full);
    ASSERT_GE(full->size(), 1u);
    for (std::size_t n = 0; n < src.size(); ++n) {
        Bytes cut(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n));
        // A cut file lists a prefix of the full file's segments.
        if (auto part = readSegments(cut)) {
            // Checked first so that the index into the full list below stays in range.
            ASSERT_LE(part->size(), full->size());
            for (std::size_t i = 0; i < part->size(); ++i) {
                ASSERT_EQ((*part)[i].data, (*full)[i].data) << n;
            }
        }
        // An error is as acceptable as a result for a cut file; a result must at least hold the
        // two bytes of SOI.
        if (auto out = rewriteSegments(cut, {})) {
            ASSERT_GE(out->size(), 2u);
        }
        // The XOR flips all eight bits, so the byte is sure to change. The results are ignored, as
        // only the memory accesses matter here.
        Bytes garbled = src;
        garbled[n] ^= 0xFF;
        (void)readSegments(garbled);
        (void)rewriteSegments(garbled, {Segment{0xFE, B({1})}});
    }
}

}  // namespace
}  // namespace plumeo
