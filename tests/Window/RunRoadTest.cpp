#include "Kestrum/Window/RunRoad.h"

#include "Cinder/CLIEngine.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/InputTempFile.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/Window/RecordingRuns.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fixture : RecordingRuns {
    Fixture()
        : settings(std::make_unique<QSettings>(testsupport::scratchDir() + "/prefs.json",
                                               PreferenceStore::jsonFormat()),
                   8LL << 30) {
        model.setJsonInput(QStringLiteral(R"({"a":1})"));
        road.setScheduler(&scheduler);
        attach(road);
    }
    void runBackground(size_t index) {
        auto work = std::move(background.at(index));
        work();
        processEvents();
    }
    // The runs go to the real engines, each on a thread of its own.
    void runOnRealEngines() {
        road.setEngine(&RunRoad::performRun);
        road.setBackground([](std::function<void()> work) { std::thread(std::move(work)).detach(); });
    }

    WindowModel model;
    AppSettings settings;
    ManualScheduler scheduler;
    RunRoad road{model, settings};
};

// Runs each piece of the road's background work on a thread of its own, setting `finished` when
// the work ends: the test waits for it, since the work reads the test's locals.
void workOnOwnThreads(RunRoad& road, std::atomic<bool>& finished) {
    road.setBackground([&finished](std::function<void()> work) {
        std::thread([work = std::move(work), &finished] {
            work();
            finished = true;
        }).detach();
    });
}

} // namespace

TEST(RunRoadRulesTest, DelaysThresholdsAndStatus) {
    const std::pair<qint64, int> delays[] = {
        {0, 150}, {999'999, 150}, {1'000'000, 250}, {9'999'999, 250}, {10'000'000, 400}};
    for (const auto& [bytes, delay] : delays)
        EXPECT_EQ(runDelayMs(bytes), delay) << bytes;
    EXPECT_FALSE(usesDocumentCache(4'999'999));
    EXPECT_TRUE(usesDocumentCache(5'000'000));
    EXPECT_TRUE(isWithinLiveRunLimit(false, 100, 100));
    EXPECT_FALSE(isWithinLiveRunLimit(false, 101, 100));
    EXPECT_TRUE(isWithinLiveRunLimit(true, 101, 100));
    EXPECT_EQ(successStatus(""), "✓ 1 line");
    EXPECT_EQ(successStatus("x"), "✓ 1 line");
    EXPECT_EQ(successStatus("a\nb"), "✓ 2 lines");
}

// Blank is what jq finds no input in: JSON's own white space. Other white space is jq's to
// refuse, and is no blank.
TEST(RunRoadRulesTest, OnlyJSONWhiteSpaceIsABlankInput) {
    const std::pair<QByteArray, bool> cases[] = {
        {"", true},
        {" \t\r\n", true},
        {" \n[1]\r\n", false},
        {"\xc2\xa0", false},     // U+00A0
        {"\xe2\x80\xa8", false}, // U+2028
        {"\xe3\x80\x80", false}, // U+3000
        {"\f", false},
        {"\xff", false},
    };
    for (const auto& [input, blank] : cases)
        EXPECT_EQ(isBlankInput(input), blank) << input.toStdString();
}

TEST(RunRoadTest, BurstOfEditsRunsOnceAfterTheLast) {
    Fixture f;
    for (int i = 0; i < 10; ++i)
        f.model.setFilterText(QStringLiteral(".a // %1").arg(i));
    ASSERT_EQ(f.scheduler.pending().size(), 1u);
    EXPECT_EQ(f.scheduler.pending()[0]->delayMs, 150);
    EXPECT_TRUE(f.background.empty());
    f.scheduler.fire();
    ASSERT_EQ(f.background.size(), 1u);
    f.runBackground(0);
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].filter, ".a // 9");
    EXPECT_EQ(f.model.outputText(), "ran .a // 9");
    EXPECT_EQ(f.road.statusText(), "✓ 1 line");
    EXPECT_EQ(f.model.history(), QStringList{".a // 9"});
}

TEST(RunRoadTest, ReturnReplacesThePendingDelay) {
    Fixture f;
    f.model.setFilterText(".a");
    EXPECT_TRUE(f.road.hasPendingRun());
    f.road.runFilter();
    EXPECT_FALSE(f.road.hasPendingRun());
    EXPECT_TRUE(f.scheduler.pending().empty());
    EXPECT_EQ(f.background.size(), 1u);
}

TEST(RunRoadTest, RequestSnapshot) {
    Fixture f;
    f.model.setJsonInput("\n [1] \n");
    f.model.setFilterText("   ");
    f.model.setIsCompact(true);
    f.model.setInputMode(InputMode::slurp);
    f.settings.setEngineChoiceRaw("cli-apple");
    f.road.runFilter();
    const RunRequest& request = f.requests.empty()
                                    ? (f.runBackground(f.background.size() - 1), f.requests.back())
                                    : f.requests.back();
    EXPECT_EQ(request.filter, ".");
    EXPECT_EQ(request.input, "\n [1] \n"); // as typed
    EXPECT_EQ(request.jqExecutable, CLIEngine::appleJQPath());
    EXPECT_TRUE(request.options.compact);
    EXPECT_EQ(request.options.inputMode, InputMode::slurp);
    EXPECT_EQ(request.documentCache, nullptr);
    EXPECT_TRUE(f.model.history().isEmpty()); // "." is never added

    f.settings.setEngineChoiceRaw("anything else");
    f.model.setJsonInput("[2]");
    f.road.runFilter();
    f.runBackground(f.background.size() - 1);
    EXPECT_EQ(f.requests.back().jqExecutable, std::nullopt);
    EXPECT_EQ(f.requests.back().input, "[2]");
}

