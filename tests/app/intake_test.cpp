// sanitizers: address
// File intake and local files: natural order, the folder walk rules,
// duplicates, the dialogs and drops, and the allow-list's exactness for
// Miniatura, Comparar and the local-file route over real HTTP.
#include "app_fixture.h"

#include "app/bindings.h"
#include "app/file_middleware.h"
#include "app/intake.h"
#include "shell/bridge_server.h"
#include "shell/page_json.h"

#include <httplib.h>
#include <unistd.h>

#include <mutex>

namespace plumeo::testing {
namespace {

using nlohmann::json;

// Each row is compared in both directions. A pair that is false both ways counts as equal, and an
// ordering used for sorting must never be true both ways. For "foto 007.jpg" and "foto 7.jpg" the
// digit runs both have the value 7, so neither sorts first.
TEST(NaturalLess, OrdersNumbersByValueAndIgnoresCase) {
    struct Case {
        const char* a;
        const char* b;
        bool less, greater;  // naturalLess(a, b), naturalLess(b, a)
    };
    for (const Case& c : std::vector<Case>{
             {"img2.jpg", "img10.jpg", true, false},
             {"IMG_0002.jpg", "img_10.JPG", true, false},
             {"a.jpg", "a1.jpg", true, false},
             {"foto 007.jpg", "foto 7.jpg", false, false},  // equal
             {"Foto.JPG", "foto.jpg", false, false},
             {"ÁGUA.jpg", "água.jpg", false, false},  // full Unicode lower-casing
             {"x9y", "x10a", true, false},
             {"x0", "x", false, true},  // the shorter rest sorts first
             {"a-1", "a1", true, false},  // bytes decide outside digit runs
             {"b", "a10", false, true},
             {"12345678901234567890a", "12345678901234567891", true, false},  // longer than any integer
         }) {
        EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(naturalLess(c.b, c.a), c.greater) << c.b << " < " << c.a;
    }
}

// One tree holds a case for each walk rule. The text file, the dot file, the dot folder, the
// "Plumeo" folder and the photo the inspector refuses all drop out without an error, and the five
// photos left must come in exactly this order.
TEST(ExpandPaths, WalksFoldersInNaturalOrderSkippingDotAndOutputFolders) {
    TempDir d;
    d.file("fotos/img10.jpg");
    d.file("fotos/img2.jpg");
    d.file("fotos/IMG_0002.jpg");
    d.file("fotos/leia-me.txt");
    d.file("fotos/.escondida.jpg");
    d.file("fotos/Plumeo/saida.jpg");
    d.file("fotos/.cache/oculta.jpg");
    d.file("fotos/viagem/praia.JPEG");
    d.file("fotos/viagem/quebrada.jpg");  // Inspect refuses it
    // The output folder is skipped by its whole name, not by a prefix, so "Plumeos" is still
    // walked. Inside "viagem" it comes before "praia.JPEG" because "pl" sorts before "pr".
    d.file("fotos/viagem/Plumeos/ok.heic");
    // The link points back to the folder being walked. If the walk followed it, the same photos
    // would turn up again below "viagem/volta".
    fs::create_symlink(d.path / "fotos", d.path / "fotos/viagem/volta");  // a cycle, not followed
    const std::string root = (d.path / "fotos").string();
    auto files = expandPaths({root}, fakeInspect);
    // "_" sorts after the digits, so img10 comes before IMG_0002.
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{root + "/img2.jpg", root + "/img10.jpg",
                                                        root + "/IMG_0002.jpg", root + "/viagem/Plumeos/ok.heic",
                                                        root + "/viagem/praia.JPEG"}));
    // Stops the test before files[0] is read from an empty list. The name shown for a photo is its
    // last path part only, without the folder.
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].name, "img2.jpg");
}

