#include "Cinder/RunMemory.h"
#include "Cinder/JV.h"
#include "Cinder/LibJQEngine.h"
#include "Groundwork/FileRead.h"
#include "tests/Cinder/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace enginetest;

namespace {

constexpr qint64 kSmallBudget = qint64(32) << 20;

// Bytes the process's heap holds now.
qint64 heapInUse() {
    LibJQDocumentCache::waitForBackgroundFrees();
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// The heap once it is below `limit`, or after a few seconds: the sanitizer's count of a busy
// machine's threads catches up with their frees a moment after them.
qint64 settledHeapInUse(qint64 limit) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    qint64 inUse = heapInUse();
    while (inUse >= limit && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inUse = heapInUse();
    }
    return inUse;
}

class RunMemoryTest : public testing::Test {
protected:
    void SetUp() override { RunMemory::setBudget(kSmallBudget); }
    void TearDown() override { RunMemory::setBudget(0); }
};

// Starts `filter` on its own thread and cancels it once it holds some memory (or after a
// while, for a filter that allocates nothing); the outcome must come back.
std::optional<JQOutcome> cancelWhileRunning(const QString& filter, const QByteArray& input) {
    std::promise<std::shared_ptr<LibJQRunHandle>> started;
    auto outcome = std::async(std::launch::async, [&] {
        return LibJQEngine::run(filter, JQInput::utf8Text(input), options(), nullptr, 0,
                                [&](std::shared_ptr<LibJQRunHandle> handle) { started.set_value(handle); });
    });
    const std::shared_ptr<LibJQRunHandle> handle = started.get_future().get();
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (RunMemory::bytesInUse() < (qint64(8) << 20) && std::chrono::steady_clock::now() < busyUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    handle->cancel();
    // A liveness bound, not a timing: without the interruption these runs never end.
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return std::nullopt;
    EXPECT_TRUE(handle->isFinished());
    return outcome.get();
}

} // namespace

TEST_F(RunMemoryTest, ARunawayEndsWithAnErrorAndGivesItsMemoryBack) {
    const char* const filters[] = {
        "[range(1e9)] | length",
        "[repeat(1)]",
        "repeat(.)",
        "def f: [f]; f",
        "reduce range(1e9) as $i (\"\"; . + \"abcdefgh\")",
        "[range(1e9) | {a: .}] | length",
    };
    // Warm the thread's lazily made jq state (number formatting and the like) first.
    EXPECT_TRUE(LibJQEngine::run("[1.5, 2] | tostring", JQInput::text("null"), options()).isSuccess());
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        const qint64 before = heapInUse();
        const JQOutcome outcome = LibJQEngine::run(
            QString::fromUtf8(filter), JQInput::text("{\"a\":[1,2,3]}"), options(InputMode::json, true));
        EXPECT_TRUE(outcome.isError());
        EXPECT_EQ(outcome.text, RunMemory::overBudgetMessage());
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("(32 MB)")));
        EXPECT_EQ(RunMemory::bytesInUse(), 0);
        EXPECT_LT(heapInUse() - before, qint64(4) << 20);
    }
    // The program goes on: the next run works.
    EXPECT_EQ(LibJQEngine::run("[range(5)] | add", JQInput::text("null"), options()).text, "10");
}

TEST_F(RunMemoryTest, AStepThatAloneWouldPassTheBudgetIsCutOff) {
    const qint64 before = heapInUse();
    const JQOutcome outcome =
        LibJQEngine::run("tostring * (1e9 + .) | length", JQInput::text("0"), options());
    EXPECT_EQ(outcome.text, RunMemory::overBudgetMessage());
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    EXPECT_LT(heapInUse() - before, qint64(1) << 20);
    EXPECT_EQ(LibJQEngine::run("\"x\" * (10 + .) | length", JQInput::text("0"), options()).text, "10");
}

// The runs the window makes and the one run-filter makes before the process ends.
enum class Road { window, command };

JQOutcome runOn(Road road, const QString& filter, const QByteArray& input, const JQOptions& runOptions) {
    if (road == Road::window)
        return LibJQEngine::run(filter, JQInput::utf8Text(input), runOptions);
    QByteArray output;
    JQOutcome outcome =
        LibJQEngine::runForExit(filter, JQInput::utf8Text(input), "<stdin>", runOptions, output);
    if (outcome.isSuccess())
        outcome.text = QString::fromUtf8(output).trimmed();
    return outcome;
}

TEST_F(RunMemoryTest, AStepCutOffGivesBackWhatItsOwnFramesHeld) {
    // Each of these makes a value within the budget and then a step that alone would pass it,
    // while the value is held only by that step (the array being grown, the string being
    // repeated, a constant being folded): the step is cut off, and the value must not stay.
    const struct {
        const char* filter;
        const char* input;
    } cases[] = {
        {"[(.a * 1e7) as $n | \"x\" * $n] | .[5e6] = 1 | length", R"({"a":1})"},
        {"(.a * 1e7) as $n | \"x\" * $n | . * 4 | length", R"({"a":1})"},
        {"[range(1e6)] | .[4e6] = 1 | length", "null"},
        {"(\"x\" * 1e7) * 4 | length", "null"},
    };
    for (const Road road : {Road::window, Road::command}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.filter << (road == Road::window ? " (window)" : " (command)"));
            // The same run twice in one process: each gives back all it held.
            for (int run = 0; run < 2; ++run) {
                const qint64 before = heapInUse();
                const JQOutcome outcome = runOn(road, QString::fromUtf8(c.filter), c.input, options());
                EXPECT_EQ(outcome.text, RunMemory::overBudgetMessage());
                EXPECT_EQ(RunMemory::bytesInUse(), 0);
                EXPECT_LT(heapInUse() - before, qint64(1) << 20);
            }
        }
    }
}

TEST_F(RunMemoryTest, AGrowthPastTheBudgetIsNeverMade) {
    // One allocation larger than the budget but smaller than twice it: refused before it is made,
    // so the runs never hold more than the budget (to within the megabyte the count is shared in).
    const char* const filters[] = {
        "[] | .[3e6] = 1 | length",
        "\"x\" * (5e7 + .) | length",
        "\"x\" * (1e7 + .) | tojson | fromjson | length",
    };
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        RunMemory::resetPeakBytesInUse();
        EXPECT_EQ(LibJQEngine::run(QString::fromUtf8(filter), JQInput::text("0"), options()).text,
                  RunMemory::overBudgetMessage());
        EXPECT_LE(RunMemory::peakBytesInUse(), kSmallBudget + (qint64(1) << 20));
    }
}

