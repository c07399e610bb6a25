#include "Cinder/CLIEngine.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/PipelineDebugView.h"
#include "Kestrum/Window/FilterBar.h"
#include "Kestrum/Window/RunRoad.h"
#include "tests/Window/RecordingRuns.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

#include <future>
#include <thread>

namespace {

// A window's run road with the debugger pane shown and auto-run off. Background work waits
// in a list until the test runs it; the engine records each request, hands out a counting
// handle and answers with `outcomeFor`.
struct Fixture : RecordingRuns {
    Fixture() {
        settings->setAutoRun(false);
        settings->setEngineChoiceRaw("libjq");
        model.setJsonInput(QStringLiteral(R"({"a":{"b":[1,2]}})"));
        model.setShowsDebugPane(true);
        answersCancelledRuns = true;
        attach(road);
    }
    // Runs the oldest work not yet run on a thread of its own, so that its handle and outcome
    // wait in the main queue until the main thread takes them.
    void runNextInBackground() {
        ASSERT_LT(ran, background.size());
        std::thread(std::move(background.at(ran++))).join();
    }
    void runNext() {
        runNextInBackground();
        processEvents();
    }
    size_t waiting() const { return background.size() - ran; }
    // Runs everything, checking that never more than one piece of work waits.
    void runAll() {
        while (waiting() > 0) {
            ASSERT_EQ(waiting(), 1u);
            runNext();
        }
    }
    // The stages run on `engine` itself, printing compact output.
    void runOn(const QString& engine) {
        road.setEngine(&RunRoad::performRun);
        settings->setEngineChoiceRaw(engine);
        model.setIsCompact(true);
    }
    QList<StageResult> results() const {
        QList<StageResult> out;
        for (const DebugStage& stage : model.debugStages())
            out.append(stage.result);
        return out;
    }

    WindowModel model;
    std::unique_ptr<AppSettings> settings = makeTestSettings();
    RunRoad road{model, *settings};
    size_t ran = 0;
};

// The result text of every stage card, "?" for a card without one.
QStringList stageTexts(PipelineDebugView& debugView) {
    QStringList texts;
    for (QWidget* card : debugView.cards()) {
        auto* text = card->findChild<QPlainTextEdit*>("stageText");
        texts << (text ? text->toPlainText() : QStringLiteral("?"));
    }
    return texts;
}

} // namespace

TEST(PipelineDebugRunsTest, StagesOfAPipelineOnBothEngines) {
    for (const QString& engine : enginesHere()) {
        SCOPED_TRACE(engine.toStdString());
        Fixture f;
        f.runOn(engine);
        f.model.setFilterText(".a | .b | length");
        f.road.runFilter();
        f.runAll();
        ASSERT_EQ(f.model.debugStages().size(), 3);
        const QList<DebugStage> stages = f.model.debugStages();
        const QStringList filters = {".a", ".a | .b", ".a | .b | length"};
        const QStringList labels = {".a", ".b", "length"};
        for (qsizetype i = 0; i < 3; ++i) {
            EXPECT_EQ(stages[i].stage.filter, filters[i]);
            EXPECT_EQ(stages[i].stage.label, labels[i]);
        }
        EXPECT_EQ(f.results(),
                  (QList<StageResult>{StageResult::success(R"({"b":[1,2]})"), StageResult::success("[1,2]"),
                                      StageResult::success("2")}));
        EXPECT_EQ(f.model.outputText(), "2");
        EXPECT_FALSE(f.model.isRunning());
        EXPECT_EQ(f.model.runningHandle(), nullptr);
        f.model.discardRunResources();
    }
}

