// sanitizers: thread
// Batch control and the window's callbacks: one batch at a time, the "falha"
// event, when the output folder is opened, the running state after every
// end, cancellation, and the close question.
#include "app_fixture.h"

#include <future>
#include <thread>

namespace plumeo::testing {
namespace {

using nlohmann::json;

// A runner that holds the batch until the test opens the gate or the batch
// is cancelled, then answers `summary`.
struct HeldRunner {
    // Can be fulfilled only once, since a second set_value throws, so a HeldRunner whose gate has
    // been opened holds no further batch.
    std::promise<void> opened;
    // Initialised from `opened`, so it must stay declared after it. Being shared, it can be waited
    // on again and again by the polling loop below.
    std::shared_future<void> gate = opened.get_future().share();
    // Atomic, like `calls`, because the batch writes it while the test thread may be reading it.
    std::atomic<bool> sawCancel{false};
    std::atomic<int> calls{0};
    Summary summary;

    RunFn fn() {
        // The function keeps a pointer to this object. The tests declare the runner after the
        // fixture, so it is destroyed first; a batch must have ended before its test returns.
        return [this](const CancelProbe& cancel, const std::vector<std::string>& paths,
                      const std::function<void(const Event&)>& emit, const Settings&) -> Result<Summary> {
            ++calls;
            emit(Event{"inicio", "", "", "", 0, 0, {}, 0, static_cast<std::int64_t>(paths.size()), std::nullopt});
            // Polls in steps of 2 ms so that either the gate or a cancellation ends the wait. Once
            // the gate is open the loop ends without another probe, so a cancel arriving later
            // goes unseen and the batch ends normally.
            while (gate.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
                if (probeCanceled(cancel)) {
                    sawCancel = true;
                    // Works on a copy, which leaves `summary` as the test set it. This way out
                    // sends no "fim" event, so a cancelled batch shows only "inicio".
                    Summary s = summary;
                    s.canceled = true;
                    return s;
                }
            }
            Event end{"fim", "", "", "", 0, 0, {}, 1, 1, summary};
            emit(end);
            return summary;
        };
    }
};

// Gives each event as "name:type", for example "processo:fim". An event object without a "type"
// gives "name:" instead of throwing.
std::vector<std::string> typesOf(const std::vector<ScriptedShell::Emitted>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name + ":" + e.value.value("type", ""));
    return out;
}

Settings withOpenFolder(bool open) {
    Settings s;
    s.delivery.openFolder = open;
    return s;
}

TEST(Processar, OneBatchAtATime) {
    AppFixture f;
    HeldRunner runner;
    runner.summary.outputDir = "/saida";
    // The runner has to be set before start(), which copies the engine into the App's
    // configuration; a later change to f.engine would not reach it.
    f.engine.run = runner.fn();
    App& app = f.start();

    ASSERT_TRUE(app.Processar({"/a.jpg"}, {}));
    // No race here: the gate is still shut, so the batch cannot have finished by now.
    EXPECT_TRUE(app.running());
    auto second = app.Processar({"/b.jpg"}, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "já existe um lote em andamento");

    runner.opened.set_value();
    app.waitForBatch();
    EXPECT_EQ(runner.calls, 1);
    EXPECT_FALSE(runner.sawCancel);  // the refused call did not touch the running batch
    EXPECT_FALSE(app.running());
    EXPECT_FALSE(app.hasCancel());
    // Exactly the two events of the first batch: the refused call must add none, not even a
    // "falha".
    EXPECT_EQ(typesOf(f.shell.events()), (std::vector<std::string>{"processo:inicio", "processo:fim"}));
}

TEST(Processar, CancelarWithoutABatchDoesNothingAndCancelsARunningOne) {
    AppFixture f;
    HeldRunner runner;
    f.engine.run = runner.fn();
    App& app = f.start();
    app.Cancelar();
    EXPECT_FALSE(app.running());

    ASSERT_TRUE(app.Processar({"/a.jpg"}, withOpenFolder(true)));
    // The gate is never opened in this test, so only the cancellation can end the batch; if it
    // were lost, waitForBatch would not return.
    app.Cancelar();
    app.waitForBatch();
    EXPECT_TRUE(runner.sawCancel);
    EXPECT_FALSE(app.running());
    EXPECT_FALSE(app.hasCancel());
    EXPECT_TRUE(f.shell.openedFolders().empty());
}

TEST(Processar, RefusedBatchBecomesOneFalhaEvent) {
    AppFixture f;
    f.engine.run = [](const CancelProbe&, const std::vector<std::string>& paths,
                      const std::function<void(const Event&)>&, const Settings&) -> Result<Summary> {
        if (paths.empty()) return std::unexpected(makeError("nenhuma foto para processar"));
        return Summary{};
    };
    App& app = f.start();
    // A true result means only that the batch was started. The runner's refusal comes later, as an
    // event, so the test has to wait before looking.
    ASSERT_TRUE(app.Processar({}, withOpenFolder(true)));  // the call itself succeeds
    app.waitForBatch();
    auto events = f.shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "processo");
    // Compares the whole object, so a missing or additional field fails too. The fake runner emits
    // nothing itself, which makes this event the App's own.
    EXPECT_EQ(events[0].value, json::parse(R"({"type":"falha","message":"nenhuma foto para processar","done":0,"total":0})"));
    EXPECT_FALSE(app.running());
    EXPECT_FALSE(app.hasCancel());
    EXPECT_TRUE(f.shell.openedFolders().empty());
}