TEST_F(RunMemoryTest, FreesOfBlocksARunDidNotCountMakeNoRoomAndVariablesCount) {
    // decNumber takes its scratch with plain malloc and gives it back through free, about a
    // kilobyte for each comparison of these numbers: that may not make room for a runaway
    // (`[range(5e5)]` alone passes an 8 MB budget, and must still stop after them). A variable's
    // value is the run's memory too: one twice the budget stops the run that binds it, whether
    // the filter uses it or not.
    RunMemory::setBudget(qint64(8) << 20);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray big(qint64(16) << 20, 'x');
    const QString rawPath = dir.filePath(QStringLiteral("big.txt"));
    const QString jsonPath = dir.filePath(QStringLiteral("big.json"));
    QFile raw(rawPath);
    QFile json(jsonPath);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly) && raw.write(big) == big.size());
    ASSERT_TRUE(json.open(QIODevice::WriteOnly) && json.write('"' + big + '"') == big.size() + 2);
    raw.close();
    json.close();
    const QByteArray longNumbers =
        "{\"a\":1" + QByteArray(2999, '2') + ",\"b\":1" + QByteArray(2998, '2') + "E1}";
    using K = JQVariable::Kind;
    const struct {
        const char* name;
        QList<JQVariable> variables;
        const char* filter;
        QByteArray input;
    } cases[] = {
        {"number comparisons",
         {},
         ".a as $a | .b as $b | (reduce range(30000) as $i (0; if $a < $b then . + 1 else . end)) as $c "
         "| [range(5e5)] | length",
         longNumbers},
        {"--rawfile", {variable("v", K::stringFile, rawPath)}, "$v | length", "null"},
        {"--slurpfile", {variable("v", K::jsonFile, jsonPath)}, "$v | length", "null"},
        {"--arg", {variable("v", K::string, QString::fromLatin1(big))}, "$v | length", "null"},
        {"--argjson", {variable("v", K::json, QString::fromLatin1('"' + big + '"'))}, "$v | length", "null"},
        {"unused --rawfile", {variable("v", K::stringFile, rawPath)}, "[range(5e5)] | length", "null"},
    };
    for (const Road road : {Road::window, Road::command}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (road == Road::window ? " (window)" : " (command)"));
            JQOptions runOptions = options();
            runOptions.variables = c.variables;
            EXPECT_EQ(runOn(road, QString::fromUtf8(c.filter), c.input, runOptions).text,
                      RunMemory::overBudgetMessage());
            EXPECT_EQ(RunMemory::bytesInUse(), 0);
        }
    }
    // A variable the budget has room for is the filter's as before.
    RunMemory::setBudget(qint64(256) << 20);
    JQOptions runOptions = options();
    runOptions.variables = {variable("v", K::stringFile, rawPath)};
    EXPECT_EQ(LibJQEngine::run("$v | length", JQInput::text("null"), runOptions).text,
              QString::number(big.size()));
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, RunsStayUnchangedUnderTheBudget) {
    // Work that needs memory, but less than the budget, gives the same answers; the budget is
    // of what runs hold at once, not of all they ever allocate.
    const struct {
        const char* filter;
        const char* text;
    } cases[] = {
        {"[range(200000)] | length", "200000"},
        {"reduce range(300) as $i (0; . + ([range(10000)] | length))", "3000000"},
        {"[limit(3; repeat(1))]", "[1,1,1]"},
        {"1, halt_error(0)", "1"},
        {"[.[] | . * 2]", "[2,4,6]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::text("[1,2,3]"),
                                   options(InputMode::json, true))
                      .text,
                  QString::fromUtf8(c.text))
            << c.filter;
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, ConcurrentRunawaysShareOneBudget) {
    std::vector<std::future<JQOutcome>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::async(std::launch::async, [] {
            return LibJQEngine::run("[repeat(1)]", JQInput::text("null"), options());
        }));
    for (auto& run : runs)
        EXPECT_EQ(run.get().text, RunMemory::overBudgetMessage());
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