// A stage whose run fails on an input before the last one shows that failure, on both engines,
// and the chain stops there; a null-input window with an empty pane shows its stages as it runs.
TEST(PipelineDebugRunsTest, AStageThatFailsOnAnEarlierInputShowsItsError) {
    for (const QString& engine : enginesHere()) {
        SCOPED_TRACE(engine.toStdString());
        Fixture f;
        f.runOn(engine);
        f.model.setJsonInput("{\"a\":2}\n{\"a\":\"x\"}\n{\"a\":5}\n");
        f.model.setFilterText(".a | . + 1 | tostring");
        f.road.runFilter();
        f.runAll();
        const QList<StageResult> results = f.results();
        ASSERT_EQ(results.size(), 3);
        EXPECT_EQ(results[0], StageResult::success("2\n\"x\"\n5"));
        EXPECT_EQ(results[1].kind, StageResult::Kind::error);
        EXPECT_TRUE(results[1].text.endsWith(R"(string ("x") and number (1) cannot be added)"))
            << results[1].text.toStdString();
        EXPECT_EQ(results[2], StageResult::notRun());
        EXPECT_TRUE(f.model.isError());

        f.model.setJsonInput("");
        f.model.setInputMode(InputMode::nullInput);
        f.model.setFilterText("1 + 10 | . * 2");
        f.road.runFilter();
        f.runAll();
        EXPECT_EQ(f.model.outputText(), "22");
        EXPECT_EQ(f.results(), (QList<StageResult>{StageResult::success("11"), StageResult::success("22")}));
        f.model.discardRunResources();
    }
}

