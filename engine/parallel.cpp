#include "engine/parallel.h"

#include <algorithm>
#include <thread>

namespace plumeo {

std::vector<RowChunk> planRows(int n, int p) {
    std::vector<RowChunk> out;
    if (n <= 0) return out;
    int tasks = std::max(1, std::min(p, n));
    int chunk = (n + tasks - 1) / tasks;
    for (int from = 0; from < n; from += chunk) out.push_back({from, std::min(n, from + chunk)});
    return out;
}

int defaultParallelism() {
    unsigned hc = std::thread::hardware_concurrency();
    return hc == 0 ? 1 : static_cast<int>(hc);
}

void parallelRowsWith(int p, int n, const RowFn& f) {
    std::vector<RowChunk> chunks = planRows(n, p);
    if (chunks.empty()) return;
    if (chunks.size() == 1) {
        f(chunks[0].from, chunks[0].to);
        return;
    }
    std::vector<std::jthread> tasks;
    tasks.reserve(chunks.size() - 1);
    for (std::size_t i = 1; i < chunks.size(); ++i)
        tasks.emplace_back([&f, c = chunks[i]] { f(c.from, c.to); });
    f(chunks[0].from, chunks[0].to);  // the caller's thread takes the first range
}

void parallelRows(int n, const RowFn& f) { parallelRowsWith(defaultParallelism(), n, f); }

}  // namespace plumeo
