// Memory limits: tiny files whose headers claim enormous pictures (a JPEG
// and a PNG of 60000 × 60000, baseline and progressive JPEGs of 14000 ×
// 14000, a PNG of 16000 × 16000, HEIF files of 60000 × 60000 and 20000 ×
// 20000) and a watermark PNG of 60000 × 60000. The batch, the preview and the
// thumbnail refuse them with a clear message instead of reaching for the
// memory; the header-only listing still describes them.
//
// Everything runs in a forked child whose address space is capped
// (RLIMIT_AS), so an attempt to allocate the claimed picture fails there
// ("memória insuficiente ...") instead of exhausting the machine, and the
// child's peak resident memory is checked as well.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "engine/base64.h"
#include "engine/codec/png.h"
#include "engine/compress.h"
#include "engine/preview.h"
#include "engine/thumb.h"
#include "heic_fixture.h"
#include "reliability_child.h"

namespace reliability {
namespace {

using nlohmann::json;

constexpr rlim_t kAddressSpace = rlim_t(2) << 30;  // 2 GiB: room for the threads' stacks and arenas
constexpr long kPeakRssKiB = 256 * 1024;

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

Bytes jpegClaiming(Bytes jpeg, int w, int h) {
    std::size_t at = 2;
    while (at + 9 < jpeg.size() && !(jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)))
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    jpeg[at + 5] = std::uint8_t(h >> 8), jpeg[at + 6] = std::uint8_t(h);
    jpeg[at + 7] = std::uint8_t(w >> 8), jpeg[at + 8] = std::uint8_t(w);
    return jpeg;
}

Bytes pngClaiming(Bytes png, std::uint32_t w, std::uint32_t h) {
    putBE32(&png[16], w);
    putBE32(&png[20], h);
    putBE32(&png[29], crc32(&png[12], 17));
    return png;
}

std::string huge(int w, int h) {
    return "foto grande demais: " + std::to_string(w) + "×" + std::to_string(h) +
           " pixels (o limite é 200 megapixels)";
}

TEST(MemoryLimits, HeadersClaimingHugePicturesGetAClearErrorWithoutTakingTheMemory) {
    TempTree tree;
    const Bytes jpeg = smallPhoto(0, 96);
    auto pic = plumeo::decodeJPEG(jpeg, {});
    ASSERT_TRUE(pic);
    auto png = plumeo::encodePNG(*pic);
    ASSERT_TRUE(png);
    const Bytes heic = heicfix::make({});

    struct Case {
        std::string name;
        Bytes data;
        std::string batch;    // the photo's message in the batch and the preview
        std::string thumb;    // Thumbnail's error
        std::int64_t listed;  // Inspect's width (header only)
    };
    const std::string heicBad = "HEIC inválido ou de um tipo que o Plumeo ainda não abre";
    auto progressive = plumeo::encodeJPEG(*pic, 90, plumeo::Subsampling::Auto, true, {}, {});
    ASSERT_TRUE(progressive);
    const std::string jpegBad = "JPEG inválido ou corrompido", cut = "Premature end of JPEG file";
    std::vector<Case> cases = {
        {"enorme.jpg", jpegClaiming(jpeg, 60000, 60000), huge(60000, 60000), huge(60000, 60000), 60000},
        {"enorme.png", pngClaiming(*png, 60000, 60000), huge(60000, 60000), huge(60000, 60000), 60000},
        // Under the pixel limit, but with a few KB of data for 196 megapixels:
        // refused before the picture is allocated, not after decoding it grey.
        {"curta.jpg", jpegClaiming(jpeg, 14000, 14000), jpegBad, cut, 14000},
        {"curta-progressiva.jpg", jpegClaiming(*progressive, 14000, 14000), jpegBad, cut, 14000},
        // Above 200 megapixels but below the PNG codec's own limit: the
        // thumbnail refuses it like the loader.
        {"grande.png", pngClaiming(*png, 16000, 16000), huge(16000, 16000), huge(16000, 16000), 16000},
        // libheif refuses sides above 32768 itself; 20000 × 20000 passes it
        // and meets the loader's own limit.
        {"enorme.heic", heicfix::withIspe(heic, 60000, 60000), heicBad,
"HEIF ilegível: ", 0},
        {"grande.heic", heicfix::withIspe(heic, 20000, 20000), huge(20000, 20000), huge(20000, 20000), 20000},
    };
    fs::create_directories(tree / "fotos");
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        writeAll(tree / "fotos" / c.name, c.data);
        paths.push_back((tree / "fotos" / c.name).string());
    }
    writeAll(tree / "fotos" / "boa.jpg", jpeg);  // the control: the cap leaves room for real work
    paths.push_back((tree / "fotos" / "boa.jpg").string());
    const std::string hugeMark = plumeo::encodeBase64(pngClaiming(*png, 60000, 60000));