TEST(PipelineDebugRunsTest, HowAFilterSplitsAndWhereTheChainStops) {
    struct Case {
        QString filter;
        QList<StageResult::Kind> kinds;
    };
    const Case cases[] = {
        {".a.b[0]", {StageResult::Kind::success}},
        {"", {}},
        {"   ", {}},
        {".a | foo | length | .",
         {StageResult::Kind::success, StageResult::Kind::error, StageResult::Kind::notRun,
          StageResult::Kind::notRun}},
        {".a | error(\"boom\") | length",
         {StageResult::Kind::success, StageResult::Kind::error, StageResult::Kind::notRun}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        Fixture f;
        f.road.setEngine(&RunRoad::performRun);
        f.model.setFilterText(c.filter);
        f.road.runFilter();
        f.runAll();
        QList<StageResult::Kind> kinds;
        for (const StageResult& result : f.results())
            kinds.append(result.kind);
        EXPECT_EQ(kinds, c.kinds);
        // A failing stage costs one run: nothing after it ran.
        EXPECT_EQ(f.background.size(), size_t(1 + c.kinds.count(StageResult::Kind::success) +
                                              c.kinds.count(StageResult::Kind::error)));
        if (c.kinds.size() > 1 && c.kinds[1] == StageResult::Kind::error) {
            const QString message = f.results()[1].text;
            EXPECT_TRUE(message.contains(c.filter.contains("foo") ? "foo/0 is not defined" : "boom"))
                << message.toStdString();
        }
    }
}

TEST(PipelineDebugRunsTest, TheStagesExplainTheOutputOnScreen) {
    Fixture f;
    f.model.setFilterText(".a | .b");
    f.road.runFilter();
    // Edited while the run goes, with auto-run off: no new run, and the stages still follow
    // the filter whose output the window shows.
    f.model.setFilterText(".x | .y | .z");
    f.runAll();
    EXPECT_EQ(f.model.outputText(), "ran .a | .b");
    ASSERT_EQ(f.model.debugStages().size(), 2);
    EXPECT_EQ(f.model.debugStages()[1].stage.filter, ".a | .b");
    EXPECT_EQ(f.results(),
              (QList<StageResult>{StageResult::success("ran .a"), StageResult::success("ran .a | .b")}));
}

TEST(PipelineDebugRunsTest, OneStageAtATimeAndTwentyOneStagesWithoutCap) {
    Fixture f;
    QStringList segments(21, QStringLiteral("."));
    segments[0] = QStringLiteral(".a");
    f.model.setFilterText(segments.join(" | "));
    f.road.runFilter();
    f.runNext();
    ASSERT_EQ(f.model.debugStages().size(), 21);
    for (const DebugStage& stage : f.model.debugStages())
        EXPECT_EQ(stage.result, StageResult::pending());
    f.runAll(); // fails when a stage is submitted before the previous one's outcome
    ASSERT_EQ(f.requests.size(), 22u);
    for (qsizetype i = 0; i < 21; ++i) {
        const RunRequest& request = f.requests[size_t(i) + 1];
        EXPECT_EQ(request.filter, f.model.debugStages()[i].stage.filter);
        EXPECT_EQ(request.generation, f.requests[0].generation);
        EXPECT_EQ(request.input, f.requests[0].input);
        EXPECT_EQ(f.model.debugStages()[i].result, StageResult::success("ran " + request.filter));
    }
    EXPECT_FALSE(f.model.isRunning());
}

TEST(PipelineDebugRunsTest, ANewerRunDropsTheOldChain) {
    Fixture f;
    f.model.setFilterText(".a | .b | length");
    f.road.runFilter();
    f.runNext(); // the main run
    f.runNext(); // stage 0
    ASSERT_EQ(f.waiting(), 1u);
    // Stage 1 has run in the background, but its handle and outcome have not reached the
    // window when a newer run starts.
    f.runNextInBackground();
    f.model.setFilterText(".a");
    f.road.runFilter();
    processEvents();
    EXPECT_EQ(f.handles.back()->cancels, 1); // the late handle is stopped, not kept
    EXPECT_EQ(f.model.runningHandle(), nullptr);
    EXPECT_EQ(f.results(), (QList<StageResult>{StageResult::success("ran .a"), StageResult::pending(),
                                               StageResult::pending()}));
    ASSERT_EQ(f.waiting(), 1u); // only the newer run: no stage 2 of the old chain
    f.runAll();
    EXPECT_EQ(f.results(), QList<StageResult>{StageResult::success("ran .a")});
}

TEST(PipelineDebugRunsTest, ANewRunStopsTheStageInFlight) {
    Fixture f;
    f.model.setFilterText(".a | .b");
    f.road.runFilter();
    f.runNext();
    f.runNext();
    f.road.runFilter(); // stage 1 waits, not yet started
    ASSERT_EQ(f.waiting(), 2u);
    f.runNext();
    EXPECT_TRUE(f.requests.back().cancelled->load());
    EXPECT_EQ(f.handles.back()->cancels, 1);
}

TEST(PipelineDebugRunsTest, AStageStoppedInItsGenerationIsShownCancelled) {
    Fixture f;
    f.model.setFilterText(".a | .b | length");
    f.road.runFilter();
    f.runNext();
    f.runNext();
    f.model.cancelRun(); // as closing the window does
    f.runNext();
    EXPECT_EQ(f.results(), (QList<StageResult>{StageResult::success("ran .a"), StageResult::cancelled(),
                                               StageResult::notRun()}));
    EXPECT_EQ(f.waiting(), 0u);
}

TEST(PipelineDebugRunsTest, NoStagesAfterACancelledRun) {
    Fixture f;
    const QList<DebugStage> shown = {{{".old", ".old"}, StageResult::success("1")}};
    f.model.setDebugStages(shown);
    f.model.setFilterText(".a | .b");
    f.road.runFilter();
    f.model.cancelRun();
    f.runNext();
    EXPECT_EQ(f.road.statusText(), "Cancelled");
    EXPECT_EQ(f.waiting(), 0u);
    EXPECT_EQ(f.model.debugStages(), shown);
}

TEST(PipelineDebugRunsTest, HidingThePaneStopsAStageNotYetStarted) {
    Fixture f;
    f.model.setFilterText(".a | .b | length");
    f.road.runFilter();
    f.runNext();
    f.model.setShowsDebugPane(false);
    EXPECT_TRUE(f.model.debugStages().isEmpty());
    f.runNext();
    EXPECT_TRUE(f.requests.back().cancelled->load());
    EXPECT_EQ(f.handles.back()->cancels, 1); // the late handle is stopped at once
    EXPECT_EQ(f.model.runningHandle(), nullptr);
    EXPECT_TRUE(f.model.debugStages().isEmpty());
    EXPECT_EQ(f.waiting(), 0u); // the chain ended
    EXPECT_EQ(f.model.outputText(), "ran .a | .b | length");
}

TEST(PipelineDebugRunsTest, HidingThePaneStopsTheRunningStage) {
    Fixture f;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    f.road.setBackground([&finished](std::function<void()> work) {
        std::thread([&finished, work = std::move(work)] {
            work();
            ++finished;
        }).detach();
    });
    std::atomic<int> runs{0};
    auto stageHandle = std::make_shared<CountingHandle>();
    f.road.setEngine([&](const RunRequest& request, const JQStartedCallback& onStarted) {
        if (++runs == 1)
            return JQOutcome::success("main");
        onStarted(stageHandle);
        released.wait();
        return request.cancelled->load() ? JQOutcome::cancelled() : JQOutcome::success("stage");
    });
    f.model.setFilterText(".a | .b");
    f.road.runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return f.model.runningHandle() == stageHandle; }));
    f.model.setShowsDebugPane(false);
    EXPECT_EQ(stageHandle->cancels, 1);
    EXPECT_EQ(f.model.runningHandle(), nullptr);
    EXPECT_FALSE(f.model.isRunning());
    release.set_value();
    // The cancelled outcome comes back and changes nothing; no second stage starts.
    ASSERT_TRUE(testsupport::waitFor([&] { return finished == 2; }));
    processEvents();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(f.model.debugStages().isEmpty());
    EXPECT_EQ(f.model.outputText(), "main");
    EXPECT_EQ(f.road.statusText(), "✓ 1 line");
}

