// Run: refusals, output folder, the feeder and its workers, the event
// emitter, the batch totals and the zip. processOne is in process.cpp.
#include "engine/pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "engine/parallel.h"
#include "engine/process.h"
#include "engine/paths.h"
#include "engine/utf8.h"
#include "engine/zip.h"

namespace plumeo {
namespace {

// An unbuffered hand-over of photo indices: send() returns only once a
// worker has taken the index, so at most one waits in hand-over.
class HandOver {
public:
    void send(int index) {
        std::unique_lock lock(mu_);
        slot_ = index;
        ready_.notify_one();
        taken_.wait(lock, [&] { return !slot_; });
    }
    // The next index, or none once closed.
    std::optional<int> take() {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return slot_ || closed_; });
        if (!slot_) return std::nullopt;
        int v = *slot_;
        slot_.reset();
        taken_.notify_one();
        return v;
    }
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        ready_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable ready_, taken_;
    std::optional<int> slot_;
    bool closed_ = false;
};

// Photos in their heavy stages (decode, search, slack fill, the final
// write of their largest size): at most `limit` at once. A photo leaves
// when it is done or, earlier, when only light work is left of it, so the
// next photo's decode overlaps that final write. Photos enter in the order
// of their index (every index from 0 up enters once, as the queue hands
// them out), so a thread that took a later photo cannot overtake one that
// took an earlier photo; each leaves once, and a second leave changes
// nothing.
class HeavySlots {
public:
    explicit HeavySlots(int limit) : free_(limit) {}
    void enter(int index) {
        {
            std::unique_lock lock(mu_);
            changed_.wait(lock, [&] { return free_ > 0 && index == next_; });
            --free_;
            ++next_;
            inside_.insert(index);
        }
        changed_.notify_all();  // the next index may enter if a slot is free
    }
    void leave(int index) {
        {
            std::lock_guard lock(mu_);
            if (inside_.erase(index) == 0) return;
            ++free_;
        }
        changed_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    int free_;
    int next_ = 0;  // the index that enters next
    std::set<int> inside_;
};

// Photos in the final write of their largest size, from the moment they
// leave the heavy slots until that write ends. The photo that entered in
// the freed slot decodes meanwhile, but takes the large buffers of its
// compression only once every earlier photo's final write has ended, so
// that its transform and a finishing photo's coefficients are not held at
// once. Each index begins and ends once; a second end changes nothing.
class FinalWrites {
public:
    void begin(int index) {
        std::lock_guard lock(mu_);
        writing_.insert(index);
    }
    void end(int index) {
        {
            std::lock_guard lock(mu_);
            if (writing_.erase(index) == 0) return;
        }
        changed_.notify_all();
    }
    // Returns once no photo before `index` is in its final write.
    void awaitEarlier(int index) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return writing_.empty() || *writing_.begin() >= index; });
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::set<int> writing_;
};

// The workers' turns as the event stream shows them: a photo's
// "processando" is sent once it holds one of the `turns`, and it gives the
// turn up after its result has been sent. A photo started early (beside one
// finishing its final write) is announced when that one's turn passes to
// it, and waits for its turn before it names its outputs and before its
// own result, so the events and the names of one worker's successive photos
// never interleave.
class WorkerTurns {
public:
    WorkerTurns(int turns, std::function<void(int index)> announce) : free_(turns), announce_(std::move(announce)) {}
    void begin(int index) {
        {
            std::lock_guard lock(mu_);
            if (free_ == 0) {
                waiting_.push_back(index);
                return;
            }
            --free_;
        }
        announced(index);
    }
    // Returns once the photo's "processando" has been sent.
    void awaitTurn(int index) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return announced_.contains(index); });
    }
    void end(int index) {
        std::optional<int> next;
        {
            std::lock_guard lock(mu_);
            announced_.erase(index);
            if (waiting_.empty()) {
                ++free_;
                return;
            }
            next = waiting_.front();
            waiting_.pop_front();
        }
        announced(*next);
    }

