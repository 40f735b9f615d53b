// sanitizers: thread
// Preferences, default settings, the example name, the logo, the version,
// the preview folder at start, and the bound-method table's JSON answers.
#include "app_fixture.h"

#include "app/bindings.h"
#include "app/engine_wiring.h"
#include "engine/codec/jpeg_decode.h"
#include "engine/codec/png.h"
#include "app/preferences.h"
#include "app/version.h"
#include "main/build_record.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace plumeo::testing {
namespace {

using nlohmann::json;

// Reads the bytes as they are on disk, so a test can compare them with what was saved without
// going through the app. A file that cannot be opened reads as an empty string, the same as an
// empty file.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Preferences are opaque bytes to the app: JSON, text that is not JSON, a zero byte in the middle,
// nothing at all and 3 MiB take the same path. A save that parsed, trimmed or re-encoded its text
// would fail here.
TEST(Preferences, RoundTripByteForByte) {
    AppFixture f;
    App& app = f.start();
    // Loading before the first save gives an empty string, not an error, and the app's folder
    // already exists although the test has saved nothing yet.
    EXPECT_EQ(app.CarregarPreferencias(), "");
    EXPECT_TRUE(fs::is_directory(f.config.path / "Plumeo"));

    const fs::path file = f.config.path / "Plumeo" / "preferencias.json";
    for (const std::string& text : {std::string(R"({"settings":{"quality":"alta"},"wmStyle":{"text":"©"}})"),
                                    std::string("isto não é JSON \r\n\t"), std::string("nul\0no meio\xff", 14),
                                    std::string(), std::string(3 << 20, 'x')}) {
        ASSERT_TRUE(app.SalvarPreferencias(text));
        // Checked through the app and then straight from the disk, since a copy kept in memory
        // would satisfy the first check alone.
        EXPECT_EQ(app.CarregarPreferencias(), text);
        EXPECT_EQ(readAll(file), text);
    }
    // By now the file has replaced earlier ones several times, and the mode must still be 0644. A
    // file made by mkstemp and moved into place would show 0600 unless its mode was changed.
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.config.path / "Plumeo")) ++entries;
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}

// The texts differ in letter and in length, 1 MiB of a and 512 KiB of b, so a mix shows either
// way: b written over a without truncation would leave a tail of a. Odd threads save a and even
// ones b, 40 saves in total. Which text wins is left open.
TEST(Preferences, OverlappingSavesNeverMixTwoTexts) {
    AppFixture f;
    App& app = f.start();
    const std::string a(1 << 20, 'a'), b(1 << 19, 'b');
    std::vector<std::thread> savers;
    for (int i = 0; i < 8; ++i)
        savers.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) EXPECT_TRUE(app.SalvarPreferencias(i % 2 ? a : b));
        });
    for (auto& t : savers) t.join();
    // Read after the joins, so no save is still running and the file holds the outcome of a
    // finished one.
    const std::string stored = app.CarregarPreferencias();
    EXPECT_TRUE(stored == a || stored == b);
}

// A regular file takes the name the folder needs, so the folder cannot be created. The save has to
// return that as an error, while loading still gives the empty string of a user without
// preferences.
TEST(Preferences, SaveReportsAFolderThatCannotBeMade) {
    AppFixture f;
    f.config.file("Plumeo", "um arquivo onde a pasta deveria estar");
    App& app = f.start();
    auto saved = app.SalvarPreferencias("{}");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text.starts_with("não consegui criar a pasta")) << saved.error().text;
    EXPECT_EQ(app.CarregarPreferencias(), "");
}