// Memory a stopped run still holds (as one does while jq frees a large result, value by value)
// comes back as it ends: a run started meanwhile waits for it instead of failing for the budget.
// A run that still computes keeps its share, and a waiting run that is cancelled ends at once.
TEST_F(RunMemoryTest, ARunWaitsForTheMemoryOfARunStoppedBeforeIt) {
    const QString filter = QStringLiteral("[range(200000)] | length");
    std::atomic<bool> otherCancelled{false};
    auto other = std::make_unique<RunMemory>(otherCancelled);
    other->addOutsideBytes(kSmallBudget - (qint64(2) << 20));
    EXPECT_EQ(LibJQEngine::run(filter, JQInput::text("null"), options()).text,
              RunMemory::overBudgetMessage());

    other->stopOverBudget();
    std::promise<std::shared_ptr<LibJQRunHandle>> started;
    auto waiting = std::async(std::launch::async, [&] {
        return LibJQEngine::run(filter, JQInput::text("null"), options(), nullptr, 0,
                                [&](std::shared_ptr<LibJQRunHandle> handle) { started.set_value(handle); });
    });
    started.get_future().get();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    other.reset();
    EXPECT_EQ(waiting.get().text, "200000");

    other = std::make_unique<RunMemory>(otherCancelled);
    other->addOutsideBytes(kSmallBudget - (qint64(2) << 20));
    other->stopOverBudget();
    const std::optional<JQOutcome> cancelled = cancelWhileRunning(filter, "null");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->kind, JQOutcome::Kind::cancelled);
    other.reset();
    EXPECT_EQ(RunMemory::bytesInUse(), 0);

    // So does a run whose own values stay small and whose output grows.
    other = std::make_unique<RunMemory>(otherCancelled);
    other->addOutsideBytes(kSmallBudget - (qint64(2) << 20));
    other->stopOverBudget();
    auto output = std::async(std::launch::async, [] {
        return LibJQEngine::run("range(400000)", JQInput::text("null"), options());
    });
    EXPECT_EQ(output.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    other.reset();
    const JQOutcome outputOutcome = output.get();
    EXPECT_EQ(outputOutcome.kind, JQOutcome::Kind::success) << outputOutcome.text.left(200).toStdString();
    EXPECT_TRUE(outputOutcome.text.endsWith(QStringLiteral("\n399999")));
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, CachedDocumentsSurviveAStoppedRun) {
    auto cache = std::make_shared<LibJQDocumentCache>();
    const QByteArray input = R"({"a":[1,2,3],"b":"text"})";
    EXPECT_EQ(LibJQEngine::run(".a | length", JQInput::utf8Text(input), options(), cache, 1).text, "3");
    const quint64 parsed = LibJQEngine::parseCount();
    // Runaways that hold the cached document many times over, stopped by the budget and by a cancel.
    EXPECT_EQ(LibJQEngine::run("[repeat(.)]", JQInput::utf8Text(input), options(), cache, 1).text,
              RunMemory::overBudgetMessage());
    RunMemory::setBudget(qint64(1) << 30);
    std::promise<std::shared_ptr<LibJQRunHandle>> started;
    auto cancelled = std::async(std::launch::async, [&] {
        return LibJQEngine::run("[repeat(.a)] | length", JQInput::utf8Text(input), options(), cache, 1,
                                [&](std::shared_ptr<LibJQRunHandle> handle) { started.set_value(handle); });
    });
    const std::shared_ptr<LibJQRunHandle> handle = started.get_future().get();
    while (RunMemory::bytesInUse() < (qint64(16) << 20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    handle->cancel();
    EXPECT_TRUE(cancelled.get().isCancelled());
    EXPECT_EQ(
        LibJQEngine::run("[.a[], .b]", JQInput::utf8Text(input), options(InputMode::json, true), cache, 1)
            .text,
        R"([1,2,3,"text"])");
    EXPECT_EQ(LibJQEngine::parseCount(), parsed);
}

namespace {

// One array over many lines (read side by side in pieces when large), each element with a
// megabyte-long string and numbers that keep their literal.
QByteArray spreadArrayText(int elements) {
    QByteArray text = "[\n";
    for (int i = 0; i < elements; ++i) {
        text += R"({"a":[)" + QByteArray::number(i) + R"(,2.50,3],"b":")" + QByteArray(1 << 20, 'x') + "\"}";
        text += i + 1 < elements ? ",\n" : "\n";
    }
    return text + "]";
}

// How a run is ended while its steps hold the input's documents, and what it ends with.
struct CutOff {
    const char* name;
    const char* filter;
    bool cancel;
};

const CutOff kCutOffs[] = {
    // The repeated string is made at once, a fresh block, while the builtin holds the
    // document's string.
    {"a fresh block", ".[0].b * 1000", false},
    // As the array that collects the copies moves to a larger block, freeing the old one takes
    // a realloc'd list of its elements, while the step holds the document.
    {"a realloc", "[repeat(.)]", false},
    // jq's own stack, holding the document at every level, would pass the budget as it regrows.
    {"a regrowth of jq's stack", "def f: f + .; f", false},
    {"a cancel mid-step", "[repeat(.)] | length", true},
};

// Runs `cut.filter` on `input` until it is ended as `cut` says.
JQOutcome runCutOff(const CutOff& cut, const QByteArray& input,
                    const std::shared_ptr<LibJQDocumentCache>& cache) {
    if (!cut.cancel)
        return LibJQEngine::run(QString::fromUtf8(cut.filter), JQInput::utf8Text(input), options(), cache, 1);
    RunMemory::setBudget(qint64(1) << 30);
    std::promise<std::shared_ptr<LibJQRunHandle>> started;
    auto outcome = std::async(std::launch::async, [&] {
        return LibJQEngine::run(QString::fromUtf8(cut.filter), JQInput::utf8Text(input), options(), cache, 1,
                                [&](std::shared_ptr<LibJQRunHandle> handle) { started.set_value(handle); });
    });
    const std::shared_ptr<LibJQRunHandle> handle = started.get_future().get();
    while (RunMemory::bytesInUse() < (qint64(16) << 20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    handle->cancel();
    const JQOutcome ended = outcome.get();
    RunMemory::setBudget(kSmallBudget);
    return ended;
}

void expectEndedAsCut(const CutOff& cut, const JQOutcome& outcome) {
    if (cut.cancel)
        EXPECT_TRUE(outcome.isCancelled()) << outcome.text.toStdString();
    else
        EXPECT_EQ(outcome.text, RunMemory::overBudgetMessage());
}

// Large inputs: parsed by simdjson, side by side for one array over many lines.
class StoppedRunDocumentsTest : public RunMemoryTest {
protected:
    void SetUp() override {
        RunMemoryTest::SetUp();
        LibJQEngine::setFastParseThreshold(qint64(1) << 20);
    }
    void TearDown() override {
        LibJQEngine::setFastParseThreshold(LibJQEngine::kFastParseThreshold);
        RunMemoryTest::TearDown();
    }

    const QByteArray m_input = spreadArrayText(6);
    const QString m_check = QStringLiteral("[.[] | .a[0] + .a[1], (.b | length)] | add");
    const QString m_checked = QString::number((0 + 1 + 2 + 3 + 4 + 5) + 6 * 5 / 2 + 6 * (1 << 20));
};

} // namespace

TEST_F(StoppedRunDocumentsTest, CachedDocumentsStayWholeAndAreFreedAfterStoppedRuns) {
    // Warm the parse and the thread's jq state, so that the heap holds no more after.
    EXPECT_EQ(LibJQEngine::run(m_check, JQInput::utf8Text(m_input), options()).text, m_checked);
    for (const CutOff& cut : kCutOffs) {
        SCOPED_TRACE(cut.name);
        const qint64 before = heapInUse();
        auto cache = std::make_shared<LibJQDocumentCache>();
        EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text(m_input), options(), cache, 1).text, "6");
        const quint64 parsed = LibJQEngine::parseCount();
        for (int round = 0; round < 2; ++round) {
            expectEndedAsCut(cut, runCutOff(cut, m_input, cache));
            EXPECT_EQ(RunMemory::bytesInUse(), 0);
        }
        EXPECT_EQ(LibJQEngine::run(m_check, JQInput::utf8Text(m_input), options(), cache, 1).text, m_checked);
        EXPECT_EQ(LibJQEngine::parseCount(), parsed);
        // The cache holds the only reference to the document, and freeing it gives all back.
        std::optional<std::vector<JV>> documents = cache->take(1);
        ASSERT_TRUE(documents.has_value());
        ASSERT_EQ(documents->size(), 1u);
        EXPECT_EQ(jv_get_refcnt(documents->front().get()), 1);
        documents.reset();
        EXPECT_LT(heapInUse() - before, qint64(512) << 10);
    }
}

TEST_F(StoppedRunDocumentsTest, ADocumentReadSideBySideIsFreedAfterAStoppedRun) {
    EXPECT_EQ(LibJQEngine::run(m_check, JQInput::utf8Text(m_input), options()).text, m_checked);
    for (const CutOff& cut : kCutOffs) {
        SCOPED_TRACE(cut.name);
        const qint64 before = heapInUse();
        for (int round = 0; round < 2; ++round) {
            expectEndedAsCut(cut, runCutOff(cut, m_input, nullptr));
            EXPECT_EQ(RunMemory::bytesInUse(), 0);
        }
        EXPECT_LT(settledHeapInUse(before + (qint64(512) << 10)) - before, qint64(512) << 10);
        EXPECT_EQ(LibJQEngine::run(m_check, JQInput::utf8Text(m_input), options()).text, m_checked);
    }
}

TEST_F(RunMemoryTest, ACancelledRunawayEnds) {
    // A large budget: these must end by the cancel, not by the budget. The last one allocates
    // nothing while it counts, so only the interruption of its step can end it.
    RunMemory::setBudget(qint64(2) << 30);
    const char* const filters[] = {"[range(1e9)] | length", "repeat(.)", "[repeat(1)]", "last(range(1e12))"};
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        const std::optional<JQOutcome> outcome = cancelWhileRunning(QString::fromUtf8(filter), "null");
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->isCancelled()) << outcome->text.toStdString();
        EXPECT_EQ(RunMemory::bytesInUse(), 0);
    }
}

