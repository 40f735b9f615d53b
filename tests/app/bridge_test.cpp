// sanitizers: address
// The page bridge over real HTTP on loopback: the start token and its
// cookie, Host and Origin checks, bound calls (results, errors, malformed
// input, overlap), the event stream's order, the embedded page, and static
// file answers (ranges, conditional requests).
#include "shell/bridge_server.h"
#include "shell/static_file.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace plumeo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The page loads its code as a module from /assets/app.js; the start test uses that tag to check
// that the host script is placed ahead of it.
constexpr std::string_view kIndex =
    "<!doctype html><html><head><title>Plumeo</title>"
    "<script type=\"module\" src=\"/assets/app.js\"></script></head><body><div id=\"root\"></div></body></html>";

// A running server together with the cookie a page would hold. The constructor goes through the
// real start address, so every test using this struct depends on the token exchange working.
struct Bridge {
    std::unique_ptr<BridgeServer> server;
    std::string cookie;  // "plumeo=TOKEN"
    fs::path dir;

    explicit Bridge(BoundMethods methods = {}, Middleware mw = {}) {
        BridgeOptions o;
        o.assets.files = {{"index.html", kIndex}, {"assets/app.js", "console.log(1)"}, {"assets/app.css", "a{}"}};
        // The server replaces the marker and the empty list after it with the names of the bound
        // methods; ServesEmbeddedFilesByExactNameOnly checks the result.
        o.assets.hostScript = "const methods = /*@METHODS@*/[];";
        o.methods = std::move(methods);
        o.middleware = std::move(mw);
        auto s = BridgeServer::start(std::move(o));
        // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(s.has_value());
        server = std::move(*s);
        auto url = server->startUrl();
        // startUrl is a full address, while the client already knows host and port, so only the
        // part from "/__start" on is requested.
        auto res = client().Get(url.substr(url.find("/__start")));
        EXPECT_TRUE(res);
        if (res) {
            auto set = res->get_header_value("Set-Cookie");
            // Set-Cookie carries attributes after the first semicolon. A request sends back only
            // the name=value pair, so the rest is cut off.
            cookie = set.substr(0, set.find(';'));
        }
    }
    // Each call makes a new client with its own connection, so that calls from several threads do
    // not queue behind one another. The 10 s read timeout has to stay above the 5 s that "Espera"
    // may hold its answer.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Headers auth(httplib::Headers h = {}) const {
        // Headers is a multimap, so this adds a cookie and does not replace one already in `h`.
        // Cases that need a wrong cookie therefore pass their headers directly instead of through
        // auth().
        h.emplace("Cookie", cookie);
        return h;
    }
    httplib::Result post(const std::string& method, const std::string& body, httplib::Headers h = {}) {
        return client().Post(("/__call/" + method).c_str(), auth(std::move(h)), body, "application/json");
    }
};

TEST(BridgeStart, TokenBecomesAStrictHttpOnlyCookieAndRedirects) {
    Bridge b;
    auto url = b.server->startUrl();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(b.server->port()) + "/__start?t="));
    // Subtracting 2 skips the "t=" itself, which leaves the token's length: 64 hex digits of 4
    // bits each.
    EXPECT_EQ(url.size() - url.find("t=") - 2, 64u);  // 256 bits, hex
    // The constructor has already used this address once, so the test also relies on the token
    // being accepted a second time. The client does not follow redirects by default, which keeps
    // the 303 visible.
    auto res = b.client().Get(url.substr(url.find("/__start")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(res->get_header_value("Location"), "/");
    auto set = res->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);

    auto page = b.client().Get("/", b.auth());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto host = page->body.find("<script src=\"/__host.js\"></script>");
    ASSERT_NE(host, std::string::npos);
    // The host script is a classic script and comes first, so what it defines exists when the
    // page's module runs.
    EXPECT_LT(host, page->body.find("/assets/app.js"));
}