TEST(RunRoadTest, OnlyTheNewestOutcomeIsApplied) {
    Fixture f;
    f.model.setFilterText(".first");
    f.road.runFilter();
    f.model.setFilterText(".second");
    f.road.runFilter();
    ASSERT_EQ(f.background.size(), 2u);
    f.runBackground(1);
    EXPECT_EQ(f.model.outputText(), "ran .second");
    EXPECT_FALSE(f.model.isRunning());
    f.runBackground(0);
    EXPECT_EQ(f.model.outputText(), "ran .second");
    // The superseded run's late handle was stopped, never kept.
    EXPECT_EQ(f.handles[1]->cancels, 1);
    EXPECT_EQ(f.model.runningHandle(), nullptr);
}

// A pane that follows the output sees each landed text with its own error flag: an output after
// an error is never shown as an error (wrapped, which takes seconds on a large one), nor the
// other way round.
TEST(RunRoadTest, TheOutputAndItsErrorFlagChangeTogether) {
    Fixture f;
    f.outcomeFor = [](const RunRequest& request) {
        return request.filter == ".bad" ? JQOutcome::error("jq: error: bad")
                                        : JQOutcome::success("ran " + request.filter);
    };
    std::vector<std::pair<QString, bool>> seen;
    const auto note = [&] { seen.emplace_back(f.model.outputText(), f.model.isError()); };
    QObject::connect(&f.model, &WindowModel::outputTextChanged, note);
    QObject::connect(&f.model, &WindowModel::isErrorChanged, note);
    for (const char* filter : {".a", ".bad", ".b", ".bad"}) {
        f.model.setFilterText(QString::fromLatin1(filter));
        f.road.runFilter();
        f.runBackground(f.background.size() - 1);
    }
    ASSERT_FALSE(seen.empty());
    for (const auto& [text, isError] : seen)
        EXPECT_EQ(isError, text.startsWith("jq: error")) << text.toStdString();
    EXPECT_EQ(f.model.outputText(), "jq: error: bad");
    EXPECT_TRUE(f.model.isError());
}

TEST(RunRoadTest, StaleOutcomeLeavesTheRunGoing) {
    Fixture f;
    f.road.runFilter();
    f.road.runFilter();
    f.runBackground(0);
    EXPECT_TRUE(f.model.isRunning());
    EXPECT_EQ(f.road.statusText(), "");
    EXPECT_EQ(f.handles[0]->cancels, 1);
    f.runBackground(1);
    EXPECT_FALSE(f.model.isRunning());
}

TEST(RunRoadTest, StopBeforeTheHandleArrives) {
    Fixture f;
    f.model.setOutputText("kept");
    f.road.runFilter();
    f.model.cancelRun();
    f.outcomeFor = [](const RunRequest&) { return JQOutcome::cancelled(); };
    f.runBackground(0);
    ASSERT_EQ(f.handles.size(), 1u);
    EXPECT_EQ(f.handles[0]->cancels, 1);
    EXPECT_EQ(f.road.statusText(), "Cancelled");
    EXPECT_FALSE(f.road.isStatusError());
    EXPECT_EQ(f.model.outputText(), "kept");
}

TEST(RunRoadTest, StopAfterTheHandleArrives) {
    Fixture f;
    f.model.setOutputText("kept");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished = false;
    workOnOwnThreads(f.road, finished);
    f.road.setEngine([&](const RunRequest&, const JQStartedCallback& onStarted) {
        auto handle = std::make_shared<CountingHandle>();
        f.handles.push_back(handle);
        onStarted(handle);
        released.wait();
        return JQOutcome::cancelled();
    });
    f.road.runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return f.model.runningHandle() != nullptr; }));
    f.model.cancelRun();
    release.set_value();
    ASSERT_TRUE(testsupport::waitFor([&] { return f.road.statusText() == "Cancelled"; }));
    EXPECT_EQ(f.handles[0]->cancels, 1);
    EXPECT_EQ(f.model.outputText(), "kept");
    ASSERT_TRUE(testsupport::waitFor([&] { return finished.load(); }));
}

