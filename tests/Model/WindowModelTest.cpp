/*
 * Checks the state behind one window by building a WindowModel, either fresh or from a
 * WindowState, driving it through its public calls and reading back values and signal counts. The
 * input text runs through many of the tests: it can arrive as a string, as bytes, from a pane's
 * reader or from a file, and each assignment raises a version that the document cache and the temp
 * file depend on. File loads finish later, so those checks wait for loadFinished. Checks on
 * cancelled runs use a ManualScheduler, which lets a test fire the pending timer by hand instead
 * of waiting.
 */
#include "Kestrum/Model/WindowModel.h"

#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQEngine.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Model/Utf8Size.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

// Each 'a' takes one byte in UTF-8, so the character count asked for is also the byte count that
// the size limit is judged by.
QString asciiText(qint64 bytes) {
    return QString(qsizetype(bytes), QLatin1Char('a'));
}

// A file that can't be opened reads as empty, so a missing file fails a comparison with expected
// contents instead of stopping the test.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(WindowModel, NewWindowHoldsTheSampleAndDefaults) {
    WindowModel model;
    EXPECT_EQ(model.jsonInput(), WindowModel::sampleDocument());
    EXPECT_EQ(model.filterText(), ".");
    EXPECT_EQ(model.indent(), IndentStyle::spaces(2));
    EXPECT_EQ(model.inputMode(), InputMode::json);
    EXPECT_EQ(model.splitFraction(), 0.5);
    EXPECT_EQ(model.jsonValidity(), JSONValidity::unknown());
    EXPECT_EQ(model.jsonInputVersion(), 0u);
    EXPECT_EQ(model.jsonInputByteCount(), WindowModel::sampleDocument().toUtf8().size());

    // QJsonObject keeps its keys sorted, so the list starts with "meta" even though the text
    // itself, checked last, starts with "users".
    const QJsonObject sample = QJsonDocument::fromJson(WindowModel::sampleDocument().toUtf8()).object();
    EXPECT_EQ(sample.keys(), (QStringList{"meta", "users"}));
    EXPECT_EQ(sample.value("users").toArray().size(), 4);
    EXPECT_EQ(sample.value("meta").toObject().value("generated").toString(), "2025-02-24");
    EXPECT_TRUE(WindowModel::sampleDocument().startsWith("{\n  \"users\""));
}

// Fields left unset in the state must end up at the same defaults as a new window. Restoring is
// not an edit, so the version stays at 0.
TEST(WindowModel, StateWithOnlyRequiredFieldsGivesDefaults) {
    WindowState state;
    state.jsonInput = QStringLiteral("[1]");
    state.filterText = QStringLiteral(".[0]");
    state.outputText = QStringLiteral("1");
    state.isRaw = true;
    WindowModel model(state);
    EXPECT_EQ(model.jsonInput(), "[1]");
    EXPECT_EQ(model.filterText(), ".[0]");
    EXPECT_EQ(model.outputText(), "1");
    EXPECT_TRUE(model.isRaw());
    EXPECT_FALSE(model.sortKeys());
    EXPECT_EQ(model.indent(), IndentStyle::spaces(2));
    EXPECT_TRUE(model.history().isEmpty());
    EXPECT_FALSE(model.projectURL());
    EXPECT_FALSE(model.isProjectDirty());
    EXPECT_EQ(model.jsonInputByteCount(), 3);
    EXPECT_EQ(model.jsonInputVersion(), 0u);
}