// Loading must judge what the path leads to before reading it: the device never ends, and opening
// a pipe for reading normally blocks until someone opens it for writing, so a mistake here hangs
// rather than fails. A link is not refused for being a link, as the last case shows; what counts
// is the file it reaches.
TEST(Preferences, AnythingButASaneRegularFileCountsAsNone) {
    // A link to /dev/zero used to be read until memory ran out.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string loaded;
    };
    const std::string text = R"({"settings":{}})";
    const std::vector<Case> cases = {
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ""},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, ""},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, ""},
        {"file over 32 MB", [](const fs::path& p) {
             std::ofstream(p).put('{');
             // Extends the file to 33,554,433 bytes, one past the limit, without writing them out.
             // The temporary stream above ends with its own statement, so the file is closed
             // before it is resized.
             fs::resize_file(p, (32u << 20) + 1);
         }, ""},
        {"link to a regular file", [&](const fs::path& p) {
             std::ofstream(p.string() + ".real") << text;
             fs::create_symlink(p.string() + ".real", p);
         }, text},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case, because the cases put different things under the same name.
        // The folder is made by hand, as the app that would create it has not started yet.
        AppFixture f;
        fs::create_directories(f.config.path / "Plumeo");
        c.make(f.config.path / "Plumeo" / "preferencias.json");
        App& app = f.start();
        EXPECT_EQ(app.CarregarPreferencias(), c.loaded) << c.what;
    }
    AppFixture f;
    App& app = f.start();
    // The limit is inclusive and the same in both directions: 32u << 20 is 33,554,432 bytes, which
    // are saved and loaded back, while one byte more is refused at saving. If loading had the
    // lower limit, a text could be saved and then count as none.
    ASSERT_TRUE(app.SalvarPreferencias(std::string(32u << 20, 'x')));
    EXPECT_EQ(app.CarregarPreferencias().size(), 32u << 20);
    auto tooLarge = app.SalvarPreferencias(std::string((32u << 20) + 1, 'x'));
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().text, "não consegui salvar as preferências: passam de 32 MB");
    EXPECT_EQ(app.CarregarPreferencias().size(), 32u << 20);  // the earlier text is kept
}

// The comparison is between JSON values, so the order of keys is free, but the three sizes sit in
// an array and must keep their order.
TEST(Defaults, ConfiguracaoPadraoIsTheDocumentedRecordFreshEachTime) {
    AppFixture f;
    App& app = f.start();
    const json expected = json::parse(R"({
      "quality": "alta",
      "sizes": [
        {"enabled": true, "name": "Original", "longEdge": 0, "folder": "", "suffix": ""},
        {"enabled": false, "name": "Web", "longEdge": 2048, "folder": "Web", "suffix": ""},
        {"enabled": false, "name": "Instagram", "longEdge": 1080, "folder": "Instagram", "suffix": ""}],
      "watermark": {"enabled": false, "png": "", "position": "br", "scale": 30, "margin": 3, "opacity": 75},
      "metadata": {"mode": "semGPS", "artist": "", "copyright": ""},
      "rename": {"enabled": false, "pattern": "{nome}", "start": 1, "digits": 3, "text": ""},
      "delivery": {"outputDir": "", "zip": false, "zipName": "", "openFolder": true}})");
    Settings one = app.ConfiguracaoPadrao();
    EXPECT_EQ(toJson(one), expected);
    // Changes the caller's copy. If the defaults were one shared record, the next call would
    // answer with "mudou".
    one.sizes[0].name = "mudou";
    EXPECT_EQ(toJson(app.ConfiguracaoPadrao()), expected);
}

TEST(SmallCommands, ExemploNomeDefaultsTheFileName) {
    AppFixture f;
    App& app = f.start();
    EXPECT_EQ(app.ExemploNome(Rename{}, ""), "IMG_0001.jpg");
    // The number starts at 1 and is padded to 3 digits, giving 001. In the next case praia.png
    // loses its own extension: the example ends in .jpg whatever the source was.
    EXPECT_EQ(app.ExemploNome(Rename{true, "{nome}_{n}", 1, 3, ""}, ""), "IMG_0001_001.jpg");
    EXPECT_EQ(app.ExemploNome(Rename{true, "{tamanho}-{nome}", 1, 3, ""}, "praia.png"), "Original-praia.jpg");
}

