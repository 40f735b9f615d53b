// The page bridge over cpp-httplib; see bridge_server.h for the protocol.
#include "shell/bridge_server.h"

#include "engine/records.h"
#include "shell/event_hub.h"
#include "shell/page_json.h"
#include "shell/static_file.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace plumeo {
namespace {

constexpr const char* kCookieName = "plumeo";
// The page loads its script, styles and images from this origin only (data:
// for thumbnails and logos), talks to no one else and is never framed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The wait events() passes to the hub for each frame; an empty frame is then sent as an SSE
// comment.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Connections waiting to be taken; the library's own backlog is 5.
constexpr int kListenBacklog = 1024;
// A call's body: the page sends a few hundred KB at most, a picked logo
// included; far more than that is refused before it is read into memory.
constexpr std::size_t kMaxCallBytes = 32u << 20;

// Every connection on a thread of its own: open event streams and calls that
// wait for a dialog each hold one, so a fixed pool could run dry.
// A ConnectionGuard keeps strangers from holding them all.
class TaskPerConnection : public httplib::TaskQueue {
public:
    explicit TaskPerConnection(ConnectionGuard& guard) : guard_(guard) {}
    void enqueue(std::function<void()> fn) override {
        guard_.accepted();
        auto st = state_;
        {
            // Counted before the thread starts, so a shutdown() that follows at once still waits
            // for this connection.
            std::lock_guard lock(st->mu);
            ++st->active;
        }
        std::thread([st, fn = std::move(fn)] {
            fn();
            {
                std::lock_guard lock(st->mu);
                --st->active;
            }
            st->cv.notify_all();
        }).detach();
    }
    // httplib calls this when its accept loop ends. Blocking until active is 0 keeps
    // listen_after_bind from returning while a handler still uses the server's state.
    void shutdown() override {
        std::unique_lock lock(state_->mu);
        state_->cv.wait(lock, [&] { return state_->active == 0; });
    }

private:
    ConnectionGuard& guard_;
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        int active = 0;
    };
    // Shared with the detached threads: one still calls notify_all after it has released the lock,
    // when shutdown() may have returned and the queue may be gone.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Gives 64 hex digits, or "" when OpenSSL has no random bytes; start() then fails rather than run
// without a token.
std::string randomToken() {
    unsigned char raw[32];  // 256 bits
    if (RAND_bytes(raw, sizeof raw) != 1) return "";
    static constexpr char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char c : raw) {
        // High half first: the byte 0xAF gives "a" (10) and then "f" (15).
        t += hex[c >> 4];
        t += hex[c & 15];
    }
    return t;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, and it needs equal lengths, hence
// the size test first. An empty value never matches, so a request without the cookie is refused.
bool sameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of our cookie in a Cookie header, or "".
std::string cookieValue(std::string_view header) {
    // For "a=1; plumeo=xyz" the first pass sees "a=1" and cuts through the semicolon; the second
    // strips the space and returns "xyz". The name must match exactly, and the first match wins.
    while (!header.empty()) {
        auto semi = header.find(';');
        auto item = header.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        auto eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == kCookieName) return std::string(item.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return "";
}

void answerJson(httplib::Response& res, int status, const nlohmann::json& j) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(pageJsonText(j), "application/json; charset=utf-8");
}

// Header names are lowered because clients may send them in any case. The request body is not
// copied, so handlers behind route() do not see what a POST carried.
HttpRequest toPlain(const httplib::Request& req) {
    HttpRequest r;
    r.method = req.method;
    r.path = req.path;
    r.params.insert(req.params.begin(), req.params.end());
    for (const auto& [k, v] : req.headers) {
        std::string key = k;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers.emplace(std::move(key), v);
    }
    return r;
}

}  // namespace

// The httplib callbacks and the listener thread hold references to this object, so it must keep
// its address: start() creates it on the heap and hands over only the pointer.
struct BridgeServer::Impl {
    BridgeOptions options;
    httplib::Server server;
    std::thread listener;
    EventHub hub;
    // One value for the server's whole life, used both as "t" in the start URL and as the cookie.
    std::string token;
    int port = 0;
    std::string hostHeader;  // "127.0.0.1:PORT"
    std::string origin;      // "http://127.0.0.1:PORT"
    std::string indexHtml;   // with the host script tag
    std::string hostScript;
    RequestHandler handler;  // middleware in front of the embedded page
    std::unique_ptr<ConnectionGuard> connections;
    // Borrowed from httplib, which owns and closes the socket; kept only to raise the backlog
    // after the bind.
    int listenFd = -1;
    std::once_flag stopped;

