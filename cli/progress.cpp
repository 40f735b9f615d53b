/*
 * Turns batch events into a bar that rewrites its own terminal line, and the final Summary into
 * plain text. Each event updates the counters in Progress and then redraws, so the bar is always
 * built from the stored state. The savings add up the primary output of each finished photo, and
 * all text uses decimal commas.
 */
#include "cli/progress.h"

#include <cmath>
#include <string>

namespace plumeo::cli {

// Units step by 1000, not 1024: 12345678 is divided twice to 12.345678 and gives "12,3 MB".
// Terabytes are the last unit, however large the number. The sign is set aside first, so negative
// sizes scale alike.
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
    // The guard on total_ also protects the division below.
    if (!bar_ || total_ <= 0) return;
    constexpr int width = 30;
    // Rounds down, so the bar is full only when all photos are done: 7 of 20 gives 30 * 7 / 20 =
    // 10 marks. done_ must not exceed total_, or the count of dots below would be negative.
    int filled = static_cast<int>(width * done_ / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::string left = "--:--";
    // Assumes the remaining photos take the average time so far: 4 of 12 done in 10 s leaves 10 /
    // 4 * 8 = 20 s, shown as "0:20". Before the first photo there is no average, hence the dashes.
    if (done_ > 0 && done_ < total_) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        auto secs = static_cast<long long>(std::lround(elapsed / done_ * (total_ - done_)));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld:%02lld", secs / 60, secs % 60);
        left = buf;
    } else if (done_ == total_) {
        left = "0:00";
    }
    // A batch whose results so far are larger than their sources says so.
    const std::string saved = saved_ < 0 ? formatBytes(-saved_) + " a mais" : formatBytes(saved_) + " economizados";
    std::fprintf(out_, "\r\033[K[%s] %lld/%lld %s  %s  faltam %s", bar.c_str(), static_cast<long long>(done_),
                 static_cast<long long>(total_), total_ == 1 ? "foto" : "fotos", saved.c_str(), left.c_str());
    std::fflush(out_);
}

void Progress::onEvent(const Event& e) {
    total_ = e.total;
    if (e.type == "inicio") {
        started_ = std::chrono::steady_clock::now();
    } else if (e.type == "arquivo" && e.status != "processando") {
        // Taking the maximum keeps the bar from moving back if an event carries a lower count than
        // an earlier one.
        if (!e.path.empty()) done_ = std::max(done_, e.done);
        if (e.status == "ok") saved_ += e.before - primaryOutputBytes(e, sizes_);
        if (e.status == "erro") {
            // Without this the message would be written onto the end of the bar. The draw at the
            // end of the method puts the bar back on the next line.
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

std::int64_t primaryOutputBytes(const Event& e, const std::vector<PlannedSize>& sizes) {
    if (e.outputs.empty()) return 0;
    std::size_t primary = 0;
    // With long edges 2048, 0, 0 the last zero wins, index 2. The loop stops at the shorter list,
    // so the index stays valid for outputs.
    for (std::size_t i = 0; i < sizes.size() && i < e.outputs.size(); ++i)
        if (sizes[i].size.longEdge == 0) primary = i;
    return e.outputs[primary].bytes;
}

std::string counted(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

namespace {

// One decimal, with a decimal comma.
std::string oneDecimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

}  // namespace

void printSummary(std::FILE* out, const Summary& s, std::int64_t leftOut) {
    std::string line = counted(s.files, "foto", "fotos") + ", " + counted(s.errors, "erro", "erros");
    if (leftOut > 0) line += ", " + counted(leftOut, "ignorado", "ignorados");
    line += ", " + counted(s.outputs, "arquivo gravado", "arquivos gravados") + " em " + oneDecimal(s.seconds) + " s";
    if (s.canceled) line += " (cancelado)";
    std::fprintf(out, "%s\n", line.c_str());
    // With no source bytes there is no percentage to compute. 200 bytes reduced to 150 gives a
    // change of -25 and prints "25,0% menor".
    if (s.before > 0) {
        // A result larger than its source is a growth, never a negative saving.
        const double change = 100.0 * static_cast<double>(s.after - s.before) / static_cast<double>(s.before);
        const std::string percent = s.after > s.before ? std::string(1, '+').append(oneDecimal(change)).append("% maior")
                                                       : oneDecimal(-change).append("% menor");
        std::fprintf(out, "antes %s, depois %s (%s); todos os tamanhos: %s\n", formatBytes(s.before).c_str(),
                     formatBytes(s.after).c_str(), percent.c_str(), formatBytes(s.afterAll).c_str());
    }
    std::fprintf(out, "pasta: %s\n", s.outputDir.c_str());
    if (!s.zipPath.empty()) std::fprintf(out, "zip: %s\n", s.zipPath.c_str());
}

}  // namespace plumeo::cli