// An error after 1 MiB and 100 bytes of output (two bytes an output, so the stream's 64 KB buffer
// hands over 1 MiB exactly and keeps the rest): the stream's last bytes, left at the end of a run
// whose output is not wanted, must not grow the bytes and count that growth after the run is gone.
TEST_F(RunMemoryTest, OutputLeftBufferedWhenARunEndsIsNotCounted) {
    const JQOutcome outcome = LibJQEngine::run(QStringLiteral("(range(524338) | 0), error(\"boom\")"),
                                               JQInput::text("null"), options());
    EXPECT_TRUE(outcome.isError());
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

// Runs a filter that the watch ends; the run gives its count and its blocks back.
JQOutcome runThatEnds(const char* filter, const QByteArray& input) {
    const qint64 before = heapInUse();
    const JQOutcome outcome =
        LibJQEngine::run(QString::fromUtf8(filter), JQInput::utf8Text(input), options());
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    EXPECT_LT(heapInUse() - before, qint64(1) << 20);
    return outcome;
}

TEST_F(RunMemoryTest, ARecursionPastTheStackLimitEndsWithAnError) {
    // The budget is far off: jq's stack passes its own limit first, long before jq would give
    // up on it and abort the whole program. Some of these recurse while jq tracks a path or
    // handles an error, where jq's state cannot be left mid-step, so they end at the step's end.
    RunMemory::setBudget(qint64(2) << 30);
    RunMemory::setStackLimit(qint64(16) << 20);
    const char* const filters[] = {
        "def f: [f]; f",
        "def f(x): f(x|x); f(.)",
        "def f: 1 + f; f",
        "def f: path(f); f",
        "path(def f: [.. | f]; f)",
        "def f: try ([f] | error) catch .; f",
        "try (def f: [f]; f) catch \"caught\"",
        "[.[] | def f: {a: f}; f]",
    };
    EXPECT_TRUE(LibJQEngine::run("[1.5, 2] | tostring", JQInput::text("null"), options()).isSuccess());
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        const JQOutcome outcome = runThatEnds(filter, "[1,2]");
        EXPECT_EQ(outcome.text, RunMemory::tooDeepMessage());
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("(16 MB)")));
    }
    // Recursion that stays under the limit is the filter's own business.
    EXPECT_EQ(LibJQEngine::run("def f: if . < 10000 then (. + 1 | f) + 0 else . end; f", JQInput::text("0"),
                               options())
                  .text,
              "10000");
    RunMemory::setStackLimit(0);
    EXPECT_EQ(RunMemory::stackLimit(), RunMemory::kStackLimit);
}

TEST_F(RunMemoryTest, ACompileThatFoldsPastTheBudgetEndsWithTheMemoryError) {
    // jq folds constants while it compiles: these allocate before the first input is run.
    const char* const filters[] = {
        "\"x\" * 1e9 | length",
        "[(\"x\" * 1e9), (\"y\" * 1e9), (\"z\" * 1e9)] | length",
        "(\"x\" * 1e7) + (\"y\" * 1e7) + (\"z\" * 1e7) | length",
        "def f: \"x\" * 5e8; f | length",
    };
    EXPECT_TRUE(LibJQEngine::run("[1.5, 2] | tostring", JQInput::text("null"), options()).isSuccess());
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        EXPECT_EQ(runThatEnds(filter, "null").text, RunMemory::overBudgetMessage());
    }
    // A fold within the budget compiles and runs.
    EXPECT_EQ(LibJQEngine::run("\"x\" * 1e6 | length", JQInput::text("null"), options()).text, "1000000");
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, ACancelEndsALongCompile) {
    // Thousands of folds that each take 100 MB and give it back: the compile alone would run
    // for minutes, within the budget.
    RunMemory::setBudget(qint64(2) << 30);
    QString filter = QStringLiteral("[");
    for (int i = 0; i < 5000; ++i)
        filter += QStringLiteral("(\"x\" * 1e8 * 0), ");
    filter += QStringLiteral("0] | length");
    const qint64 before = heapInUse();
    const std::optional<JQOutcome> outcome = cancelWhileRunning(filter, "null");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->isCancelled()) << outcome->text.toStdString();
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    // A compile cut off gives back every block it held.
    EXPECT_LT(heapInUse() - before, qint64(1) << 20);
    EXPECT_EQ(LibJQEngine::run("[range(5)] | add", JQInput::text("null"), options()).text, "10");
}

// A run of `filter` on `input` that a cancel reaches `delay` after it started.
JQOutcome runCancelledAfter(const QString& filter, const char* input, const JQOptions& runOptions,
                            std::chrono::nanoseconds delay) {
    std::thread canceller;
    const JQOutcome outcome = LibJQEngine::run(filter, JQInput::text(input), runOptions, nullptr, 0,
                                               [&](std::shared_ptr<LibJQRunHandle> handle) {
                                                   canceller = std::thread([handle, delay] {
                                                       std::this_thread::sleep_for(delay);
                                                       handle->cancel();
                                                   });
                                               });
    canceller.join();
    return outcome;
}

// Runs `filter` once whole (it must print `expected`), then cancels it at 100 moments spread over
// that run's time: the heap comes back within a megabyte and the count to nothing.
void expectCancelsGiveBackAll(const QString& filter, const char* input, const JQOptions& runOptions,
                              const QString& expected) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(LibJQEngine::run(filter, JQInput::text(input), runOptions).text, expected);
    const auto runTime = std::chrono::steady_clock::now() - started;
    runCancelledAfter(filter, input, runOptions, runTime / 2);
    const qint64 before = heapInUse();
    const int runs = 100;
    for (int i = 0; i < runs; ++i)
        runCancelledAfter(filter, input, runOptions, runTime * i / runs);
    EXPECT_LT(heapInUse() - before, qint64(1) << 20);
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, ACancelWhileJQCompilesItsBuiltinsLeavesNothingBehind) {
    // Every key typed cancels the run before it, mostly while jq compiles its builtins: that
    // compile is cut off and gives back all it took, jq's blocks for its thread included.
    // The cancels land across the whole run, from its start to its end.
    expectCancelsGiveBackAll(".a", "{\"a\":1}", options(), "1");
}

TEST_F(RunMemoryTest, ACancelledCompileGivesBackTheValuesOfItsVariables) {
    // The variables' values go to the compile, which binds them into the program: a cancel that
    // cuts the compile off anywhere must leave none of them behind.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rawPath = dir.filePath(QStringLiteral("big.txt"));
    QFile raw(rawPath);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly) &&
                raw.write(QByteArray(qint64(4) << 20, 'x')) == (qint64(4) << 20));
    raw.close();
    JQOptions runOptions = options(InputMode::json, true);
    runOptions.variables = {variable("big", JQVariable::Kind::stringFile, rawPath),
                            variable("name", JQVariable::Kind::string, QString(100000, QLatin1Char('n'))),
                            variable("doc", JQVariable::Kind::json, QStringLiteral("{\"a\":[1,2,3]}"))};
    const QString filter = QStringLiteral("[$big, $name, $doc] | map(length)");
    expectCancelsGiveBackAll(filter, "null", runOptions, "[4194304,100000,1]");
}