    bool authorised(const httplib::Request& req) const {
        return sameSecret(cookieValue(req.get_header_value("Cookie")), token);
    }

    // Stands behind the middleware. A POST can arrive through the catch-all route and gets 405;
    // HEAD is accepted because httplib sends it to the GET handlers.
    HttpResponse pageFile(const HttpRequest& req) const {
        HttpResponse r;
        if (req.method != "GET" && req.method != "HEAD") {
            r.status = 405;
            return r;
        }
        if (req.path == "/" || req.path == "/index.html") {
            r.contentType = "text/html; charset=utf-8";
            r.body = indexHtml;
            r.headers.emplace_back("Cache-Control", "no-store");
            return r;
        }
        if (req.path == "/__host.js") {
            r.contentType = "text/javascript; charset=utf-8";
            r.body = hostScript;
            // Like the index, this text is built at start, and a later server on the same port may
            // bind other methods, so the browser must not keep it.
            r.headers.emplace_back("Cache-Control", "no-store");
            return r;
        }
        // Embedded files are found by exact name; nothing here reads the disk.
        std::string_view rel = req.path;
        if (rel.starts_with('/')) rel.remove_prefix(1);
        for (const auto& f : options.assets.files) {
            // The raw index lacks the host script tag, so a path of "index.html" without its
            // leading slash must not match here.
            if (f.path == rel && f.path != "index.html") {
                r.contentType = contentTypeForName(f.path);
                if (r.contentType.empty()) r.contentType = "application/octet-stream";
                r.body.assign(f.bytes);
                r.headers.emplace_back("Cache-Control", "no-cache");
                return r;
            }
        }
        return notFound();
    }

    void refuse(const httplib::Request& req, httplib::Response& res) const {
        // The local-file route never tells a stranger that it exists.
        res.status = req.path == "/__arquivo" ? 404 : 403;
        res.set_content(res.status == 404 ? "não encontrado" : "acesso negado", "text/plain; charset=utf-8");
    }