// The in-process engine notices Stop only between results: a long computation runs on, and the
// window must not go on showing the previous run's status as if its output were this filter's.
TEST(RunRoadTest, StopDuringALongComputationSaysCancelledAtOnceAndKeepsTheOutput) {
    Fixture f;
    f.model.setFilterText(".a");
    f.road.setEngine(&RunRoad::performRun);
    std::atomic<bool> finished = false;
    workOnOwnThreads(f.road, finished);
    f.road.runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }));
    ASSERT_EQ(f.road.statusText(), "✓ 1 line");
    ASSERT_EQ(f.model.outputText(), "1");
    finished = false;

    f.model.setFilterText("last(range(3e7))");
    f.road.runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return f.model.runningHandle() != nullptr; }));
    const double previousElapsed = f.road.elapsedMs();
    f.model.cancelRun();
    EXPECT_EQ(f.road.statusText(), "Cancelled");
    EXPECT_FALSE(f.road.isStatusError());
    EXPECT_NE(f.road.elapsedMs(), previousElapsed);
    EXPECT_FALSE(f.model.isRunning());
    EXPECT_EQ(f.model.outputText(), "1");
    EXPECT_FALSE(f.model.isError());
    // The computation's own end changes nothing more.
    ASSERT_TRUE(testsupport::waitFor([&] { return finished.load(); }, 60'000));
    processEvents();
    EXPECT_EQ(f.road.statusText(), "Cancelled");
    EXPECT_EQ(f.model.outputText(), "1");
}

TEST(RunRoadTest, EmptyingTheInputDropsTheRunInFlight) {
    Fixture f;
    f.road.runFilter();
    f.model.setJsonInput(" \n ");
    f.road.runFilter();
    EXPECT_EQ(f.background.size(), 1u); // no engine call for blank input
    EXPECT_EQ(f.model.outputText(), "");
    EXPECT_FALSE(f.model.isRunning());
    f.runBackground(0);
    EXPECT_EQ(f.model.outputText(), "");
    EXPECT_EQ(f.road.statusText(), "");
}

// The pane's text handed over unread is read by the run on its own thread, as it stood at the
// key, whatever the pane does meanwhile; a text found blank there empties the window as one
// found blank on the main thread does.
TEST(RunRoadTest, AnUnreadInputIsReadOnTheRunsThreadAtItsOwnVersion) {
    Fixture f;
    std::atomic<int> reads = 0;
    const auto paneText = [&reads](QByteArray text) {
        return [&reads, text] {
            ++reads;
            return text;
        };
    };
    f.model.setJsonInputFromPane(7, paneText("[1,2,3]"));
    f.road.runFilter();
    f.model.setJsonInputFromPane(9, paneText("[1,2,3,4]")); // the next key, no run
    ASSERT_EQ(f.background.size(), 1u);
    EXPECT_EQ(reads, 0); // nothing read on the main thread
    EXPECT_TRUE(f.model.isJsonInputUnread());
    std::thread worker(std::move(f.background[0]));
    worker.join();
    processEvents();
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].input, "[1,2,3]");
    EXPECT_EQ(f.model.outputText(), "ran .");

    f.model.setJsonInputFromPane(3, paneText(" \n "));
    f.road.runFilter();
    EXPECT_TRUE(f.model.isRunning());
    f.runBackground(1);
    EXPECT_EQ(f.requests.size(), 1u); // no engine call for blank input
    EXPECT_EQ(f.model.outputText(), "");
    EXPECT_FALSE(f.model.isRunning());
}