// The skip rules hold for what the walk finds, not for what the user picked. The same ".b.png" is
// taken when it is given by itself and left out when its folder "solta" is expanded.
TEST(ExpandPaths, ChosenFolderNamedPlumeoAndLoneDotFileAreTaken) {
    TempDir d;
    const std::string inPlumeo = d.file("Plumeo/a.jpg");
    const std::string dot = d.file("solta/.b.png");
    EXPECT_EQ(pathsOf(expandPaths({(d.path / "Plumeo").string()}, fakeInspect)), std::vector<std::string>{inPlumeo});
    EXPECT_EQ(pathsOf(expandPaths({dot}, fakeInspect)), std::vector<std::string>{dot});
    EXPECT_TRUE(expandPaths({(d.path / "solta").string()}, fakeInspect).empty());
}

TEST(ExpandPaths, ListsEachPhotoOnceKeepingInputOrder) {
    TempDir d;
    const std::string b = d.file("pasta/b.jpg");
    const std::string a = d.file("pasta/a.jpg");
    const std::string z = d.file("z.png");
    const std::string folder = (d.path / "pasta").string();
    // Traced through: z and b are taken as given, the folder then offers a and b but b is already
    // listed, the second z is a duplicate, and the missing file and the text file are dropped.
    // That leaves z, b, a, so a photo keeps the place of its first mention.
    auto files = expandPaths({z, b, folder, z, "/nao/existe.jpg", d.file("nota.txt")}, fakeInspect);
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{z, b, a}));
}

TEST(Intake, DialogsListPhotosAndAllowThem) {
    AppFixture f;
    App& app = f.start();
    const std::string a = f.temp.file("a.jpg");
    // Only the path is built here. The folder itself comes into being with the file created in it
    // on the next line.
    const std::string pasta = (f.temp.path / "pasta").string();
    const std::string c = f.temp.file("pasta/c.png");

    // Each queued answer serves one dialog, so it must be queued before the call that opens that
    // dialog. The text file shows that a dialog's answer is inspected as well, whatever filter the
    // dialog offered.
    f.shell.queuePaths({a, f.temp.file("b.txt")});
    auto files = app.AdicionarArquivos();
    // There are two layers to check: the outer one says that the dialog worked, the inner one that
    // the user chose something. Both must hold before the list is read with a double dereference.
    ASSERT_TRUE(files && *files);
    EXPECT_EQ(pathsOf(**files), std::vector<std::string>{a});
    EXPECT_TRUE(app.isAllowed(a));

    f.shell.queuePaths({pasta});
    auto folder = app.AdicionarPasta();
    ASSERT_TRUE(folder && *folder);
    EXPECT_EQ(pathsOf(**folder), std::vector<std::string>{c});
    EXPECT_TRUE(app.isAllowed(c));

    auto cancelled = app.AdicionarArquivos();  // nothing queued: cancelled
    ASSERT_TRUE(cancelled);
    // Cancelling is a success without a value, which keeps it apart from the failed dialog below.
    // That one carries the shell's error text to the caller unchanged.
    EXPECT_FALSE(cancelled->has_value());
    f.shell.queueError("sem diálogo");
    auto failed = app.AdicionarPasta();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "sem diálogo");

    auto asked = f.shell.asked();
    // The cancelled and the failed dialog are recorded too, which makes four. The assertion also
    // guards the indexing below.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].kind, "files");
    EXPECT_EQ(asked[0].title, "Escolha as fotos");
    ASSERT_EQ(asked[0].filters.size(), 1u);
    EXPECT_EQ(asked[0].filters[0].name, "Fotos (JPEG, PNG, HEIC)");
    // The patterns are compared as one exact text, extensions in both cases included, so a change
    // to the accepted formats has to be made here as well.
    EXPECT_EQ(asked[0].filters[0].patterns, "*.jpg;*.jpeg;*.jpe;*.png;*.heic;*.heif;*.JPG;*.JPEG;*.PNG;*.HEIC;*.HEIF");
    EXPECT_EQ(asked[1].kind, "folder");
    EXPECT_EQ(asked[1].title, "Escolha a pasta com as fotos");
    EXPECT_FALSE(asked[1].canCreateFolders);
}