TEST(BridgeSecurity, RefusesRequestsWithoutTheRightCookieHostOrOrigin) {
    // The method really exists and answers 200 in the last two rows, so a 403 in the other calls
    // comes from the checks and not from an unknown name.
    Bridge b({{"Eco", [](const json& a) -> Result<json> { return a; }}});
    const std::string self = "127.0.0.1:" + std::to_string(b.server->port());
    // Has the right cookie name and the length of a real token, so only the value differs. The row
    // after it in the table covers a different length.
    const std::string wrong = "plumeo=" + std::string(64, '0');
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        int status;
    };
    // Each row with a foreign host or origin also sends the valid cookie where it calls or reads a
    // page, so the cookie alone must not be enough. Even "localhost" is refused as a host name,
    // and an origin has to match in its port too. A missing Origin is accepted. The /__arquivo
    // rows expect 404 where the others expect 403.
    std::vector<Case> cases = {
        {"no cookie", "GET", "/", {}, 403},
        {"no cookie, call", "POST", "/__call/Eco", {}, 403},
        {"no cookie, events", "GET", "/__events", {}, 403},
        {"no cookie, local file", "GET", "/__arquivo?p=%2Fetc%2Fpasswd", {}, 404},
        {"wrong token", "GET", "/", {{"Cookie", wrong}}, 403},
        {"token of another length", "GET", "/", {{"Cookie", "plumeo=abc"}}, 403},
        {"wrong start token", "GET", "/__start?t=" + std::string(64, 'a'), {}, 403},
        {"empty start token", "GET", "/__start?t=", {}, 403},
        {"foreign host", "GET", "/", {{"Cookie", b.cookie}, {"Host", "evil.example:" + std::to_string(b.server->port())}}, 403},
        {"localhost name", "GET", "/", {{"Cookie", b.cookie}, {"Host", "localhost:" + std::to_string(b.server->port())}}, 403},
        {"foreign host, start", "GET", b.server->startUrl().substr(b.server->startUrl().find("/__start")), {{"Host", "evil.example"}}, 403},
        {"foreign host, local file", "GET", "/__arquivo?p=x", {{"Cookie", b.cookie}, {"Host", "evil.example"}}, 404},
        {"foreign origin", "POST", "/__call/Eco", {{"Cookie", b.cookie}, {"Origin", "http://evil.example"}}, 403},
        {"origin with another port", "POST", "/__call/Eco", {{"Cookie", b.cookie}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"own origin", "POST", "/__call/Eco", {{"Cookie", b.cookie}, {"Origin", "http://" + self}}, 200},
        {"no origin", "POST", "/__call/Eco", {{"Cookie", b.cookie}}, 200},
    };
    for (const auto& c : cases) {
        auto cl = b.client();
        auto res = c.method == "GET" ? cl.Get(c.path.c_str(), c.headers)
                                     : cl.Post(c.path.c_str(), c.headers, "[]", "application/json");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        // Matters most for the row with the real start token and a foreign host: the refusal must
        // not hand out the cookie along the way.
        if (c.status != 200) {
            EXPECT_FALSE(res->has_header("Set-Cookie")) << c.what;
        }
    }
}

TEST(BridgeSecurity, EveryAnswerForbidsSniffingAndFraming) {
    Bridge b({{"Eco", [](const json& a) -> Result<json> { return a; }}});
    struct Case {
        const char* what;
        std::string method, path;
        bool withCookie;
    };
    // Takes one example of each kind of answer, successes as well as refusals and unknown names,
    // because the headers must not depend on which branch produced the answer.
    const std::vector<Case> cases = {
        {"page", "GET", "/", true},          {"script", "GET", "/assets/app.js", true},
        {"call", "POST", "/__call/Eco", true}, {"refused", "GET", "/", false},
        {"not found", "GET", "/nada", true}, {"refused local file", "GET", "/__arquivo?p=x", false},
    };
    for (const auto& c : cases) {
        auto cl = b.client();
        httplib::Headers h = c.withCookie ? b.auth() : httplib::Headers{};
        auto res = c.method == "GET" ? cl.Get(c.path.c_str(), h) : cl.Post(c.path.c_str(), h, "[]", "application/json");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
        const std::string csp = res->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << c.what;
        EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << c.what;
        // The semicolon is part of the check: it shows that 'self' ends the directive and no
        // further script source follows it.
        EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << c.what;
    }
}