// A stored state (session or project) pairs the filter only with its own finished output: while
// a change waits for its run, while that run goes, after it was stopped or when an earlier run
// lands after it, the output is stored empty, so that the window runs its filter when it comes
// back. An output that is the filter's own is stored as it is.
TEST(RunRoadTest, AStoredStateNeverPairsTheFilterWithAnotherOutput) {
    const JQVariable variable{.name = QStringLiteral("v"), .value = QStringLiteral("x")};
    struct Case {
        const char* name;
        std::function<void(Fixture&)> act;
        const char* storedOutput;
        bool storedError;
    };
    const Case cases[] = {
        {"filter typed, its run still to come", [](Fixture& f) { f.model.setFilterText(".a + 100"); }, "",
         false},
        {"its run going",
         [](Fixture& f) {
             f.model.setFilterText(".a + 100");
             f.road.runFilter();
         },
         "", false},
        {"its run stopped",
         [](Fixture& f) {
             f.model.setFilterText(".a + 100");
             f.road.runFilter();
             f.model.cancelRun();
         },
         "", false},
        {"an earlier run landing after the change",
         [](Fixture& f) {
             f.model.setFilterText(".b");
             f.road.runFilter();
             f.model.setFilterText(".c");
             f.runBackground(f.background.size() - 1);
         },
         "", false},
        {"input changed", [](Fixture& f) { f.model.setJsonInput("{\"a\":2}"); }, "", false},
        {"compact", [](Fixture& f) { f.model.setIsCompact(true); }, "", false},
        {"raw", [](Fixture& f) { f.model.setIsRaw(true); }, "", false},
        {"sorted keys", [](Fixture& f) { f.model.setSortKeys(true); }, "", false},
        {"indent", [](Fixture& f) { f.model.setIndent(IndentStyle::tab()); }, "", false},
        {"input mode", [](Fixture& f) { f.model.setInputMode(InputMode::raw); }, "", false},
        {"variables", [variable](Fixture& f) { f.model.setVariables({variable}); }, "", false},
        {"its run landed",
         [](Fixture& f) {
             f.model.setFilterText(".a + 100");
             f.road.runFilter();
             f.runBackground(f.background.size() - 1);
         },
         "ran .a + 100", false},
        {"its error landed",
         [](Fixture& f) {
             f.outcomeFor = [](const RunRequest&) { return JQOutcome::error("jq: error: bad"); };
             f.model.setFilterText(".a +");
             f.road.runFilter();
             f.runBackground(f.background.size() - 1);
         },
         "jq: error: bad", true},
        {"nothing changed, a run again stopped",
         [](Fixture& f) {
             f.road.runFilter();
             f.model.cancelRun();
         },
         "ran .a", false},
        {"the same input set again", [](Fixture& f) { f.model.setJsonInput(R"({"a":1})"); }, "ran .a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.model.setFilterText(".a");
        f.road.runFilter();
        f.runBackground(f.background.size() - 1);
        ASSERT_EQ(f.model.outputText(), "ran .a");
        c.act(f);
        for (const WindowState& stored :
             {SessionManager::snapshotState(f.model), ProjectDocument::projectState(f.model)}) {
            EXPECT_EQ(stored.outputText, c.storedOutput);
            EXPECT_EQ(stored.isError, c.storedError);
            EXPECT_EQ(stored.filterText, f.model.filterText());
        }
    }
}

TEST(RunRoadTest, AStoppedRunNeverStartsItsEngineWork) {
    RunRequest request;
    request.filter = ".";
    request.input = "1";
    request.jqExecutable = CLIEngine::appleJQPath();
    request.inputTempFile = std::make_shared<InputTempFile>("never-written.json");
    request.cancelled->store(true);
    EXPECT_TRUE(RunRoad::performRun(request, [](auto) { FAIL() << "no run may start"; }).isCancelled());
    EXPECT_FALSE(QFile::exists(testsupport::scratchDir() + "/never-written.json"));
}

TEST(RunRoadTest, HandlersDecideWhoRuns) {
    Fixture f;
    // Options changed directly on the model: only a session save. The fixture's own edits
    // scheduled one already, so that one is written first.
    SessionManager::shared().saveSession();
    ASSERT_FALSE(SessionManager::shared().isSaveScheduled());
    f.model.setIsCompact(true);
    EXPECT_TRUE(f.scheduler.pending().empty());
    EXPECT_TRUE(SessionManager::shared().isSaveScheduled());
    // The input mode runs at once.
    f.model.setInputMode(InputMode::raw);
    EXPECT_EQ(f.background.size(), 1u);
    // The palette's notification runs only the key window.
    emit AppCommands::shared().optionsChangedInPanel();
    EXPECT_EQ(f.background.size(), 1u);
    KeyWindowTracker::shared().setKeyModel(&f.model);
    KeyWindowTracker::shared().setKeyModelID(f.model.id());
    emit AppCommands::shared().optionsChangedInPanel();
    EXPECT_EQ(f.background.size(), 2u);
    // Auto-run off: edits schedule nothing.
    f.settings.setAutoRun(false);
    f.model.setJsonInput("[3]");
    f.model.setFilterText(".[0]");
    EXPECT_TRUE(f.scheduler.pending().empty());
    // Appearing with an empty output runs once whatever auto-run says.
    f.model.setOutputText({});
    f.road.handleAppear();
    EXPECT_EQ(f.background.size(), 3u);
    // The settings outlive the fixture: the tests after this one run as users have them.
    f.settings.setAutoRun(true);
}

TEST(RunRoadTest, DebugPaneAboveTheLimitDoesNotRun) {
    Fixture f;
    f.settings.setEngineChoiceRaw("cli-apple"); // a limit of 20,000,000 bytes
    f.model.setDebugStages({DebugStage{}});
    f.model.setJsonInput(QString(20'000'001, QLatin1Char(' ')) + "1");
    f.model.setShowsDebugPane(true);
    EXPECT_TRUE(f.background.empty());
    EXPECT_TRUE(f.model.debugStages().isEmpty());
}

TEST(RunRoadTest, AnEditIsJudgedByTheNewInputSize) {
    Fixture f;
    f.settings.setEngineChoiceRaw("cli-apple"); // a limit of 20,000,000 bytes
    f.model.setJsonInput(QString(20'000'001, QLatin1Char('1')));
    EXPECT_TRUE(f.scheduler.pending().empty());
    f.model.setJsonInput("[1]");
    EXPECT_EQ(f.scheduler.pending().size(), 1u);
}

TEST(RunRoadTest, LoadOutcomes) {
    Fixture f;
    emit f.model.loadFinished(LoadOutcome::loaded("a.json"));
    EXPECT_EQ(f.road.statusText(), "Loaded a.json");
    // A file dropped on the window reports in its status bar.
    emit f.model.loadStarted("c.json");
    EXPECT_EQ(f.road.statusText(), "Loading c.json…");
    emit f.model.loadFinished(LoadOutcome::failed("c.json", "No such file."));
    EXPECT_EQ(f.road.statusText(), "Load failed: No such file.");
    EXPECT_TRUE(f.road.isStatusError());
}

// A file read before its window opened (takeInputFile) or dropped on the window (loadFile) runs
// at once; typing after it keeps its delay.
TEST(RunRoadTest, AFileOpenedOrDroppedRunsAtOnceAndTypingKeepsItsDelay) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "opened");
        Fixture f;
        f.settings.setAutoRun(true);
        const QString path = testsupport::writeScratchFile("loaded.json", R"({"loaded": true})");
        if (dropped)
            f.model.loadFile(QUrl::fromLocalFile(path));
        else
            f.model.takeInputFile(QUrl::fromLocalFile(path), WindowModel::readInputFile(path));
        ASSERT_TRUE(testsupport::waitFor([&] { return f.road.statusText() == "Loaded loaded.json"; }));
        // The file's text is in: its run starts now, not after the delay meant for typing.
        EXPECT_TRUE(f.scheduler.pending().empty());
        ASSERT_EQ(f.background.size(), 1u);
        f.runBackground(0);
        ASSERT_EQ(f.requests.size(), 1u);
        EXPECT_EQ(f.requests[0].input, R"({"loaded": true})");
        EXPECT_EQ(f.model.outputText(), "ran .");

        f.model.setFilterText(".loaded");
        ASSERT_EQ(f.scheduler.pending().size(), 1u);
        EXPECT_EQ(f.scheduler.pending()[0]->delayMs, 150);
        EXPECT_EQ(f.background.size(), 1u);
    }
    // Without automatic runs a loaded file waits for the user, as before.
    Fixture f;
    f.settings.setAutoRun(false);
    // The run the fixture's own input scheduled is done first.
    f.road.runFilter();
    f.background.clear();
    f.model.loadFile(QUrl::fromLocalFile(testsupport::writeScratchFile("quiet.json", "[1]")));
    ASSERT_TRUE(testsupport::waitFor([&] { return f.road.statusText() == "Loaded quiet.json"; }));
    EXPECT_TRUE(f.scheduler.pending().empty());
    EXPECT_TRUE(f.background.empty());
    f.settings.setAutoRun(true);
}

