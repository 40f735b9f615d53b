// A batch of real photos mixed with damaged files: truncated, bit-flipped,
// empty, mislabelled, headers claiming enormous sizes, and files that cannot
// be read (no permission, a folder, a named pipe, a missing or dangling
// path). Every damaged file ends "erro" with the loader's message, every
// good photo "ok", the batch neither crashes nor hangs and its totals add up;
// thumbnails and previews of the same files fail (or succeed) the same way.
//
// The batch runs in a forked child so that a crash or hang is seen as such.
// Tests run as root here, where permission bits do not stop reads, so the
// child drops to the "nobody" user (65534) before the batch when it starts
// as root; a chmod 000 file is then really unreadable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "engine/codec/png.h"
#include "engine/load.h"
#include "engine/preview.h"
#include "engine/thumb.h"
#include "heic_fixture.h"
#include "reliability_child.h"

namespace reliability {
namespace {

using plumeo::Summary;

constexpr const char* kNotJpeg = "arquivo não é um JPEG válido";
constexpr const char* kBadJpeg = "JPEG inválido ou corrompido";
constexpr const char* kBadPng = "PNG inválido ou corrompido";
constexpr const char* kBadHeic = "HEIC inválido ou de um tipo que o Plumeo ainda não abre";
constexpr const char* kHuge = "foto grande demais: 60000×60000 pixels (o limite é 200 megapixels)";
constexpr uid_t kNobody = 65534;

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void putBE32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(v >> (24 - 8 * k));
}

// Offset of the frame header (SOF0 or SOF2 marker) of a JPEG.
std::size_t frameHeader(const Bytes& jpeg) {
    std::size_t at = 2;
    while (at + 9 < jpeg.size() && !(jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)))
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    EXPECT_LT(at + 9, jpeg.size());
    return at;
}

// Offset of the first byte after the JPEG's SOS header: the entropy data.
std::size_t scanData(const Bytes& jpeg) {
    std::size_t at = 2;
    while (at + 4 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA))
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    return at + 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
}

struct Expected {
    std::string name;
    std::string message;  // "" for a good photo
    bool mayRecover = false;  // bit flips in entropy data: the decoder may cope
};