TEST(BridgeCalls, AnswersResultsErrorsAndBadInputWithoutFailing) {
    Bridge b({
        {"Soma", [](const json& a) -> Result<json> { return a.at(0).get<int>() + a.at(1).get<int>(); }},
        {"Nada", [](const json&) -> Result<json> { return nullptr; }},
        {"Falha", [](const json&) -> Result<json> { return std::unexpected(makeError("não deu")); }},
    });
    // `answer` is compared as parsed JSON, so spacing and key order in the body do not matter.
    struct Case {
        std::string method, body;
        int status;
        json answer;
    };
    // The status tells who failed. An error returned by the method is still 200 with an "error"
    // field, an unknown name is 404, and arguments that cannot be used are 400. Byte positions
    // count from 1: "[2," has three bytes, so the missing rest is reported at byte 4, and an empty
    // body at byte 1.
    std::vector<Case> cases = {
        {"Soma", "[2,3]", 200, {{"result", 5}}},
        {"Nada", "[]", 200, {{"result", nullptr}}},
        {"Falha", "[]", 200, {{"error", "não deu"}}},
        {"Desconhecido", "[]", 404, {{"error", "método desconhecido: Desconhecido"}}},
        {"Soma", "[2,", 400, {{"error", "argumentos inválidos: JSON inválido: erro de sintaxe no byte 4"}}},
        {"Soma", "{\"a\":1}", 400, {{"error", "argumentos inválidos: esperava uma lista JSON"}}},
        {"Soma", "", 400, {{"error", "argumentos inválidos: JSON inválido: erro de sintaxe no byte 1"}}},
        {"Soma", "[\"\xff\"]", 400, {{"error", "argumentos inválidos: JSON inválido: erro de sintaxe no byte 3"}}},
    };
    for (const auto& c : cases) {
        auto res = b.post(c.method, c.body);
        ASSERT_TRUE(res) << c.method << " " << c.body;
        EXPECT_EQ(res->status, c.status) << c.body;
        EXPECT_EQ(json::parse(res->body), c.answer) << c.body;
    }
    // A method that throws (wrong argument types) answers an error, not a crash.
    auto res = b.post("Soma", "[\"a\"]");
    ASSERT_TRUE(res);
    // get<int>() on a string throws inside the method. Only the presence of "error" is checked,
    // since the text comes from the JSON library.
    EXPECT_TRUE(json::parse(res->body).contains("error"));
    // A further call after the exception shows that the server and the method are still usable.
    EXPECT_EQ(b.post("Soma", "[1,1]")->status, 200);
}

