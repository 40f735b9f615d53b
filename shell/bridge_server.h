// The page bridge: an HTTP server on 127.0.0.1 (ephemeral port) that serves
// the embedded page, the bound methods (POST /__call/<Method>), the event
// stream (GET /__events, Server-Sent Events) and whatever the middleware
// answers (the local-file route). The window and, in tests, a real browser
// reach the same server. Access needs the start token: /__start?t=TOKEN sets
// it as an HttpOnly, SameSite=Strict cookie; every request must carry that
// cookie and the server's own Host, and a POST with an Origin must name the
// server's own origin.
#pragma once

#include "engine/types.h"
#include "app/shell_port.h"
#include "shell/connection_guard.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace plumeo {

struct BridgeOptions {
    PageAssets assets;
    Middleware middleware;  // may be empty
    BoundMethods methods;
    ConnectionLimits limits;
};

class BridgeServer {
public:
    // Binds the port and starts serving on threads of its own. Raises the
    // process's open-file limit first (see raiseOpenFileLimit).
    static Result<std::unique_ptr<BridgeServer>> start(BridgeOptions options);
    ~BridgeServer();  // stops
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // The address a window opens first: origin + "/__start?t=" + token.
    // Holds the secret: never log it.
    std::string startUrl() const;

    // Sends one event to every open event stream, in call order. Thread-safe.
    void emit(const std::string& name, const nlohmann::json& value);

    // Ends the event streams and the server; waits for calls in flight.
    void stop();

    struct Impl;

private:
    explicit BridgeServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The page's index.html with a script tag for the host script placed before
// the page's first script (or at the end of the head when it has none).
std::string injectHostScript(std::string_view indexHtml);

// The content type served for a file name, by its extension; "" when unknown.
std::string contentTypeForName(std::string_view name);

}  // namespace plumeo
