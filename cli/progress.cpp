#include "cli/progress.h"

#include <cmath>
#include <string>

namespace plumeo::cli {

std::string formatBytes(std::int64_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes < 0 ? -bytes : bytes);
    int u = 0;
    while (v >= 1000 && u < 4) {
        v /= 1000;
        ++u;
    }
    char buf[32];
    if (u == 0) std::snprintf(buf, sizeof buf, "%s%lld B", bytes < 0 ? "-" : "", static_cast<long long>(v));
    else std::snprintf(buf, sizeof buf, "%s%.1f %s", bytes < 0 ? "-" : "", v, units[u]);
    std::string s = buf;
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

void Progress::clearLine() {
    if (bar_) std::fputs("\r\033[K", out_);
}

void Progress::draw() {
    if (!bar_ || total_ <= 0) return;
    constexpr int width = 30;
    int filled = static_cast<int>(width * done_ / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::string left = "--:--";
    if (done_ > 0 && done_ < total_) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        auto secs = static_cast<long long>(std::lround(elapsed / done_ * (total_ - done_)));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld:%02lld", secs / 60, secs % 60);
        left = buf;
    } else if (done_ == total_) {
        left = "0:00";
    }
    std::fprintf(out_, "\r\033[K[%s] %lld/%lld fotos  %s economizados  faltam %s", bar.c_str(),
                 static_cast<long long>(done_), static_cast<long long>(total_), formatBytes(saved_).c_str(),
                 left.c_str());
    std::fflush(out_);
}

void Progress::onEvent(const Event& e) {
    total_ = e.total;
    if (e.type == "inicio") {
        started_ = std::chrono::steady_clock::now();
    } else if (e.type == "arquivo" && e.status != "processando") {
        if (!e.path.empty()) done_ = std::max(done_, e.done);
        if (e.status == "ok") saved_ += e.before - e.after;
        if (e.status == "erro") {
            clearLine();
            std::fprintf(out_, "erro: %s%s%s\n", e.path.c_str(), e.path.empty() ? "" : ": ", e.message.c_str());
        }
    } else if (e.type == "fim") {
        done_ = e.done;
        draw();
        if (bar_) std::fputc('\n', out_);
        return;
    }
    draw();
}

void printSummary(std::FILE* out, const Summary& s) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", s.seconds);
    for (char* c = secs; *c; ++c)
        if (*c == '.') *c = ',';
    std::fprintf(out, "%lld fotos, %lld erros, %lld arquivos gravados em %s s%s\n",
                 static_cast<long long>(s.files), static_cast<long long>(s.errors),
                 static_cast<long long>(s.outputs), secs, s.canceled ? " (cancelado)" : "");
    if (s.before > 0) {
        double pct = 100.0 * static_cast<double>(s.before - s.after) / static_cast<double>(s.before);
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f", pct);
        for (char* c = percent; *c; ++c)
            if (*c == '.') *c = ',';
        std::fprintf(out, "antes %s, depois %s (%s%% menor); todos os tamanhos: %s\n", formatBytes(s.before).c_str(),
                     formatBytes(s.after).c_str(), percent, formatBytes(s.afterAll).c_str());
    }
    std::fprintf(out, "pasta: %s\n", s.outputDir.c_str());
    if (!s.zipPath.empty()) std::fprintf(out, "zip: %s\n", s.zipPath.c_str());
}

}  // namespace plumeo::cli