TEST(DamagedFiles, EveryDamagedFileFailsWithItsMessageAndEveryGoodPhotoSucceeds) {
    TempTree tree;
    const fs::path in = tree / "fotos";
    fs::create_directories(in);
    std::vector<Expected> files;
    auto put = [&](const std::string& name, const Bytes& data, std::string message, bool mayRecover = false) {
        writeAll(in / name, data);
        files.push_back({name, std::move(message), mayRecover});
    };

    // Good photos: three camera JPEGs, a PNG and a HEIC.
    const Bytes jpeg = smallPhoto(0, 240);
    put("boa-1.jpg", jpeg, "");
    put("boa-2.jpeg", smallPhoto(1, 200), "");
    put("BOA-3.JPG", smallPhoto(2, 180), "");
    auto pic = plumeo::decodeJPEG(smallPhoto(3, 160), {});
    ASSERT_TRUE(pic);
    auto png = plumeo::encodePNG(*pic);
    ASSERT_TRUE(png);
    put("boa-4.png", *png, "");
    const Bytes heic = heicfix::make({});
    put("boa-5.heic", heic, "");

    // Truncated.
    put("metade.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), kBadJpeg);
    put("so-cabecalho.jpg", Bytes(jpeg.begin(), jpeg.begin() + scanData(jpeg)), kBadJpeg);
    put("tres-bytes.jpg", Bytes(jpeg.begin(), jpeg.begin() + 3), kNotJpeg);
    put("metade.png", Bytes(png->begin(), png->begin() + png->size() / 2), kBadPng);
    put("metade.heic", Bytes(heic.begin(), heic.begin() + heic.size() / 2), kBadHeic);

    // Bit flips: in the frame header (precision 8 becomes 0), in the PNG's
    // pixel data (its checksum no longer matches), in the HEIC's file type
    // box; and random flips in JPEG entropy data, which the decoder may
    // survive with a damaged picture.
    Bytes flipped = jpeg;
    flipped[frameHeader(jpeg) + 4] ^= 0x08;
    put("bits-quadro.jpg", flipped, kBadJpeg);
    Bytes flippedPng = *png;
    flippedPng[flippedPng.size() - 20] ^= 0x10;  // inside the last IDAT, before its CRC and IEND
    put("bits.png", flippedPng, kBadPng);
    Bytes flippedHeic = heic;
    flippedHeic[5] ^= 0x04;  // "ftyp" -> "fpyp"
    put("bits.heic", flippedHeic, kBadHeic);
    std::mt19937 rng(12345);
    const std::size_t scan = scanData(jpeg);
    for (int k = 0; k < 4; ++k) {
        Bytes b = jpeg;
        for (int f = 0; f < 8; ++f) {
            std::uniform_int_distribution<std::size_t> at(scan, b.size() - 3);
            b[at(rng)] ^= std::uint8_t(1u << (rng() % 8));
        }
        put("bits-dados-" + std::to_string(k) + ".jpg", b, kBadJpeg, true);
    }

    // Empty.
    put("vazia.jpg", {}, kNotJpeg);
    put("vazia.png", {}, kBadPng);
    put("vazia.heic", {}, kBadHeic);

    // Wrong extension: the branch follows the name, never the content.
    put("png-de-verdade.jpg", *png, kNotJpeg);
    put("jpeg-de-verdade.png", jpeg, kBadPng);
    put("jpeg-de-verdade.heic", jpeg, kBadHeic);
    put("heic-de-verdade.jpg", heic, kNotJpeg);
    put("texto.jpg", Bytes{'o', 'l', 'a', '\n'}, kNotJpeg);

    // Headers claiming 60000 × 60000 pixels.
    Bytes hugeJpeg = jpeg;
    const std::size_t sof = frameHeader(jpeg);
    for (std::size_t at : {sof + 5, sof + 7}) hugeJpeg[at] = 60000 >> 8, hugeJpeg[at + 1] = 60000 & 0xFF;
    put("enorme.jpg", hugeJpeg, kHuge);
    Bytes hugePng = *png;
    putBE32(&hugePng[16], 60000);
    putBE32(&hugePng[20], 60000);
    putBE32(&hugePng[29], crc32(&hugePng[12], 17));
    put("enorme.png", hugePng, kHuge);
    // libheif itself refuses sides above 32768, before the loader's own limit.
    put("enorme.heic", heicfix::withIspe(heic, 60000, 60000), kBadHeic);

    // Unreadable: no permission, a folder and a named pipe with photo names,
    // a path that is gone and a dangling link.
    put("sem-permissao.jpg", jpeg, "não consegui abrir " + (in / "sem-permissao.jpg").string() + ": permissão negada");
    ASSERT_EQ(::chmod((in / "sem-permissao.jpg").c_str(), 0), 0);
    fs::create_directory(in / "pasta.jpg");
    files.push_back({"pasta.jpg", "não consegui ler " + (in / "pasta.jpg").string() + ": é uma pasta"});
    ASSERT_EQ(::mkfifo((in / "fila.jpg").c_str(), 0644), 0);
    files.push_back({"fila.jpg", (in / "fila.jpg").string() + ": não é um arquivo comum"});
    files.push_back({"sumiu.jpg", "não consegui abrir " + (in / "sumiu.jpg").string() + ": arquivo ou pasta não encontrado"});
    fs::create_symlink(in / "nada.jpg", in / "link-quebrado.jpg");
    files.push_back({"link-quebrado.jpg", "não consegui abrir " + (in / "link-quebrado.jpg").string() + ": arquivo ou pasta não encontrado"});

    std::vector<std::string> paths;
    std::map<std::string, const Expected*> byPath;
    for (const Expected& f : files) paths.push_back((in / f.name).string());
    for (std::size_t i = 0; i < files.size(); ++i) byPath[paths[i]] = &files[i];

    const fs::path out = tree / "saida";
    fs::create_directories(out);
    plumeo::Settings settings = batchSettings(out);
    settings.sizes.push_back(sizeOf("Pequena", 64, "pequenas"));
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(tree.path.c_str(), 0755), 0);
        ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
        fs::create_directories(tree / "previa");
        ASSERT_EQ(::chown((tree / "previa").c_str(), kNobody, kNobody), 0);
    }

    ChildOutcome child = runInChild([&]() -> std::string {
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return "cannot drop to nobody";
        Recorder rec;
        auto summary = plumeo::Run(nullptr, paths, rec.sink(), settings);
        if (!summary) return "refused: " + summary.error().text;
        // The page's side requests on the same files: answered, never hung.
        std::string side;
        for (const std::string& p : paths) {
            const bool thumb = plumeo::Thumbnail(p).has_value();
            const bool preview = plumeo::Preview(p, "alta", (tree / "previa").string()).has_value();
            side += std::string(thumb ? "1" : "0") + (preview ? "1" : "0");
        }
        return side + "\n" + eventLines(rec.events);
    });
    ASSERT_TRUE(child.exited) << "batch child died by signal " << child.signal
                              << (child.signal == SIGALRM ? " (it hung)" : "");
    ASSERT_EQ(child.status, 0);

    const std::size_t cut = child.output.find('\n');
    ASSERT_NE(cut, std::string::npos) << child.output;
    const std::string side = child.output.substr(0, cut);
    ASSERT_EQ(side.size(), 2 * paths.size()) << child.output;
    Recorder rec;
    rec.events = parseEventLines(child.output.substr(cut + 1));
    ASSERT_FALSE(rec.events.empty()) << child.output;
    const std::vector<std::string> taken = rec.checkOrder();
    EXPECT_EQ(taken.size(), paths.size());
    auto results = rec.results();
    std::int64_t good = 0, failed = 0, before = 0, recovered = 0;
    std::map<std::string, std::int64_t> written;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i];
        const Expected& want = *byPath[p];
        ASSERT_EQ(results[p].size(), 1u) << p;
        const Event& e = results[p].front();
        // A thumbnail and a preview exactly when the batch could read the photo.
        EXPECT_EQ(side.substr(2 * i, 2), e.status == "ok" ? "11" : "00") << want.name;
        if (want.message.empty() || (want.mayRecover && e.status == "ok")) {
            EXPECT_EQ(e.status, "ok") << want.name << ": " << e.message;
            EXPECT_EQ(e.outputs.size(), 2u) << want.name;
            ++good;
            recovered += want.mayRecover;
            before += e.before;
            EXPECT_EQ(e.before, static_cast<std::int64_t>(fs::file_size(p))) << want.name;
            for (const auto& o : e.outputs) written[o.path] = o.bytes;
        } else {
            EXPECT_EQ(e.status, "erro") << want.name;
            EXPECT_EQ(e.message, want.message) << want.name;
            EXPECT_TRUE(e.outputs.empty()) << want.name;
            ++failed;
        }
    }
    const Summary& s = *rec.events.back().summary;
    EXPECT_EQ(s.files, static_cast<std::int64_t>(paths.size()));
    EXPECT_EQ(s.errors, failed);
    EXPECT_EQ(s.outputs, 2 * good);
    EXPECT_EQ(s.before, before);
    EXPECT_FALSE(s.canceled);
    EXPECT_EQ(expectOnlyWholeOutputs(out, written), 2 * good);
    std::printf("files %zu: %lld ok (%lld damaged ones recovered by the decoder), %lld erro; unreadable file as %s\n",
                paths.size(), static_cast<long long>(good), static_cast<long long>(recovered),
                static_cast<long long>(failed), root ? "user nobody" : "the test's own user");
}

}  // namespace
}  // namespace reliability