TEST(BridgeCalls, DeepNestingAndOversizedBodiesAreRefusedAndTheServerGoesOn) {
    // Counts how often the method was entered. It is atomic because calls run on the server's
    // threads, and declared before the bridge so that it outlives the lambda referring to it.
    std::atomic<int> reached{0};
    Bridge b({{"Eco", [&reached](const json& a) -> Result<json> {
        ++reached;
        return json(a.dump().size());
    }}});
    // 300 KB of nested arrays used to overflow the stack while the value was
    // copied for the method.
    std::string deep(150 * 1024, '[');
    // The brackets balance, so the text is valid JSON, and at 300 KB it is far below the size
    // limit. Only the depth rule can refuse it.
    deep += std::string(150 * 1024, ']');
    auto res = b.post("Eco", deep);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(json::parse(res->body),
              json({{"error", "argumentos inválidos: JSON inválido: aninhamento acima de 64 níveis"}}));

    // 33 MB of letters plus four bytes of brackets and quotes, just over the 32 MB limit. Its
    // nesting is one level, so this time only the size can be the cause.
    res = b.post("Eco", "[\"" + std::string(33u << 20, 'a') + "\"]");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(json::parse(res->body), json({{"error", "argumentos inválidos: a chamada passa de 32 MB"}}));
    // Checked before the next call, which does enter the method: neither refused body may have
    // reached it.
    EXPECT_EQ(reached, 0);

    // A logo-sized body still goes through, and the server is still there.
    res = b.post("Eco", "[\"" + std::string(4u << 20, 'a') + "\"]");
    ASSERT_TRUE(res);
    // The method answers the length of its arguments written back as JSON: 4194304 letters plus
    // two brackets and two quotes make 4194308.
    EXPECT_EQ(json::parse(res->body), json({{"result", (4u << 20) + 4}}));
}

TEST(BridgeCalls, EachCallRunsOnATaskOfItsOwn) {
    // "Espera" returns only once "Libera" has run: with calls serialised the
    // first would never return.
    std::promise<void> released;
    // Shared so that the "Espera" lambda can hold its own copy; a plain future cannot be copied
    // into a std::function.
    auto fut = released.get_future().share();
    Bridge b({
        {"Espera", [fut](const json&) -> Result<json> {
             // Gives up after 5 s with "tarde", before the client's 10 s read timeout, so calls
             // that wait for each other show up as a wrong answer and not as a lost connection.
             return fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? json("ok") : json("tarde");
         }},
        {"Libera", [&released](const json&) -> Result<json> {
             // A promise takes a value once, so "Libera" may be called only once in this test.
             released.set_value();
             return nullptr;
         }},
    });
    auto first = std::async(std::launch::async, [&] { return b.post("Espera", "[]"); });
    // Gives "Espera" time to arrive first. Should it arrive later, the future is already set and
    // the test still passes, but it then shows nothing about overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(b.post("Libera", "[]"));
    auto res = first.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body), json({{"result", "ok"}}));
}

TEST(BridgeEvents, StreamCarriesEveryEventInEmissionOrder) {
    Bridge b;
    // Written by the reader thread without a lock. The test thread must not touch it before
    // reader.get() returns; until then `open` is the only thing the two share.
    std::string received;
    std::atomic<bool> open{false};
    const int count = 200;
    auto reader = std::async(std::launch::async, [&] {
        auto cl = b.client();
        // The receiver is called for each piece of the stream, and returning false ends the
        // request. With 200 events it stops at "\"i\":199}", where the closing brace keeps a
        // longer number from matching.
        cl.Get("/__events", b.auth(), [&](const char* data, std::size_t n) {
            received.append(data, n);
            open = true;
            return received.find("\"i\":" + std::to_string(count - 1) + "}") == std::string::npos;
        });
    });
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Starts only once the reader has received its first bytes, so the stream is known to be
    // connected. The two event names alternate to show that order holds across names, not just
    // within one.
    for (int i = 0; i < count; ++i) b.server->emit(i % 2 ? "processo" : "arquivos-soltos", json{{"i", i}});
    reader.get();
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::string frame = std::string("event: ") + (i % 2 ? "processo" : "arquivos-soltos") +
                            "\ndata: {\"i\":" + std::to_string(i) + "}\n\n";
        // Searches from the end of the previous frame, so an event that arrived too early is not
        // found and fails the test. The whole text is searched because a frame may be split over
        // several pieces.
        auto next = received.find(frame, at);
        ASSERT_NE(next, std::string::npos) << i;
        at = next + frame.size();
    }
}