    ChildOutcome child = runInChild([&]() -> std::string {
        rlimit lim{kAddressSpace, kAddressSpace};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) return json{{"setup", std::strerror(errno)}}.dump();
        json out;
        Recorder rec;
        plumeo::Settings settings = batchSettings(tree / "saida");
        auto summary = plumeo::Run(nullptr, paths, rec.sink(), settings);
        if (!summary) return json{{"setup", summary.error().text}}.dump();
        for (const auto& [path, results] : rec.results()) out["batch"][path] = results.front().status + ": " + results.front().message;
        for (const std::string& p : paths) {
            auto pr = plumeo::Preview(p, "alta", (tree / "previa").string());
            out["preview"][p] = pr ? "ok" : pr.error().text;
            auto th = plumeo::Thumbnail(p);
            out["thumb"][p] = th ? "ok" : th.error().text;
            auto info = plumeo::Inspect(p);
            out["listed"][p] = info ? info->width : -1;
        }
        settings.watermark.enabled = true;
        settings.watermark.png = "data:image/png;base64," + hugeMark;
        auto marked = plumeo::Run(nullptr, paths, {}, settings);
        out["mark"] = marked ? "ran" : marked.error().text;
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        out["peakKiB"] = u.ru_maxrss;
        return out.dump(-1, ' ', false, json::error_handler_t::replace);
    });
    ASSERT_TRUE(child.exited) << "child died by signal " << child.signal;
    auto parsed = plumeo::parseJson(child.output);
    ASSERT_TRUE(parsed) << child.output;
    const json& r = *parsed;
    ASSERT_FALSE(r.contains("setup")) << r.dump();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string& p = paths[i];
        EXPECT_EQ(r["batch"][p], "erro: " + c.batch) << c.name;
        EXPECT_EQ(r["preview"][p], c.batch) << c.name;
        // The codec's own words (libheif's wording varies with its version).
        const std::string thumb = r["thumb"][p];
        EXPECT_TRUE(thumb.starts_with(c.thumb)) << c.name << ": " << thumb;
        EXPECT_FALSE(thumb.ends_with("\n")) << c.name;
        EXPECT_EQ(r["listed"][p], c.listed) << c.name;
    }
    EXPECT_EQ(r["batch"][paths.back()], "ok: ");
    EXPECT_EQ(r["preview"][paths.back()], "ok");
    EXPECT_EQ(r["thumb"][paths.back()], "ok");
    EXPECT_EQ(r["mark"], "não consegui ler a imagem da marca d'água (use PNG)");
    EXPECT_LT(r["peakKiB"].get<long>(), kPeakRssKiB);
    std::printf("%zu huge headers and a huge mark refused under a %llu MiB address-space cap; peak resident %ld KiB\n",
                cases.size(), static_cast<unsigned long long>(kAddressSpace >> 20), r["peakKiB"].get<long>());
    for (std::size_t i = 0; i < cases.size(); ++i)
        std::printf("  %s: batch \"%s\", thumbnail \"%s\"\n", cases[i].name.c_str(),
                    r["batch"][paths[i]].get<std::string>().c_str(), r["thumb"][paths[i]].get<std::string>().c_str());
}

}  // namespace
}  // namespace reliability