TEST(RunRoadEndToEndTest, BothEnginesFillTheWindow) {
    Fixture f;
    f.runOnRealEngines();
    f.model.setJsonInput(R"({"a":[1,2]})");
    f.model.setFilterText(".a");
    f.model.setIsCompact(true);
    f.road.runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }));
    EXPECT_EQ(f.model.outputText(), "[1,2]");
    EXPECT_EQ(f.road.statusText(), "✓ 1 line");

    if (!QFile::exists(CLIEngine::appleJQPath()))
        return;
    f.settings.setEngineChoiceRaw("cli-apple");
    f.model.setFilterText(".a[1]");
    f.road.runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }));
    EXPECT_EQ(f.model.outputText(), "2");
    f.model.setFilterText(".[");
    f.road.runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }));
    EXPECT_TRUE(f.model.isError());
    EXPECT_EQ(f.road.statusText(), "Error");
    EXPECT_TRUE(f.road.isStatusError());
    f.model.discardRunResources();
}

// In null-input mode jq starts from null whatever the pane holds: an empty or blank pane runs the
// filter as any other does, on every road that would clear the output for a blank input (a run,
// a text handed over unread, the run at a change of mode); outside that mode it still clears.
TEST(RunRoadTest, ANullInputWindowRunsWithABlankPane) {
    for (const QByteArray& blank : {QByteArray(), QByteArray(" \n\t")}) {
        SCOPED_TRACE(blank.toStdString());
        Fixture f;
        f.model.setJsonInput(QString::fromUtf8(blank));
        f.model.setFilterText("1+10");
        // The change of mode runs at once.
        f.model.setInputMode(InputMode::nullInput);
        ASSERT_EQ(f.background.size(), 1u);
        f.runBackground(0);
        ASSERT_EQ(f.requests.size(), 1u);
        EXPECT_EQ(f.requests[0].options.inputMode, InputMode::nullInput);
        EXPECT_EQ(f.model.outputText(), "ran 1+10");

        f.road.runFilter();
        f.runBackground(1);
        EXPECT_EQ(f.requests.size(), 2u);

        f.model.setJsonInputFromPane(blank.size(), [blank] { return blank; });
        f.road.runFilter();
        std::thread worker(std::move(f.background.at(2)));
        worker.join();
        processEvents();
        EXPECT_EQ(f.requests.size(), 3u);
        EXPECT_EQ(f.model.outputText(), "ran 1+10");

        // Back in JSON mode the blank pane clears the output, with no engine call (the text
        // handed over unread is found blank on the run's thread).
        f.model.setInputMode(InputMode::json);
        ASSERT_EQ(f.background.size(), 4u);
        f.runBackground(3);
        EXPECT_EQ(f.requests.size(), 3u);
        EXPECT_EQ(f.model.outputText(), "");
        f.model.setJsonInput(QString::fromUtf8(blank));
        f.road.runFilter();
        EXPECT_EQ(f.background.size(), 4u);
        EXPECT_EQ(f.model.outputText(), "");
    }
}

// The window holds its variables' values once, between its runs, and no longer than it needs
// them: other variables free them, and so does the window going.
TEST(RunRoadEndToEndTest, TheWindowHoldsItsVariablesValuesBetweenRuns) {
    Fixture f;
    // The values of the in-process engine's runs.
    f.settings.setEngineChoiceRaw("libjq");
    f.runOnRealEngines();
    const std::shared_ptr<LibJQArgumentCache>& cache = f.model.libjqArgumentCache();
    f.model.setJsonInput(R"({"a":1})");
    JQVariable name;
    name.name = QStringLiteral("name");
    name.value = QStringLiteral("first");
    f.model.setVariables({name});
    f.model.setFilterText("$name");
    const auto runs = [&](const QString& output) {
        f.road.runFilter();
        EXPECT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }));
        EXPECT_EQ(f.model.outputText(), output);
    };
    runs(R"("first")");
    EXPECT_TRUE(cache->holdsArguments());
    runs(R"("first")");
    EXPECT_TRUE(cache->holdsArguments());
    name.value = QStringLiteral("second");
    f.model.setVariables({name});
    EXPECT_FALSE(cache->holdsArguments());
    runs(R"("second")");
    EXPECT_TRUE(cache->holdsArguments());
    // A window that goes over to the system jq keeps nothing for in-process runs.
    if (QFile::exists(CLIEngine::appleJQPath())) {
        f.settings.setEngineChoiceRaw("cli-apple");
        runs(R"("second")");
        EXPECT_FALSE(cache->holdsArguments());
        f.settings.setEngineChoiceRaw("libjq");
        runs(R"("second")");
        EXPECT_TRUE(cache->holdsArguments());
    }
    f.model.discardRunResources();
    EXPECT_FALSE(cache->holdsArguments());
}