TEST_F(RunMemoryTest, ALongInputOfSmallDocumentsPassesASmallBudget) {
    // What a run holds does not grow with the number of documents it has read: many small
    // documents (each with its own start of jq) pass a budget a few megabytes large, read one
    // at a time. Documents kept for the cache are held all at once, and counted so: they pass a
    // budget that holds them.
    const int count = 400'000;
    const struct {
        const char* name;
        QByteArray text;
        InputMode mode;
        bool cached;
        qint64 budgetMB;
    } cases[] = {
        {"a number per line", QByteArray("1\n").repeated(count), InputMode::json, false, 8},
        {"an array per line", QByteArray("[1]\n").repeated(count), InputMode::json, false, 8},
        {"numbers on one line", QByteArray("1 ").repeated(count), InputMode::json, false, 8},
        {"a number per line, cached", QByteArray("1\n").repeated(count), InputMode::json, true, 64},
        {"raw lines", QByteArray("1\n").repeated(count), InputMode::raw, false, 64},
    };
    const QString expected = QStringList(count, QStringLiteral("1")).join(QLatin1Char('\n'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunMemory::setBudget(c.budgetMB << 20);
        auto cache = c.cached ? std::make_shared<LibJQDocumentCache>() : nullptr;
        const JQOutcome outcome =
            LibJQEngine::run("length", JQInput::utf8Text(c.text), options(c.mode, true), cache, 1);
        EXPECT_TRUE(outcome.isSuccess()) << outcome.text.left(200).toStdString();
        EXPECT_TRUE(outcome.text == expected);
        EXPECT_EQ(RunMemory::bytesInUse(), 0);
    }
}

TEST_F(RunMemoryTest, AnInputsValuesCountAsTheyAreBuiltAndPastTheBudgetAreRefused) {
    // An input of very small values takes many times its size once built (each number a value of
    // its own, with its literal text): 3 MB of them take about 100 MB. They count against the
    // budget as they are built, and past it the run ends with the reason instead of building them
    // all, whichever way the input is read; what was built is given back.
    const int count = 1'500'000;
    const QByteArray oneLine = "[" + QByteArray("1,").repeated(count - 1) + "1]";
    const QByteArray overLines = "[\n" + QByteArray("  1,\n").repeated(count - 1) + "  1\n]\n";
    // simdjson declines it: jq's parser reads it, and would build it all before its error.
    const QByteArray damaged = "[" + QByteArray("1,").repeated(count) + "x]";
    const QByteArray blankLines = QByteArray("\n").repeated(3 * count);
    const QString refused = RunMemory::documentsTooLargeMessage();
    const QString stopped = RunMemory::overBudgetMessage();
    const struct {
        const char* name;
        QByteArray text;
        InputMode mode;
        bool cached;
        const QString& error;
        const char* filter = ".[0]";
    } cases[] = {
        {"one line, cached", oneLine, InputMode::json, true, refused},
        {"one line, read side by side", oneLine, InputMode::json, false, refused},
        {"after a small document, read as the run goes", "0\n" + oneLine, InputMode::json, false, stopped},
        // jq's parser reads on from where simdjson stood once a line number was asked (an error
        // line asks for one too).
        {"after a small document and its line number, read as the run goes", "0\n" + oneLine, InputMode::json,
         false, stopped, "input_line_number, .[0]"},
        {"null input, read by input after its line number", "0\n" + oneLine, InputMode::nullInput, false,
         stopped, "input, input_line_number, (input | .[0])"},
        {"over lines, cached", overLines, InputMode::json, true, refused},
        {"over lines, read side by side", overLines, InputMode::json, false, refused},
        {"damaged, cached", damaged, InputMode::json, true, refused},
        {"slurped", oneLine, InputMode::slurp, false, refused},
        {"raw lines", blankLines, InputMode::raw, false, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = heapInUse();
        RunMemory::resetPeakBytesInUse();
        auto cache = c.cached ? std::make_shared<LibJQDocumentCache>() : nullptr;
        const JQOutcome outcome = LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::utf8Text(c.text),
                                                   options(c.mode), cache, 1);
        EXPECT_TRUE(outcome.isError());
        EXPECT_EQ(outcome.text, c.error);
        // The count passes the budget by at most what is made at once: the megabyte each building
        // thread adds, or one regrowth of an array jq's parser is filling (half its size again,
        // made before the old block goes), which no check between values can refuse.
        EXPECT_LE(RunMemory::peakBytesInUse(), kSmallBudget + (qint64(16) << 20));
        EXPECT_EQ(RunMemory::bytesInUse(), 0);
        cache.reset();
        EXPECT_LT(heapInUse() - before, qint64(2) << 20);
    }
}

TEST_F(RunMemoryTest, AFileOfValuesPastTheBudgetStopsTheRunAsTheBudgetDoes) {
    // A --slurpfile's values are read with the run's memory: past the budget their reading stops,
    // and the run ends for the budget, not for a file said to be bad. Small enough for jq's parser
    // alone, or large enough for simdjson first.
    const int count = 1'500'000;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "read by simdjson first" : "read by jq's parser");
        const QByteArray text = large ? "[" + QByteArray("1,").repeated(count - 1) + "1]"
                                      : "[" + QByteArray("[],").repeated(300'000) + "[]]";
        const QString path = dir.filePath(QStringLiteral("values-%1.json").arg(large));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        file.close();
        JQOptions runOptions = options(InputMode::json);
        runOptions.variables = {variable("values", JQVariable::Kind::jsonFile, path)};
        RunMemory::resetPeakBytesInUse();
        const JQOutcome outcome =
            LibJQEngine::run(QStringLiteral("$values | length"), JQInput::text("null"), runOptions);
        EXPECT_EQ(outcome.text, RunMemory::overBudgetMessage());
        EXPECT_LE(RunMemory::peakBytesInUse(), kSmallBudget + (qint64(10) << 20));
        EXPECT_EQ(RunMemory::bytesInUse(), 0);
    }
}

TEST_F(RunMemoryTest, CachedValuesCountInEveryRunThatTakesThem) {
    // Values built by one run and kept in the window's cache count in the next run as they did
    // in the first: a budget that cannot hold them refuses the run that would take them.
    const QByteArray text = "[" + QByteArray("1,").repeated(499'999) + "1]";
    auto cache = std::make_shared<LibJQDocumentCache>();
    RunMemory::setBudget(qint64(1) << 30);
    EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text(text), options(), cache, 1).text, "500000");
    RunMemory::setBudget(qint64(8) << 20);
    const JQOutcome outcome = LibJQEngine::run("length", JQInput::utf8Text(text), options(), cache, 1);
    EXPECT_EQ(outcome.text, RunMemory::documentsTooLargeMessage());
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    RunMemory::setBudget(qint64(1) << 30);
    EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text(text), options(), cache, 1).text, "500000");
}

