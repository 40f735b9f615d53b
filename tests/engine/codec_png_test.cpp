// sanitizers: address
// PNG: every colour type and bit depth (interlaced or not, with and without
// tRNS) decodes to the expected premultiplied RGBA; real files agree with an
// independent reader built on zlib alone; encoding round-trips.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/codec/png.h"
#include "tests/engine/codec_test_support.h"

namespace plumeo {
namespace {

using testing::fixture;
using testing::readFile;

// Colour here is not yet multiplied by alpha; expectPixels does that when comparing. The member
// order matters, because pixels are also filled by brace lists in r, g, b, a order.
struct Straight {  // one pixel, straight alpha
    std::uint8_t r, g, b, a;
};

// Rounds to nearest: 200 at alpha 128 is 25600 / 255 = 100.39, so 100. Alpha 0 gives 0 whatever
// the colour, so the hidden colour of a transparent pixel plays no part in a comparison.
std::uint8_t premul(std::uint8_t c, std::uint8_t a) { return static_cast<std::uint8_t>(std::lround(c * a / 255.0)); }

// Compares a decoded image with straight-alpha pixels stored row by row. The size checks come
// first because the loops index both sides by w and h, and rows are reached through row() so that
// any stride works. Alpha is checked before colour, since a wrong alpha would make the colours
// differ too.
void expectPixels(const Image& img, int w, int h, const std::vector<Straight>& want) {
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Straight s = want[y * w + x];
            const std::uint8_t* p = img.row(y) + 4 * x;
            ASSERT_EQ(p[3], s.a) << x << "," << y;
            ASSERT_EQ(p[0], premul(s.r, s.a)) << x << "," << y;
            ASSERT_EQ(p[1], premul(s.g, s.a)) << x << "," << y;
            ASSERT_EQ(p[2], premul(s.b, s.a)) << x << "," << y;
        }
}

// ---- an independent reader: chunks, zlib, unfiltering, unpacking ----------

std::uint32_t be32(const std::uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Scales a sample to 8 bits. At 16 bits half the divisor is added to round to nearest: 128 becomes
// 0 and 129 becomes 1. For lower depths the maximum divides 255 exactly, so no rounding is needed:
// a 4-bit 9 becomes 9 * 17 = 153, and 8-bit values stay as they are.
std::uint8_t to8(unsigned v, int depth) {
    if (depth == 16) return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    return static_cast<std::uint8_t>(v * 255u / ((1u << depth) - 1u));
}

// Non-interlaced files only; answers straight-alpha pixels.
std::vector<Straight> referenceDecode(const Bytes& f, int& w, int& h) {
    // Skips the 8-byte PNG signature.
    std::size_t i = 8;
    int depth = 0, type = 0;
    Bytes idat, plte, trns;
    while (i + 8 <= f.size()) {
        const std::uint32_t len = be32(&f[i]);
        const std::string t(reinterpret_cast<const char*>(&f[i + 4]), 4);
        const std::uint8_t* d = &f[i + 8];
        if (t == "IHDR") {
            // IHDR holds width and height as 4 bytes each, then depth at 8, colour type at 9 and
            // the interlace method at 12.
            w = static_cast<int>(be32(d)), h = static_cast<int>(be32(d + 4)), depth = d[8], type = d[9];
            EXPECT_EQ(d[12], 0) << "reference reader: interlaced";
        }
        // The compressed stream may be cut between IDAT chunks at any byte, so the pieces are
        // joined before inflating.
        if (t == "IDAT") idat.insert(idat.end(), d, d + len);
        if (t == "PLTE") plte.assign(d, d + len);
        if (t == "tRNS") trns.assign(d, d + len);
        // The 12 bytes around the data are length, type and CRC. The CRC is not checked by this
        // reader.
        i += 12 + len;
    }
    const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
    // Rows are padded to whole bytes: 13 one-bit samples take 2 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(w) * channels * depth + 7) / 8;
    // Filters look back by one whole pixel, or by one byte when pixels are smaller than that. For
    // 16-bit RGB the distance is 6.
    const std::size_t bpp = std::max<std::size_t>(1, channels * depth / 8);
    // One extra byte per row holds the filter type.
    Bytes raw((rowBytes + 1) * h);
    uLongf rawLen = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &rawLen, idat.data(), idat.size()), Z_OK);
    // The row above the first one counts as zeros, so the filters need no special case for y = 0.
    Bytes prev(rowBytes, 0), cur(rowBytes);
    std::vector<Straight> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t filter = raw[y * (rowBytes + 1)];
        const std::uint8_t* src = &raw[y * (rowBytes + 1) + 1];
        for (std::size_t x = 0; x < rowBytes; ++x) {
            // a is the byte to the left, b the one above and c the one above left. a comes from
            // cur, which is already unfiltered up to that point, so the row has to be processed
            // from left to right. Past the left edge a and c are 0.
            const int a = x >= bpp ? cur[x - bpp] : 0, b = prev[x], c = x >= bpp ? prev[x - bpp] : 0;
            int pred = 0;
            if (filter == 1) pred = a;
            if (filter == 2) pred = b;
            if (filter == 3) pred = (a + b) / 2;
            if (filter == 4) {
                // The Paeth predictor picks the neighbour closest to a + b - c, with ties going to
                // a, then b. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5
                // and 0, and c is taken.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            }
            // The cast keeps the sum modulo 256, which is how PNG filters are defined.
            cur[x] = static_cast<std::uint8_t>(src[x] + pred);
        }
        auto sample = [&](int index) -> unsigned {  // index-th sample of the row
            if (depth == 16) return (cur[2 * index] << 8) | cur[2 * index + 1];
            if (depth == 8) return cur[index];
            const int bit = index * depth;
            // Small samples are packed from the high bits down. At depth 2, sample 1 starts at bit
            // 2 and is shifted right by 8 - 2 - 2 = 4.
            return (cur[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
        };
        for (int x = 0; x < w; ++x) {
            Straight& p = out[y * w + x];
            p.a = 255;
            if (type == 3) {
                const unsigned k = sample(x);
                p.r = plte[3 * k], p.g = plte[3 * k + 1], p.b = plte[3 * k + 2];
                // tRNS may list fewer entries than the palette has; indices beyond it stay opaque.
                if (k < trns.size()) p.a = trns[k];
            } else if (type == 0 || type == 4) {
                const unsigned v = sample(x * channels);
                p.r = p.g = p.b = to8(v, depth);
                if (type == 4) p.a = to8(sample(x * 2 + 1), depth);
                // The key is matched against the raw sample and not the scaled one, because
                // several 16-bit values share one 8-bit result.
                if (type == 0 && trns.size() >= 2 && v == unsigned((trns[0] << 8) | trns[1])) p.a = 0;
            } else {
                const unsigned r = sample(x * channels), g = sample(x * channels + 1), b = sample(x * channels + 2);
                p.r = to8(r, depth), p.g = to8(g, depth), p.b = to8(b, depth);
                if (type == 6) p.a = to8(sample(x * 4 + 3), depth);
                if (type == 2 && trns.size() >= 6 && r == unsigned((trns[0] << 8) | trns[1]) &&
                    g == unsigned((trns[2] << 8) | trns[3]) && b == unsigned((trns[4] << 8) | trns[5]))
                    p.a = 0;
            }
        }
        // The next row's filters refer to this row in its unfiltered form, so the copy waits until
        // the row is complete.
        prev = cur;
    }
    return out;
}

TEST(PngDecode, RealFilesMatchAnIndependentReader) {
    const char* files[] = {
        "jxl/external/pngsuite/ccwn2c08.png", "jxl/external/pngsuite/ccwn3p08.png",
        "jxl/external/pngsuite/ct1n0g04.png", "jxl/external/pngsuite/ctjn0g04.png",
        "jxl/external/pngsuite/ctzn0g04.png", "jxl/external/pngsuite/exif2c08.png",
        "jxl/external/pngsuite/g04n2c08.png", "jxl/external/pngsuite/g10n3p04.png",
        "jxl/external/raw.pixls/DJI-FC6310-16bit_709_v4_krita.png",
        "jxl/external/raw.pixls/Google-Pixel2XL-16bit_acescg_g1_v4_krita.png",
        "jxl/external/raw.pixls/HUAWEI-EVA-L09-16bit_709_g1_dt.png",
        "jxl/external/raw.pixls/Nikon-D300-12bit_2020_g1_dt.png",
        "jxl/external/raw.pixls/Sony-DSC-RX1RM2-14bit_709_v4_krita.png",
        "jxl/external/raw.pixls/Sony-DSC-RX1RM2-14bit_srgb8_v4_krita.png",
        "jxl/jxl/flower/flower_alpha.png",
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const Bytes f = readFile(fixture(name));
        ASSERT_FALSE(f.empty());
        int w = 0, h = 0;
        // w and h are filled from the file by the reference reader, so the header check and the
        // pixel check both rest on values that did not come from the code under test.
        const auto want = referenceDecode(f, w, h);
        auto header = readPNGHeader(f);
        ASSERT_TRUE(header.has_value()) << header.error().text;
        EXPECT_EQ(header->width, w);
        EXPECT_EQ(header->height, h);
        auto img = decodePNG(f);
        ASSERT_TRUE(img.has_value()) << img.error().text;
        expectPixels(*img, w, h, want);
    }
}

// ---- synthetic files of every colour type and depth, written by libpng ----

struct PngCase {
    // type is the PNG colour type number: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
    int type, depth;
    bool interlace, trns;
};

struct Written {
    Bytes file;
    std::vector<Straight> want;
};

// Write callback for libpng, which delivers the file in many small pieces. The pointer given to
// png_set_write_fn comes back through png_get_io_ptr, and the pieces are appended in order.
void collect(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// libpng's writer; only plain values live in this frame, so its longjmp
// skips no destructor.
bool libpngWrite(Bytes& file, const PngCase& s, int w, int h, png_color* palette, int paletteSize,
                 png_byte* palAlpha, png_color_16* key, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler installed, libpng reports a failure by jumping back here with a
    // nonzero value. The jump target has to be set before the calls below that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &file, collect, nullptr);
    png_set_IHDR(png, info, w, h, s.depth, s.type, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be in place before its transparency, and both before png_write_info,
    // which writes them out.
    if (s.type == 3) png_set_PLTE(png, info, palette, paletteSize);
    // A palette image gets one alpha per entry; grey and RGB images get a single key colour that
    // marks transparent pixels.
    if (s.trns) {
        if (s.type == 3)
            png_set_tRNS(png, info, palAlpha, paletteSize, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, key);
    }
    png_write_info(png, info);
    // Takes complete rows in either case; libpng splits them into the Adam7 passes itself.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A w x h file with pseudo-random samples, and the pixels it must decode to.
Written writeSynthetic(const PngCase& s, int w, int h) {
    // The seed leaves out trns, so a file with tRNS has the same samples and palette as its
    // counterpart without it, and runs are repeatable.
    std::mt19937 rng(s.type * 100 + s.depth * 2 + s.interlace);
    const unsigned maxv = (1u << s.depth) - 1;
    const int channels = s.type == 0 ? 1 : s.type == 2 ? 3 : s.type == 3 ? 1 : s.type == 4 ? 2 : 4;
    std::vector<std::vector<unsigned>> samples(h, std::vector<unsigned>(static_cast<std::size_t>(w) * channels));
    for (auto& row : samples)
        for (unsigned& v : row) v = rng() % (maxv + 1);
    // One entry per possible index, so a random palette sample is in range. The cap keeps 16-bit
    // cases, which do not use the palette, at 256 entries.
    std::vector<png_color> palette(std::size_t(1) << std::min(s.depth, 8));
    std::vector<png_byte> palAlpha(palette.size());
    for (std::size_t k = 0; k < palette.size(); ++k) {
        palette[k] = {png_byte(rng()), png_byte(rng()), png_byte(rng())};
        palAlpha[k] = png_byte(rng());
    }
    // Taking the key from the first pixel guarantees at least one transparent pixel when a grey or
    // RGB case has tRNS.
    const unsigned key[3] = {samples[0][0], channels >= 3 ? samples[0][1] : 0, channels >= 3 ? samples[0][2] : 0};

    // Pack rows by hand: big-endian 16-bit samples, MSB-first sub-byte samples.
    std::vector<Bytes> rows(h);
    for (int y = 0; y < h; ++y) {
        Bytes& r = rows[y];
        // The zero fill matters below 8 bits, where samples are OR-ed into shared bytes.
        r.assign((static_cast<std::size_t>(w) * channels * s.depth + 7) / 8, 0);
        for (std::size_t i = 0; i < samples[y].size(); ++i) {
            const unsigned v = samples[y][i];
            if (s.depth == 16) {
                r[2 * i] = png_byte(v >> 8), r[2 * i + 1] = png_byte(v);
            } else if (s.depth == 8) {
                r[i] = png_byte(v);
            } else {
                const std::size_t bit = i * s.depth;
                // The first sample goes into the high bits. At depth 4, sample 1 starts at bit 4
                // and is shifted by 0, into the low half of the byte.
                r[bit / 8] |= png_byte(v << (8 - s.depth - bit % 8));
            }
        }
    }
    // These pointers refer to the storage in rows, which must stay alive and unresized until
    // libpngWrite returns.
    std::vector<png_bytep> ptrs(h);
    for (int y = 0; y < h; ++y) ptrs[y] = rows[y].data();
    png_color_16 keyColour{};
    // Grey images read the gray field and RGB images red, green and blue, so one structure serves
    // both.
    keyColour.gray = keyColour.red = static_cast<png_uint_16>(key[0]);
    keyColour.green = static_cast<png_uint_16>(key[1]);
    keyColour.blue = static_cast<png_uint_16>(key[2]);

    Written out;
    EXPECT_TRUE(libpngWrite(out.file, s, w, h, palette.data(), static_cast<int>(palette.size()), palAlpha.data(),
                            &keyColour, ptrs.data()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned* v = &samples[y][static_cast<std::size_t>(x) * channels];
            // The expected pixels are worked out from the samples, not read back from the file.
            // They start opaque, which is the right answer for types without alpha or tRNS.
            Straight p{0, 0, 0, 255};
            if (s.type == 3) {
                p = {palette[v[0]].red, palette[v[0]].green, palette[v[0]].blue, s.trns ? palAlpha[v[0]] : png_byte(255)};
            } else if (s.type == 0 || s.type == 4) {
                p.r = p.g = p.b = to8(v[0], s.depth);
                if (s.type == 4) p.a = to8(v[1], s.depth);
                if (s.type == 0 && s.trns && v[0] == key[0]) p.a = 0;
            } else {
                p.r = to8(v[0], s.depth), p.g = to8(v[1], s.depth), p.b = to8(v[2], s.depth);
                if (s.type == 6) p.a = to8(v[3], s.depth);
                if (s.type == 2 && s.trns && v[0] == key[0] && v[1] == key[1] && v[2] == key[2]) p.a = 0;
            }
            out.want.push_back(p);
        }
    return out;
}

TEST(PngDecode, EveryColourTypeAndDepth) {
    std::vector<PngCase> cases;
    // PNG allows these depths per colour type, and tRNS is left out for types 4 and 6, which have
    // their own alpha channel. That gives 26 cases without interlacing and 26 with it.
    for (bool il : {false, true}) {
        for (int d : {1, 2, 4, 8, 16})
            for (bool t : {false, true}) cases.push_back({0, d, il, t});
        for (int d : {8, 16})
            for (bool t : {false, true}) cases.push_back({2, d, il, t});
        for (int d : {1, 2, 4, 8})
            for (bool t : {false, true}) cases.push_back({3, d, il, t});
        for (int d : {8, 16}) cases.push_back({4, d, il, false}), cases.push_back({6, d, il, false});
    }
    for (const PngCase& s : cases) {
        SCOPED_TRACE("type " + std::to_string(s.type) + " depth " + std::to_string(s.depth) +
                     (s.interlace ? " adam7" : "") + (s.trns ? " tRNS" : ""));
        // Neither 13 nor 11 is a multiple of 8. One-bit rows therefore end inside a byte, and the
        // Adam7 pattern is cut off at the right and bottom edges.
        const Written w = writeSynthetic(s, 13, 11);
        ASSERT_FALSE(w.file.empty());
        auto h = readPNGHeader(w.file);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->colorType, s.type);
        EXPECT_EQ(h->bitDepth, s.depth);
        EXPECT_EQ(h->interlaced, s.interlace);
        auto img = decodePNG(w.file);
        ASSERT_TRUE(img.has_value()) << img.error().text;
        expectPixels(*img, 13, 11, w.want);
    }
}

TEST(PngDecode, RefusesBrokenFiles) {
    const Bytes good = readFile(fixture("jxl/external/pngsuite/ccwn2c08.png"));
    Bytes badCrc = good;
    // The signature takes 8 bytes, the chunk's length and type 8 and its data 13, so offset 29 is
    // the first CRC byte.
    badCrc[8 + 8 + 13] ^= 0xFF;  // IHDR's CRC
    Bytes badIdat = good;
    for (std::size_t i = 60; i < 120 && i < badIdat.size(); ++i) badIdat[i] ^= 0x5A;
    const Bytes truncated(good.begin(), good.begin() + good.size() / 2);
    const Bytes notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    // The intact file runs through the same loop as a control: it must decode, which ties the
    // refusals to the damage.
    for (const Bytes* b : std::initializer_list<const Bytes*>{&badCrc, &badIdat, &truncated, &notPng, &good}) {
        auto img = decodePNG(*b);
        if (b == &good) {
            EXPECT_TRUE(img.has_value());
            continue;
        }
        ASSERT_FALSE(img.has_value());
        EXPECT_FALSE(img.error().text.empty());
    }
    EXPECT_FALSE(readPNGHeader(notPng).has_value());
    EXPECT_FALSE(decodePNG(Bytes{}).has_value());
}

TEST(PngEncode, RoundTripsAtBothLevels) {
    // Opaque photo-like content and translucent content (premultiplied).
    Image opaque = newImage(67, 31), translucent = newImage(67, 31);
    // The fixed seed makes the noise the same in every run.
    std::mt19937 rng(7);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 67; ++x) {
            std::uint8_t* o = opaque.row(y) + 4 * x;
            // The first two channels are smooth ramps that stay within a byte, at most 66 * 3 =
            // 198 and 30 * 7 = 210. The third is noise.
            o[0] = std::uint8_t(x * 3), o[1] = std::uint8_t(y * 7), o[2] = std::uint8_t(rng()), o[3] = 255;
            std::uint8_t* t = translucent.row(y) + 4 * x;
            // Alpha is drawn before the colours because premultiplied channels depend on it and
            // must not exceed it.
            const std::uint8_t a = std::uint8_t(rng());
            for (int k = 0; k < 3; ++k) t[k] = premul(std::uint8_t(rng()), a);
            t[3] = a;
        }
    for (PngLevel level : {PngLevel::Default, PngLevel::Fastest}) {
        auto o = encodePNG(opaque, level);
        ASSERT_TRUE(o.has_value());
        auto oh = readPNGHeader(*o);
        ASSERT_TRUE(oh.has_value());
        EXPECT_EQ(oh->colorType, 2);  // RGB when opaque
        auto back = decodePNG(*o);
        ASSERT_TRUE(back.has_value());
        // At alpha 255 premultiplying changes nothing, so the opaque image has to come back
        // exactly.
        EXPECT_TRUE(back->pixels == opaque.pixels);

        auto t = encodePNG(translucent, level);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(readPNGHeader(*t)->colorType, 6);
        auto tb = decodePNG(*t);
        ASSERT_TRUE(tb.has_value());
        int worst = 0;  // un-premultiplying and premultiplying again loses at most rounding
        for (std::size_t i = 0; i < tb->pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(tb->pixels[i]) - int(translucent.pixels[i])));
        EXPECT_LE(worst, 1);
    }
    // A padded stride is honoured.
    Image padded;
    // Three pixels take 12 bytes, so a stride of 20 leaves 8 bytes of padding per row, and two
    // rows need the 40 bytes assigned below.
    padded.width = 3, padded.height = 2, padded.stride = 20;
    padded.pixels.assign(40, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) std::memcpy(padded.row(y) + 4 * x, "\x10\x20\x30\xff", 4);
    auto p = encodePNG(padded);
    ASSERT_TRUE(p.has_value());
    auto pb = decodePNG(*p);
    ASSERT_TRUE(pb.has_value());
    EXPECT_EQ(pb->width, 3);
    // Byte 8 is the red channel of the third pixel, here in the second row.
    EXPECT_EQ(pb->row(1)[8], 0x10);
    // An image without pixels must give an error and not an empty file.
    EXPECT_FALSE(encodePNG(Image{}).has_value());
}

}  // namespace
}  // namespace plumeo