TEST(SmallCommands, EscolherLogoSendsPngBytesAsTheyAreAndConvertsOthers) {
    AppFixture f;
    std::vector<std::string> decoded;
    // The fake decoder accepts data that begins with 0xFF and gives a 2 by 1 image; the fake
    // encoder puts the width in its fourth byte. A converted logo is therefore the bytes PNG2, or
    // UE5HMg== in base64, which shows that the decoded image is what reached the encoder.
    f.engine.decodeImage = [&](const Bytes& data) -> Result<Image> {
        decoded.emplace_back(data.begin(), data.end());
        if (data.empty() || data[0] != 0xFF) return std::unexpected(makeError("JPEG inválido"));
        return newImage(2, 1);
    };
    f.engine.encodePng = [](const Image& img) -> Result<Bytes> {
        return Bytes{'P', 'N', 'G', static_cast<std::uint8_t>('0' + img.width)};
    };
    App& app = f.start();
    // The extension decides, in either case, not the content: these bytes are no PNG and still
    // pass unchanged. The length 19 is given because a string built from the literal alone would
    // stop at the zero byte.
    const std::string png = f.temp.file("logo.PNG", std::string("not really a png \0\xff", 19));
    const std::string jpeg = f.temp.file("logo.jpg", "\xFF\xD8 jpeg");
    const std::string broken = f.temp.file("logo.jpeg", "lixo");

    f.shell.queuePaths({png});
    EXPECT_EQ(*app.EscolherLogo(), "data:image/png;base64,bm90IHJlYWxseSBhIHBuZyAA/w==");
    EXPECT_TRUE(decoded.empty());  // a .png is never decoded here
    f.shell.queuePaths({jpeg});
    EXPECT_EQ(*app.EscolherLogo(), "data:image/png;base64,UE5HMg==");
    f.shell.queuePaths({broken});
    // The decoder's own "JPEG inválido" does not reach the user; the command answers with its
    // general message instead.
    auto bad = app.EscolherLogo();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "não consegui abrir essa imagem");
    EXPECT_EQ(*app.EscolherLogo(), "");  // cancelled
    // Named .png, so there is nothing to decode and the failure comes from reading the file. This
    // message carries the path and the reason, unlike the one for an image that cannot be decoded.
    const std::string gone = f.temp.path.string() + "/sumiu.png";
    f.shell.queuePaths({gone});
    auto missing = app.EscolherLogo();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "não consegui abrir " + gone + ": arquivo ou pasta não encontrado");

    auto asked = f.shell.asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].kind, "file");
    EXPECT_EQ(asked[0].title, "Escolha o logo (PNG com fundo transparente fica melhor)");
    ASSERT_EQ(asked[0].filters.size(), 1u);
    EXPECT_EQ(asked[0].filters[0].name, "Imagens (PNG, JPEG)");
    // Patterns are listed in both cases so that a dialog which matches case still offers a file
    // such as logo.PNG.
    EXPECT_EQ(asked[0].filters[0].patterns, "*.png;*.jpg;*.jpeg;*.PNG;*.JPG;*.JPEG");
}

Bytes fromBase64(std::string_view text) {
    // Four characters make three bytes, and the decoder fills whole groups. UE5HMg== has 8
    // characters and gives 6 bytes; the loop below drops one byte for each of the two '=' and
    // leaves the 4 bytes PNG2.
    Bytes out(3 * (text.size() / 4));
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') {  // EVP_DecodeBlock keeps the padding's zero bytes
        out.pop_back();
        text.remove_suffix(1);
    }
    return out;
}