// One drop gives exactly one event, so the page can count on an answer to each drop. The events
// are read straight after the calls, so drop() must have sent its event by the time it returns.
TEST(Intake, DropsAnswerWithAnEventEvenWhenNothingIsKept) {
    AppFixture f;
    App& app = f.start();
    const std::string a = f.temp.file("pasta/a.jpg");
    const std::string folder = (f.temp.path / "pasta").string();
    // The photo arrives three times in this drop, twice by path and once through its folder, and
    // is still listed once.
    f.shell.drop({a, a, folder});
    f.shell.drop({a});
    // Nothing in this drop is a photo, and the page still gets an event, with an empty array
    // rather than null.
    f.shell.drop({f.temp.file("nota.txt")});
    auto events = f.shell.events();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.name, "arquivos-soltos");
    ASSERT_EQ(events[0].value.size(), 1u);  // once within one drop
    EXPECT_EQ(events[0].value[0]["path"], a);
    EXPECT_EQ(events[0].value[0]["name"], "a.jpg");
    EXPECT_EQ(events[1].value.size(), 1u);  // again in a later drop
    EXPECT_EQ(events[2].value, json::array());
    EXPECT_TRUE(app.isAllowed(a));
}

TEST(AllowList, MiniaturaAndCompararAnswerOnlyListedPathsByteForByte) {
    AppFixture f;
    std::vector<std::string> thumbs;
    f.engine.thumbnail = [&](const std::string& p, int edge) -> Result<std::string> {
        // Records the path together with the edge length asked for, so one comparison below checks
        // both and the number of entries tells how often the engine was called.
        thumbs.push_back(p + "@" + std::to_string(edge));
        return "data:image/jpeg;base64,AA==";
    };
    f.engine.preview = [&](const std::string& p, const std::string& preset,
                           const std::string& dir) -> Result<PreviewResult> {
        PreviewResult r;
        r.original = p;
        // The fake puts both results in the folder the app hands over, which lets the test see
        // which folder that was and whether the two new paths become allowed.
        r.compressed = dir + "/abc.jpg";
        r.view = dir + "/abc-antes.png";
        r.preset = preset;
        return r;
    };
    App& app = f.start();
    const std::string a = f.temp.file("Fotos/a.jpg");

    // The file exists on disk but has not been listed yet, so being there is not enough.
    auto early = app.Comparar(a, "alta");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text, "foto fora da lista");

    f.shell.drop({a});
    EXPECT_EQ(*app.Miniatura(a), "data:image/jpeg;base64,AA==");
    EXPECT_EQ(thumbs, std::vector<std::string>{a + "@360"});
    auto cmp = app.Comparar(a, "compacta");
    ASSERT_TRUE(cmp);
    // The preview folder's name carries the effective user id, so the expected path has to be
    // built with it instead of being written out.
    EXPECT_EQ(cmp->compressed, (f.temp.path / ("Plumeo-previa-" + std::to_string(::geteuid())) / "abc.jpg").string());
    // The page loads both pictures of a comparison through the local-file route, so the comparison
    // itself has to add them to the allow-list.
    EXPECT_TRUE(app.isAllowed(cmp->compressed));
    EXPECT_TRUE(app.isAllowed(cmp->view));

    const std::string root = f.temp.path.string();
    // Several of these spellings lead to the very same file on Linux, such as the ones with "//",
    // "/./" and "/../". They are refused all the same, because the path is looked up as the exact
    // bytes that were listed and is not normalised first.
    for (const std::string& other : {root + "/fotos/a.jpg", root + "/Fotos/A.jpg", root + "//Fotos/a.jpg",
                                     root + "/Fotos/./a.jpg", root + "/Fotos/../Fotos/a.jpg", root + "\\Fotos\\a.jpg",
                                     a + "/", std::string()}) {
        auto m = app.Miniatura(other);
        ASSERT_FALSE(m) << other;
        EXPECT_EQ(m.error().text, "foto fora da lista");
        EXPECT_FALSE(app.Comparar(other, "alta")) << other;
    }
    // Still the single entry from the allowed call: a refused path is turned away before the
    // engine sees it.
    EXPECT_EQ(thumbs.size(), 1u);
}