private:
    void announced(int index) {
        announce_(index);
        {
            std::lock_guard lock(mu_);
            announced_.insert(index);
        }
        changed_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable changed_;
    int free_;
    std::deque<int> waiting_;  // begun, not yet announced, in order
    std::set<int> announced_;
    std::function<void(int index)> announce_;
};

// Hands events to the callback one at a time, with `total` filled in.
class Emitter {
public:
    Emitter(const EventSink& sink, std::int64_t total) : sink_(sink), total_(total) {}
    void operator()(Event e) {
        e.total = total_;
        if (!sink_) return;
        std::lock_guard lock(mu_);
        sink_(e);
    }

private:
    const EventSink& sink_;
    const std::int64_t total_;
    std::mutex mu_;
};

// Everything the workers share and change, under one lock.
struct BatchState {
    std::mutex mu;
    Summary summary;
    std::int64_t done = 0;
    std::vector<std::string> written;
};

// processOne, with anything thrown turned into the photo's error.
PhotoResult failed(std::string text) {
    PhotoResult r;
    r.error = makeError(std::move(text));
    return r;
}

Event event(std::string type, std::string path = "", std::string status = "") {
    Event e;
    e.type = std::move(type);
    e.path = std::move(path);
    e.status = std::move(status);
    return e;
}

PhotoResult processGuarded(const PhotoFn& fn, const std::string& path, int index,
                           const std::vector<PlannedSize>& sizes, const Preset& preset, const Job& job) {
    try {
        return fn(path, index, sizes, preset, job);
    } catch (const std::bad_alloc&) {
        return failed("memória insuficiente para processar a foto");
    } catch (const std::exception& e) {
        return failed(std::string("erro interno: ") + e.what());
    }
}

}  // namespace

int defaultWorkers() { return std::clamp(defaultParallelism() / 2, 1, 3); }

std::vector<PlannedSize> planSizes(const std::vector<Size>& sizes) {
    auto key = [](const Size& s) { return lowerCase(trimSpace(s.folder)) + "|" + s.suffix; };
    std::vector<std::string> keys;
    for (const Size& s : sizes)
        if (s.enabled) keys.push_back(key(s));
    std::vector<PlannedSize> out;
    for (const Size& s : sizes) {
        if (!s.enabled) continue;
        PlannedSize p{s, s.suffix};
        if (s.suffix.empty() && s.longEdge > 0 && std::count(keys.begin(), keys.end(), key(s)) > 1)
            p.suffix = "_" + std::to_string(s.longEdge);
        out.push_back(std::move(p));
    }
    return out;
}