TEST(WindowModel, AFilterLongerThanTheLongestIsRefusedAndKeptUnshownWhenStored) {
    const qsizetype longest = WindowModel::kLongestFilter;
    WindowModel model;
    QSignalSpy changed(&model, &WindowModel::filterTextChanged);
    QSignalSpy refused(&model, &WindowModel::filterTextRefused);
    EXPECT_TRUE(model.setFilterText(QString(longest, QLatin1Char('1'))));
    EXPECT_EQ(model.filterText().size(), longest);
    EXPECT_FALSE(model.setFilterText(QString(longest + 1, QLatin1Char('2'))));
    // The two quotes bring this to 10,000,002 characters. It is refused like the one that is a
    // single character too long, and neither attempt changes the filter or signals a change.
    EXPECT_FALSE(model.setFilterText(QStringLiteral("\"") + QString(10'000'000, QLatin1Char('x')) + "\""));
    EXPECT_EQ(model.filterText(), QString(longest, QLatin1Char('1')));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(refused.count(), 2);
    EXPECT_EQ(WindowModel::filterTooLongReason(), "a filter can be at most 16,384 characters long");

    // A stored window: a filter at the limit comes back; a longer one is kept as it was stored,
    // not shown, and said in the output, where the window's first run would otherwise land.
    WindowState state;
    state.jsonInput = QStringLiteral("[1]");
    state.outputText = QStringLiteral("[1]");
    state.filterText = QString(longest, QLatin1Char('1'));
    EXPECT_EQ(WindowModel(state).filterText().size(), longest);
    // Each WindowModel(state) is a new temporary model, so these checks don't influence one
    // another. At exactly the limit nothing is held back, and the stored and shown filters are the
    // same.
    EXPECT_EQ(WindowModel(state).keptLongFilter(), std::nullopt);
    EXPECT_EQ(WindowModel(state).storedFilterText(), state.filterText);
    state.filterText = QString(10'000'000, QLatin1Char('1'));
    // The middle entry is one character over the limit. History comes back untouched, because the
    // limit applies to the filter field and not to the stored list.
    state.history =
        QStringList{".a", QString(longest + 1, QLatin1Char('1')), QString(longest, QLatin1Char('2'))};
    const WindowModel restored(state);
    EXPECT_EQ(restored.history(), state.history);
    EXPECT_EQ(restored.filterText(), "");
    // The field shows nothing, while keptLongFilter and storedFilterText still carry the full
    // text. Saving from filterText instead would lose the user's filter.
    EXPECT_EQ(restored.keptLongFilter(), state.filterText);
    EXPECT_EQ(restored.storedFilterText(), state.filterText);
    EXPECT_EQ(restored.outputText(),
              "The filter was not restored to the field: a filter can be at most 16,384 characters long "
              "(this one has 10,000,000). It is kept as it was stored and saved with the window until a "
              "new filter replaces it.");
    EXPECT_TRUE(restored.isError());
    EXPECT_EQ(restored.keptLongFilterNotice(),
              "Not shown: the stored filter has 10,000,000 characters (at most 16,384 here). It is kept "
              "and saved until a new filter replaces it.");
}

TEST(WindowModel, SettersSignalOnlyRealChanges) {
    WindowModel model;
    QSignalSpy filter(&model, &WindowModel::filterTextChanged);
    QSignalSpy indent(&model, &WindowModel::indentChanged);
    QSignalSpy stages(&model, &WindowModel::debugStagesChanged);
    // These values equal the defaults of a new model, so the filter and indent setters have
    // nothing to report.
    model.setFilterText(QStringLiteral("."));
    model.setIndent(IndentStyle::spaces(2));
    model.setDebugStages({});
    EXPECT_EQ(filter.count(), 0);
    EXPECT_EQ(indent.count(), 0);
    EXPECT_EQ(stages.count(), 1); // stages have no comparison
    model.setFilterText(QStringLiteral(".a"));
    model.setIndent(IndentStyle::tab());
    EXPECT_EQ(filter.count(), 1);
    EXPECT_EQ(indent.count(), 1);
}

TEST(WindowModel, EveryInputAssignmentIsAnEdit) {
    WindowModel model;
    QSignalSpy input(&model, &WindowModel::jsonInputChanged);
    auto cache = model.libjqDocumentCache();
    // The entry goes in under version 0, the version of a new model. Assigning the same text again
    // still moves to version 1 and must drop the entry, even though no text change is signalled.
    cache->store(0, {});
    model.setJsonInput(model.jsonInput());
    EXPECT_EQ(model.jsonInputVersion(), 1u);
    EXPECT_EQ(input.count(), 0);
    EXPECT_FALSE(cache->take(0));
    model.setJsonInput(QStringLiteral("{}"));
    EXPECT_EQ(model.jsonInputVersion(), 2u);
    EXPECT_EQ(input.count(), 1);
}