TEST(FileRoute, ServesListedFilesOnlyOverHttp) {
    AppFixture f;
    App& app = f.start();
    // The space and the plus sign in this path are deliberate. A query decoder may read "+" as a
    // space, so the name shows whether encoding and decoding agree.
    const std::string photo = f.temp.file("Fotos/dia 1/a+b.jpg", "\xFF\xD8\xFF jpeg bytes");
    const std::string unlisted = f.temp.file("Fotos/dia 1/b.jpg", "\xFF\xD8\xFF outra");
    f.shell.drop({photo});

    BridgeOptions o;
    o.assets.files = {{"index.html", "<html><head></head><body>página</body></html>"}};
    o.middleware = fileMiddleware(app);
    auto server = BridgeServer::start(std::move(o));
    ASSERT_TRUE(server);
    httplib::Client cl("127.0.0.1", (*server)->port());
    auto start = (*server)->startUrl();
    // The start address is cut down to its path and query, as the client already knows host and
    // port. The answer sets the session cookie, and the part before the first ";" is the name and
    // value that later requests send back.
    auto cookie = cl.Get(start.substr(start.find("/__start")))->get_header_value("Set-Cookie");
    httplib::Headers auth{{"Cookie", cookie.substr(0, cookie.find(';'))}};
    auto get = [&](const std::string& target) { return cl.Get(target.c_str(), auth); };

    auto ok = get("/__arquivo?p=" + encodeQuery(photo));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "\xFF\xD8\xFF jpeg bytes");
    EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(ok->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(get("/__arquiv%6F?p=" + encodeQuery(photo))->status, 200);  // the decoded path is what counts

    const std::string root = f.temp.path.string();
    // Apart from the unlisted photo, these targets vary the listed path or the request around it.
    // With "%00" the decoded text is one byte longer than the listed path, although a C file call
    // would stop at that byte and open the photo. "a b.jpg" is what "a+b.jpg" becomes if the plus
    // is read as a space. The last four have an empty, absent or misnamed parameter, or a
    // different route.
    for (const std::string& target : std::vector<std::string>{
             "/__arquivo?p=" + encodeQuery(unlisted),
             "/__arquivo?p=" + encodeQuery(root + "/fotos/dia 1/a+b.jpg"),
             "/__arquivo?p=" + encodeQuery(root + "/Fotos//dia 1/a+b.jpg"),
             "/__arquivo?p=" + encodeQuery(root + "/Fotos/dia 1/../dia 1/a+b.jpg"),
             "/__arquivo?p=" + encodeQuery(root + "\\Fotos\\dia 1\\a+b.jpg"),
             "/__arquivo?p=" + encodeQuery(root) + "%2FFotos%2Fdia%201%2Fa%2Bb.jpg%00",
             "/__arquivo?p=" + encodeQuery(root + "/Fotos/dia 1/a b.jpg"),
             "/__arquivo?p=",
             "/__arquivo",
             "/__arquivo?q=" + encodeQuery(photo),
             "/__arquivo/..?p=" + encodeQuery(photo),
         }) {
        auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 404) << target;
    }
    // The middleware answers only for its own route and lets other requests through to the page's
    // files.
    auto page = get("/index.html");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("página"), std::string::npos);

    // The path stays on the allow-list, so this covers the failure to open the file, which must
    // give the same 404 as an unlisted path.
    fs::remove(photo);
    EXPECT_EQ(get("/__arquivo?p=" + encodeQuery(photo))->status, 404);  // listed, but gone
}