Result<Summary> runBatch(const RunOptions& options, const CancelProbe& cancel, const std::vector<std::string>& paths,
                         const EventSink& emit, const Settings& settingsIn) {
    const auto started = std::chrono::steady_clock::now();
    const Settings settings = settingsIn;
    if (paths.empty()) return std::unexpected(makeError("nenhuma foto para processar"));
    const std::vector<PlannedSize> sizes = planSizes(settings.sizes);
    if (sizes.empty()) return std::unexpected(makeError("escolha pelo menos um tamanho de saída"));
    auto mark = newWatermarker(settings.watermark);
    if (!mark) return std::unexpected(mark.error());
    const std::optional<Watermarker> watermark = std::move(*mark);

    std::string outputDir(trimSpace(settings.delivery.outputDir));
    if (outputDir.empty()) {
        std::filesystem::path parent = fsPath(paths.front()).parent_path();
        outputDir = parent.empty() ? "Plumeo" : pathText(parent / "Plumeo");
    }
    if (auto made = makeDirs(outputDir); !made)
        return std::unexpected(wrapError("não consegui criar a pasta de saída", made.error()));

    const Preset& preset = lookupPreset(settings.quality);
    BatchState state;
    state.summary.files = static_cast<std::int64_t>(paths.size());
    state.summary.outputDir = outputDir;
    PathPicker picker(paths);
    Job job;
    job.settings = &settings;
    job.watermark = &watermark;
    job.outputDir = outputDir;
    job.cancel = cancel;
    job.written = [&](const std::string& path) {
        std::lock_guard lock(state.mu);
        picker.noteWritten(path);
    };
    const PhotoFn& process = options.process ? options.process : PhotoFn(processOne);

    Emitter send(emit, static_cast<std::int64_t>(paths.size()));
    send(event("inicio"));

    const int workers = options.workers > 0 ? options.workers : defaultWorkers();
    // One thread more than the workers: it starts a photo while another
    // photo is in its last heavy stage.
    HeavySlots heavy(workers);
    FinalWrites writes;
    job.heavyDone = [&](int index) {
        writes.begin(index);
        heavy.leave(index);
    };
    job.largestWritten = [&](int index) { writes.end(index); };
    job.beforeCompression = [&](int index) { writes.awaitEarlier(index); };
    WorkerTurns turns(workers, [&](int index) {
        send(event("arquivo", paths[static_cast<std::size_t>(index)], "processando"));
    });
    // A photo started early names its outputs only once it holds its turn,
    // after the photo before it has taken its names.
    job.uniquePath = [&](int index, const std::string& folder, const std::string& base, const std::string& source) {
        turns.awaitTurn(index);
        std::lock_guard lock(state.mu);
        return picker.pick(folder, base, source);
    };
    HandOver queue;
    auto worker = [&] {
        while (std::optional<int> index = queue.take()) {
            const std::string& path = paths[static_cast<std::size_t>(*index)];
            heavy.enter(*index);
            turns.begin(*index);
            PhotoResult r = processGuarded(process, path, *index, sizes, preset, job);
            heavy.leave(*index);
            writes.end(*index);
            turns.awaitTurn(*index);
            Event ev = event("arquivo", path);
            ev.before = r.before;
            ev.outputs = r.outputs;
            {
                std::lock_guard lock(state.mu);
                ev.done = ++state.done;
                if (!r.error) {
                    ev.status = "ok";
                    state.summary.before += r.before;
                    state.summary.after += r.after;
                    for (const Output& o : r.outputs) {
                        state.summary.afterAll += o.bytes;
                        state.summary.outputs += 1;
                        state.written.push_back(o.path);
                        ev.after += o.bytes;
                    }
                } else if (isCanceled(*r.error)) {
                    ev.status = "cancelado";
                } else {
                    ev.status = "erro";
                    ev.message = r.error->text;
                    state.summary.errors += 1;
                }
            }
            send(std::move(ev));
            turns.end(*index);
        }
    };
    {
        const int threads = static_cast<int>(std::min<std::size_t>(paths.size(), workers + 1));
        std::vector<std::jthread> pool;
        for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (probeCanceled(cancel)) break;
            queue.send(static_cast<int>(i));
        }
        queue.close();
    }  // joins the workers

    Summary& summary = state.summary;
    summary.canceled = probeCanceled(cancel);
    if (settings.delivery.zip && !summary.canceled && !state.written.empty()) {
        std::string zipPath = joinPath(outputDir, zipFileName(settings.delivery.zipName, std::chrono::system_clock::now()));
        Result<void> z = directlyInside(zipPath, outputDir) ? writeZip(zipPath, outputDir, state.written)
                                                           : std::unexpected(outsideFolderError(zipPath));
        if (z) {
            summary.zipPath = zipPath;
        } else {
            summary.errors += 1;
            Event ev = event("arquivo", "", "erro");
            ev.message = "ZIP: " + z.error().text;
            ev.done = state.done;
            send(std::move(ev));
        }
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Event end = event("fim");
    end.done = state.done;
    end.summary = summary;
    send(std::move(end));
    return summary;
}

Result<Summary> Run(const CancelProbe& cancel, const std::vector<std::string>& paths, const EventSink& emit,
                    const Settings& settings) {
    return runBatch(RunOptions{}, cancel, paths, emit, settings);
}

}  // namespace plumeo