// A window's variables and its documents are counted apart: the documents go back to their cache
// with what they hold, whether the run built the variables' values or took them from theirs.
TEST_F(RunMemoryTest, AWindowsVariablesAreCountedApartFromItsDocuments) {
    const QByteArray text = "[" + QByteArray("1,").repeated(99'999) + "1]";
    RunMemory::setBudget(qint64(1) << 30);
    const auto storedBytes = [&](const QList<JQVariable>& variables) {
        auto documents = std::make_shared<LibJQDocumentCache>();
        auto arguments = std::make_shared<LibJQArgumentCache>();
        JQOptions runOptions = options();
        runOptions.variables = variables;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(
                LibJQEngine::run("length", JQInput::utf8Text(text), runOptions, documents, 1, {}, arguments)
                    .text,
                "100000");
        std::vector<JV> taken;
        qint64 bytes = -1;
        EXPECT_EQ(documents->claim(1, taken, {}, &bytes), LibJQDocumentCache::Claim::documents);
        return bytes;
    };
    const qint64 alone = storedBytes({});
    EXPECT_GT(alone, 0);
    // Within what the heap's layout changes in the blocks' usable sizes, far below the 4 MB value.
    const qint64 withVariable =
        storedBytes({variable("v", JQVariable::Kind::string, QString(qint64(4) << 20, QLatin1Char('v')))});
    EXPECT_LT(std::abs(withVariable - alone), qint64(64) << 10) << withVariable << " against " << alone;
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, TheCountComesBackAfterEachDocument) {
    // After a document's values are freed the run holds what it held after the first one (jq's
    // stack and its lazily made number state), however many documents came before. Blocks count
    // as malloc's usable size, and the stack is made anew for every document: malloc may hand it
    // a chunk up to 31 bytes larger than asked, by the heap's layout, so the count may differ by
    // that much, never grow from document to document.
    constexpr qint64 kLayoutSlack = 32;
    const std::atomic<bool> cancelled{false};
    RunMemory memory(cancelled);
    ASSERT_TRUE(memory.runOnOwnThread(0, [&] {
        jq_state* jq = jq_init();
        ASSERT_NE(jq, nullptr);
        memory.watch(jq);
        ASSERT_TRUE(memory.compile("([., {a: .[0]}] | tostring | length), (.[1].b * 3)", jv_object()));
        std::optional<qint64> afterFirst;
        for (int document = 0; document < 200'000; ++document) {
            jq_start(jq, jv_parse(R"([1.5, {"b": "text"}, [2, 3]])"), 0);
            int results = 0;
            for (JV result(memory.next()); result.isValid(); result = JV(memory.next()))
                ++results;
            ASSERT_EQ(results, 2);
            if (!afterFirst)
                afterFirst = memory.heldBytes();
            else
                ASSERT_LE(std::abs(memory.heldBytes() - *afterFirst), kLayoutSlack)
                    << "after document " << document;
        }
        EXPECT_GT(*afterFirst, 0);
        EXPECT_EQ(memory.stop(), RunMemory::Stop::none);
        memory.forgetJQ();
        jq_teardown(&jq);
    }));
    // Everything the run counted went back through its own frees.
    EXPECT_EQ(memory.heldBytes(), 0);
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() << 10;
    return -1;
}

struct ChildRun {
    bool success = false;
    bool overBudget = false;
    bool refused = false;
    // How far the resident memory of the process rose above where it was when the run began,
    // and the most the runs held by their count meanwhile.
    qint64 rise = -1;
    qint64 counted = -1;
    // How far it stayed above it once the run had ended.
    qint64 kept = -1;
};

// Runs `run` in a child process of its own, so that its resident peak is the run's alone.
ChildRun runInChild(const std::function<JQOutcome()>& run) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        ChildRun result;
        // The peak starts again from the child's present memory.
        if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
            clear.write("5");
        RunMemory::resetPeakBytesInUse();
        const qint64 start = statusBytes("VmRSS");
        const JQOutcome outcome = run();
        result.rise = statusBytes("VmHWM") - start;
        result.kept = statusBytes("VmRSS") - start;
        result.counted = RunMemory::peakBytesInUse();
        result.success = outcome.isSuccess();
        result.overBudget = outcome.text == RunMemory::overBudgetMessage();
        result.refused = outcome.text == RunMemory::documentsTooLargeMessage();
        const ssize_t written = write(pipeEnds[1], &result, sizeof result);
        _exit(written == ssize_t(sizeof result) ? 0 : 1);
    }
    close(pipeEnds[1]);
    ChildRun result;
    if (child < 0 || read(pipeEnds[0], &result, sizeof result) != ssize_t(sizeof result))
        result = {};
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return result;
}

ChildRun runInChild(const QString& filter, const QByteArray& input, const JQOptions& runOptions) {
    return runInChild([&] { return LibJQEngine::run(filter, JQInput::utf8Text(input), runOptions); });
}

} // namespace

TEST_F(RunMemoryTest, TheCollectedOutputAndItsTextStayWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed blocks resident, so the process's peak is not the run's";
#endif
    // The output's block while it moves to a larger one, and the text made of it at the end,
    // are held by the run as much as jq's values: a run whose output would need more than the
    // budget stops with the memory error, and the process's peak stays near the budget.
    const QByteArray piece = '"' + QByteArray(64 * 1024, 'x') + '"';
    const qint64 slack = qint64(64) << 20;
    const struct {
        const char* filter;
        qint64 budgetMB;
        bool success;
    } cases[] = {
        {"repeat(.)", 320, false},
        // 160 MB of output: its text alone would take twice that.
        {"limit(2500; repeat(.))", 256, false},
        {"limit(600; repeat(.))", 256, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        RunMemory::setBudget(c.budgetMB << 20);
        const ChildRun run =
            runInChild(QString::fromUtf8(c.filter), piece, options(InputMode::json, true, true));
        ASSERT_GE(run.rise, 0);
        EXPECT_EQ(run.success, c.success);
        EXPECT_EQ(run.overBudget, !c.success);
        EXPECT_LE(run.rise, (c.budgetMB << 20) + slack) << "rose by " << (run.rise >> 20) << " MB";
    }
}

namespace {

// A text of `count` items joined by `separator`, between `open` and `close`: each item is `item`
// with every N in it replaced by the item's number (from 0).
QByteArray joined(const char* open, const QByteArray& item, const char* separator, qint64 count,
                  const char* close) {
    const bool numbered = item.contains('N');
    QByteArray text(open);
    text.reserve(qsizetype(count * (item.size() + qsizetype(strlen(separator)))) + 64);
    for (qint64 i = 0; i < count; ++i) {
        if (i > 0)
            text += separator;
        text += numbered ? QByteArray(item).replace("N", QByteArray::number(i)) : item;
    }
    return text + close;
}

} // namespace

TEST_F(RunMemoryTest, TheResidentPeakStaysNearTheBudgetForEveryShapeAndRoad) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed blocks resident, so the process's peak is not the run's";
#endif
    // Everything a run holds counts against the budget, not only jq's values: the text it read or
    // copied, the parser's index, the lists its values are gathered in. So a run whose input or
    // variables need more than the budget ends with the memory error, and the process's resident
    // memory rises by little more than the budget, whatever the shape of the values and however
    // they are read.
    const qint64 budget = qint64(64) << 20;
    const qint64 items = 4'000'000;
    const struct {
        const char* name;
        QByteArray text;
    } shapes[] = {
        {"numbers", joined("[", "1", ",", items, "]")},
        {"empty strings", joined("[", "\"\"", ",", items, "]")},
        {"empty arrays", joined("[", "[]", ",", items, "]")},
        {"records over lines", joined("[\n", "  {\"id\":N,\"name\":\"user N\",\"tags\":[\"a\",\"b\"]}", ",\n",
                                      items / 16, "\n]\n")},
        {"JSON Lines",
         joined("", "{\"id\":N,\"name\":\"user N\",\"tags\":[\"a\",\"b\"]}", "\n", items / 16, "\n")},
        {"one object", joined("{", "\"kN\":N", ",", items / 4, "}")},
        {"numbers over lines", joined("", "1", "\n", items, "\n")},
        {"one long string", '"' + QByteArray(48 << 20, 'x') + '"'},
    };
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("input.json"));
    const QString filter = QStringLiteral("length");
    const struct {
        const char* name;
        std::function<JQOutcome(const QByteArray&)> run;
    } roads[] = {
        {"window",
         [&](const QByteArray& text) {
             return LibJQEngine::run(filter, JQInput::utf8Text(text), options());
         }},
        {"window, slurp",
         [&](const QByteArray& text) {
             return LibJQEngine::run(filter, JQInput::utf8Text(text), options(InputMode::slurp));
         }},
        {"window, raw",
         [&](const QByteArray& text) {
             return LibJQEngine::run(filter, JQInput::utf8Text(text), options(InputMode::raw));
         }},
        {"window, a cache",
         [&](const QByteArray& text) {
             const auto cache = std::make_shared<LibJQDocumentCache>();
             return LibJQEngine::run(filter, JQInput::utf8Text(text), options(), cache, 1);
         }},
        {"file mapped (run-filter)",
         [&](const QByteArray&) {
             CommandInput input;
             MappedFile mapping;
             if (input.open(path) || !input.map(mapping))
                 return JQOutcome::error(QStringLiteral("not mapped"));
             QByteArray output;
             return LibJQEngine::runForExit(filter, JQInput::mappedText(mapping.bytes()), "input.json",
                                            options(), output);
         }},
        {"a piece at a time (run-filter)",
         [&](const QByteArray& text) {
             qsizetype at = 0;
             QByteArray output;
             return LibJQEngine::runStreamForExit(
                 filter,
                 [&](QByteArrayView& piece, QString&) {
                     piece = QByteArrayView(text).sliced(at, std::min<qsizetype>(64 << 10, text.size() - at));
                     at += piece.size();
                     return true;
                 },
                 text.size(), "input.json", options(), output);
         }},
        {"--slurpfile",
         [&](const QByteArray&) {
             JQOptions withFile = options();
             withFile.variables = {variable(QStringLiteral("f"), JQVariable::Kind::jsonFile, path)};
             return LibJQEngine::run(QStringLiteral("$f | length"), JQInput::utf8Text("null"), withFile);
         }},
        {"--rawfile",
         [&](const QByteArray&) {
             JQOptions withFile = options();
             withFile.variables = {variable(QStringLiteral("f"), JQVariable::Kind::stringFile, path)};
             return LibJQEngine::run(QStringLiteral("$f | length"), JQInput::utf8Text("null"), withFile);
         }},
    };
    RunMemory::setBudget(budget);
    // Thread stacks, the first touch of the program's own pages, a block per thread in the
    // allocator's arenas.
    const qint64 slack = qint64(12) << 20;
    for (const auto& shape : shapes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(shape.text), shape.text.size());
        file.close();
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(shape.name) + ", " + road.name);
            const ChildRun run = runInChild([&] { return road.run(shape.text); });
            ASSERT_GE(run.rise, 0);
            EXPECT_LE(run.rise, budget * 5 / 4 + slack)
                << "rose by " << (run.rise >> 20) << " MB, counted " << (run.counted >> 20) << " MB";
            EXPECT_TRUE(run.success || run.overBudget || run.refused);
        }
    }
}