// A matching path is not sufficient: the file behind it must still be the one that was there at
// listing time. Otherwise anyone able to replace a listed name could have another file served
// under it.
TEST(FileRoute, ServesOnlyTheFileThatWasListedUnderTheName) {
    AppFixture f;
    App& app = f.start();
    const std::string secret = f.temp.file("privado/segredo.jpg", "\xFF\xD8\xFF segredo");
    const std::string swapped = f.temp.file("Fotos/troca.jpg", "\xFF\xD8\xFF troca");
    // The space after the last escape is needed. A hex escape takes in every hex digit that
    // follows, so "\xFFantes" would swallow the "a".
    const std::string replaced = f.temp.file("Fotos/nova.jpg", "\xFF\xD8\xFF antes");
    const std::string pipe = f.temp.file("Fotos/cano.jpg", "\xFF\xD8\xFF cano");
    const std::string real = f.temp.file("Fotos/real.jpg", "\xFF\xD8\xFF real");
    const std::string link = (f.temp.path / "Fotos" / "atalho.jpg").string();
    fs::create_symlink(real, link);
    // Fills in only path and name and goes straight to allowFiles, so neither a dialog nor the
    // inspection takes part in this test.
    auto listed = [](const std::string& p) { return FileInfo{.path = p, .name = fs::path(p).filename().string()}; };
    app.allowFiles({listed(swapped), listed(replaced), listed(pipe), listed(link)});

    BridgeOptions o;
    o.middleware = fileMiddleware(app);
    auto server = BridgeServer::start(std::move(o));
    ASSERT_TRUE(server);
    httplib::Client cl("127.0.0.1", (*server)->port());
    auto start = (*server)->startUrl();
    auto cookie = cl.Get(start.substr(start.find("/__start")))->get_header_value("Set-Cookie");
    httplib::Headers auth{{"Cookie", cookie.substr(0, cookie.find(';'))}};
    auto get = [&](const std::string& path) { return cl.Get(("/__arquivo?p=" + encodeQuery(path)).c_str(), auth); };

    EXPECT_EQ(get(link)->body, "\xFF\xD8\xFF real");  // a link listed as a link is followed

    // After listing: a link to a private file put in a photo's place, a
    // different file renamed over one, a pipe, a listed link turned elsewhere.
    fs::remove(swapped);
    fs::create_symlink(secret, swapped);
    const std::string other = f.temp.file("Fotos/outra.jpg", "\xFF\xD8\xFF depois");
    // The rename keeps the path and puts a different file behind it, without a moment in which the
    // name is missing.
    fs::rename(other, replaced);
    fs::remove(pipe);
    // Opening a pipe for reading normally waits for a writer, and there is none here. The route
    // has to refuse it without getting stuck, or the request would go unanswered and the check for
    // a response would fail.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    fs::remove(link);
    fs::create_symlink(secret, link);
    for (const std::string& p : {swapped, replaced, pipe, link}) {
        auto res = get(p);
        ASSERT_TRUE(res) << p;
        EXPECT_EQ(res->status, 404) << p;
        // Looks at the body as well as the status, so a 404 that still carried the private file's
        // content would fail.
        EXPECT_EQ(res->body.find("segredo"), std::string::npos) << p;
    }

    app.allowFiles({listed(replaced)});  // listed again: the new file is the one
    EXPECT_EQ(get(replaced)->body, "\xFF\xD8\xFF depois");
}

