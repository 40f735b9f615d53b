// Serving one file from disk as a static file server does: content type from
// the name or the first bytes, ETag and Last-Modified with If-None-Match and
// If-Modified-Since (304), and byte ranges (206, 416). Internal to the bridge.
#pragma once

#include <httplib.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace plumeo {

void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path);

// RFC 7231 IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the
// process locale (GTK sets one).
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHttpDate(std::string_view s);

}  // namespace plumeo