TEST(PipelineDebugRunsTest, EachStageChoosesTheEngineAnew) {
    Fixture f;
    f.model.setJsonInput(QString(4'999'990, QLatin1Char(' ')) + R"({"a":{"b":1}})");
    ASSERT_GE(f.model.jsonInputByteCount(), 5'000'000);
    f.model.setFilterText(".a | .b | .");
    f.road.runFilter();
    f.runNext(); // the main run; stage 0 is chosen now
    f.settings->setEngineChoiceRaw("cli-apple");
    f.runAll();
    ASSERT_EQ(f.requests.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.requests[i].documentCache, f.model.libjqDocumentCache()) << i;
        // The system jq reads the variables itself.
        EXPECT_EQ(f.requests[i].argumentCache,
                  f.requests[i].jqExecutable ? nullptr : f.model.libjqArgumentCache())
            << i;
        EXPECT_EQ(f.requests[i].inputVersion, f.model.jsonInputVersion()) << i;
    }
    EXPECT_EQ(f.requests[1].jqExecutable, std::nullopt);
    EXPECT_EQ(f.requests[2].jqExecutable, CLIEngine::appleJQPath());
    EXPECT_EQ(f.requests[3].jqExecutable, CLIEngine::appleJQPath());

    Fixture small;
    small.model.setFilterText(".a | .b");
    small.road.runFilter();
    small.runAll();
    for (const RunRequest& request : small.requests)
        EXPECT_EQ(request.documentCache, nullptr);
}

TEST(PipelineDebugRunsTest, TheSubprocessStagesReadTheFileTheRunWrote) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    Fixture f;
    f.runOn("cli-apple");
    f.model.setFilterText(".a | .b | length");
    f.road.runFilter();
    f.runNext();
    ASSERT_EQ(f.model.outputText(), "2");
    // A mark put into the file after the main run reaches every stage: none wrote it again.
    const std::optional<QString> path =
        f.model.inputTempFile(f.model.jsonInputUtf8(), f.model.jsonInputVersion());
    ASSERT_TRUE(path);
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"a":{"b":[7,8,9]}})");
    file.close();
    f.runAll();
    EXPECT_EQ(f.results(), (QList<StageResult>{StageResult::success(R"({"b":[7,8,9]})"),
                                               StageResult::success("[7,8,9]"), StageResult::success("3")}));
    // A run on an edited input writes the edited input.
    f.model.setJsonInput(R"({"a":{"b":[1]}})");
    f.road.runFilter();
    f.runAll();
    EXPECT_EQ(f.model.outputText(), "1");
    EXPECT_EQ(f.results().last(), StageResult::success("1"));
    f.model.discardRunResources();
}