// A name that is not UTF-8 (an old camera card's "f\xf3to.jpg") goes to the
// page as "\udcf3" and back from it unchanged: listed, thumbnailed, compared,
// processed and served, as the page sends it over real HTTP.
TEST(FileRoute, NamesThatAreNotUtf8WorkEndToEnd) {
    AppFixture f;
    std::vector<std::string> asked;  // every path the engine was handed
    // The fakes are called from the server's threads and from the batch, not from the test's own
    // thread, so the shared list needs a lock.
    std::mutex mu;
    auto note = [&](const std::string& p) {
        std::lock_guard lock(mu);
        asked.push_back(p);
    };
    f.engine.thumbnail = [&](const std::string& p, int) -> Result<std::string> {
        note(p);
        return std::string("data:image/jpeg;base64,AA==");
    };
    f.engine.preview = [&](const std::string& p, const std::string&, const std::string&) -> Result<PreviewResult> {
        note(p);
        PreviewResult r;
        r.original = p;
        return r;
    };
    f.engine.run = [&](const CancelProbe&, const std::vector<std::string>& paths,
                       const std::function<void(const Event&)>&, const Settings&) -> Result<Summary> {
        for (const auto& p : paths) note(p);
        return Summary{};
    };
    App& app = f.start();
    // Two single bytes, 0xE3 in the folder name and 0xF3 in the file name, are not valid UTF-8
    // where they stand. The path can therefore not go into JSON as it is.
    const std::string photo = f.temp.file("cart\xe3o/f\xf3to.jpg", "\xFF\xD8\xFF jpeg bytes");
    const std::string root = f.temp.path.string();
    const std::string escaped = root + "/cart\\udce3o/f\\udcf3to.jpg";  // as the JSON text spells it

    BridgeOptions o;
    o.middleware = fileMiddleware(app);
    o.methods = boundMethods(app);
    auto server = BridgeServer::start(std::move(o));
    ASSERT_TRUE(server);
    httplib::Client cl("127.0.0.1", (*server)->port());
    auto start = (*server)->startUrl();
    auto cookie = cl.Get(start.substr(start.find("/__start")))->get_header_value("Set-Cookie");
    httplib::Headers auth{{"Cookie", cookie.substr(0, cookie.find(';'))}};
    auto call = [&](const std::string& method, const std::string& args) {
        auto res = cl.Post(("/__call/" + method).c_str(), auth, args, "application/json");
        // An EXPECT is used because a fatal assertion returns without a value, which a lambda that
        // returns a string cannot do. The empty string then makes the caller's check fail too.
        EXPECT_TRUE(res) << method;
        return res ? res->body : std::string();
    };

    f.shell.queuePaths({photo});
    // The answer is searched as raw text, since parsing it first would hide how the bytes were
    // written.
    const std::string listed = call("AdicionarArquivos", "[]");
    EXPECT_NE(listed.find("\"path\":\"" + escaped + "\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"name\":\"f\\udcf3to.jpg\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\xEF\xBF\xBD"), std::string::npos) << listed;  // no U+FFFD

    const std::string arg = "\"" + escaped + "\"";
    EXPECT_EQ(call("Miniatura", "[" + arg + "]"), R"({"result":"data:image/jpeg;base64,AA=="})");
    const std::string compared = call("Comparar", "[" + arg + ",\"alta\"]");
    EXPECT_NE(compared.find("\"original\":" + arg), std::string::npos) << compared;
    EXPECT_EQ(call("Processar", "[[" + arg + "]," + toJson(Settings{}).dump() + "]"), R"({"result":null})");
    // The call returns null before the batch is known to be done. Waiting here makes sure the
    // engine has noted its path, and lets the list be read without the lock.
    app.waitForBatch();
    // One entry each from the thumbnail, the comparison and the batch, all with the original bytes
    // and not the escaped spelling.
    EXPECT_EQ(asked, (std::vector<std::string>{photo, photo, photo}));

    // The page writes each such byte as a raw %XX.
    auto served = cl.Get(("/__arquivo?p=" + encodeQuery(photo)).c_str(), auth);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "\xFF\xD8\xFF jpeg bytes");

}

TEST(PageJson, CarriesBytesThatAreNotUtf8BothWays) {
    struct Case {
        const char* text;   // as the page sends it
        std::string bytes;  // the string the host gets
    };
    for (const Case& c : std::vector<Case>{
             {R"(["f\udcf3to"])", "f\xf3to"},
             {R"(["\uDCFF\udc80"])", "\xff\x80"},
             {R"(["\ud83d\udcf7"])", "\xF0\x9F\x93\xB7"},  // a real pair stays a character
             {R"(["\\udcf3"])", "\\udcf3"},                  // an escaped backslash, then letters
             {R"(["\ufffd"])", "\xEF\xBF\xBD"},
             {R"(["á"])", "\xC3\xA1"},
         }) {
        auto j = parsePageJson(c.text);
        ASSERT_TRUE(j) << c.text;
        EXPECT_EQ((*j)[0], c.bytes) << c.text;
        // Compares values and not texts, because an escape may be written back in another
        // spelling, such as lower case.
        EXPECT_EQ(parsePageJson(pageJsonText(*j)), *j) << c.text;  // written back, it reads the same
    }
    // By the same sum this would be 0x41, the letter A, which is valid UTF-8 and never needs the
    // escape. The whole text is refused instead of giving that letter a second spelling.
    EXPECT_FALSE(parsePageJson(R"(["\udc41"])"));  // a lone surrogate that stands for no byte
}

}  // namespace
}  // namespace plumeo::testing