TEST(WindowModel, PaneTextIsReadOnceWhenFirstNeeded) {
    WindowModel model;
    QSignalSpy input(&model, &WindowModel::jsonInputChanged);
    QSignalSpy size(&model, &WindowModel::jsonInputByteCountChanged);
    int reads = 0;
    const quint64 version = model.jsonInputVersion();
    // The first argument is the size in bytes, reported before anything is read, so it has to
    // match what the reader returns. Here é takes two bytes and the other seven characters one
    // each, which gives 9.
    model.setJsonInputFromPane(9, [&] {
        ++reads;
        return QByteArray("[\"é\", 1]");
    });
    // The edit is known at once; the bytes are not read until someone needs them.
    EXPECT_EQ(model.jsonInputVersion(), version + 1);
    EXPECT_EQ(model.jsonInputByteCount(), 9);
    EXPECT_EQ(input.count(), 1);
    EXPECT_EQ(size.count(), 1);
    EXPECT_TRUE(model.isJsonInputUnread());
    EXPECT_EQ(reads, 0);
    // This first request runs the reader. The UTF-8 request after it is served from what was
    // already read, so the counter stops at 1.
    EXPECT_EQ(model.jsonInput(), QStringLiteral("[\"é\", 1]"));
    EXPECT_EQ(model.jsonInputUtf8(), QByteArray("[\"é\", 1]"));
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(model.isJsonInputUnread());
    // Any other assignment drops a reader nobody used.
    model.setJsonInputFromPane(3, [&] {
        ++reads;
        return QByteArray("[2]");
    });
    // The second reader has not run at this point, and replacing the input discards it. The
    // counter therefore still stands at 1 at the end.
    model.setJsonInput(QStringLiteral("{}"));
    EXPECT_FALSE(model.isJsonInputUnread());
    EXPECT_EQ(model.jsonInputUtf8(), QByteArray("{}"));
    EXPECT_EQ(reads, 1);
}

// The expected size comes from toUtf8 itself, so the count must agree with Qt's conversion even
// for a surrogate without its partner. For example, 😀x😀 is five UTF-16 units but 4 + 1 + 4 = 9
// bytes.
TEST(WindowModel, ByteCountIsExactUtf8Size) {
    QString loneHigh(1, QChar(0xD800));
    QString loneLow(1, QChar(0xDC00));
    const QString texts[] = {
        QString(),
        QStringLiteral("abc"),
        QStringLiteral("é"),
        QStringLiteral("€ ✓"),
        QStringLiteral("😀x😀"),
        loneHigh + QStringLiteral("a"),
        QStringLiteral("a") + loneLow,
        loneHigh,
        QStringLiteral("{\"日本\": \"\u00a0\u2028\"}"),
    };
    WindowModel model;
    // One model takes the texts in turn, so a byte copy left over from the previous text would
    // show up as a mismatch.
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        model.setJsonInput(text);
        EXPECT_EQ(model.jsonInputByteCount(), text.toUtf8().size());
        EXPECT_EQ(model.jsonInputUtf8(), text.toUtf8());
    }
}

TEST(WindowModel, UTF8CopyIsMadeOncePerVersion) {
    WindowModel model;
    model.setJsonInput(QStringLiteral("[\"ü\"]"));
    const QByteArray first = model.jsonInputUtf8();
    // This compares addresses, not contents. Holding first keeps its buffer alive, so a second
    // conversion could not land at the same address by chance.
    EXPECT_EQ(model.jsonInputUtf8().constData(), first.constData()); // shared, not converted again
    model.setJsonInput(QStringLiteral("[\"ü\"]"));
    EXPECT_EQ(model.jsonInputUtf8(), first);
}