TEST_F(RunMemoryTest, WhatAStoppedRunHeldIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed blocks resident, so the process's memory is not the run's";
#endif
    // A run stopped by the budget, while it read its input or variables or while jq ran, gives
    // back what it held, the caches a window keeps included, from the heaps of the threads that
    // read side by side too. What stays is those threads' own: their stacks and the start of
    // their heaps, made by the first reading, ready for the next.
    const qint64 budget = qint64(64) << 20;
    const QByteArray strings = joined("[", "\"\"", ",", 4'000'000, "]");
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("strings.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(strings), strings.size());
    file.close();
    JQOptions withFile = options();
    withFile.variables = {variable(QStringLiteral("f"), JQVariable::Kind::jsonFile, path)};
    const auto documents = std::make_shared<LibJQDocumentCache>();
    const auto arguments = std::make_shared<LibJQArgumentCache>();
    const struct {
        const char* name;
        std::function<JQOutcome()> run;
    } cases[] = {
        {"input refused",
         [&] {
             return LibJQEngine::run(QStringLiteral("length"), JQInput::utf8Text(strings), options(),
                                     documents, 1);
         }},
        {"variable refused",
         [&] {
             return LibJQEngine::run(QStringLiteral("$f | length"), JQInput::utf8Text("null"), withFile,
                                     nullptr, 0, {}, arguments);
         }},
        {"filter stopped",
         [&] {
             return LibJQEngine::run(QStringLiteral("[range(1e9) | tostring]"), JQInput::utf8Text("null"),
                                     options());
         }},
    };
    RunMemory::setBudget(budget);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = runInChild(c.run);
        ASSERT_GE(run.kept, -(qint64(64) << 20));
        EXPECT_FALSE(run.success);
        EXPECT_LE(run.kept, qint64(16) << 20) << "kept " << (run.kept >> 20) << " MB of " << (run.rise >> 20);
    }
}

TEST(RunMemoryBudgetTest, TheDefaultIsAQuarterOfPhysicalMemory) {
    const qint64 physical = qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    EXPECT_GT(RunMemory::defaultBudget(), 0);
    EXPECT_LE(RunMemory::defaultBudget(), physical / 4);
    RunMemory::setBudget(qint64(100) << 20);
    EXPECT_EQ(RunMemory::budget(), qint64(100) << 20);
    EXPECT_TRUE(RunMemory::overBudgetMessage().contains(QStringLiteral("(100 MB)")));
    RunMemory::setBudget(0);
    EXPECT_NE(RunMemory::budget(), qint64(100) << 20);
}