TEST(PipelineDebugRunsTest, TheDebuggerPaneShowsEachStage) {
    WindowModel model;
    auto settings = makeTestSettings();
    settings->setAutoRun(true);
    settings->setEngineChoiceRaw("libjq");
    model.setJsonInput(R"({"a":{"b":[1,2]}})");
    model.setIsCompact(true);
    auto view = openTestWindow(model, *settings, nullptr, true);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !model.outputText().isEmpty() && !model.isRunning(); }, 20000));

    QTest::mouseClick(view->filterBar()->debugToggle(), Qt::LeftButton);
    ASSERT_TRUE(view->debugView()->isVisible());
    view->filterField()->setFocus();
    view->filterField()->selectAll();
    QTest::keyClicks(view->filterField(), ".a | .b | length");
    QTest::keyClick(view->filterField(), Qt::Key_Escape);

    const auto shownResults = [&] { return stageTexts(*view->debugView()); };
    // Runs of the filter as typed so far may show first; the last one's stages stay.
    const QStringList expected = {R"({"b":[1,2]})", "[1,2]", "2"};
    EXPECT_TRUE(testsupport::waitFor([&] { return shownResults() == expected; }, 20000))
        << shownResults().join(" / ").toStdString();
    QStringList titles;
    for (QWidget* card : view->debugView()->cards())
        titles << card->findChild<ElidedLabel*>("stageTitle")->text();
    EXPECT_EQ(titles, (QStringList{".a", ".b", "length"}));
    EXPECT_EQ(model.outputText(), "2");
}

// A restored window with the debugger shown: one that runs its filter on appearing shows that
// run's stages; one that shows its stored output without a run shows the stages of its filter
// for that output, and keeps the output as stored. Neither claims there is no output.
TEST(PipelineDebugRunsTest, ARestoredWindowShowsTheStagesOfItsOutput) {
    for (const QString& storedOutput : {QString(), QStringLiteral("2")}) {
        SCOPED_TRACE(storedOutput.toStdString());
        WindowState state;
        state.jsonInput = R"({"a":{"b":[1,2]}})";
        state.filterText = ".a | .b | length";
        state.outputText = storedOutput;
        state.isCompact = true;
        state.showsDebugPane = true;
        WindowModel model(state);
        auto settings = makeTestSettings();
        settings->setAutoRun(true);
        settings->setEngineChoiceRaw("libjq");
        std::atomic<int> runs = 0;
        auto view = openTestWindow(model, *settings, nullptr, false);
        QObject::connect(&model, &WindowModel::isRunningChanged, [&] { runs += model.isRunning(); });
        view->resize(1100, 680);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const auto cardTexts = [&] { return stageTexts(*view->debugView()); };
        const QStringList expected = {R"({"b":[1,2]})", "[1,2]", "2"};
        EXPECT_TRUE(testsupport::waitFor([&] { return cardTexts() == expected; }, 20000))
            << cardTexts().join(" / ").toStdString();
        EXPECT_EQ(model.outputText(), "2");
        EXPECT_EQ(runs, storedOutput.isEmpty() ? 1 : 0);
        model.discardRunResources();
    }
}

// A restored null-input window with an empty pane explains its stored output with its stages,
// as one with an input does.
TEST(PipelineDebugRunsTest, ARestoredNullInputWindowWithAnEmptyPaneShowsItsStages) {
    WindowState state;
    state.inputMode = InputMode::nullInput;
    state.filterText = "1 + 10 | . * 2";
    state.outputText = "22";
    state.showsDebugPane = true;
    WindowModel model(state);
    auto settings = makeTestSettings();
    settings->setAutoRun(true);
    settings->setEngineChoiceRaw("libjq");
    auto view = openTestWindow(model, *settings, nullptr, false);
    view->resize(1100, 680);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const auto cardTexts = [&] { return stageTexts(*view->debugView()); };
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            return cardTexts() == QStringList{"11", "22"};
        },
        20000))
        << cardTexts().join(" / ").toStdString();
    EXPECT_EQ(model.outputText(), "22");
    model.discardRunResources();
}