TEST(WindowModel, InputSetAsBytesIsAnEditComparedAsBytes) {
    WindowModel model;
    QSignalSpy input(&model, &WindowModel::jsonInputChanged);
    auto cache = model.libjqDocumentCache();
    cache->store(0, {});
    // The same contents in byte form count as an edit without a text change: the version rises and
    // the cache is emptied, but jsonInputChanged stays silent.
    model.setJsonInputUtf8(model.jsonInput().toUtf8());
    EXPECT_EQ(model.jsonInputVersion(), 1u);
    EXPECT_EQ(input.count(), 0);
    EXPECT_FALSE(cache->take(0));

    // The size is in place (and judged against the limit) before anyone hears of the change.
    model.setHugeFileOverride(true);
    const QByteArray large(kLargeTextByteLimit + 1, 'a');
    std::optional<qint64> sizeSeen;
    std::optional<bool> overrideSeen;
    // The slot runs while the signal is being emitted, so it records what a listener would see at
    // that moment. Updating the size or the override after the signal would leave old values here.
    QObject::connect(&model, &WindowModel::jsonInputChanged, &model, [&] {
        sizeSeen = model.jsonInputByteCount();
        overrideSeen = model.hugeFileOverride();
    });
    model.setJsonInputUtf8(large);
    EXPECT_EQ(model.jsonInputVersion(), 2u);
    EXPECT_EQ(input.count(), 1);
    EXPECT_EQ(sizeSeen, kLargeTextByteLimit + 1);
    EXPECT_EQ(overrideSeen, false);
    // Equal addresses show that the model shares the caller's buffer. A deep copy would double the
    // memory held for a large input.
    EXPECT_EQ(model.jsonInputUtf8().constData(), large.constData()); // kept, not copied

    const QByteArray text = "{\"\xC3\xA9\": \"\xF0\x9F\x98\x80\"}";
    model.setJsonInputUtf8(text);
    EXPECT_EQ(model.jsonInputByteCount(), text.size());
    EXPECT_EQ(model.jsonInput(), QStringLiteral("{\"é\": \"😀\"}"));
    // Both calls must return the same stored string. Decoding anew on each call would be slow for
    // large inputs and could leave callers with a dangling reference.
    EXPECT_EQ(&model.jsonInput(), &model.jsonInput());
    // A text equal to the bytes is no change, whichever form came first.
    model.setJsonInput(QStringLiteral("{\"é\": \"😀\"}"));
    EXPECT_EQ(input.count(), 2);
    model.setJsonInputUtf8(text);
    EXPECT_EQ(input.count(), 2);
    // Five assignments have been made: the sample as bytes, the large input, the short text as
    // bytes, then the same text as a string and as bytes again. Each raised the version, but just
    // two changed the text.
    EXPECT_EQ(model.jsonInputVersion(), 5u);

    // A leading byte order mark is a character of the text, as typed.
    model.setJsonInputUtf8("\xEF\xBB\xBF{\"a\":1}");
    // The mark stays in the string as U+FEFF and counts towards the size: 3 bytes for it and 7 for
    // the JSON give 10.
    EXPECT_EQ(model.jsonInput(), QString(QChar(0xFEFF)) + QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(model.jsonInputByteCount(), 10);
}

TEST(WindowModel, OverrideSwitchesOffOnlyWhenCrossingTheLimitUpwards) {
    WindowModel model;
    model.setJsonInput(asciiText(kLargeTextByteLimit));
    model.setHugeFileOverride(true);
    // The spy starts after the override was switched on, so its single signal is the switch-off.
    // An input of exactly the limit is still allowed; one byte more crosses it.
    QSignalSpy spy(&model, &WindowModel::hugeFileOverrideChanged);
    model.setJsonInput(asciiText(kLargeTextByteLimit + 1));
    EXPECT_FALSE(model.hugeFileOverride());
    EXPECT_EQ(spy.count(), 1);

    // The input is already over the limit here, so the next assignment crosses nothing and the
    // user's choice survives.
    model.setHugeFileOverride(true);
    model.setJsonInput(asciiText(30'000'000));
    EXPECT_TRUE(model.hugeFileOverride());
    model.setJsonInput(QStringLiteral("[]"));
    EXPECT_TRUE(model.hugeFileOverride()); // shrinking leaves it alone too

    // A restored window can start over the limit. Its override is off from the beginning, without
    // any crossing.
    WindowState state;
    state.jsonInput = asciiText(kLargeTextByteLimit + 1);
    WindowModel large(state);
    EXPECT_FALSE(large.hugeFileOverride());
    EXPECT_EQ(large.jsonInputByteCount(), kLargeTextByteLimit + 1);
}

// A filter is trimmed first; if it is then empty or just ".", the list stays as it was. Otherwise
// it moves to the front, its older copies go, and the list is cut to the limit. With limit 2,
// adding .c to .a, .b gives .c, .a. A limit of zero or below leaves the list empty.
TEST(WindowModel, AddToHistory) {
    struct Case {
        const char* filter;
        QStringList before;
        int limit;
        QStringList after;
    };
    const Case cases[] = {
        {"   ", {".a"}, 10, {".a"}},
        {"  .  ", {".a"}, 10, {".a"}},
        {"\n.\t", {}, 10, {}},
        {" .a ", {".b", ".a", ".a"}, 10, {".a", ".b"}},
        {".c", {".a", ".b"}, 2, {".c", ".a"}},
        {".c", {".a", ".b"}, 0, {}},
        {".c", {".a", ".b"}, -3, {}},
        {".a | .b", {}, 5, {".a | .b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        WindowModel model;
        model.setHistory(c.before);
        model.addToHistory(QString::fromUtf8(c.filter), c.limit);
        EXPECT_EQ(model.history(), c.after);
    }
}

TEST(WindowModel, LoadFileReplacesInputOrReportsFailure) {
    WindowModel model;
    model.setOutputText(QStringLiteral("old"));
    model.setIsError(true);
    std::optional<LoadOutcome> last;
    // Loading finishes after loadFile returns, so the outcome is caught here and each check waits
    // for it.
    QObject::connect(&model, &WindowModel::loadFinished, [&](const LoadOutcome& outcome) { last = outcome; });
    // The byte E9 followed by a quote is not valid UTF-8, so this file can be opened but its
    // contents must be refused.
    const QString bad = testsupport::writeScratchFile("latin1.json", QByteArray("{\"a\": \"\xE9\"}"));
    model.loadFile(QUrl::fromLocalFile(bad));
    ASSERT_TRUE(testsupport::waitFor([&] { return last.has_value(); }));
    EXPECT_EQ(last->kind, LoadOutcome::Kind::failed);
    EXPECT_EQ(last->fileName, "latin1.json");
    EXPECT_FALSE(last->errorDescription.isEmpty());
    // The input stays; the output was cleared as the load began.
    EXPECT_EQ(model.jsonInput(), WindowModel::sampleDocument());
    EXPECT_EQ(model.outputText(), "");
    EXPECT_FALSE(model.isError());

    const QByteArray bytes = "{\"name\": \"Zoë 😀\"}";
    const QString good = testsupport::writeScratchFile("good.json", bytes);
    model.loadFile(QUrl::fromLocalFile(good));
    // The failed outcome is still held in last, so waiting for any value would return at once. The
    // wait has to name the outcome it expects.
    ASSERT_TRUE(testsupport::waitFor([&] { return last == LoadOutcome::loaded("good.json"); }));
    // The file lands as its bytes: a text of it is decoded only when asked for.
    EXPECT_FALSE(model.isJsonInputDecoded());
    EXPECT_EQ(model.jsonInput(), QString::fromUtf8(bytes));
    EXPECT_EQ(model.jsonInputByteCount(), bytes.size());
    EXPECT_EQ(model.jsonInputUtf8(), bytes);
    EXPECT_EQ(model.outputText(), "");
    EXPECT_FALSE(model.isError());
    // The version is 1 because the failed load before this one did not count as an edit.
    EXPECT_EQ(model.jsonInputVersion(), 1u);
    EXPECT_EQ(model.documentURL(), QUrl::fromLocalFile(good));

    model.loadFile(QUrl::fromLocalFile(testsupport::scratchDir() + "/missing.json"));
    ASSERT_TRUE(testsupport::waitFor([&] { return last->fileName == "missing.json"; }));
    EXPECT_EQ(last->kind, LoadOutcome::Kind::failed);
    EXPECT_EQ(model.jsonInput(), QString::fromUtf8(bytes));

    // A FIFO, a device and a folder are refused at once, without blocking or reading.
    const QString fifo = testsupport::scratchDir() + "/fifo.json";
    // Opening a FIFO for reading can block until a writer appears, and /dev/zero has no end, so
    // the kind of file must be checked before reading. mkfifo fails if the name exists, so the
    // scratch folder must not hold one from an earlier run.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& special : {fifo, QStringLiteral("/dev/zero"), testsupport::scratchDir()}) {
        SCOPED_TRACE(special.toStdString());
        // Clearing the outcome makes the wait below end on this load and not on the previous one.
        last.reset();
        model.loadFile(QUrl::fromLocalFile(special));
        ASSERT_TRUE(testsupport::waitFor([&] { return last.has_value(); }));
        EXPECT_EQ(last->kind, LoadOutcome::Kind::failed);
        EXPECT_TRUE(last->errorDescription.endsWith("is not a regular file."));
        EXPECT_EQ(model.jsonInput(), QString::fromUtf8(bytes));
    }
}

TEST(WindowModel, TempFileIsPrivateAndWrittenOncePerVersion) {
    WindowModel model;
    const auto path = model.inputTempFile("[1]", 1);
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).absolutePath(), privateTempDirectory());
    EXPECT_EQ(QFileInfo(*path).fileName(), model.inputTempFileName());
    EXPECT_TRUE(model.inputTempFileName().startsWith(
        QStringLiteral("kestrum-%1-").arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(model.inputTempFileName().contains(model.id().toString(QUuid::WithoutBraces).toUpper()));
    // Qt reports the owner's rights a second time as those of the current user, so these four
    // flags together mean mode 0600, with nothing for group or others.
    EXPECT_EQ(QFile::permissions(*path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser);

    // Same version: reused without writing (a change made outside stays).
    QFile::remove(*path);
    // The marker differs from the input, so reading it back proves that the second call for
    // version 1 did not write.
    ASSERT_TRUE(writePrivateFile(*path, "marker"));
    EXPECT_EQ(model.inputTempFile("[1]", 1), path);
    EXPECT_EQ(readAll(*path), "marker");

    EXPECT_EQ(model.inputTempFile("[2]", 2), path);
    EXPECT_EQ(readAll(*path), "[2]");

    // Knowing that version 2 was written is not enough: the file may have been removed meanwhile,
    // so it must be written again when it is gone.
    QFile::remove(*path);
    EXPECT_EQ(model.inputTempFile("[2]", 2), path);
    EXPECT_EQ(readAll(*path), "[2]");

    // A superseded run never puts its older input under the newer version.
    EXPECT_FALSE(model.inputTempFile("[1]", 1));
    // The late call for version 1 is refused and leaves the file alone. Otherwise a run on version
    // 2 would read the older input.
    EXPECT_EQ(readAll(*path), "[2]");

    model.discardRunResources();
    EXPECT_FALSE(QFile::exists(*path));
}

TEST(WindowModel, CancelRunWithoutRunOnlyClearsRunning) {
    WindowModel model;
    model.setIsRunning(true);
    model.cancelRun();
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.runningHandle());
}

// A cancelled CLIRunHandle needs no follow-up, so no check is scheduled and the notice stays off.
// The clock is declared before the model so that it outlives it.
TEST(WindowModel, CancelledSubprocessRunIsNotWatched) {
    ManualScheduler clock;
    WindowModel model;
    model.setScheduler(&clock);
    auto handle = std::make_shared<CLIRunHandle>();
    model.setRunningHandle(handle);
    model.setIsRunning(true);
    model.cancelRun();
    EXPECT_TRUE(handle->isCancelled());
    EXPECT_FALSE(model.runningHandle());
    EXPECT_TRUE(clock.pending().empty());
    EXPECT_FALSE(model.abandonedRunBurning());
}

TEST(WindowModel, AbandonedInProcessRunIsShownUntilItEnds) {
    ManualScheduler clock;
    WindowModel model;
    model.setScheduler(&clock);
    // The test keeps its own reference to the handle, so it can still mark the run as finished
    // after the model has let go of it.
    auto handle = std::make_shared<LibJQRunHandle>();
    model.setRunningHandle(handle);
    model.cancelRun();
    EXPECT_TRUE(handle->isCancelled());
    EXPECT_FALSE(model.abandonedRunBurning());
    ASSERT_EQ(clock.pending().size(), 1u);
    EXPECT_EQ(clock.pending().front()->delayMs, WindowModel::kAbandonedFirstCheckMs);
    // The first check finds the run unfinished, which turns the notice on and schedules the next
    // check with the repeat delay.
    clock.fire();
    EXPECT_TRUE(model.abandonedRunBurning());
    // Still running: looked at again later, and the notice stays.
    ASSERT_EQ(clock.pending().size(), 1u);
    EXPECT_EQ(clock.pending().front()->delayMs, WindowModel::kAbandonedRepeatCheckMs);
    clock.fire();
    EXPECT_TRUE(model.abandonedRunBurning());
    // The end of the run is picked up by the next check, which clears the notice and schedules
    // nothing more.
    handle->markFinished();
    clock.fire();
    EXPECT_FALSE(model.abandonedRunBurning());
    EXPECT_TRUE(clock.pending().empty());
}

TEST(WindowModel, QuickAbandonedRunNeverShowsTheNotice) {
    ManualScheduler clock;
    WindowModel model;
    model.setScheduler(&clock);
    auto handle = std::make_shared<LibJQRunHandle>();
    model.setRunningHandle(handle);
    model.cancelRun();
    // The run ends before the first check fires. That delay keeps the notice from flashing up for
    // runs that stop promptly.
    handle->markFinished();
    QSignalSpy spy(&model, &WindowModel::abandonedRunBurningChanged);
    ASSERT_EQ(clock.pending().size(), 1u);
    clock.fire();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(clock.pending().empty());
}

TEST(WindowModel, WindowTitleFollowsTheProjectThenTheDocument) {
    WindowModel model;
    QSignalSpy titles(&model, &WindowModel::windowTitleChanged);
    EXPECT_EQ(model.windowTitle(), "Kestrum");
    EXPECT_TRUE(model.representedFilePath().isEmpty());
    model.setDocumentURL(QUrl::fromLocalFile("/tmp/data.json"));
    EXPECT_EQ(model.windowTitle(), "data.json");
    model.setProjectURL(QUrl::fromLocalFile("/tmp/work.Kestrum"));
    EXPECT_EQ(model.windowTitle(), "work.Kestrum");
    EXPECT_EQ(model.representedFilePath(), "/tmp/work.Kestrum");
    model.updateWindowTitle();
    // The title text had already changed twice by now, but the two setters and the update give one
    // signal between them.
    EXPECT_EQ(titles.count(), 1);
}

TEST(WindowModel, ReplaceInputGoesThroughThePaneWhenThereIsOne) {
    WindowModel model;
    model.replaceInput(QStringLiteral("[]"), QStringLiteral("Clear Input"));
    EXPECT_EQ(model.jsonInput(), "[]");

    QString seenAction;
    bool accept = false;
    {
        QObject pane;
        // The pane's handler makes the assignment itself and returns whether it took the text. On
        // false the model must leave the input alone and not fall back to a direct assignment.
        model.setInputTextView(&pane, [&](const QString& text, const QString& action) {
            seenAction = action;
            if (accept)
                model.setJsonInput(text);
            return accept;
        });
        model.replaceInput(QStringLiteral("{}"), QStringLiteral("Format JSON"));
        EXPECT_EQ(seenAction, "Format JSON");
        EXPECT_EQ(model.jsonInput(), "[]"); // refused
        accept = true;
        model.replaceInput(QStringLiteral("{}"), QStringLiteral("Format JSON"));
        EXPECT_EQ(model.jsonInput(), "{}");
    }
    // The pane is gone: a direct assignment.
    model.replaceInput(QStringLiteral("1"), QStringLiteral("Clear Input"));
    EXPECT_EQ(model.jsonInput(), "1");
}

} // namespace