TEST_F(RunMemoryTest, BuiltinsThatFreeTheirOwnScratchPassASmallBudget) {
    // Some of jq's builtins give their scratch buffers back with plain free(): each call must
    // leave the count where it was, however many calls there are, on their error roads too.
    RunMemory::setBudget(qint64(8) << 20);
    const struct {
        const char* filter;
        const char* result;
    } cases[] = {
        {"\"a b/c?d=é\" | @uri", "\"a%20b%2Fc%3Fd%3D%C3%A9\""},
        {"\"%41\" * 40 | @urid", "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\""},
        {"try (\"%41\" * 40 + \"%zz\" | @urid) catch \"bad\"", "\"bad\""},
        {"try (\"%41\" * 40 + \"%4\" | @urid) catch \"bad\"", "\"bad\""},
        {"try (\"%41\" * 40 + \"%C3\" | @urid) catch \"bad\"", "\"bad\""},
        {"\"QUFB\" * 30 | @base64d | length", "90"},
        {"try (\"QUFB\" * 30 + \"Q\" | @base64d) catch \"bad\"", "\"bad\""},
        {"try (\"QUFB\" * 30 + \"*\" | @base64d) catch \"bad\"", "\"bad\""},
        {"1e9 | strftime(\"%Y-%m-%dT%H:%M:%SZ\")", "\"2001-09-09T01:46:40Z\""},
        {"1e9 | strflocaltime(\"%Y\") | length", "4"},
        {"1e9 | todate", "\"2001-09-09T01:46:40Z\""},
        {"\"2001-09-09T01:46:40Z\" | fromdate", "1000000000"},
        {"\"2001-09-09T01:46:40Z\" | strptime(\"%Y-%m-%dT%H:%M:%SZ\") | mktime", "1000000000"},
        {"1e9 | gmtime | mktime", "1000000000"},
        {"1e9 | localtime | strftime(\"%Y\") | length", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const JQOutcome outcome =
            LibJQEngine::run(QStringLiteral("last(range(300000) | %1)").arg(QString::fromUtf8(c.filter)),
                             JQInput::text("null"), options());
        EXPECT_EQ(outcome.text, QString::fromUtf8(c.result));
        EXPECT_EQ(RunMemory::bytesInUse(), 0);
    }
}

namespace {

// `.+.+…+.` with `terms` terms: jq's compiler recurses once per operator and takes a time that
// grows with the square of the number of terms, with long stretches that allocate nothing.
QString chainOfTerms(int terms) {
    return QStringLiteral(".") + QStringLiteral("+.").repeated(terms - 1);
}

// Runs `work` in a child process on a thread with a stack of `stackBytes`; whether it ended
// without a signal.
template <typename Work> bool endsWithoutASignal(size_t stackBytes, Work work) {
    const pid_t child = fork();
    if (child == 0) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, stackBytes);
        pthread_t thread;
        auto body = [](void* argument) -> void* {
            (*static_cast<Work*>(argument))();
            return nullptr;
        };
        if (pthread_create(&thread, &attributes, body, &work) != 0)
            _exit(2);
        pthread_join(thread, nullptr);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(RunMemoryTest, ALongFilterTextCompilesWhateverTheCallersStack) {
    // jq's compiler recurses once per operator of a chain: the compile gets a stack of its own,
    // sized for the text, so a run on a thread with a small stack compiles it as jq does.
    const QString filter = chainOfTerms(8000);
    EXPECT_TRUE(endsWithoutASignal(size_t(1) << 20, [&] {
        const JQOutcome outcome = LibJQEngine::run(filter, JQInput::text("1"), options());
        if (outcome.text != QStringLiteral("8000"))
            _exit(3);
    }));
    // Operators are counted as jq's lexer reads the text (not in strings or comments), by the
    // depth to which they nest.
    const struct {
        const char* text;
        qint64 operators;
    } counts[] = {
        {".+.", 1},
        {"\"a+b\" + \"c-d/e\"", 0},
        {"\"\\(1+2)\" * 2", 2},
        {"\"\\(\"x+\" + (1-2))-\" % 3", 4},
        {"\"a\\\"+b\"", 0},
        {"\"a\\\\\" + 1", 1},
        {"# a \"quoted + comment\n.+.", 1},
        {"# carried on \\\n.+.\n.-.", 1},
        {"# carried on \\\r\n.+.\r\n.-.", 1},
        {"1 % 2 # \"", 0},
        {". % 2 # \"", 1},
        {"1 - \"unterminated + ", 1},
        // Only what nests the parse: not the sign of a literal, nor a negation, nor `//`; a
        // list of sums is as deep as its deepest, a string one level deeper per interpolation.
        {"[1e-5, 1E+5, 2.5e-3, .5e-1]", 0},
        {"[-1, -1, - .a]", 0},
        {"1 - -1", 1},
        {".e-5", 1},
        {"(1) - 1, .[0] - 1, $x - 1, \"a\" - \"b\", {} - {}, . - 1", 1},
        {"if . then -1 elif . then -2 else -3 end - 1", 1},
        {"reduce .[] as $x (0; . - $x) | try -1 catch -2", 1},
        {".a // .b // .c", 0},
        {".a //= 1 | .b -= 1 | .c /= 2", 1},
        {". as [$a] ?// $a | $a", 0},
        {"m::f - 1", 1},
        {"@base64 - 1", 1},
        {". + 2 * 3 * 4 + 5", 2},
        {"1 + . * 3 * 4 + 5", 4},
        {"(.+1) + (1+.+1)", 3},
        {"[1+., 1+1, 1] | 1 + . == 2", 2},
        {"\"\\(1)\\(2)\\(3)\"", 3},
        // A string is a sum of its pieces (runs of text, runs of escapes, interpolations), folded
        // up to its first interpolation.
        {"\"a\\nb\\(.)\"", 1},
        {"\"\\(.)a\\nb\\(.)\"", 5},
        // jq folds an operator on two constants as it parses, unless that fails; an update is
        // never folded.
        {"1 + 2 * 3 * 4 + 5", 0},
        {"(1+1) + (1+1+1)", 0},
        {"[1+1, 1+1, 1+1] | 1 + 1 == 2 | null + 1 < 3", 0},
        {"[1, [2]] + [] - [3] + {} ", 1},
        {"\"ab\" * 3 / \"b\" + [1] + [true, false, null]", 0},
        {"1 / 0 + 1", 2},
        {"5 % 0.5 + 1", 2},
        {"\"a\" + 1 + 1", 2},
        {"-1 + 1 + 1", 2},
        {"(1, 2) + 1", 1},
        {"[1, .] + [1]", 1},
        {"{a: 1} + {}", 1},
        {". += 1 + 1", 1},
        {"1 | 1 + 1 + .", 1},
    };
    for (const auto& c : counts)
        EXPECT_EQ(RunMemory::chainedOperators(c.text), c.operators) << c.text;
    // A text with more operators than any compile's stack is made for is refused at once.
    const JQOutcome refused = LibJQEngine::run(chainOfTerms(int(RunMemory::kMostCompiledOperators) + 2),
                                               JQInput::text("1"), options());
    EXPECT_EQ(refused.text, RunMemory::tooManyOperatorsMessage(RunMemory::kMostCompiledOperators + 1));
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, ChainsOfConstantsCompileAsJqFoldsThem) {
    // jq folds `1+1+…` as it parses, however long the chain: nothing of it nests the compile, in
    // the filter or in a module it includes.
    const QString folder = testsupport::scratchDir() + "/folded";
    QDir().mkpath(folder);
    const struct {
        QString chain;
        const char* result;
    } chains[] = {
        {QStringLiteral("1") + QStringLiteral("+1").repeated(100'001), "100002"},
        {QStringLiteral("1") + QStringLiteral("+1").repeated(149'999), "150000"},
        {QStringLiteral("1*2") + QStringLiteral("+1*2").repeated(100'000), "200002"},
    };
    for (const auto& c : chains) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(RunMemory::chainedOperators(c.chain.toUtf8().constData()), 0);
        EXPECT_EQ(LibJQEngine::run(c.chain, JQInput::text("null"), options()).text, c.result);
        testsupport::writeScratchFile("folded/big.jq", "def f: " + c.chain.toUtf8() + ";");
        const JQOutcome included =
            LibJQEngine::run(QStringLiteral(R"(include "big" {search: "%1"}; f)").arg(folder),
                             JQInput::text("null"), options());
        EXPECT_EQ(included.text, c.result);
    }
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
}

TEST_F(RunMemoryTest, ACancelEndsACompileThatAllocatesOnlySmallBlocks) {
    // Several such compiles at once, as typing into a long filter starts them: each ends soon
    // after its cancel, gives back all it took, and the next run goes ahead.
    RunMemory::setBudget(qint64(2) << 30);
    const qint64 before = heapInUse();
    std::vector<std::future<std::optional<JQOutcome>>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(
            std::async(std::launch::async, [i] { return cancelWhileRunning(chainOfTerms(20000 + i), "1"); }));
    for (auto& run : runs) {
        const std::optional<JQOutcome> outcome = run.get();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->isCancelled()) << outcome->text.left(200).toStdString();
    }
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    EXPECT_LT(heapInUse() - before, qint64(1) << 20);
    EXPECT_EQ(LibJQEngine::run("1+1", JQInput::text("null"), options()).text, "2");
}

TEST_F(RunMemoryTest, DeepRecursionThatJQCanHoldRunsWhenTheBudgetHasRoom) {
    // jq's stack counts against the budget and may grow as far as jq itself can grow it.
    RunMemory::setBudget(qint64(2) << 30);
    EXPECT_EQ(LibJQEngine::run("reduce range(8e5) as $i (null; [.]) | flatten | length",
                               JQInput::text("null"), options())
                  .text,
              "1");
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    // Under a small budget the same stack ends the run as any other memory would.
    RunMemory::setBudget(qint64(64) << 20);
    EXPECT_EQ(runThatEnds("def f: [f]; f", "null").text, RunMemory::overBudgetMessage());
}
