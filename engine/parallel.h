// Row-parallel helper: every per-pixel loop of the engine (resize passes,
// luma, SSIM sums, colour conversion, DCT, the AQ field) splits its rows with
// it. Algorithms take a row range; this file owns the threads.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace plumeo {

using RowFn = std::function<void(int from, int to)>;

// One half-open range [from, to) per task.
struct RowChunk {
    int from = 0;
    int to = 0;
};

// The split used for n rows over p tasks: tasks = min(p, n) (at least 1),
// chunk = ceil(n / tasks), the last range ending at n. Empty for n <= 0.
std::vector<RowChunk> planRows(int n, int p);

// Tasks the calling thread may run at once: the logical processors it is
// allowed to run on (its affinity, e.g. under taskset), at least 1. Read
// again on every call; the shared workers are sized by the first call.
int defaultParallelism();

// Runs f over rows 0..n-1 in concurrent tasks and returns when all are done.
// Safe to call from several threads at once, and from inside a row task:
// the caller runs ranges too, so a call never waits on busy workers alone.
void parallelRows(int n, const RowFn& f);
// Same with an explicit task limit p (tests, or callers that want fewer).
void parallelRowsWith(int p, int n, const RowFn& f);

struct RowJob;

// Rows handed to the shared workers while the caller goes on with other
// work. wait() runs any range no worker has taken yet and returns once
// every range has finished, so it never waits on busy workers alone; a
// handle that goes waits too. f must not throw.
class BackgroundRows {
public:
    BackgroundRows() = default;
    explicit BackgroundRows(std::shared_ptr<RowJob> job) : job_(std::move(job)) {}
    BackgroundRows(BackgroundRows&&) = default;
    BackgroundRows& operator=(BackgroundRows&& other) {
        wait();
        job_ = std::move(other.job_);
        return *this;
    }
    ~BackgroundRows() { wait(); }
    void wait();

private:
    std::shared_ptr<RowJob> job_;
};

// Starts f over rows 0..n-1 in at most p tasks on the workers, none on
// the caller. Where there are no workers to be had (a forked child) the
// rows run here before this returns.
BackgroundRows startRowsWith(int p, int n, RowFn f);

}  // namespace plumeo
