// Plain request and response records for the page's local origin (a port of
// the application). The bridge server (shell/bridge_server.h) turns HTTP into
// these and back, so the application's file middleware and the embedded page
// never see the HTTP library.
#pragma once

#include "engine/files.h"

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plumeo {

struct HttpRequest {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string path;    // the URL path, percent-decoded
    std::multimap<std::string, std::string> params;  // query values, decoded, in order
    std::multimap<std::string, std::string> headers;  // header names lower-cased

    // The first value of query parameter `name`, or "" when absent.
    std::string param(const std::string& name) const { return first(params, name); }
    // The first value of header `name` (lower case), or "" when absent.
    std::string header(const std::string& name) const { return first(headers, name); }

private:
    // lower_bound, not find: a multimap's find may answer any of equal keys.
    static std::string first(const std::multimap<std::string, std::string>& m, const std::string& key) {
        auto it = m.lower_bound(key);
        return it == m.end() || it->first != key ? "" : it->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;
    std::string body;
    // When set, the server answers with this file as a static file server
    // does (content type, byte ranges, conditional requests); `body` is unused.
    std::string filePath;
    // With filePath, when known: the identity of the file handed out under
    // that name, and whether the name was a link then. The server sends only
    // that very file, and follows a link at the name only in the second case.
    std::optional<FileId> fileId;
    bool fileViaLink = false;
};

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;
// Sees a request first; answers it or hands it to `next`.
using Middleware = std::function<RequestHandler(RequestHandler next)>;

// 404 with a short plain-text body.
inline HttpResponse notFound() {
    HttpResponse r;
    r.status = 404;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "não encontrado";
    return r;
}

}  // namespace plumeo
