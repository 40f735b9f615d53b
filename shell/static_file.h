// Serving one file from disk as a static file server does: content type from
// the name or the first bytes, ETag and Last-Modified with If-None-Match and
// If-Modified-Since (304), and byte ranges (206, 416). Internal to the bridge.
#pragma once

#include "engine/files.h"

#include <httplib.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace plumeo {

// The file the answer must be, when the caller knows it: its identity when
// it was handed out, and whether its name was a link then. Without an
// identity any regular file at the name is served.
struct ExpectedFile {
    std::optional<FileId> id;
    bool viaLink = false;
};

// Opens `path` once (not following a link at that name unless `expected`
// says it was one) and serves that descriptor: 404 for anything but a
// regular file, or for a file other than the expected one.
void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path,
               const ExpectedFile& expected = {});

// RFC 7231 IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the
// process locale (GTK sets one).
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHttpDate(std::string_view s);

}  // namespace plumeo
