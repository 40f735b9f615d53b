// Static file answers for the local-file route; see static_file.h.
#include "shell/static_file.h"

#include "shell/bridge_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace plumeo {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string sniffContentType(std::FILE* f) {
    unsigned char head[16] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "image/jpeg";
    if (n >= 8 && std::string_view(reinterpret_cast<char*>(head), 8) == "\x89PNG\r\n\x1a\n") return "image/png";
    if (n >= 12 && std::string_view(reinterpret_cast<char*>(head) + 4, 4) == "ftyp") return "image/heif";
    return "application/octet-stream";
}

// Whether one entity tag of an If-None-Match list equals ours (weak compare).
bool etagListMatches(std::string_view list, std::string_view etag) {
    auto strip = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        if (t.starts_with("W/")) t.remove_prefix(2);
        return t;
    };
    while (true) {
        auto comma = list.find(',');
        auto item = strip(list.substr(0, comma));
        if (item == "*" || item == etag) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

// More ranges than any viewer asks for in one request are refused whole.
constexpr std::size_t kMaxRanges = 8;

// The ranges of a request as absolute (first, last) byte positions, those
// past the end dropped, sorted, overlapping or touching ones merged (RFC 7233,
// 4.1 lets a server coalesce them). httplib gives (first, last) with -1 for a
// missing end, and (-1, N) for the last N bytes. Empty when none is
// satisfiable.
httplib::Ranges absoluteRanges(const httplib::Ranges& asked, long long size) {
    httplib::Ranges out;
    for (auto [first, last] : asked) {
        if (first < 0) {  // suffix: the last N bytes, all of them when N >= size
            if (last <= 0) continue;
            first = last >= size ? 0 : size - last;
            last = size - 1;
        } else {
            if (first >= size) continue;
            if (last < 0 || last >= size) last = size - 1;  // a last byte past the end means the end
            if (last < first) continue;
        }
        out.emplace_back(first, last);
    }
    std::sort(out.begin(), out.end());
    httplib::Ranges merged;
    for (const auto& r : out) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

}  // namespace

std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::time_t> parseHttpDate(std::string_view s) {
    // Only the IMF-fixdate form that every current client sends.
    if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT") return std::nullopt;
    auto num = [&](std::size_t at, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    std::tm tm{};
    tm.tm_mday = num(5, 2);
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m)
        if (s.substr(8, 3) == kMonths[m]) tm.tm_mon = m;
    tm.tm_year = num(12, 4) - 1900;
    tm.tm_hour = num(17, 2);
    tm.tm_min = num(20, 2);
    tm.tm_sec = num(23, 2);
    if (s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' || s[22] != ':') return std::nullopt;
    if (tm.tm_mday < 1 || tm.tm_mon < 0 || tm.tm_year < 70 || tm.tm_hour < 0 || tm.tm_hour > 23 ||
        tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60)
        return std::nullopt;
    return timegm(&tm);
}

void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path,
               const ExpectedFile& expected) {
    auto notFound = [&res] {
        res.status = 404;
        res.set_content("não encontrado", "text/plain; charset=utf-8");
    };
    // One open, and everything below asks that descriptor: a name swapped
    // after the check cannot change what is sent. Without blocking, so a
    // pipe put at the name cannot hang the answer.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (expected.id && !expected.viaLink) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return notFound();
    std::shared_ptr<std::FILE> file(::fdopen(fd, "rb"), [](std::FILE* f) {
        if (f) std::fclose(f);
    });
    struct stat st{};
    if (!file) {
        ::close(fd);
        return notFound();
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return notFound();
    if (expected.id && (expected.id->volume != static_cast<std::uint64_t>(st.st_dev) ||
                        expected.id->index != static_cast<std::uint64_t>(st.st_ino)))
        return notFound();
    const long long size = st.st_size;
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    const std::string etag = tag;
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", httpDate(st.st_mtim.tv_sec));
    res.set_header("Accept-Ranges", "bytes");

    // If-None-Match wins over If-Modified-Since (RFC 7232, 6).
    if (req.has_header("If-None-Match")) {
        if (etagListMatches(req.get_header_value("If-None-Match"), etag)) {
            res.status = 304;
            return;
        }
    } else if (req.has_header("If-Modified-Since")) {
        auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
        if (since && st.st_mtim.tv_sec <= *since) {
            res.status = 304;
            return;
        }
    }

    if (!req.ranges.empty()) {
        httplib::Ranges ranges =
            req.ranges.size() > kMaxRanges ? httplib::Ranges{} : absoluteRanges(req.ranges, size);
        if (ranges.empty()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        // Ranges still apart after merging get the whole file (RFC 7233, 3.1
        // lets a server ignore Range): this httplib labels every part of a
        // multipart answer with a total of 0, and no viewer asks for one.
        if (ranges.size() > 1) ranges.clear();
        // The request object is the server's own, mutable one; handlers only
        // see it as const. httplib cuts the answer from these.
        const_cast<httplib::Request&>(req).ranges = std::move(ranges);
    }

    std::string type = contentTypeForName(path);
    if (type.empty()) type = sniffContentType(file.get());
    res.set_content_provider(
        static_cast<std::size_t>(size), type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buf[64 * 1024];
            if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
            while (length > 0) {
                std::size_t want = length < sizeof buf ? length : sizeof buf;
                std::size_t got = std::fread(buf, 1, want, file.get());
                if (got == 0) return false;  // the file shrank underneath us
                if (!sink.write(buf, got)) return false;
                length -= got;
            }
            return true;
        });
}

}  // namespace plumeo
