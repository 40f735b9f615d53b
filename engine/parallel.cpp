// Row tasks run on one process-wide set of worker threads, started on first
// use, so a call costs a queue push per range instead of a thread start
// (thousands of calls per batch; for small photos the thread starts used to
// cost more than the pixels). The caller runs ranges itself too: it takes
// the first one and then any range no worker has picked up yet, so a call
// always finishes even when every worker is busy, also for calls made from
// inside a row task. A process forked from ours has none of the workers
// (and maybe a queue lock held at the fork), so there the caller runs every
// range itself.
#include "engine/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/forked_child.h"

namespace plumeo {

std::vector<RowChunk> planRows(int n, int p) {
    std::vector<RowChunk> out;
    if (n <= 0) return out;
    int tasks = std::max(1, std::min(p, n));
    int chunk = (n + tasks - 1) / tasks;
    for (int from = 0; from < n; from += chunk) out.push_back({from, std::min(n, from + chunk)});
    return out;
}

// The ranges of one call. Whoever claims index i (a worker or the caller)
// runs range i; the caller waits until every claimed range has finished.
struct RowJob {
    const RowFn* f = nullptr;
    RowFn owned;  // what f points to for rows run in the background
    std::vector<RowChunk> chunks;
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;  // under m
    std::mutex m;
    std::condition_variable allDone;

    // Runs one unclaimed range; false when none is left.
    bool runOne() {
        std::size_t i = next.fetch_add(1);
        if (i >= chunks.size()) return false;
        (*f)(chunks[i].from, chunks[i].to);
        std::lock_guard lk(m);
        if (++finished == chunks.size()) allDone.notify_all();
        return true;
    }

    // Runs what is left unclaimed, then waits for the claimed ranges.
    void finish() {
        while (runOne()) {
        }
        std::unique_lock lk(m);
        allDone.wait(lk, [&] { return finished == chunks.size(); });
    }
};

namespace {

class RowPool {
public:
    explicit RowPool(int threads) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    // Workers live as long as the process; the pool is never destroyed, so
    // no thread is joined while static objects are torn down.
    void post(std::shared_ptr<RowJob> job, std::size_t helpers) {
        {
            std::lock_guard lk(m_);
            for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(job);
        }
        if (helpers == 1) wake_.notify_one();
        else wake_.notify_all();
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<RowJob> job;
            {
                std::unique_lock lk(m_);
                wake_.wait(lk, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->runOne();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<RowJob>> queue_;
    std::vector<std::thread> workers_;
};

std::atomic<bool> inForkedChild{false};

void markForkedChild() { inForkedChild.store(true); }

RowPool& pool() {
    static RowPool* p = [] {
        onForkedChild(markForkedChild);
        return new RowPool(std::max(1, defaultParallelism() - 1));
    }();
    return *p;
}

}  // namespace

void parallelRowsWith(int p, int n, const RowFn& f) {
    std::vector<RowChunk> chunks = planRows(n, p);
    if (chunks.empty()) return;
    if (chunks.size() == 1 || inForkedChild.load()) {
        for (const RowChunk& c : chunks) f(c.from, c.to);
        return;
    }
    auto job = std::make_shared<RowJob>();
    job->f = &f;
    job->chunks = std::move(chunks);
    pool().post(job, job->chunks.size() - 1);
    job->finish();
}

void BackgroundRows::wait() {
    if (!job_) return;
    job_->finish();
    job_.reset();
}

BackgroundRows startRowsWith(int p, int n, RowFn f) {
    std::vector<RowChunk> chunks = planRows(n, p);
    if (chunks.empty()) return {};
    if (inForkedChild.load()) {
        for (const RowChunk& c : chunks) f(c.from, c.to);
        return {};
    }
    auto job = std::make_shared<RowJob>();
    job->owned = std::move(f);
    job->f = &job->owned;
    job->chunks = std::move(chunks);
    pool().post(job, job->chunks.size());
    return BackgroundRows(std::move(job));
}

void parallelRows(int n, const RowFn& f) { parallelRowsWith(defaultParallelism(), n, f); }

}  // namespace plumeo