TEST(BridgePage, ServesEmbeddedFilesByExactNameOnly) {
    // The method is never called here; its name is what the list in /__host.js must contain.
    Bridge b({{"Versao", [](const json&) -> Result<json> { return "1"; }}});
    auto cl = b.client();
    auto js = cl.Get("/assets/app.js", b.auth());
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(js->body, "console.log(1)");
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(cl.Get("/assets/app.css", b.auth())->get_header_value("Content-Type"), "text/css; charset=utf-8");
    auto host = cl.Get("/__host.js", b.auth());
    EXPECT_EQ(host->body, "const methods = [\"Versao\"];");
    // Tries dot segments both plain and percent-encoded, a path that exists on disk, a trailing
    // slash and other letter case. None of them equals an embedded name, so each must be 404.
    for (const char* p : {"/assets/nada.js", "/assets/../index.html", "/assets/%2e%2e/index.html", "/etc/passwd",
                          "/assets/app.js/", "/ASSETS/app.js"})
        EXPECT_EQ(cl.Get(p, b.auth())->status, 404) << p;
}

// A middleware that serves one file for "/arquivo", as the application's does.
struct FileFixture {
    // The process id keeps test processes running at the same time out of each other's folder.
    // `file` is built from this member, so the order of the two matters.
    fs::path dir = fs::temp_directory_path() / ("plumeo-bridge-" + std::to_string(::getpid()));
    fs::path file = dir / "foto.jpg";
    std::string bytes;
    FileFixture() {
        fs::create_directories(dir);
        // The cast keeps the low eight bits, so the values run through all 256 bytes before
        // repeating; byte 500, for instance, is 3500 mod 256 = 172. Neighbouring bytes differ, so
        // a range off by one is noticed.
        for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before any request reads it.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    ~FileFixture() { fs::remove_all(dir); }
    Middleware middleware() const {
        // Copies the path, so the middleware does not refer back to the fixture.
        return [path = file.string()](RequestHandler next) -> RequestHandler {
            return [path, next](const HttpRequest& r) {
                if (r.path != "/arquivo") return next(r);
                HttpResponse res;
                // Only names the file; status, ranges and validators are worked out by the server
                // when it serves it. "sumiu" leads to a name that does not exist.
                res.filePath = r.param("p") == "sumiu" ? path + ".x" : path;
                res.headers.emplace_back("Cache-Control", "no-store");
                return res;
            };
        };
    }
};

TEST(BridgeFiles, ServesRangesAndConditionalRequests) {
    FileFixture f;
    Bridge b({}, f.middleware());
    auto cl = b.client();
    auto full = cl.Get("/arquivo", b.auth());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 200);
    EXPECT_EQ(full->body, f.bytes);
    EXPECT_EQ(full->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(full->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(full->get_header_value("Accept-Ranges"), "bytes");
    // The conditional cases below send these two values back, so they must not be empty: an empty
    // validator would make those rows test something else.
    const std::string etag = full->get_header_value("ETag");
    const std::string modified = full->get_header_value("Last-Modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());

    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
        std::string body;
        std::string contentRange;
    };
    // Both ends of a range are included, so 0-3 is four bytes, and a suffix of 5 starts at 1000 -
    // 5 = 995. Ranges that overlap or touch are answered as one: 5-19 with 0-9 gives 0-19, twenty
    // bytes. Ranges with a gap give the whole file with 200, while a list of 700 is refused with
    // 416 although they are all the same.
    std::vector<Case> cases = {
        {"first bytes", {{"Range", "bytes=0-3"}}, 206, f.bytes.substr(0, 4), "bytes 0-3/1000"},
        {"middle", {{"Range", "bytes=500-509"}}, 206, f.bytes.substr(500, 10), "bytes 500-509/1000"},
        {"open end", {{"Range", "bytes=990-"}}, 206, f.bytes.substr(990), "bytes 990-999/1000"},
        {"suffix", {{"Range", "bytes=-5"}}, 206, f.bytes.substr(995), "bytes 995-999/1000"},
        {"end past the file", {{"Range", "bytes=998-5000"}}, 206, f.bytes.substr(998), "bytes 998-999/1000"},
        {"start past the file", {{"Range", "bytes=1000-"}}, 416, "", "bytes */1000"},
        {"garbage range", {{"Range", "bytes=z"}}, 416, "", ""},
        {"suffix as long as the file", {{"Range", "bytes=-1000"}}, 206, f.bytes, "bytes 0-999/1000"},
        {"suffix longer than the file", {{"Range", "bytes=-5000"}}, 206, f.bytes, "bytes 0-999/1000"},
        {"empty suffix", {{"Range", "bytes=-0"}}, 416, "", "bytes */1000"},
        {"the same open range twice", {{"Range", "bytes=0-,0-"}}, 206, f.bytes, "bytes 0-999/1000"},
        {"overlapping ranges", {{"Range", "bytes=5-19,0-9"}}, 206, f.bytes.substr(0, 20), "bytes 0-19/1000"},
        {"touching ranges", {{"Range", "bytes=0-9,10-19"}}, 206, f.bytes.substr(0, 20), "bytes 0-19/1000"},
        {"one range past the end", {{"Range", "bytes=2000-3000,0-1"}}, 206, f.bytes.substr(0, 2), "bytes 0-1/1000"},
        {"ranges apart: the whole file", {{"Range", "bytes=990-999,0-1"}}, 200, f.bytes, ""},
        {"700 ranges", {{"Range", "bytes=0-999" + [] {
                             // Adds 699 copies to the first range, which makes 700 in a single
                             // header.
                             std::string more;
                             for (int i = 1; i < 700; ++i) more += ",0-999";
                             return more;
                         }()}},
         416, "", "bytes */1000"},
        {"matching etag", {{"If-None-Match", etag}}, 304, "", ""},
        {"etag in a list", {{"If-None-Match", "\"x\", W/" + etag}}, 304, "", ""},
        {"other etag", {{"If-None-Match", "\"x\""}}, 200, f.bytes, ""},
        {"etag wins over date", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", modified}}, 200, f.bytes, ""},
        {"not modified since", {{"If-Modified-Since", modified}}, 304, "", ""},
        {"modified since", {{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200, f.bytes, ""},
        {"unreadable date", {{"If-Modified-Since", "ontem"}}, 200, f.bytes, ""},
    };
    for (const auto& c : cases) {
        auto res = cl.Get("/arquivo", b.auth(c.headers));
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        EXPECT_EQ(res->body, c.body) << c.what;
        // An empty contentRange means the header is not compared, not that it must be absent.
        if (!c.contentRange.empty()) {
            EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.what;
        }
    }
    // The middleware still names a path here, so the 404 comes from serving a file that is not
    // there.
    EXPECT_EQ(cl.Get("/arquivo?p=sumiu", b.auth())->status, 404);


}

TEST(BridgeStart, StopRightAfterStartEnds) {
    // A stop that came before the listener was up used to leave it running
    // and the stop waiting for it forever (the test's timeout catches that).
    for (int i = 0; i < 50; ++i) {
        // Whether stop() overtakes the listener depends on timing, so a single round could pass by
        // luck; fifty make the early stop likely to occur.
        auto s = BridgeServer::start({});
        ASSERT_TRUE(s);
        (*s)->stop();
    }
}

TEST(HttpDate, FormatsAndParsesIndependentlyOfTheLocale) {
    // The same instant is checked in both directions, so formatting and parsing must agree on
    // 784111777 seconds since the epoch.
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<std::time_t>(784111777));
    // In turn: nothing at all, the older form with a full weekday and two-digit year, an unknown
    // month, an hour past 23, and a day that is not two digits. Each must give no value instead of
    // a guessed date.
    for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 0x Nov 1994 08:49:37 GMT"})
        EXPECT_FALSE(parseHttpDate(bad).has_value()) << bad;
}

}  // namespace
}  // namespace plumeo