// The window's outcomes on the real engines: an input that fails before the last one makes the
// run an error holding its line (jq's own exit status would say success), and a null-input window
// with an empty pane runs.
TEST(RunRoadEndToEndTest, BothEnginesShowAFailedInputAndRunOnNull) {
    for (const QString& engine : enginesHere()) {
        SCOPED_TRACE(engine.toStdString());
        Fixture f;
        f.settings.setEngineChoiceRaw(engine);
        f.runOnRealEngines();
        f.model.setJsonInput("{\"a\":2}\n{\"a\":\"x\"}\n{\"a\":5}\n");
        f.model.setFilterText(".a + 1");
        f.road.runFilter();
        ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }));
        EXPECT_TRUE(f.model.isError());
        EXPECT_TRUE(f.model.outputText().startsWith("jq: error")) << f.model.outputText().toStdString();
        EXPECT_TRUE(f.model.outputText().endsWith(R"(string ("x") and number (1) cannot be added)"))
            << f.model.outputText().toStdString();
        EXPECT_EQ(f.road.statusText(), "Error");

        f.model.setJsonInput("");
        f.model.setFilterText("1+10");
        f.model.setInputMode(InputMode::nullInput);
        ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }));
        EXPECT_FALSE(f.model.isError());
        EXPECT_EQ(f.model.outputText(), "11");
        EXPECT_EQ(f.road.statusText(), "✓ 1 line");
        f.model.discardRunResources();
    }
}

// input_line_number gives the same answer whatever the input's size: a large input's documents,
// parsed once and kept between runs, know where they end in the text as well as a small one's.
TEST(RunRoadEndToEndTest, InputLineNumbersDoNotDependOnTheInputsSize) {
    const QString filter = QStringLiteral("select(.i == 3 or .i == 40000) | input_line_number");
    for (const int count : {1000, 60000}) {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += "{\"i\":" + QByteArray::number(i) + ",\"pad\":\"" + QByteArray(100, 'x') + "\"}\n";
        SCOPED_TRACE(lines.size());
        ASSERT_EQ(usesDocumentCache(lines.size()), count > 1000);
        Fixture f;
        f.settings.setEngineChoiceRaw("libjq");
        f.runOnRealEngines();
        f.model.setJsonInput(QString::fromUtf8(lines));
        f.model.setFilterText(filter);
        // The second run takes the documents the first one kept.
        for (int run = 0; run < 2; ++run) {
            f.road.runFilter();
            ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }, 20000));
            EXPECT_EQ(f.model.outputText(), count > 1000 ? "4\n40001" : "4");
        }
        f.model.discardRunResources();
    }
}

// The window's input has no file: with the system jq, input_filename gives what jq gives for a
// pipe, never the name of the window's private temporary copy; the stages' runs alike.
TEST(RunRoadTest, TheSystemJQSeesNoPrivateFileName) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    QProcess direct;
    direct.start(CLIEngine::appleJQPath(), {"-c", "[input_filename, .]"});
    direct.write("1");
    direct.closeWriteChannel();
    ASSERT_TRUE(direct.waitForFinished(30000));
    const QString expected = QString::fromUtf8(direct.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(expected.endsWith(",1]")) << expected.toStdString();

    RunRequest request;
    request.filter = QStringLiteral("[input_filename, .]");
    request.input = "1";
    request.options.compact = true;
    request.jqExecutable = CLIEngine::appleJQPath();
    request.inputTempFile = std::make_shared<InputTempFile>(QStringLiteral("kestrum-input-test.json"));
    const JQOutcome outcome = RunRoad::performRun(request, {});
    request.inputTempFile->discard();
    EXPECT_EQ(outcome.text, expected);
}

