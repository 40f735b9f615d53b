// The page bridge as a hostile local client sees it: a real server on
// loopback with the real application object behind it. Each input becomes
// one request: a bound-method call with any body, a local-file query with any
// text, or raw bytes as the whole request. The server must answer without
// crashing, and the local-file route may serve only the one file handed out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bindings.h"
#include "app/engine_wiring.h"
#include "app/file_middleware.h"
#include "shell/bridge_server.h"
#include "shell/page_data.h"
#include "tests/app/scripted_shell.h"

namespace fs = std::filesystem;

namespace {

struct Host {
    fs::path dir;
    std::string allowed;  // the one handed-out photo
    std::string allowedBytes;
    std::vector<std::string> methods;
    plumeo::ScriptedShell shell;
    std::unique_ptr<plumeo::App> app;
    std::unique_ptr<plumeo::BridgeServer> server;
    std::string cookie;
};

// Sends one request and reads until the server closes or stays quiet for
// `quietMs` (a raw input may be an incomplete request the server waits on).
std::string exchange(int port, const std::string& request, int quietMs = 2000) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval tv{quietMs / 1000, (quietMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

Host& host() {
    static Host* h = [] {
        auto* h = new Host;
        h->dir = fs::temp_directory_path() / ("plumeo-bridge-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(h->dir / "config");
        fs::current_path(h->dir);  // a batch without an output folder writes beside its photo
        // A real photo from the fixtures when there is one; any bytes otherwise.
        fs::path photo = fs::path(PLUMEO_FIXTURES_DIR) / "photos" / "FreshFlower.jpg";
        h->allowed = (h->dir / "foto permitida.jpg").string();
        std::error_code ec;
        if (!fs::copy_file(photo, h->allowed, ec)) std::ofstream(h->allowed) << "not a photo";
        std::ifstream in(h->allowed, std::ios::binary);
        h->allowedBytes.assign(std::istreambuf_iterator<char>(in), {});

        plumeo::AppConfig c;
        c.engine = plumeo::realEngine();
        c.desktop = h->shell.desktop();
        c.configDir = [d = h->dir / "config"]() -> plumeo::Result<fs::path> { return d; };
        c.tempDir = h->dir;
        c.platform = "linux";
        c.version = "0.0.0";
        h->app = std::make_unique<plumeo::App>(std::move(c));
        h->app->onStartup(h->shell.context());
        h->app->allowFiles({plumeo::FileInfo{h->allowed, "foto permitida.jpg", 1, 1, 1}});

        plumeo::BridgeOptions o;
        o.assets = plumeo::embeddedPage();
        o.middleware = plumeo::fileMiddleware(*h->app);
        o.methods = plumeo::boundMethods(*h->app);
        o.methods.erase("Processar");  // a batch on random paths would write files anywhere
        for (const auto& [name, fn] : o.methods) h->methods.push_back(name);
        auto server = plumeo::BridgeServer::start(std::move(o));
        if (!server) {
            std::fprintf(stderr, "bridge did not start: %s\n", server.error().text.c_str());
            std::abort();
        }
        h->server = std::move(*server);
        // Trade the start token for the cookie, as the window does.
        std::string start = h->server->startUrl().substr(h->server->origin().size());
        std::string reply = exchange(h->server->port(), "GET " + start + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                            std::to_string(h->server->port()) +
                                                            "\r\nConnection: close\r\n\r\n");
        auto at = reply.find("Set-Cookie: ");
        if (at == std::string::npos) {
            std::fprintf(stderr, "no cookie for the start token:\n%.400s\n", reply.c_str());
            std::abort();
        }
        auto end = reply.find_first_of(";\r", at);
        h->cookie = reply.substr(at + 12, end - at - 12);
        return h;
    }();
    return *h;
}

int statusOf(const std::string& reply) {
    if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(reply.c_str() + 9);
}

std::string bodyOf(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Host& h = host();
    const std::string port = std::to_string(h.server->port());
    std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string headers = "Host: 127.0.0.1:" + port + "\r\nCookie: " + h.cookie + "\r\nConnection: close\r\n";
    switch (data[0] % 3) {
        case 0: {  // a bound-method call with any body
            const std::string& method = h.methods[data[1] % h.methods.size()];
            std::string req = "POST /__call/" + method + " HTTP/1.1\r\n" + headers +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(rest.size()) +
                              "\r\n\r\n" + rest;
            int status = statusOf(exchange(h.server->port(), req));
            if (status >= 500) std::abort();
            break;
        }
        case 1: {  // the local-file route with any query text
            // Any query text, kept on the request line.
            std::string query;
            for (char c : rest) {
                if (c == ' ') query += "%20";
                else if (c == '\r') query += "%0D";
                else if (c == '\n') query += "%0A";
                else query += c;
            }
            std::string req = "GET /__arquivo?p=" + query + " HTTP/1.1\r\n" + headers + "\r\n";
            std::string reply = exchange(h.server->port(), req);
            if (statusOf(reply) == 200 && bodyOf(reply) != h.allowedBytes) {
                std::fprintf(stderr, "served a file it did not hand out:\n%.400s\n", reply.c_str());
                std::abort();
            }
            break;
        }
        default: {  // raw bytes, no cookie: refused or malformed, never served
            std::string reply = exchange(h.server->port(), rest + "\r\n\r\n", 200);
            int status = statusOf(reply);
            if (status == 200 && rest.find(h.cookie) == std::string::npos) std::abort();
            break;
        }
    }
    return 0;
}