    // The order matters: Host first, then /__start, which has to work before a cookie exists, then
    // the cookie, then Origin. Handled ends the request with the response set here; Unhandled lets
    // httplib go on to the routes.
    httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
        // Comes before the early returns because refused requests reach the logger too, where
        // requestEnded is called with the same port.
        connections->requestStarted(req.remote_port);
        // A page from another site that resolves its own name to 127.0.0.1
        // (DNS rebinding) sends its own Host.
        if (req.get_header_value("Host") != hostHeader) {
            refuse(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path == "/__start") {
            if (req.method != "GET" || !sameSecret(req.get_param_value("t"), token)) {
                refuse(req, res);
            } else {
                res.set_header("Set-Cookie", std::string(kCookieName) + "=" + token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
                res.set_header("Cache-Control", "no-store");
                // The redirect leaves the page at "/", so its address no longer holds the token;
                // 303 makes the browser fetch it with GET.
                res.set_redirect("/", 303);
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!authorised(req)) {
            refuse(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A POST without an Origin header is judged by the cookie alone; one that has it must
        // match scheme, host and port exactly.
        if (req.method == "POST" && req.has_header("Origin") && req.get_header_value("Origin") != origin) {
            refuse(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // The status separates two kinds of failure: 404 and 400 mean the method never ran, while 200
    // means it was invoked, with "result" or "error" in the body telling how it went.
    void call(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        auto it = options.methods.find(name);
        if (it == options.methods.end()) {
            answerJson(res, 404, {{"error", "método desconhecido: " + name}});
            return;
        }
        auto args = parsePageJson(req.body);
        if (!args) {
            answerJson(res, 400, {{"error", wrapError("argumentos inválidos", args.error()).text}});
            return;
        }
        if (!args->is_array()) {
            answerJson(res, 400, {{"error", "argumentos inválidos: esperava uma lista JSON"}});
            return;
        }
        Result<nlohmann::json> out = std::unexpected(makeError("falha interna"));
        // An exception becomes an ordinary "error" answer, so the page handles it like a failure
        // the method returned.
        try {
            out = it->second(*args);
        } catch (const std::exception& e) {
            out = std::unexpected(makeError(std::string("falha interna: ") + e.what()));
        } catch (...) {
            out = std::unexpected(makeError("falha interna"));
        }
        if (out) {
            answerJson(res, 200, {{"result", *out}});
        } else {
            answerJson(res, 200, {{"error", out.error().text}});
        }
    }

    void events(httplib::Response& res) {
        // Both callbacks below share this subscription; httplib runs the second when it releases
        // the response, so it ends however the stream closes.
        auto sub = hub.subscribe();
        res.set_header("Cache-Control", "no-store");
        // httplib calls the provider again for each piece of the stream, so the flag has to
        // outlive a single call.
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, sub, first](std::size_t, httplib::DataSink& sink) {
                if (*first) {
                    *first = false;
                    // Sent at once so the browser sees the stream open without waiting for an
                    // event. "retry: 1000" asks it to reconnect after 1000 ms; the line starting
                    // with a colon is a comment it ignores.
                    static constexpr std::string_view hello = "retry: 1000\n: aberto\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                auto frame = hub.next(sub, std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive));
                if (!frame) {
                    // No frame means the stream is over: done() completes the chunked body, and
                    // true reports a normal end, not a failed write.
                    sink.done();
                    return true;
                }
                if (frame->empty()) *frame = ": \n\n";  // keep-alive; also finds closed sockets
                return sink.write(frame->data(), frame->size());
            },
            [this, sub](bool) { hub.unsubscribe(sub); });
    }

    void route(const httplib::Request& req, httplib::Response& res) {
        HttpResponse r = handler(toPlain(req));
        for (const auto& [k, v] : r.headers) res.set_header(k, v);
        // With a filePath set, serveFile fills in the answer, so the status and body of r are not
        // used; the headers above are already in place.
        if (!r.filePath.empty()) {
            serveFile(req, res, r.filePath, {r.fileId, r.fileViaLink});
            return;
        }
        res.status = r.status;
        if (!r.body.empty() || !r.contentType.empty())
            res.set_content(r.body, r.contentType.empty() ? "text/plain; charset=utf-8" : r.contentType);
    }
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Impl's listener thread must be joined before it is destroyed, since destroying a joinable
// std::thread terminates the program.
BridgeServer::~BridgeServer() { stop(); }

// Fails without a random token or a local port. Handlers are installed before the bind; the fields
// that depend on the port are filled after it but before the listener thread starts, so no request
// finds them empty.
Result<std::unique_ptr<BridgeServer>> BridgeServer::start(BridgeOptions options) {
    auto impl = std::make_unique<Impl>();
    Impl& s = *impl;
    s.options = std::move(options);
    s.token = randomToken();
    if (s.token.empty()) return std::unexpected(makeError("não consegui gerar a chave da página"));

    std::string_view index = "<!doctype html><title>Plumeo</title>";
    for (const auto& f : s.options.assets.files)
        if (f.path == "index.html") index = f.bytes;
    s.indexHtml = injectHostScript(index);
    std::string methods = "[";
    // Methods A and B give ["A","B"]: a size above 1 means a name already follows the bracket, so
    // a comma is due. Names go in unescaped and must hold only plain characters.
    for (const auto& [name, fn] : s.options.methods) methods += (methods.size() > 1 ? ",\"" : "\"") + name + "\"";
    methods += "]";
    s.hostScript = s.options.assets.hostScript;
    // The host script lists the bound methods where it holds this marker.
    if (auto at = s.hostScript.find("/*@METHODS@*/[]"); at != std::string::npos)
        s.hostScript.replace(at, std::string_view("/*@METHODS@*/[]").size(), methods);

    RequestHandler page = [&s](const HttpRequest& r) { return s.pageFile(r); };
    s.handler = s.options.middleware ? s.options.middleware(page) : page;

    raiseOpenFileLimit();
    // Called once listening begins, when connections is already set; httplib owns the queue and
    // deletes it.
    s.server.new_task_queue = [&s] { return new TaskPerConnection(*s.connections); };
    s.server.set_socket_options([&s](socket_t sock) {
        // A callback of our own replaces httplib's default options, so they are applied here
        // first.
        httplib::default_socket_options(sock);
        if (s.listenFd < 0) s.listenFd = sock;
    });
    // Used as an end-of-request hook, not to log: it balances the requestStarted call in guard().
    s.server.set_logger([&s](const httplib::Request& req, const httplib::Response&) {
        s.connections->requestEnded(req.remote_port);
    });
    // An idle connection holds a thread of its own, so it is dropped after one second.
    s.server.set_keep_alive_timeout(1);
    s.server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                  {"Content-Security-Policy", kContentSecurityPolicy}});
    s.server.set_payload_max_length(kMaxCallBytes);
    s.server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // httplib also comes here for other error statuses; those keep the body their handler set.
        // For 413 the limit is shown in whole units: 32u << 20 bytes shifted back by 20 gives "32
        // MB".
        if (res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
        answerJson(res, 413,
                   {{"error", "argumentos inválidos: a chamada passa de " + std::to_string(kMaxCallBytes >> 20) + " MB"}});
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        return s.guard(req, res);
    });
    // Routes are tried in the order they are added, so the named ones must precede the ".*" ones.
    // A call whose name has other characters falls through to the catch-all POST.
    s.server.Post(R"(/__call/([A-Za-z0-9_]+))",
                  [&s](const httplib::Request& req, httplib::Response& res) { s.call(req, res); });
    s.server.Get("/__events", [&s](const httplib::Request&, httplib::Response& res) { s.events(res); });
    s.server.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.route(req, res); });
    s.server.Post(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.route(req, res); });
    // Covers what route() and the middleware may throw; call() catches its own methods'
    // exceptions. The text stays general and leaves out the exception's message.
    s.server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answerJson(res, 500, {{"error", "falha interna"}});
    });

    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) return std::unexpected(makeError("não consegui abrir a porta local da página"));
    // Listening again on a listening socket only changes its backlog.
    if (s.listenFd >= 0) ::listen(s.listenFd, kListenBacklog);
    // Needs the bound port, and must exist before the listener thread starts: the task queue,
    // guard() and the logger all dereference it.
    s.connections = std::make_unique<ConnectionGuard>(s.options.limits, s.port);
    s.hostHeader = "127.0.0.1:" + std::to_string(s.port);
    s.origin = "http://" + s.hostHeader;
    s.listener = std::thread([&s] { s.server.listen_after_bind(); });
    // stop() only ends a server that is already listening: wait for that, so
    // that a stop right after the start cannot leave the listener running.
    for (int i = 0; i < 5000 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

int BridgeServer::port() const { return impl_->port; }
std::string BridgeServer::origin() const { return impl_->origin; }
std::string BridgeServer::startUrl() const { return impl_->origin + "/__start?t=" + impl_->token; }

// The value becomes JSON text on the caller's thread; the stream threads only write the finished
// frame.
void BridgeServer::emit(const std::string& name, const nlohmann::json& value) {
    impl_->hub.publish(sseFrame(name, pageJsonText(value)));
}

void BridgeServer::stop() {
    if (!impl_) return;
    // The hub closes first, because an open event stream keeps its thread busy and the queue's
    // shutdown() waits for it. Once the join returns, no handler is running and the connection
    // guard can stop. A bound method must not call this: the join would wait for that method's own
    // thread.
    std::call_once(impl_->stopped, [this] {
        impl_->hub.close();
        impl_->server.stop();
        if (impl_->listener.joinable()) impl_->listener.join();
        if (impl_->connections) impl_->connections->stop();
    });
}

std::string injectHostScript(std::string_view indexHtml) {
    std::string html(indexHtml);
    const std::string tag = "<script src=\"/__host.js\"></script>";
    // The host script has to run before the page's own scripts, so its tag goes ahead of the first
    // one, else at the end of the head, else in front of everything.
    auto at = html.find("<script");
    if (at == std::string::npos) at = html.find("</head>");
    if (at == std::string::npos) return tag + html;
    html.insert(at, tag);
    return html;
}

// For "fotos/Flor.JPG" the base is "Flor.JPG", the lowered extension "jpg" and the result
// "image/jpeg". An unknown or absent extension gives "", which leaves the fallback to the caller.
std::string contentTypeForName(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    // The folder part is cut first so that a dot in it, as in "v1.2/LEIAME", is not taken for an
    // extension.
    auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return "";
    std::string ext(base.substr(dot + 1));
    // tolower is undefined for negative values, which a plain char may hold for UTF-8 bytes, hence
    // the unsigned cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> table[] = {
        {"html", "text/html; charset=utf-8"},  {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},          {"svg", "image/svg+xml"},
        {"png", "image/png"},                  {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},                {"jpe", "image/jpeg"},
        {"heic", "image/heic"},                {"heif", "image/heif"},
        {"webp", "image/webp"},                {"gif", "image/gif"},
        {"ico", "image/x-icon"},               {"woff2", "font/woff2"},
        {"woff", "font/woff"},                 {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},  {"info", "application/json"},
        {"wasm", "application/wasm"},
    };
    for (const auto& [e, t] : table)
        if (ext == e) return t;
    return "";
}

}  // namespace plumeo
