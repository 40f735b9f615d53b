// The local-file route; see file_middleware.h.
#include "app/file_middleware.h"

namespace plumeo {

Middleware fileMiddleware(const App& app) {
    return [&app](RequestHandler next) -> RequestHandler {
        return [&app, next = std::move(next)](const HttpRequest& req) {
            if (req.path != "/__arquivo") return next(req);
            const std::string path = req.param("p");
            if (path.empty()) return notFound();
            auto listed = app.allowedFile(path);
            // A name whose file could not be looked up when it was listed
            // has nothing to be checked against.
            if (!listed || !listed->id) return notFound();
            HttpResponse res;
            res.filePath = path;
            res.fileId = listed->id;
            res.fileViaLink = listed->viaLink;
            res.headers.emplace_back("Cache-Control", "no-store");
            return res;
        };
    };
}

}  // namespace plumeo