namespace {

// What a window shows once its run and its debugger stages have ended.
struct Shown {
    QString output;
    bool isError = false;
    // The result of the last stage that ran, as the debugger shows it.
    QString lastStage;
    bool isLastStageError = false;
};

// What the system jq gives for `utf8` on its standard input, as a window shows it: the output
// without its final line breaks, or the error text trimmed.
Shown systemJQOn(const QByteArray& utf8, InputMode mode, const QString& filter) {
    QProcess jq;
    QStringList arguments{"-c"};
    if (mode == InputMode::raw)
        arguments << "-R";
    jq.start(CLIEngine::appleJQPath(), arguments << filter);
    jq.write(utf8);
    jq.closeWriteChannel();
    EXPECT_TRUE(jq.waitForFinished(60'000));
    if (jq.exitCode() != 0) {
        const QString error = QString::fromUtf8(jq.readAllStandardError()).trimmed();
        return {error, true, error, true};
    }
    QString output = QString::fromUtf8(jq.readAllStandardOutput());
    while (output.endsWith('\n'))
        output.chop(1);
    return {output, false, output, false};
}

} // namespace

// jq reads the window's input as it was typed: the blanks and line breaks at its ends stay in a
// raw text's lines, a parse error names the line jq names, input_line_number counts every line,
// and white space JSON does not allow is refused as jq refuses it. So on every road of a run:
// both engines, the debugger's stages, a text handed over unread by the pane, and inputs past
// the streamed parse (1 MB) and the document cache (5 MB). The texts are jq 1.8.2's; the system
// jq is compared with itself run on the same bytes.
TEST(RunRoadEndToEndTest, JQReadsTheInputAsTyped) {
    struct Case {
        QByteArray name;
        InputMode mode;
        QByteArray input;
        QString filter;
        QString output;
        bool isError;
    };
    const QString unfinished =
        QStringLiteral("jq: parse error: Unfinished JSON term at EOF at line %1, column 3");
    std::vector<Case> cases = {
        {"raw, blanks at the ends", InputMode::raw, " a\n", ".", R"(" a")", false},
        {"raw, empty lines first", InputMode::raw, "\n\na", ".", "\"\"\n\"\"\n\"a\"", false},
        {"raw, CRLF lines", InputMode::raw, "x\r\ny\r\n", ".", "\"x\\r\"\n\"y\\r\"", false},
        {"parse error after empty lines", InputMode::json, "\n\n\n[1,", ".", unfinished.arg(4), true},
        {"U+00A0 before", InputMode::json, "\xc2\xa0[1]", ".",
         "jq: parse error: Invalid numeric literal at line 1, column 3", true},
        {"U+00A0 after", InputMode::json, "[1]\xc2\xa0", ".",
         "jq: parse error: Invalid numeric literal at EOF at line 1, column 5", true},
        {"U+3000 before", InputMode::json, "\xe3\x80\x80{}", ".",
         "jq: parse error: Invalid numeric literal at line 1, column 4", true},
        {"U+2028 after", InputMode::json, "{}\xe2\x80\xa8", ".",
         "jq: parse error: Invalid numeric literal at EOF at line 1, column 5", true},
        {"input_line_number after empty lines", InputMode::json, "\n\n1\n2\n", "input_line_number", "3\n4",
         false},
    };
    // Lines of 100 bytes: 12,000 of them pass the streamed parse's threshold, 51,000 the cache's.
    const QByteArray document = '"' + QByteArray(97, 'x') + "\"\n";
    const QByteArray rawLine = ' ' + QByteArray(98, 'a') + '\n';
    const size_t small = cases.size();
    for (const qsizetype count : {12'000, 51'000}) {
        const QByteArray size = ", " + QByteArray::number(count * 100) + " bytes";
        cases.push_back({"parse error after empty lines" + size, InputMode::json,
                         "\n\n\n" + document.repeated(count) + "[1,", "length", unfinished.arg(count + 4),
                         true});
        cases.push_back({"U+3000 before" + size, InputMode::json, "\xe3\x80\x80" + document.repeated(count),
                         "length", "jq: parse error: Invalid numeric literal at line 1, column 4", true});
        cases.push_back({"raw, blanks at the ends" + size, InputMode::raw,
                         "\n\n" + rawLine.repeated(count) + "\tz\r\n", R"(select(startswith(" ") | not))",
                         "\"\"\n\"\"\n\"\\tz\\r\"", false});
    }
    // Documents parsed beforehand (the document cache) have no line number yet; the system jq
    // counts the lines of what it has read so far, which differs between a pipe and a file.
    const Case streamedLineNumber{"input_line_number after empty lines, streamed",
                                  InputMode::json,
                                  "\n\n" + document.repeated(12'000) + "1",
                                  "if . == 1 then input_line_number else empty end",
                                  "12002",
                                  false};

    Fixture f;
    f.runOnRealEngines();
    f.model.setIsCompact(true);
    f.model.setShowsDebugPane(true);
    const auto show = [&f](const Case& c, bool unread) {
        f.model.setInputMode(c.mode);
        if (unread)
            f.model.setJsonInputFromPane(c.input.size(), [input = c.input] { return input; });
        else
            f.model.setJsonInputUtf8(c.input);
        // Two stages: the last one runs the whole filter.
        f.model.setFilterText(". | " + c.filter);
        f.road.runFilter();
        // The debugger's stages run one after another, up to the first that fails.
        const auto ended = [&f] {
            const QList<DebugStage>& stages = f.model.debugStages();
            return !f.model.isRunning() && stages.size() == 2 &&
                   std::none_of(stages.begin(), stages.end(), [](const DebugStage& stage) {
                       return stage.result.kind == StageResult::Kind::pending;
                   });
        };
        EXPECT_TRUE(testsupport::waitFor(ended, 120'000)) << c.name.toStdString();
        StageResult last;
        for (const DebugStage& stage : f.model.debugStages())
            if (stage.result.kind == StageResult::Kind::success ||
                stage.result.kind == StageResult::Kind::error)
                last = stage.result;
        return Shown{f.model.outputText(), f.model.isError(), last.text,
                     last.kind == StageResult::Kind::error};
    };
    const auto check = [&show](const Case& c, const Shown& expected, bool unread, const char* engine) {
        const std::string name = c.name.toStdString() + engine + (unread ? ", unread" : "");
        const Shown shown = show(c, unread);
        EXPECT_EQ(shown.output, expected.output) << name;
        EXPECT_EQ(shown.isError, expected.isError) << name;
        EXPECT_EQ(shown.lastStage, expected.lastStage) << name;
        EXPECT_EQ(shown.isLastStageError, expected.isLastStageError) << name;
    };
    f.settings.setEngineChoiceRaw("libjq");
    cases.push_back(streamedLineNumber);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Shown expected{c.output, c.isError, c.output, c.isError};
        check(c, expected, false, ", libjq");
        // The pane's unread text takes the same road once read; a small text shows it.
        if (i < small)
            check(c, expected, true, ", libjq");
    }
    cases.pop_back();
    if (!QFile::exists(CLIEngine::appleJQPath()))
        return;
    f.settings.setEngineChoiceRaw("cli-apple");
    for (size_t i = 0; i < cases.size(); ++i)
        check(cases[i], systemJQOn(cases[i].input, cases[i].mode, cases[i].filter), false, ", system jq");
    f.model.discardRunResources();
}

// A window's Raw, Slurp and Null input modes read the pane as jq does with -R, -s and -n on its
// standard input, with both engines, at every size (the document cache and the side-by-side parse
// take inputs of 5 MB and more), the pane's text handed over read or unread: input_line_number
// counts the lines jq has read, input and inputs give the documents before a bad one and then
// jq's parse error (or "break" once nothing is left), and an error line names the place of the
// failed input as jq does for its standard input. The texts are jq 1.8.2's, which the system
// jq 1.6 prints too.
TEST(RunRoadEndToEndTest, EveryInputModeReadsThePaneAsJQDoes) {
    struct Case {
        InputMode mode;
        QByteArray input;
        QString filter;
        QString output;
        bool isError;
    };
    const QString added = QStringLiteral(R"(string ("x") and number (1) cannot be added)");
    const QByteArray ones = QByteArray("1\n").repeated(2'600'000);
    const std::vector<Case> cases = {
        {InputMode::raw, "a\nb\nc\n", "input_line_number", "1\n2\n3", false},
        {InputMode::slurp, "1\n2\n3\n", "input_line_number", "3", false},
        {InputMode::nullInput, "a\nb", "[inputs]",
         "jq: error (at <stdin>:1): Invalid numeric literal at line 2, column 0", true},
        {InputMode::nullInput, "1 2 {bad", "first(inputs)", "1", false},
        {InputMode::nullInput, "", "input", "jq: error (at <stdin>:0): break", true},
        {InputMode::json, "1\n\"x\"\n3\n", ".+1", "jq: error (at <stdin>:2): " + added, true},
        {InputMode::raw, QByteArray("pad\n").repeated(1'300'000) + "a\nb\nc\n",
         R"(select(. != "pad") | input_line_number)", "1300001\n1300002\n1300003", false},
        {InputMode::slurp, ones, "input_line_number", "2600000", false},
        {InputMode::nullInput, ones + "a\nb", "[inputs] | length",
         "jq: error (at <stdin>:2600001): Invalid numeric literal at line 2600002, column 0", true},
        {InputMode::nullInput, ones + "a\nb", "first(inputs)", "1", false},
        {InputMode::json, ones + "\"x\"\n3\n", ".+1 | select(. > 3)",
         "jq: error (at <stdin>:2600001): " + added, true},
    };
    for (const QString& engine : enginesHere()) {
        Fixture f;
        f.settings.setEngineChoiceRaw(engine);
        f.runOnRealEngines();
        f.model.setIsCompact(true);
        for (const Case& c : cases) {
            for (const bool unread : {false, true}) {
                // The pane's unread text takes the same road once read; a small text shows it.
                if (unread && c.input.size() > 1'000'000)
                    continue;
                SCOPED_TRACE((engine + QLatin1Char(' ') + rawValue(c.mode) + QLatin1Char(' ') + c.filter +
                              QStringLiteral(" on %1 bytes").arg(c.input.size()) + (unread ? ", unread" : ""))
                                 .toStdString());
                f.model.setInputMode(c.mode);
                if (unread)
                    f.model.setJsonInputFromPane(c.input.size(), [input = c.input] { return input; });
                else
                    f.model.setJsonInputUtf8(c.input);
                f.model.setFilterText(c.filter);
                // The same filter again runs on the documents a large input's first run kept.
                for (int run = 0; run < 2; ++run) {
                    f.road.runFilter();
                    ASSERT_TRUE(testsupport::waitFor([&] { return !f.model.isRunning(); }, 120'000));
                    EXPECT_EQ(f.model.outputText(), c.output);
                    EXPECT_EQ(f.model.isError(), c.isError);
                }
            }
        }
        f.model.discardRunResources();
    }
}

// A filter that imports a FIFO, restarted run after run as typing restarts it, never keeps the
// runs' threads: with either engine, the run after it still has its result.
TEST(RunRoadTest, RunsOfAFilterThatImportsAFIFONeverHoldTheRunsThreads) {
    const QString folder = testsupport::scratchDir() + "/fifo-import";
    QDir().mkpath(folder);
    const QString fifo = folder + "/fifod.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QStringList engines{QStringLiteral("libjq")};
    if (QFile::exists(CLIEngine::appleJQPath()))
        engines << QStringLiteral("cli-apple");
    for (const QString& engine : engines) {
        SCOPED_TRACE(engine.toStdString());
        Fixture f;
        f.settings.setEngineChoiceRaw(engine);
        f.model.setJsonInput(QStringLiteral("1"));
        // As few threads as the runs may find: a run that kept one would leave the next waiting.
        QThreadPool pool;
        pool.setMaxThreadCount(2);
        f.road.setEngine(&RunRoad::performRun);
        f.road.setBackground([&pool](std::function<void()> work) { pool.start(std::move(work)); });
        const QString filter = QStringLiteral(R"(import "fifod" as $d {search: "%1"}; $d)").arg(folder);
        for (int run = 0; run < 8; ++run) {
            f.model.setFilterText(filter + QString(run, QLatin1Char(' ')));
            f.road.runFilter();
            processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        f.model.setFilterText("1+1");
        f.road.runFilter();
        const bool answered = testsupport::waitFor(
            [&] {
                processEvents();
                return !f.model.isRunning() && f.model.outputText() == "2";
            },
            10'000);
        if (!answered)
            ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
        EXPECT_TRUE(answered) << f.model.outputText().toStdString();
        pool.waitForDone();
        processEvents();
        f.model.discardRunResources();
    }
}
