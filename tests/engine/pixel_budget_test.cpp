// sanitizers: thread
#include "engine/pixel_budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/process.h"
#include "engine/preview.h"
#include "engine/thumb.h"
#include "test_files.h"

namespace plumeo {
namespace {

namespace fs = std::filesystem;

// Polls `done` until it holds, for at most 20 s.
bool eventually(const std::function<bool()>& done) {
    // The condition is tried before the clock, so one that already holds returns at once. On
    // timeout the caller gets false and decides whether to go on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Admits `pixels` on a thread of its own and keeps the grant until released.
struct Holder {
    PixelBudget& budget;
    std::int64_t pixels;
    CancelProbe cancel;
    std::atomic<bool> admitted{false}, release{false}, failed{false};
    std::optional<Error> error;  // read once `failed` is true
    std::thread thread;

    Holder(PixelBudget& b, std::int64_t p, CancelProbe c = {}) : budget(b), pixels(p), cancel(std::move(c)) {
        // Started in the constructor body, once the members that the lambda reads through `this`
        // are initialised. admit() can block, so it must not run on the test's own thread.
        thread = std::thread([this] {
            Result<PixelGrant> g = budget.admit(pixels, cancel);
            if (!g) {
                // Stored before `failed` is raised: the atomic store publishes this plain optional
                // to the thread that sees the flag.
                error = g.error();
                failed = true;
                return;
            }
            admitted = true;
            // The grant is local to this lambda and goes back when it returns. A holder that
            // nobody releases still gives up its share after the 20 s.
            eventually([this] { return release.load(); });
        });
    }
    // Joining means the grant is back when the destructor returns. A holder still queued in
    // admit() is joined only once it is admitted or canceled, so destroying it can block until
    // those ahead let go.
    ~Holder() {
        release = true;
        thread.join();
    }
};

TEST(PixelBudget, AdmitsInArrivalOrderWhatFitsAndTheOversizedAlone) {
    PixelBudget budget(100);
    auto a = std::make_unique<Holder>(budget, 60);
    ASSERT_TRUE(eventually([&] { return a->admitted.load(); }));
    Holder b(budget, 50);  // does not fit beside a
    // Each holder arrives from its own thread, so waiting for the count to rise before starting
    // the next one fixes the order of arrival. Here 60 + 50 = 110 exceeds 100.
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Holder c(budget, 10);  // would fit, but b came first
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    EXPECT_FALSE(c.admitted);
    a.reset();
    // With a gone, 50 + 10 = 60 fits, so both hold their grants together.
    ASSERT_TRUE(eventually([&] { return b.admitted && c.admitted; }));
    EXPECT_EQ(budget.inUse(), 60);

    Holder big(budget, 500);  // more than the whole budget: waits for b and c
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Holder small(budget, 1);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    b.release = true;
    c.release = true;
    // 500 can never fit in 100, so it goes in once nothing else is in use, and inUse() then
    // reports the full 500.
    ASSERT_TRUE(eventually([&] { return big.admitted.load(); }));
    EXPECT_EQ(budget.inUse(), 500);
    EXPECT_FALSE(small.admitted);  // the oversized one runs alone
    big.release = true;
    ASSERT_TRUE(eventually([&] { return small.admitted.load(); }));
}

TEST(PixelBudget, AWaitEndsOnCancelAndAHolderIsNeverMadeToWaitOnItself) {
    PixelBudget budget(100);
    auto full = std::make_unique<Holder>(budget, 100);
    ASSERT_TRUE(eventually([&] { return full->admitted.load(); }));
    std::atomic<bool> stop{false};
    // `stop` is declared before the waiter because the probe refers to it and may be called until
    // the waiter's thread is joined.
    auto waiter = std::make_unique<Holder>(budget, 1, [&] { return stop.load(); });
    Holder next(budget, 1);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    stop = true;
    ASSERT_TRUE(eventually([&] { return waiter->failed.load(); }));
    EXPECT_TRUE(isCanceled(*waiter->error));
    EXPECT_EQ(budget.waiting(), 1);  // the line moved on
    full.reset();
    ASSERT_TRUE(eventually([&] { return next.admitted.load(); }));
    EXPECT_EQ(budget.inUse(), 1);

    // This thread holds a grant and asks for more than is left while others
    // wait: it goes at once.
    Result<PixelGrant> first = budget.admit(50);
    ASSERT_TRUE(first);
    Holder queued(budget, 60);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    // 1 + 50 are in use, so 80 more makes 131 of 100. Queued behind the 60, this thread would wait
    // for a share that only it can give back.
    Result<PixelGrant> second = budget.admit(80);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.inUse(), 131);
    // Both must go back before the 60 fits: after the first alone 81 + 60 = 141, after both 1 + 60
    // = 61.
    first->reset();
    second->reset();
    next.release = true;
    ASSERT_TRUE(eventually([&] { return queued.admitted.load(); }));
}

// The process's budget shrunk for a test, restored afterwards.
class ProcessBudget : public ::testing::Test {
protected:
    void SetUp() override {
        // The budget is shared by the whole process, so the old capacity is read before it is
        // changed, for TearDown to put back.
        saved = pixelBudget().capacity();
        // A photo of 256,000 pixels is admitted only when nothing else is in use, so a holder of a
        // single pixel is enough to keep it waiting.
        pixelBudget().setCapacity(1000);  // below one test photo (640×400)
        dir = fs::temp_directory_path() / ("plumeo-budget-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        jpeg = (dir / "a.jpg").string();
        testfiles::writeFile(jpeg, testfiles::smallPhotoJpeg(90));
    }
    void TearDown() override {
        pixelBudget().setCapacity(saved);
        fs::remove_all(dir);
    }
    std::int64_t saved = 0;
    fs::path dir;
    std::string jpeg;
};

TEST_F(ProcessBudget, ThumbnailsAndPreviewsWaitForTheirTurn) {
    const std::string png = (dir / "b.png").string();
    testfiles::writeFile(png, testfiles::pngRGBA(700, 500, std::vector<std::uint8_t>(700 * 500 * 4, 200)));
    const std::string previews = (dir / "previa").string();
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"JPEG thumbnail", [&] { return Thumbnail(jpeg, 360).has_value(); }},
        {"PNG thumbnail", [&] { return Thumbnail(png, 360).has_value(); }},
        {"preview", [&] { return Preview(jpeg, "alta", previews).has_value(); }},
    };
    for (const auto& [what, call] : calls) {
        auto held = std::make_unique<Holder>(pixelBudget(), 1);
        ASSERT_TRUE(eventually([&] { return held->admitted.load(); }));
        // -1 means the call has not returned yet, 0 that it failed and 1 that it succeeded.
        std::atomic<int> ok{-1};
        std::thread t([&] { ok = call() ? 1 : 0; });
        // EXPECT and not ASSERT: returning here would destroy `t` while it is joinable, which
        // terminates the process.
        EXPECT_TRUE(eventually([&] { return pixelBudget().waiting() == 1; })) << what;
        EXPECT_EQ(ok.load(), -1) << what;
        held.reset();
        t.join();
        EXPECT_EQ(ok.load(), 1) << what;
        EXPECT_EQ(pixelBudget().inUse(), 0) << what;
    }
}

TEST_F(ProcessBudget, ABatchWaitsCanBeStoppedWaitingAndRunsOversizedPhotosOneByOne) {
    Settings settings;
    settings.quality = "alta";
    Size original;
    original.enabled = true;
    original.name = "Original";
    settings.sizes = {original};
    settings.metadata.mode = "remover";
    settings.delivery.outputDir = (dir / "out").string();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back((dir / ("p" + std::to_string(i) + ".jpg")).string());
        fs::copy_file(jpeg, paths.back());
    }
    RunOptions options;
    // One worker per photo, so that all three can be queued at the same time.
    options.workers = 3;
    std::mutex mu;
    std::vector<std::string> statuses;
    EventSink sink = [&](const Event& e) {
        // Workers may report at the same time, so the list is guarded. Progress events are left
        // out, so the list holds one final status per photo.
        std::lock_guard lock(mu);
        if (e.type == "arquivo" && e.status != "processando") statuses.push_back(e.status);
    };