// Runs the real decoder and encoder, where the test above fakes both. The copy is named logo.JPG,
// so the upper-case extension has to lead to the conversion too.
TEST(SmallCommands, EscolherLogoTurnsARealJpegIntoAPngWithTheSamePixels) {
    AppFixture f;
    f.engine = realEngine();
    f.engine.inspect = fakeInspect;
    App& app = f.start();
    const fs::path photo = fs::path(PLUMEO_FIXTURES_DIR) / "photos" / "Aqua.jpg";
    ASSERT_TRUE(fs::exists(photo));
    const std::string logo = (f.temp.path / "logo.JPG").string();
    fs::copy_file(photo, logo);
    f.shell.queuePaths({logo});
    auto url = app.EscolherLogo();
    ASSERT_TRUE(url) << url.error().text;
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    auto png = decodePNG(fromBase64(std::string_view(*url).substr(prefix.size())));
    ASSERT_TRUE(png) << png.error().text;
    std::ifstream in(logo, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a variable.
    Bytes jpegBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto jpeg = decodeJPEG(jpegBytes);
    ASSERT_TRUE(jpeg);
    ASSERT_EQ(png->width, jpeg->width);
    ASSERT_EQ(png->height, jpeg->height);
    // PNG loses nothing, so the pixels must equal those of the JPEG decoded directly. Rows are
    // compared one at a time over 4 bytes per pixel, which leaves out any bytes a row may hold
    // past its width.
    for (int y = 0; y < jpeg->height; ++y)
        ASSERT_EQ(0, std::memcmp(png->row(y), jpeg->row(y), 4u * static_cast<std::size_t>(jpeg->width))) << y;
}

TEST(SmallCommands, OutputFolderDialogAndFileManager) {
    AppFixture f;
    App& app = f.start();
    f.shell.queuePaths({"/fotos/prontas"});
    EXPECT_EQ(*app.EscolherPastaSaida(), "/fotos/prontas");
    // The one queued answer is used up, so this dialog counts as cancelled and gives an empty
    // path, not an error.
    EXPECT_EQ(*app.EscolherPastaSaida(), "");
    auto asked = f.shell.asked();
    EXPECT_EQ(asked[0].title, "Onde salvar as fotos prontas?");
    EXPECT_TRUE(asked[0].canCreateFolders);
    EXPECT_TRUE(app.AbrirPasta("/fotos/prontas"));
    EXPECT_TRUE(app.MostrarArquivo("/fotos/prontas/a.jpg"));
    EXPECT_EQ(f.shell.openedFolders(), std::vector<std::string>{"/fotos/prontas"});
    EXPECT_EQ(f.shell.shownFiles(), std::vector<std::string>{"/fotos/prontas/a.jpg"});

    // Without a file manager the page's calls fail with the reason.
    f.shell.refuseFileManager("nenhum programa abre pastas aqui");
    // Called through the table, as the page does. The message joins two parts: what the user
    // wanted, with the path, and the reason the shell gave.
    auto refused = boundMethods(app)["AbrirPasta"](json::array({"/fotos/prontas"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "não consegui abrir a pasta /fotos/prontas: nenhum programa abre pastas aqui");
    refused = boundMethods(app)["MostrarArquivo"](json::array({"/fotos/prontas/a.jpg"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "não consegui mostrar o arquivo /fotos/prontas/a.jpg: nenhum programa abre pastas aqui");
}

TEST(StartUp, ClearsThePreviewFolderOfAnEarlierRun) {
    AppFixture f;
    const std::string name = "Plumeo-previa-" + std::to_string(::geteuid());
    f.temp.file(name + "/velha.jpg");
    f.temp.file(name + "/sub/velha.info");
    // The mode is set explicitly because the umask decides what a new folder gets, and a preview
    // folder open to others is left alone at start instead of being cleared.
    fs::permissions(f.temp.path / name, fs::perms::owner_all);
    App& app = f.start();
    EXPECT_EQ(app.previewDir(), f.temp.path / name);
    // The folder itself goes, with its subfolder, and is not made again at start.
    EXPECT_FALSE(fs::exists(app.previewDir()));
}

TEST(Comparar, WritesOnlyIntoAPrivateFolderOfTheUsers) {
    AppFixture f;
    int previews = 0;
    f.engine.preview = [&](const std::string& p, const std::string&, const std::string& dir) -> Result<PreviewResult> {
        ++previews;
        PreviewResult r;
        r.original = p;
        r.compressed = dir + "/abc.jpg";
        return r;
    };
    // Another user made the folder first, open to all, with a link waiting
    // for the next preview: it is left alone and refused.
    const fs::path shared = f.temp.path / ("Plumeo-previa-" + std::to_string(::geteuid()));
    fs::create_directory(shared);
    // Set after creation because the umask would take bits away from a new folder.
    fs::permissions(shared, fs::perms::all);
    const std::string victim = f.temp.file("minha.txt", "meu");
    fs::create_symlink(victim, shared / "abc.jpg.info");
    App& app = f.start();
    const std::string a = f.temp.file("Fotos/a.jpg");
    // Dropping the photo puts it on the app's list. Otherwise Comparar would answer "foto fora da
    // lista" and the folder would not be what is tested.
    f.shell.drop({a});
    auto refused = app.Comparar(a, "alta");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "não posso usar a pasta de prévias " + shared.string() + ": outros usuários têm acesso a ela");
    EXPECT_EQ(previews, 0);
    EXPECT_TRUE(fs::is_symlink(shared / "abc.jpg.info"));

    // In the session's runtime folder the preview folder is made private.
    AppFixture g;
    // The copied callback still refers to the same counter, so the final count of 1 covers both
    // apps: none for the refused call, one for this one.
    g.engine.preview = f.engine.preview;
    TempDir runtime;
    // Built by hand to set runtimeDir. With both folders given, the runtime one is chosen over
    // tempDir, and the name needs no user id there.
    AppConfig c;
    c.engine = g.engine;
    c.runtimeDir = runtime.path;
    c.tempDir = g.temp.path;
    App second(std::move(c));
    EXPECT_EQ(second.previewDir(), runtime.path / "Plumeo-previa");
    const std::string b = g.temp.file("b.jpg");
    second.allowFiles({FileInfo{b, "b.jpg", 1, 1, 1}});
    auto made = second.Comparar(b, "alta");
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(made->compressed, (runtime.path / "Plumeo-previa" / "abc.jpg").string());
    // The fake preview writes nothing, so the folder and its 0700 mode are the app's own work.
    EXPECT_EQ(fs::status(second.previewDir()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(previews, 1);
}

// Missing, empty, non-text and misplaced versions, as well as broken JSON, fall back to "0.0.0"
// rather than to an error. A usable value is returned exactly as written, so the spaces around
// 1.2-beta stay.
TEST(Version, ReadsOnlyInfoProductVersion) {
    struct Case {
        const char* record;
        const char* version;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"info":{"productVersion":"0.1.0","productName":"x"},"fixed":{"fileVersion":"9.9"}})", "0.1.0"},
             {R"({"info":{"productVersion":" 1.2-beta "}})", " 1.2-beta "},
             {R"({"info":{"fileVersion":"1.0"}})", "0.0.0"},
             {R"({"info":{"productVersion":""}})", "0.0.0"},
             {R"({"info":{"productVersion":3}})", "0.0.0"},
             {R"({"productVersion":"1.0"})", "0.0.0"},
             {R"({"info":"1.0"})", "0.0.0"},
             {"{\"info\":", "0.0.0"},
             {"", "0.0.0"},
         })
        EXPECT_EQ(versionFromBuildRecord(c.record), c.version) << c.record;
    EXPECT_EQ(versionFromBuildRecord(kBuildRecord), "0.1.0");  // the record built into the program
}

TEST(Bindings, AnswerJsonAndRefuseBadArguments) {
    AppFixture f;
    App& app = f.start();
    BoundMethods m = boundMethods(app);
    for (const char* name : {"AdicionarArquivos", "AdicionarPasta", "Processar", "Cancelar", "ConfiguracaoPadrao",
                             "CarregarPreferencias", "SalvarPreferencias", "ExemploNome", "EscolherPastaSaida",
                             "EscolherLogo", "Miniatura", "Comparar", "AbrirPasta", "MostrarArquivo", "Versao",
                             "Plataforma"})
        EXPECT_TRUE(m.contains(name)) << name;
    // Together with the names above this fixes the table exactly: a method added or removed has to
    // be reflected here.
    EXPECT_EQ(m.size(), 16u);

    EXPECT_EQ(*m["Plataforma"](json::array()), "linux");
    EXPECT_EQ(*m["Versao"](json::array()), "0.1.0");
    EXPECT_EQ(*m["AdicionarArquivos"](json::array()), json(nullptr));  // cancelled: no list
    // The record leaves out "text", so a partial one is accepted and the given fields still apply.
    EXPECT_EQ(*m["ExemploNome"](json::parse(R"([{"enabled":true,"pattern":"{nome}_{n}","start":1,"digits":3},""])")),
              "IMG_0001_001.jpg");
    ASSERT_TRUE(m["SalvarPreferencias"](json::array({"texto"})));
    EXPECT_EQ(*m["CarregarPreferencias"](json::array()), "texto");

    struct Bad {
        const char* method;
        const char* args;
        const char* error;
    };
    // Arguments are counted from 1 in the messages, and a wrong field inside one is named, as with
    // sizes. An absent argument is not refused as invalid: Comparar without any gets as far as the
    // check of the photo list.
    for (const Bad& b : std::vector<Bad>{
             {"Processar", R"(["/a.jpg"])", "argumentos inválidos para Processar: argumento 1 não é uma lista de caminhos"},
             {"Processar", R"([[1]])", "argumentos inválidos para Processar: argumento 1 não é uma lista de caminhos"},
             {"Processar", R"([[], {"sizes": 3}])", "argumentos inválidos para Processar: JSON inválido: sizes: esperado lista"},
             {"Miniatura", R"([42])", "argumentos inválidos para Miniatura: argumento 1 não é texto"},
             {"SalvarPreferencias", R"([{"a":1}])", "argumentos inválidos para SalvarPreferencias: argumento 1 não é texto"},
             {"Comparar", R"([])", "foto fora da lista"},
         }) {
        auto r = m[b.method](json::parse(b.args));
        ASSERT_FALSE(r) << b.method << b.args;
        EXPECT_EQ(r.error().text, b.error) << b.method << b.args;
    }
    // The refused Processar calls must not have started a run.
    EXPECT_FALSE(app.running());
}

}  // namespace
}  // namespace plumeo::testing