TEST(Processar, OpensTheOutputFolderOnlyAfterAnUncancelledBatchWithOutputs) {
    // The first row meets all three conditions for opening the folder; every other row breaks just
    // one of them, so a failing row points at the condition that was ignored.
    struct Case {
        const char* what;
        bool openFolder;
        std::int64_t outputs;
        bool canceled;
        bool opens;
    };
    for (const Case& c : std::vector<Case>{
             {"outputs, asked", true, 2, false, true},
             {"not asked", false, 2, false, false},
             {"no outputs", true, 0, false, false},
             {"cancelled with outputs", true, 2, true, false},
         }) {
        AppFixture f;
        f.engine.run = [&](const CancelProbe&, const std::vector<std::string>&,
                           const std::function<void(const Event&)>&, const Settings&) -> Result<Summary> {
            Summary s;
            s.outputs = c.outputs;
            s.canceled = c.canceled;
            s.outputDir = "/fotos/Plumeo";
            return s;
        };
        App& app = f.start();
        ASSERT_TRUE(app.Processar({"/fotos/a.jpg"}, withOpenFolder(c.openFolder))) << c.what;
        app.waitForBatch();
        // Read straight after waitForBatch, so the folder must have been opened by the time the
        // batch counts as finished.
        EXPECT_EQ(f.shell.openedFolders(), c.opens ? std::vector<std::string>{"/fotos/Plumeo"}
                                                   : std::vector<std::string>{})
            << c.what;
        EXPECT_FALSE(app.running()) << c.what;
    }
}

TEST(Processar, RunningIsClearedAfterEveryEndAndTheNextBatchStarts) {
    AppFixture f;
    std::atomic<int> round{0};
    f.engine.run = [&](const CancelProbe&, const std::vector<std::string>&, const std::function<void(const Event&)>&,
                       const Settings&) -> Result<Summary> {
        // One way of ending per call: success, returned error, exception, success again. The last
        // round shows that an exception does not block later batches.
        switch (round++) {
            case 0: return Summary{};
            case 1: return std::unexpected(makeError("não consegui criar a pasta de saída: negado"));
            // Thrown out of the runner, so the App has to catch it and report it with the prefix
            // "falha interna: ".
            case 2: throw std::runtime_error("sem memória");
            default: return Summary{};
        }
    };
    App& app = f.start();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(app.Processar({"/a.jpg"}, {})) << i;
        // Without this wait the next Processar could be refused because the previous batch is
        // still running.
        app.waitForBatch();
        EXPECT_FALSE(app.running()) << i;
        EXPECT_FALSE(app.hasCancel()) << i;
    }
    auto events = f.shell.events();
    // Rounds 0 and 3 succeed without emitting, so the two events belong to rounds 1 and 2, in that
    // order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value["message"], "não consegui criar a pasta de saída: negado");
    EXPECT_EQ(events[1].value["message"], "falha interna: sem memória");
}