    // Something else holds a share: every worker waits with its photo, and
    // the batch still stops.
    auto held = std::make_unique<Holder>(pixelBudget(), 1);
    ASSERT_TRUE(eventually([&] { return held->admitted.load(); }));
    std::atomic<bool> stop{false};
    Result<Summary> summary;
    std::thread batch([&] { summary = runBatch(options, [&] { return stop.load(); }, paths, sink, settings); });
    ASSERT_TRUE(eventually([&] { return pixelBudget().waiting() == 3; }));
    stop = true;
    batch.join();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->canceled);
    EXPECT_EQ(statuses, (std::vector<std::string>{"cancelado", "cancelado", "cancelado"}));
    EXPECT_EQ(pixelBudget().waiting(), 0);

    // Once the share is back, the photos (each above the whole budget) run
    // one at a time.
    statuses.clear();
    std::atomic<bool> ended{false};
    std::atomic<std::int64_t> most{0};
    batch = std::thread([&] {
        // The probe is empty because `stop` is still true from the first run and would cancel this
        // one too.
        summary = runBatch(options, {}, paths, sink, settings);
        ended = true;
    });
    ASSERT_TRUE(eventually([&] { return pixelBudget().waiting() == 3; }));
    held.reset();
    // Samples the use for as long as the batch runs. One photo counts 640 × 400 = 256,000, so two
    // at once would show as 512,000.
    while (!ended) {
        most = std::max(most.load(), pixelBudget().inUse());
        std::this_thread::yield();
    }
    batch.join();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->outputs, 3);
    EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "ok", "ok"}));
    EXPECT_EQ(most.load(), 640 * 400);
}

}  // namespace
}  // namespace plumeo