TEST(Processar, EventsReachThePageInTheRunnersOrder) {
    AppFixture f;
    f.engine.run = [](const CancelProbe&, const std::vector<std::string>& paths,
                      const std::function<void(const Event&)>& emit, const Settings&) -> Result<Summary> {
        std::mutex emitter;  // the runner's own lock, as its workers share it
        std::atomic<int> n{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    // Counting and emitting happen under one lock. Otherwise one worker could take
                    // number 7 and be overtaken by the one holding 8, and the order check would
                    // fail through the test's own doing.
                    std::lock_guard lock(emitter);
                    Event e{"arquivo", paths[0], "ok", "", 0, 0, {}, ++n, 150, std::nullopt};
                    emit(e);
                }
            });
        for (auto& t : workers) t.join();
        return Summary{};
    };
    App& app = f.start();
    ASSERT_TRUE(app.Processar({"/a.jpg"}, {}));
    app.waitForBatch();
    auto events = f.shell.events();
    ASSERT_EQ(events.size(), 150u);
    // Three workers with 50 events each give 150, so index 0 must carry done 1 and index 149 done
    // 150.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].value["done"], i + 1);
}

TEST(BeforeClose, AsksOnlyWhileABatchRunsAndQuitsOnlyOnSair) {
    AppFixture f;
    HeldRunner runner;
    f.engine.run = runner.fn();
    App& app = f.start();
    const ShellContext ctx = f.shell.context();

    // The result tells the window whether to stay: false lets it close, true keeps it open.
    EXPECT_FALSE(app.onBeforeClose(ctx));  // idle: closes, no question
    EXPECT_TRUE(f.shell.asked().empty());

    ASSERT_TRUE(app.Processar({"/a.jpg"}, {}));
    // Answers one question only. The second onBeforeClose below finds the queue empty, which
    // stands for a dismissed dialog and must also keep the window open.
    f.shell.queueLabel("Continuar");
    EXPECT_TRUE(app.onBeforeClose(ctx));
    EXPECT_TRUE(app.onBeforeClose(ctx));  // nothing queued: the dialog was dismissed
    EXPECT_TRUE(app.running());
    EXPECT_FALSE(runner.sawCancel);

    auto asked = f.shell.asked();
    ASSERT_EQ(asked.size(), 2u);
    const MessageDialogOptions& q = asked[0].message;
    EXPECT_EQ(q.type, "question");
    EXPECT_EQ(q.title, "Processamento em andamento");
    EXPECT_EQ(q.message, "Ainda há fotos sendo processadas. Quer sair mesmo assim?");
    EXPECT_EQ(q.buttons, (std::vector<std::string>{"Sair", "Continuar"}));
    // Both the default and the cancel button are "Continuar", so leaving takes a deliberate choice
    // of "Sair".
    EXPECT_EQ(q.defaultButton, "Continuar");
    EXPECT_EQ(q.cancelButton, "Continuar");

    f.shell.queueLabel("Sair");
    EXPECT_FALSE(app.onBeforeClose(ctx));
    // The gate was never opened, so the batch can end only because "Sair" cancelled it.
    app.waitForBatch();
    EXPECT_TRUE(runner.sawCancel);
}

TEST(BeforeClose, AQuestionOutlivingItsBatchGoesAwayAndTheWindowCloses) {
    AppFixture f;
    HeldRunner runner;
    f.engine.run = runner.fn();
    App& app = f.start();
    ASSERT_TRUE(app.Processar({"/a.jpg"}, {}));

    f.shell.queueHold();  // the user leaves the question open
    // onBeforeClose blocks while the question is open, so it runs on another thread and leaves
    // this one free to end the batch.
    auto closing = std::async(std::launch::async, [&] { return app.onBeforeClose(f.shell.context()); });
    // The question must be up before the gate opens. If the batch ended first, onBeforeClose would
    // take the idle path and the test would pass without covering this case.
    ASSERT_TRUE(f.shell.waitForAsked(1));
    runner.opened.set_value();  // the batch ends on its own
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the question stayed open";
    // Nobody answered, yet the window may close, because no batch is left to protect. The runner
    // saw no cancel since it had already finished by itself.
    EXPECT_FALSE(closing.get());
    EXPECT_FALSE(runner.sawCancel);
    EXPECT_FALSE(app.running());
}

}  // namespace
}  // namespace plumeo::testing
