#include "Kestrum/Model/SessionManager.h"

#include "Groundwork/FileRemoval.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::fileBytes;

namespace {

QByteArray sessionBytes() {
    QFile file(SessionManager::sessionFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeSession(const QByteArray& bytes) {
    QFile file(SessionManager::sessionFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

WindowState stateWithFilter(const QString& filter) {
    WindowState state;
    state.jsonInput = QStringLiteral("{}");
    state.filterText = filter;
    state.frame = QRectF(1, 2, 3, 4);
    return state;
}

QByteArray arrayOf(const QList<QJsonValue>& values) {
    QJsonArray array;
    for (const QJsonValue& value : values)
        array.append(value);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// An input handed to the model the way the input pane hands it: unread bytes behind a reader.
// The reader counts the threads it is called on, and while `held` it keeps a caller off the
// main thread waiting (a save still on its way to the file).
struct PaneReads {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    bool waiting = false;
    std::atomic<int> onMainThread{0};
    std::atomic<int> elsewhere{0};

    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    bool isWaiting() {
        const std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
};

// `make` builds the bytes when they are first read, so that an input nobody reads costs nothing.
std::shared_ptr<PaneReads> setPaneInput(WindowModel& model, qint64 byteCount,
                                        std::function<QByteArray()> make) {
    auto reads = std::make_shared<PaneReads>();
    model.setJsonInputFromPane(byteCount, [reads, make = std::move(make)] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++reads->onMainThread;
        } else {
            ++reads->elsewhere;
            std::unique_lock<std::mutex> lock(reads->mutex);
            reads->waiting = true;
            reads->released.wait(lock, [&] { return !reads->held; });
            reads->waiting = false;
        }
        return make();
    });
    return reads;
}

// One window whose input "[1]" is held back when a background save reads it: `start` begins
// a save and returns once that save waits on the read, until `reads->release()`.
struct HeldBackgroundSave {
    explicit HeldBackgroundSave(const QString& filter)
        : reads(setPaneInput(model, 3, [] { return QByteArray("[1]"); })),
          saves(&manager, &SessionManager::sessionSaved) {
        model.setFilterText(filter);
        reads->held = true;
        manager.registerSessionProvider(&model, &window);
    }
    bool start() {
        manager.saveSessionInBackground();
        return testsupport::waitFor([&] { return reads->isWaiting(); });
    }

    SessionManager manager;
    QObject window;
    WindowModel model;
    std::shared_ptr<PaneReads> reads;
    QSignalSpy saves;
};

std::optional<WindowState> storedWithFilter(const QString& filter) {
    for (const WindowState& state : SessionManager::loadSessionStates())
        if (state.filterText == filter)
            return state;
    return std::nullopt;
}

TEST(SessionManager, TrimmingAtTheLimit) {
    // Two-byte characters, so the limit is counted in UTF-8 bytes, not characters.
    const QString atLimit(kLargeTextByteLimit / 2, QChar(0xE9));
    const QString overLimit = atLimit + QLatin1Char('a');
    struct Case {
        const char* name;
        QString input;
        QString output;
        bool keepsInput;
        bool keepsOutput;
    };
    const Case cases[] = {
        {"input at limit", atLimit, QStringLiteral("out"), true, true},
        {"input over limit", overLimit, QStringLiteral("out"), false, false},
        {"output at limit", QStringLiteral("{}"), atLimit, true, true},
        {"output over limit", QStringLiteral("{}"), overLimit, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState state = stateWithFilter(QStringLiteral(".x"));
        state.jsonInput = c.input;
        state.outputText = c.output;
        state.isError = true;
        state.documentURL = QUrl::fromLocalFile("/tmp/big.json");
        const WindowState trimmed = SessionManager::trimmedForStorage(state);
        EXPECT_EQ(trimmed.jsonInput.isEmpty(), !c.keepsInput);
        EXPECT_EQ(trimmed.outputText.isEmpty(), !c.keepsOutput);
        EXPECT_EQ(trimmed.isError, c.keepsInput && c.keepsOutput);
        EXPECT_EQ(trimmed.documentURL, state.documentURL);
        EXPECT_EQ(trimmed.filterText, ".x");
    }
}

TEST(SessionManager, EmptySessionIsAnEmptyArrayInAPrivateFile) {
    SessionManager manager;
    manager.saveSession();
    EXPECT_EQ(sessionBytes(), "[]");
    EXPECT_TRUE(SessionManager::sessionFilePath().endsWith("/Kestrum/session.json"));
    EXPECT_EQ(QFile::permissions(SessionManager::sessionFilePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
}

TEST(SessionManager, SnapshotsEveryRegisteredWindow) {
    SessionManager manager;
    QObject window;
    WindowModel model;
    model.setWindowFrameSource([] { return QRectF(100, 120, 800, 600); });
    model.setFilterText(QStringLiteral(".users"));
    model.setProjectURL(QUrl::fromLocalFile("/tmp/p.Kestrum"));
    model.markProjectDirty();
    manager.registerSessionProvider(&model, &window);
    manager.registerSessionProvider(&model, &window); // replaces, no second entry
    manager.saveSession();

    const QList<WindowState> states = manager.loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0], SessionManager::snapshotState(model));
    EXPECT_EQ(states[0].frame, QRectF(100, 120, 800, 600));
    EXPECT_EQ(states[0].projectDirty, true);
    EXPECT_EQ(states[0].splitFraction, 0.5);
    EXPECT_FALSE(states[0].documentURL);
    EXPECT_FALSE(sessionBytes().contains('\n'));

    manager.removeSessionProvider(model.id());
    manager.saveSession();
    EXPECT_EQ(sessionBytes(), "[]");
}

TEST(SessionManager, SeveralSchedulesGiveOneWrite) {
    ManualScheduler clock;
    SessionManager manager;
    manager.setScheduler(&clock);
    QSignalSpy saves(&manager, &SessionManager::sessionSaved);
    for (int i = 0; i < 5; ++i)
        manager.scheduleSessionSave(0.3);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_TRUE(manager.isSaveScheduled());
    ASSERT_EQ(clock.pending().size(), 1u); // each call replaces the one before
    EXPECT_EQ(clock.pending().front()->delayMs, 300);
    clock.fire();
    // Written off the main thread: the result comes back through the event loop.
    ASSERT_TRUE(testsupport::waitFor([&] { return saves.count() == 1; }));
    EXPECT_FALSE(manager.isSaveScheduled());
    EXPECT_FALSE(manager.isWriting());
    clock.fire();
    QCoreApplication::processEvents();
    EXPECT_EQ(saves.count(), 1);

    // A direct save cancels the pending one.
    manager.scheduleSessionSave(0.2);
    manager.saveSession();
    EXPECT_EQ(saves.count(), 2);
    EXPECT_FALSE(manager.isSaveScheduled());
    EXPECT_TRUE(clock.pending().empty());
}

// The scheduled save takes the windows' states on the main thread and leaves the input the
// pane handed over unread there: it is read, decoded, encoded and written on a pool, and so is the
// file of its own that keeps an input too large for the session file.
TEST(SessionManager, AScheduledSaveReadsAndWritesOffTheMainThread) {
    ManualScheduler clock;
    SessionManager manager;
    manager.setScheduler(&clock);
    QObject window;

    QByteArray pretty = "[\n";
    for (int i = 0; i < 40'000; ++i)
        pretty += "  {\n    \"id\": " + QByteArray::number(i) +
                  ",\n    \"note\": \"caf\xc3\xa9 \\\"quoted\\\"\"\n  },\n";
    pretty += "  null\n]\n";
    WindowModel large;
    large.setFilterText(QStringLiteral(".large"));
    const std::shared_ptr<PaneReads> largeReads =
        setPaneInput(large, pretty.size(), [pretty] { return pretty; });
    const QString output = QString::fromUtf8(pretty).repeated(2);
    large.setOutputText(output);
    large.setIsError(true);

    // Above the limit: its input is kept in a file of its own, and its output with the window.
    WindowModel huge;
    huge.setFilterText(QStringLiteral(".huge"));
    const std::shared_ptr<PaneReads> hugeReads =
        setPaneInput(huge, kLargeTextByteLimit + 1, [] { return QByteArray(kLargeTextByteLimit + 1, '1'); });
    huge.setOutputText(QStringLiteral("1"));
    huge.setIsError(true);

    manager.registerSessionProvider(&large, &window);
    manager.registerSessionProvider(&huge, &window);
    QSignalSpy saves(&manager, &SessionManager::sessionSaved);
    manager.scheduleSessionSave(SessionManager::kEditSaveDelaySeconds);
    clock.fire();
    // Back on the main thread with the states taken and nothing read or written here.
    EXPECT_EQ(saves.count(), 0);
    EXPECT_TRUE(manager.isWriting());
    EXPECT_TRUE(large.isJsonInputUnread());

    ASSERT_TRUE(testsupport::waitFor([&] { return saves.count() == 1; }, 60'000));
    EXPECT_TRUE(saves.at(0).at(0).toBool());
    EXPECT_FALSE(manager.isWriting());
    EXPECT_EQ(largeReads->onMainThread, 0);
    EXPECT_EQ(largeReads->elsewhere, 1);
    EXPECT_EQ(hugeReads->onMainThread, 0);
    EXPECT_EQ(hugeReads->elsewhere, 1);
    EXPECT_TRUE(large.isJsonInputUnread());

    const std::optional<WindowState> storedLarge = storedWithFilter(QStringLiteral(".large"));
    ASSERT_TRUE(storedLarge);
    EXPECT_EQ(storedLarge->jsonInput, QString::fromUtf8(pretty));
    EXPECT_EQ(storedLarge->outputText, output);
    EXPECT_TRUE(storedLarge->isError);
    const std::optional<WindowState> storedHuge = storedWithFilter(QStringLiteral(".huge"));
    ASSERT_TRUE(storedHuge);
    EXPECT_EQ(storedHuge->jsonInput.size(), kLargeTextByteLimit + 1);
    EXPECT_TRUE(storedHuge->keptInput);
    EXPECT_EQ(storedHuge->outputText, "1");
    EXPECT_TRUE(storedHuge->isError);
    EXPECT_LT(sessionBytes().size(), kLargeTextByteLimit);
    // The same states as the synchronous save writes.
    const QByteArray inBackground = sessionBytes();
    manager.saveSession();
    EXPECT_EQ(sessionBytes(), inBackground);
}

// Saves taken while an earlier one is still on its way to the file: only the newest is written,
// and the ones it replaced never reach the file, not even after it.
TEST(SessionManager, ASaveTakenWhileOneIsWrittenReplacesIt) {
    HeldBackgroundSave held(QStringLiteral(".first"));
    auto& [manager, window, model, reads, saves] = held;
    ASSERT_TRUE(held.start());
    model.setJsonInput(QStringLiteral("[2]"));
    model.setFilterText(QStringLiteral(".second"));
    manager.saveSessionInBackground();
    model.setFilterText(QStringLiteral(".third"));
    manager.saveSessionInBackground();
    EXPECT_TRUE(manager.isWriting());
    reads->release();

    ASSERT_TRUE(testsupport::waitFor([&] { return !manager.isWriting(); }));
    const QList<WindowState> states = manager.loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].filterText, ".third");
    EXPECT_EQ(states[0].jsonInput, "[2]");
    // One write, so nothing older was ever in the file before it.
    ASSERT_EQ(saves.count(), 1);
    EXPECT_TRUE(saves.at(0).at(0).toBool());
    EXPECT_FALSE(QFile::exists(SessionManager::backupFilePath()));
}

// The save at quit does not wait for the pool: a background save still on its way is
// superseded, and the file holds the state at the quit when the save returns, and after.
TEST(SessionManager, TheSaveAtQuitSupersedesABackgroundSave) {
    HeldBackgroundSave held(QStringLiteral(".scheduled"));
    auto& [manager, window, model, reads, saves] = held;
    ASSERT_TRUE(held.start());
    model.setFilterText(QStringLiteral(".atQuit"));
    manager.saveFinalSession();
    ASSERT_EQ(saves.count(), 1);
    EXPECT_TRUE(saves.at(0).at(0).toBool());
    std::optional<WindowState> stored = storedWithFilter(QStringLiteral(".atQuit"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->jsonInput, "[1]");

    reads->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return !manager.isWriting(); }));
    EXPECT_EQ(saves.count(), 1);
    const QList<WindowState> states = manager.loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].filterText, ".atQuit");
}

// A write that fails is reported as before, from the pool as from the main thread.
TEST(SessionManager, AFailedWriteIsReported) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrum");
    const struct {
        const char* how;
        std::function<void(SessionManager&)> save;
    } cases[] = {
        {"in the background", [](SessionManager& manager) { manager.saveSessionInBackground(); }},
        {"at once", [](SessionManager& manager) { manager.saveSession(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A file where the data folder belongs: nothing can be written below it.
        ASSERT_TRUE(removeTreeNoFollow(folder));
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        SessionManager manager;
        QSignalSpy saves(&manager, &SessionManager::sessionSaved);
        c.save(manager);
        ASSERT_TRUE(testsupport::waitFor([&] { return saves.count() == 1; }));
        EXPECT_FALSE(saves.at(0).at(0).toBool());
        EXPECT_FALSE(manager.isWriting());
        EXPECT_TRUE(QFileInfo(folder).isFile());
    }
    ASSERT_TRUE(QFile::remove(folder));
}

// A process told to write no session (another may keep its own in the same folder) leaves the
// file and its backup as they are, on every road that saves, and says why; told again with no
// reason, it writes.
TEST(SessionManager, ARefusedSessionIsLeftAsItIsAndEverySaveSaysWhy) {
    SessionManager manager;
    WindowModel model;
    model.setFilterText(QStringLiteral(".mine"));
    QObject window;
    manager.registerSessionProvider(&model, &window);
    ASSERT_EQ(manager.saveSession(), std::nullopt);
    ASSERT_EQ(manager.saveSession(), std::nullopt);
    const QByteArray stored = fileBytes(SessionManager::sessionFilePath());
    const QByteArray backup = fileBytes(SessionManager::backupFilePath());
    ASSERT_FALSE(backup.isEmpty());

    const QString reason = QStringLiteral("another program may keep its session here");
    SessionManager::refuseWrites(reason);
    model.setFilterText(QStringLiteral(".changed"));
    QSignalSpy failures(&manager, &SessionManager::sessionSaveFailed);
    EXPECT_EQ(manager.saveSession(), reason);
    manager.saveSessionInBackground();
    ASSERT_TRUE(testsupport::waitFor([&] { return !manager.isWriting(); }));
    EXPECT_EQ(manager.saveFinalSession(SessionManager::FinalSaveFailure::keepsSaves), reason);
    ASSERT_EQ(failures.count(), 3);
    for (const QList<QVariant>& failure : failures)
        EXPECT_EQ(failure.at(0).toString(), reason);
    EXPECT_EQ(fileBytes(SessionManager::sessionFilePath()), stored);
    EXPECT_EQ(fileBytes(SessionManager::backupFilePath()), backup);

    SessionManager::refuseWrites(QString());
    EXPECT_EQ(manager.saveSession(), std::nullopt);
    EXPECT_EQ(manager.loadSessionStates().value(0).filterText, ".changed");
}

TEST(SessionManager, AScheduledSaveWritesOnTheRealClock) {
    SessionManager manager;
    QSignalSpy saves(&manager, &SessionManager::sessionSaved);
    manager.scheduleSessionSave(0.05);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return saves.count() == 1; }, 2000));
    EXPECT_FALSE(manager.isSaveScheduled());
}

TEST(SessionManager, WindowClosedBeforeItsRegistrationStaysOut) {
    SessionManager manager;
    QObject window;
    WindowModel closed;
    WindowModel open;
    ManualScheduler clock;
    manager.setScheduler(&clock);
    manager.registerSessionProviderLater(&closed, &window);
    manager.registerSessionProviderLater(&open, &window);
    manager.removeSessionProvider(closed.id()); // closed within the delay
    EXPECT_FALSE(manager.hasSessionProvider(open.id()));
    ASSERT_EQ(clock.pending().size(), 2u);
    EXPECT_EQ(clock.pending().front()->delayMs, SessionManager::kRegistrationDelayMs);
    clock.fire();
    EXPECT_FALSE(manager.hasSessionProvider(closed.id()));
    EXPECT_TRUE(manager.hasSessionProvider(open.id()));
    manager.saveSession();
    EXPECT_EQ(manager.loadSessionStates().size(), 1);
}

TEST(SessionManager, GoneWindowsAreNotSnapshotted) {
    SessionManager manager;
    WindowModel model;
    {
        QObject window;
        manager.registerSessionProvider(&model, &window);
    }
    manager.saveSession();
    EXPECT_EQ(sessionBytes(), "[]");
}

// A stored window that does not read is never dropped silently: the others come back, the user
// is told, and the file is kept aside before a save replaces it.
TEST(SessionManager, AnUnreadableStateIsToldAndTheFileKept) {
    const QDir folder = QFileInfo(SessionManager::sessionFilePath()).dir();
    for (const QString& name : folder.entryList({QStringLiteral("session.json*")}, QDir::Files))
        ASSERT_TRUE(QFile::remove(folder.filePath(name)));
    const QByteArray stored = arrayOf(
        {stateWithFilter(".a").toJson(), QJsonObject{{"jsonInput", 1}}, stateWithFilter(".c").toJson()});
    writeSession(stored);
    SessionManager manager;
    QString problem;
    const QList<WindowState> states = manager.loadSessionStates(&problem);
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0].filterText, ".a");
    EXPECT_EQ(states[1].filterText, ".c");
    const QStringList copies = folder.entryList({QStringLiteral("session.json.unreadable-*")});
    ASSERT_EQ(copies.size(), 1);
    QFile kept(folder.filePath(copies.constFirst()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), stored);
    EXPECT_EQ(problem,
              QStringLiteral("“session.json” holds 1 window that could not be read (Expected a string "
                             "under \"jsonInput\"), so it is not restored. The other windows were "
                             "restored. The file is kept as “%1”.")
                  .arg(copies.constFirst()));
}

TEST(SessionManager, LegacyEntryIsMigrated) {
    writeSession("{}");
    WindowState big = stateWithFilter(".b");
    big.jsonInput = QString(kLargeTextByteLimit + 1, QLatin1Char('a'));
    PreferenceStore::open()->setValue(SessionManager::legacyDefaultsKey(),
                                      arrayOf({stateWithFilter(".a").toJson(), big.toJson()}));

    SessionManager manager;
    const QList<WindowState> states = manager.loadSessionStates();
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[1].jsonInput.size(), kLargeTextByteLimit + 1); // this launch gets it whole
    EXPECT_FALSE(PreferenceStore::open()->contains(SessionManager::legacyDefaultsKey()));

    const QJsonArray stored = QJsonDocument::fromJson(sessionBytes()).array();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(WindowState::fromJson(stored[0]), states[0]);
    EXPECT_EQ(WindowState::fromJson(stored[1])->jsonInput, "");
}

TEST(SessionManager, InvalidFileWithoutLegacyGivesNothingAndStays) {
    writeSession("not json");
    SessionManager manager;
    EXPECT_TRUE(manager.loadSessionStates().isEmpty());
    EXPECT_EQ(sessionBytes(), "not json");
}

TEST(SessionManager, UndecodableLegacyEntryStays) {
    PreferenceStore::open()->setValue(SessionManager::legacyDefaultsKey(), QByteArray("{\"no\": 1}"));
    SessionManager manager;
    EXPECT_TRUE(manager.loadSessionStates().isEmpty());
    EXPECT_TRUE(PreferenceStore::open()->contains(SessionManager::legacyDefaultsKey()));
    EXPECT_FALSE(QFile::exists(SessionManager::sessionFilePath()));
}

TEST(SessionManager, EachWriteKeepsThePreviousFileAsAPrivateBackup) {
    SessionManager manager;
    QObject window;
    WindowModel model;
    model.setFilterText(QStringLiteral(".first"));
    manager.registerSessionProvider(&model, &window);
    manager.saveSession();
    const QByteArray first = sessionBytes();
    EXPECT_FALSE(QFile::exists(SessionManager::backupFilePath())); // the first write had nothing to keep

    model.setFilterText(QStringLiteral(".second"));
    manager.saveSession();
    QFile backup(SessionManager::backupFilePath());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), first);
    EXPECT_TRUE(sessionBytes().contains(".second"));
    EXPECT_EQ(QFile::permissions(SessionManager::backupFilePath()) & 0x0077, 0);
    EXPECT_EQ(QFile::permissions(SessionManager::backupFilePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
}

// The names in the session's folder that match `pattern`, sorted.
QStringList namesInSessionFolder(const QString& pattern) {
    QStringList names = QFileInfo(SessionManager::sessionFilePath())
                            .dir()
                            .entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

void removeFromSessionFolder(const QString& pattern) {
    const QDir folder = QFileInfo(SessionManager::sessionFilePath()).dir();
    for (const QString& name : namesInSessionFolder(pattern))
        ASSERT_TRUE(removeTreeNoFollow(folder.filePath(name)));
}

// The names in the session's folder that start with "session.json", sorted.
QStringList sessionNames() {
    return namesInSessionFolder(QStringLiteral("session.json*"));
}

void removeSessionNames() {
    removeFromSessionFolder(QStringLiteral("session.json*"));
}

// Files of this process may grow to `limit` bytes while it lives, as on a nearly full disk: a
// longer write fails (and raises no signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = limit;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

// A disk too full for the session: every save says so and why, the file of the last good save
// stays whole and loadable, and no staging name outlives a save, however many fail in a row.
TEST(SessionManager, ASaveTheDiskCannotTakeIsReportedAndLeavesNothingBehind) {
    removeSessionNames();
    SessionManager manager;
    QObject window;
    WindowModel model;
    model.setFilterText(QStringLiteral(".older"));
    manager.registerSessionProvider(&model, &window);
    manager.saveSession();
    const QByteArray older = sessionBytes();
    model.setFilterText(QStringLiteral(".stored"));
    manager.saveSession();
    const QByteArray stored = sessionBytes();
    ASSERT_TRUE(stored.contains(".stored"));

    model.setJsonInput(QString(256 * 1024, QLatin1Char('7')));
    model.setFilterText(QStringLiteral(".large"));
    QSignalSpy saves(&manager, &SessionManager::sessionSaved);
    QSignalSpy failures(&manager, &SessionManager::sessionSaveFailed);
    {
        const FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.isSet());
        manager.saveSession();
        manager.saveSession();
        manager.saveSessionInBackground();
        ASSERT_TRUE(testsupport::waitFor([&] { return saves.count() == 3; }));
    }
    ASSERT_EQ(failures.count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(saves.at(i).at(0).toBool());
        EXPECT_EQ(failures.at(i).at(0).toString(), QString::fromLocal8Bit(std::strerror(EFBIG)));
    }
    EXPECT_EQ(sessionBytes(), stored);
    // Nor does a failed save replace the backup: it still is the file before the last good save.
    EXPECT_EQ(fileBytes(SessionManager::backupFilePath()), older);
    EXPECT_EQ(sessionNames(), (QStringList{"session.json", "session.json.bak"}));

    // Once there is room again, the next save writes the window whole.
    manager.saveSession();
    ASSERT_EQ(saves.count(), 4);
    EXPECT_TRUE(saves.at(3).at(0).toBool());
    EXPECT_EQ(failures.count(), 3);
    EXPECT_TRUE(sessionBytes().contains(".large"));
    EXPECT_EQ(sessionNames(), (QStringList{"session.json", "session.json.bak"}));
}

// The backup is the file the save replaces, under its own name only, whatever earlier saves
// left: the backup already being that file, or the staging name of the backup still there.
TEST(SessionManager, TheBackupLeavesNoStagingNameBehind) {
    const QString path = SessionManager::sessionFilePath();
    const QString backup = SessionManager::backupFilePath();
    const QString staging = backup + ".new";
    const auto link = [](const QString& from, const QString& to) {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    const struct {
        const char* what;
        std::function<bool()> leave;
    } cases[] = {
        {"the backup is the session file", [&] { return link(path, backup); }},
        {"the staging name is a third name of the session file",
         [&] { return link(path, backup) && link(path, staging); }},
        {"the staging name is a file of its own",
         [&] {
             QFile file(staging);
             return file.open(QIODevice::WriteOnly) && file.write("[\"partial") > 0;
         }},
        {"the staging name is a link to the session file", [&] { return QFile::link(path, staging); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeSessionNames();
        writeSession(arrayOf({stateWithFilter(".previous").toJson()}));
        ASSERT_TRUE(c.leave());

        SessionManager manager;
        QObject window;
        WindowModel model;
        model.setFilterText(QStringLiteral(".next"));
        manager.registerSessionProvider(&model, &window);
        manager.saveSession();

        EXPECT_EQ(sessionNames(), (QStringList{"session.json", "session.json.bak"}));
        EXPECT_TRUE(sessionBytes().contains(".next"));
        QFile kept(backup);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll().contains(".previous"));
    }
}

TEST(SessionManager, ASessionFileThatIsNoRegularFileIsNeitherReadNorWrittenThrough) {
    const QString path = SessionManager::sessionFilePath();
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"link to /dev/zero", [&] { return QFile::link("/dev/zero", path); }},
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"link to a FIFO",
         [&] {
             const QString fifo = testsupport::scratchDir() + "/session.fifo";
             return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 && QFile::link(fifo, path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        ASSERT_TRUE(c.make());
        SessionManager manager;
        EXPECT_TRUE(manager.loadSessionStates().isEmpty()); // neither blocks nor reads without end

        QObject window;
        WindowModel model;
        manager.registerSessionProvider(&model, &window);
        QSignalSpy saved(&manager, &SessionManager::sessionSaved);
        manager.saveSession();
        ASSERT_EQ(saved.count(), 1);
        EXPECT_TRUE(saved.at(0).at(0).toBool());
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_EQ(manager.loadSessionStates().size(), 1);
    }
    EXPECT_FALSE(QFileInfo("/dev/zero").isFile());
}

// A folder where the session file belongs is set aside whole, and the session is saved in its
// place, whether the folder was there at launch or came later.
TEST(SessionManager, AFolderInPlaceOfTheSessionIsSetAsideAndTheSessionSaved) {
    const QString path = SessionManager::sessionFilePath();
    for (const bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "at launch" : "at save");
        const QDir folder = QFileInfo(path).dir();
        for (const QString& name : folder.entryList({QStringLiteral("session.json*")})) {
            ASSERT_TRUE(removeTreeNoFollow(folder.filePath(name)));
        }
        ASSERT_TRUE(QDir().mkpath(path + "/inner"));
        QFile inner(path + "/inner/kept.txt");
        ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
        inner.write("kept");
        inner.close();

        SessionManager manager;
        if (atLaunch) {
            EXPECT_TRUE(manager.loadSessionStates().isEmpty());
        }
        QObject window;
        WindowModel model;
        model.setFilterText(QStringLiteral(".kept"));
        manager.registerSessionProvider(&model, &window);
        QSignalSpy saved(&manager, &SessionManager::sessionSaved);
        manager.saveSession();
        ASSERT_EQ(saved.count(), 1);
        EXPECT_TRUE(saved.at(0).at(0).toBool());
        EXPECT_TRUE(QFileInfo(path).isFile());
        const QList<WindowState> states = manager.loadSessionStates();
        ASSERT_EQ(states.size(), 1);
        EXPECT_EQ(states[0].filterText, ".kept");
        const QStringList aside = folder.entryList({QStringLiteral("session.json.unreadable-*")}, QDir::Dirs);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QFile::exists(folder.filePath(aside[0]) + "/inner/kept.txt"));
    }
}

TEST(SessionManager, WindowsWaitingForTheirRegistrationAreSaved) {
    SessionManager manager;
    QObject window;
    WindowModel model;
    model.setFilterText(QStringLiteral(".pending"));
    manager.registerSessionProviderLater(&model, &window);
    manager.saveSession();
    const QList<WindowState> states = manager.loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].filterText, ".pending");
}

TEST(SessionManager, TheSaveAtQuitIsTheLastWrite) {
    ManualScheduler clock;
    SessionManager manager;
    manager.setScheduler(&clock);
    QObject window;
    WindowModel model;
    manager.registerSessionProvider(&model, &window);
    QSignalSpy saved(&manager, &SessionManager::sessionSaved);
    manager.saveFinalSession();
    EXPECT_EQ(sessionBytes(), QJsonDocument(QJsonArray{SessionManager::snapshotState(model).toJson()})
                                  .toJson(QJsonDocument::Compact));
    // Windows closing on the way out, another signal, a save scheduled by an edit: no write.
    manager.removeSessionProvider(model.id());
    manager.saveFinalSession();
    manager.saveSession();
    manager.scheduleSessionSave(0.05);
    EXPECT_TRUE(clock.pending().empty());
    clock.fire();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(manager.loadSessionStates().size(), 1);
}

TEST(SessionManager, StatesBeingRestoredStayInTheSession) {
    writeSession(arrayOf({stateWithFilter(".a").toJson(), stateWithFilter(".b").toJson()}));
    SessionManager manager;
    QObject context;
    std::optional<QList<WindowState>> loaded;
    manager.loadSessionInBackground(&context, [&](const QList<WindowState>& states) { loaded = states; });
    // A save while the file is still being read waits for it and keeps both.
    manager.saveSession();
    EXPECT_EQ(manager.loadSessionStates().size(), 2);
    ASSERT_TRUE(testsupport::waitFor([&] { return loaded.has_value(); }));
    EXPECT_EQ(loaded->size(), 2);
    ASSERT_EQ(manager.statesToRestore().size(), 2);

    // The first window opens and registers; the second is still to come.
    QObject window;
    WindowModel model(manager.statesToRestore().constFirst());
    model.setFilterText(QStringLiteral(".opened"));
    manager.registerSessionProviderLater(&model, &window);
    manager.restoredState();
    manager.saveSession();
    QStringList filters;
    for (const WindowState& state : manager.loadSessionStates())
        filters.append(state.filterText);
    filters.sort();
    EXPECT_EQ(filters, (QStringList{".b", ".opened"}));
}

// The file is what Qt's JSON writer makes of the trimmed states, compactly, whether a window's
// texts were encoded for this save or kept from the last.
TEST(SessionManager, TheSessionFileIsTheCompactJsonOfTheTrimmedStates) {
    WindowState full = stateWithFilter(QStringLiteral(".a | \"caf\u00e9\\t\" | \"\\u0001\""));
    full.jsonInput = QStringLiteral("{\"k\": \"line\\nbreak \u2028 \U0001F600 \\\"q\\\" \\\\ /\"}\n");
    full.outputText = QStringLiteral("\"caf\u00e9\"\n\u0007\u001f");
    full.isError = true;
    full.isCompact = true;
    full.frame = QRectF(-12.5, 40, 1100, 680.25);
    full.history = QStringList{".a", ".b"};
    full.sortKeys = true;
    full.indent = IndentStyle::tab();
    full.inputMode = InputMode::raw;
    full.variables = QList<JQVariable>{
        {.name = QStringLiteral("v"), .kind = JQVariable::Kind::json, .value = QStringLiteral("[1, \"é\"]")}};
    full.showsDebugPane = true;
    full.documentURL = QUrl::fromLocalFile("/tmp/in put.json");
    full.splitFraction = 0.25;
    full.projectURL = QUrl::fromLocalFile("/tmp/p.Kestrum");
    full.projectBookmark = QByteArray("\x01\x02mark");
    full.projectDirty = false;
    WindowState bare = stateWithFilter(QString());
    bare.jsonInput.clear();
    WindowState largeOutput = stateWithFilter(QStringLiteral(".big"));
    largeOutput.outputText = QString(kLargeTextByteLimit + 1, QLatin1Char('x'));
    largeOutput.isError = true;
    // An input too large for the file that no file of its own keeps: a clean project window's,
    // which its package holds.
    WindowState largeInput = largeOutput;
    largeInput.jsonInput = largeOutput.outputText;
    largeInput.outputText = QStringLiteral("1");
    largeInput.projectURL = QUrl::fromLocalFile("/tmp/large.Kestrum");
    largeInput.projectDirty = false;

    const QList<QList<WindowState>> sessions = {{}, {full}, {bare, full}, {largeOutput, largeInput, full}};
    for (const QList<WindowState>& states : sessions) {
        SCOPED_TRACE(states.size());
        QJsonArray array;
        QList<SessionManager::TakenState> taken;
        for (const WindowState& state : states) {
            array.append(SessionManager::trimmedForStorage(state).toJson());
            taken.append({state, {}, 0, QUuid::createUuid(), 1, {}});
        }
        const QByteArray expected = QJsonDocument(array).toJson(QJsonDocument::Compact);
        EXPECT_EQ(SessionManager::encodeTakenStates(taken), expected);
        auto forms = std::make_shared<SessionManager::StoredForms>();
        EXPECT_EQ(SessionManager::encodeTakenStates(taken, forms.get()), expected);
        EXPECT_EQ(SessionManager::encodeTakenStates(taken, forms.get()), expected);
    }
}

// A save encodes again only what changed since the last: a new filter and its output are
// written with the input encoded at an earlier save, which is not read again; a new input is.
TEST(SessionManager, ASaveEncodesAgainOnlyWhatChangedSinceTheLast) {
    SessionManager manager;
    QObject window;
    WindowModel model;
    model.setWindowFrameSource([] { return QRectF(10, 20, 300, 200); });
    const auto reads = std::make_shared<std::atomic<int>>(0);
    const auto paneInput = [&model, reads](const QByteArray& text) {
        model.setJsonInputFromPane(text.size(), [reads, text] {
            ++*reads;
            return text;
        });
    };
    paneInput("{\"a\": \"caf\xc3\xa9\"}");
    model.setFilterText(QStringLiteral(".a"));
    model.setOutput(QStringLiteral("\"caf\u00e9\""), false);
    manager.registerSessionProvider(&model, &window);
    QSignalSpy saves(&manager, &SessionManager::sessionSaved);
    const auto stored = [&](bool inBackground) -> WindowState {
        const qsizetype before = saves.count();
        if (inBackground)
            manager.saveSessionInBackground();
        else
            manager.saveSession();
        EXPECT_TRUE(testsupport::waitFor([&] { return saves.count() == before + 1; }));
        const QList<WindowState> states = SessionManager::loadSessionStates();
        return states.size() == 1 ? states[0] : WindowState{};
    };

    WindowState state = stored(true);
    EXPECT_EQ(*reads, 1);
    EXPECT_EQ(state.jsonInput, "{\"a\": \"caf\u00e9\"}");

    // One key in the filter, and its run's output.
    model.setFilterText(QStringLiteral(".a|length"));
    model.setOutput(QStringLiteral("4"), false);
    state = stored(true);
    EXPECT_EQ(*reads, 1);
    EXPECT_EQ(state.jsonInput, "{\"a\": \"caf\u00e9\"}");
    EXPECT_EQ(state.filterText, ".a|length");
    EXPECT_EQ(state.outputText, "4");
    EXPECT_EQ(state.frame, QRectF(10, 20, 300, 200));
    // The save at quit keeps them too.
    state = stored(false);
    EXPECT_EQ(*reads, 1);
    EXPECT_EQ(state.outputText, "4");

    // A new input is read and written.
    paneInput("[2]");
    model.setOutput(QStringLiteral("2"), false);
    state = stored(true);
    EXPECT_EQ(*reads, 2);
    EXPECT_EQ(state.jsonInput, "[2]");
    EXPECT_EQ(state.outputText, "2");
    EXPECT_EQ(SessionManager::snapshotState(model), state);
}

// A session file from a version that kept no digest of the packages: a clean window is its
// package; an edited one stands, and says so when its package was changed after the session file.
// A package that does not read is not bound to the window.
TEST(SessionManager, WithoutDigestsCleanWindowsComeBackFromThePackageAndEditedOnesStand) {
    using Notice = SessionManager::RestoreNotice::Kind;
    struct Case {
        const char* name;
        bool dirty;
        int packageSecondsAfterSession;
        bool corrupt;
        const char* expectedFilter;
        Notice expectedNotice;
    };
    const Case cases[] = {
        {"clean, package newer", false, 5, false, ".a | . + 100", Notice::none},
        {"clean, package older", false, -5, false, ".a | . + 100", Notice::none},
        {"dirty, package newer", true, 5, false, ".a", Notice::packageChanged},
        {"dirty, package older", true, -5, false, ".a", Notice::none},
        {"clean, package newer but unreadable", false, 5, true, ".a", Notice::packageUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder =
            testsupport::testFolder() + '/' + QString::fromLatin1(c.name).replace(' ', '-');
        QDir().mkpath(folder);
        const QUrl package = QUrl::fromLocalFile(folder + "/S1.Kestrum");
        WindowModel saved;
        saved.setJsonInput(QStringLiteral("{\"a\": 1}"));
        saved.setFilterText(QStringLiteral(".a | . + 100"));
        saved.setOutput(QStringLiteral("101"), false);
        ASSERT_EQ(ProjectDocument::writeProject(saved, package), std::nullopt);
        const QString document = package.toLocalFile() + "/document.json";
        if (c.corrupt) {
            QFile file(document);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("{");
        }

        WindowState inSession = stateWithFilter(QStringLiteral(".a"));
        inSession.jsonInput = QStringLiteral("{\"a\": 1}");
        inSession.outputText = QStringLiteral("1");
        inSession.frame = QRectF(30, 40, 900, 600);
        inSession.documentURL = QUrl::fromLocalFile("/tmp/small.json");
        inSession.projectURL = package;
        inSession.projectDirty = c.dirty;
        writeSession(arrayOf({inSession.toJson()}));
        const QDateTime sessionWritten = QFileInfo(SessionManager::sessionFilePath()).lastModified();
        QFile documentFile(document);
        ASSERT_TRUE(documentFile.open(QIODevice::ReadWrite));
        ASSERT_TRUE(documentFile.setFileTime(sessionWritten.addSecs(c.packageSecondsAfterSession),
                                             QFileDevice::FileModificationTime));
        documentFile.close();

        QList<SessionManager::RestoreNotice> notices;
        const QList<WindowState> states = SessionManager::loadSessionStates(nullptr, &notices);
        ASSERT_EQ(states.size(), 1);
        const WindowState& state = states[0];
        EXPECT_EQ(state.filterText, c.expectedFilter);
        const bool fromPackage = state.filterText != ".a";
        EXPECT_EQ(state.outputText, fromPackage ? "101" : "1");
        EXPECT_EQ(state.frame, inSession.frame);
        EXPECT_EQ(state.projectURL, c.corrupt ? std::nullopt : std::optional(package));
        EXPECT_EQ(state.documentURL, inSession.documentURL);
        EXPECT_EQ(state.projectDirty.value_or(false), fromPackage ? false : c.dirty);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].kind, c.expectedNotice);
    }
}

timespec modifiedAt(const QString& path) {
    struct stat entry {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &entry), 0);
    return entry.st_mtim;
}

// Puts `bytes` into the file at `path` as `cp -p` does over an existing file: the same file,
// its contents replaced, its modification time set to `time`.
void copyOverKeepingTime(const QString& path, const QByteArray& bytes, const timespec& time) {
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(native.constData(), &before), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(native.constData(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
}

// The session's copy of a project window names the document it was made from: a clean window
// whose package is no longer that document comes back with what the package holds, whatever the
// package's time says; an edited one comes back with its edits, still edited, and says that its
// package changed (unless the package holds those very edits); an unchanged package leaves the
// copy as it stands, and one that does not read is not bound to the window.
TEST(SessionManager, AWindowWhosePackageChangedSinceTheSessionsCopyKeepsItsEdits) {
    using Notice = SessionManager::RestoreNotice::Kind;
    enum class Then {
        nothing,
        savedWithoutSessionSave,
        savedAsStoredWithoutSessionSave,
        replacedWithOlderTime,
        rewrittenInTheSameTick,
        corrupted
    };
    struct Case {
        const char* name;
        bool editedBeforeSessionSave;
        Then then;
        const char* expectedFilter;
        bool expectedDirty;
        Notice expectedNotice;
    };
    const Case cases[] = {
        {"edited, then edited again and saved, the session not written since", true,
         Then::savedWithoutSessionSave, ".a | . + 1", true, Notice::packageChanged},
        {"edited, then saved, the session not written since", true, Then::savedAsStoredWithoutSessionSave,
         ".a | . + 1", false, Notice::none},
        {"edited, not saved", true, Then::nothing, ".a | . + 1", true, Notice::none},
        {"clean, unchanged", false, Then::nothing, ".a", false, Notice::none},
        {"clean, replaced by a copy with an older time", false, Then::replacedWithOlderTime, ".b", false,
         Notice::none},
        {"edited, replaced by a copy with an older time", true, Then::replacedWithOlderTime, ".a | . + 1",
         true, Notice::packageChanged},
        {"clean, rewritten within the same time and size", false, Then::rewrittenInTheSameTick, ".b", false,
         Notice::none},
        {"edited, package unreadable", true, Then::corrupted, ".a | . + 1", false, Notice::packageUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder =
            testsupport::testFolder() + '/' + QString::fromLatin1(c.name).replace(' ', '-').replace(',', '_');
        QDir().mkpath(folder);
        const QUrl package = QUrl::fromLocalFile(folder + "/P.Kestrum");
        const QString document = package.toLocalFile() + "/document.json";

        // The window as a project opened from its package.
        WindowModel source;
        source.setJsonInput(QStringLiteral("{\"a\": 1, \"b\": 2}"));
        source.setFilterText(QStringLiteral(".a"));
        source.setOutput(QStringLiteral("1"), false);
        ASSERT_EQ(ProjectDocument::writeProject(source, package), std::nullopt);
        ProjectDocument::ReadResult opened = ProjectDocument::readProject(package);
        ASSERT_TRUE(opened.state);
        ASSERT_EQ(opened.state->projectDocumentDigest, ProjectDocument::contentsDigest(fileBytes(document)));
        WindowModel model(*opened.state);
        model.setProjectURL(package);
        model.setWindowFrameSource([] { return QRectF(30, 40, 900, 600); });

        SessionManager manager;
        QObject window;
        manager.registerSessionProvider(&model, &window);
        if (c.editedBeforeSessionSave) {
            model.setFilterText(QStringLiteral(".a | . + 1"));
            model.setOutput(QStringLiteral("2"), false);
            model.setProjectDirty(true);
        }
        manager.saveSession();

        // Another project's document, of the same size as this one's.
        WindowModel other;
        other.setJsonInput(source.jsonInput());
        other.setFilterText(QStringLiteral(".b"));
        other.setOutput(QStringLiteral("2"), false);
        const QUrl otherPackage = QUrl::fromLocalFile(folder + "/Other.Kestrum");
        ASSERT_EQ(ProjectDocument::writeProject(other, otherPackage), std::nullopt);
        const QByteArray otherBytes = fileBytes(otherPackage.toLocalFile() + "/document.json");
        ASSERT_EQ(otherBytes.size(), fileBytes(document).size());

        switch (c.then) {
        case Then::nothing:
            break;
        case Then::savedAsStoredWithoutSessionSave:
            // The project save of what the session holds; the program ends before the session
            // follows.
            ASSERT_EQ(ProjectDocument::writeProject(model, package), std::nullopt);
            break;
        case Then::savedWithoutSessionSave: {
            // More typing, then the project save; the program ends before the session follows.
            model.setFilterText(QStringLiteral(".a | . + 2"));
            model.setOutput(QStringLiteral("3"), false);
            QString digest;
            ASSERT_EQ(ProjectDocument::writeProject(model, package, ProjectPackage::Existing::otherFilesKept,
                                                    &digest),
                      std::nullopt);
            EXPECT_EQ(digest, ProjectDocument::contentsDigest(fileBytes(document)));
            break;
        }
        case Then::replacedWithOlderTime: {
            timespec older = modifiedAt(SessionManager::sessionFilePath());
            older.tv_sec -= 3600;
            copyOverKeepingTime(document, otherBytes, older);
            break;
        }
        case Then::rewrittenInTheSameTick:
            copyOverKeepingTime(document, otherBytes, modifiedAt(document));
            break;
        case Then::corrupted:
            copyOverKeepingTime(document, "{", modifiedAt(document));
            break;
        }

        QList<SessionManager::RestoreNotice> notices;
        const QList<WindowState> states = SessionManager::loadSessionStates(nullptr, &notices);
        ASSERT_EQ(states.size(), 1);
        const WindowState& state = states[0];
        EXPECT_EQ(state.filterText, c.expectedFilter);
        EXPECT_EQ(state.projectDirty.value_or(false), c.expectedDirty);
        EXPECT_EQ(state.frame, QRectF(30, 40, 900, 600));
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].kind, c.expectedNotice);
        if (c.then == Then::corrupted) {
            // Never bound to a package it cannot read, which a save would then write over.
            EXPECT_EQ(state.projectURL, std::nullopt);
            EXPECT_EQ(fileBytes(document), "{");
        } else {
            EXPECT_EQ(state.projectURL, package);
            // A save compares this with the package and asks when they differ.
            EXPECT_EQ(state.projectDocumentDigest == ProjectDocument::contentsDigest(fileBytes(document)),
                      c.expectedNotice == Notice::none);
        }
    }
}

// A project window whose input is too large for the session comes back with its package's input,
// not as an empty window whose next save would empty the project.
TEST(SessionManager, AProjectWindowStoredWithoutItsInputComesBackFromThePackage) {
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Large.Kestrum");
    WindowModel source;
    source.setJsonInput(QLatin1Char('"') + QString(int(kLargeTextByteLimit), QLatin1Char('a')) +
                        QLatin1Char('"'));
    source.setFilterText(QStringLiteral("length"));
    ASSERT_EQ(ProjectDocument::writeProject(source, package), std::nullopt);
    ProjectDocument::ReadResult opened = ProjectDocument::readProject(package);
    ASSERT_TRUE(opened.state);
    WindowModel model(*opened.state);
    model.setProjectURL(package);

    SessionManager manager;
    QObject window;
    manager.registerSessionProvider(&model, &window);
    manager.saveSession();
    ASSERT_LT(sessionBytes().size(), 100'000);

    const QList<WindowState> states = SessionManager::loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].jsonInput.size(), kLargeTextByteLimit + 2);
    EXPECT_EQ(states[0].filterText, "length");
    EXPECT_EQ(states[0].projectDirty, false);
}

// A session none of whose windows reads is no session: the windows come back from its backup, the
// user is told, the file is kept aside, and the backup is not rotated away until a session holding
// the windows it gave back has been written.
TEST(SessionManager, ASessionNoneOfWhoseWindowsReadsComesBackFromItsBackup) {
    const QDir folder = QFileInfo(SessionManager::sessionFilePath()).dir();
    for (const QString& name : folder.entryList({QStringLiteral("session.json*")}, QDir::Files))
        ASSERT_TRUE(QFile::remove(folder.filePath(name)));
    const QByteArray backup = arrayOf({stateWithFilter(".kept").toJson()});
    {
        QFile file(SessionManager::backupFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(backup);
    }
    const QByteArray damaged = R"([{"jsonInput":1},{"filterText":".x"}])";
    writeSession(damaged);

    QString problem;
    const QList<WindowState> states = SessionManager::loadSessionStates(&problem);
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].filterText, ".kept");
    EXPECT_TRUE(problem.startsWith("“session.json” could not be read: none of its 2 windows could be read ("))
        << problem.toStdString();
    EXPECT_TRUE(problem.contains("The windows were restored from its backup of ")) << problem.toStdString();
    const QStringList copies = folder.entryList({QStringLiteral("session.json.unreadable-*")});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(fileBytes(folder.filePath(copies.constFirst())), damaged);

    // The launch's window and a new one, saved twice (an edit, another edit).
    SessionManager manager;
    QObject window;
    WindowModel restored(states[0]);
    WindowModel added;
    added.setFilterText(QStringLiteral(".new"));
    manager.registerSessionProvider(&restored, &window);
    manager.registerSessionProvider(&added, &window);
    manager.saveSession();
    EXPECT_EQ(fileBytes(SessionManager::backupFilePath()), backup);
    manager.saveSession();
    QStringList backedUp;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(fileBytes(SessionManager::backupFilePath())).array())
        backedUp.append(value.toObject().value("filterText").toString());
    EXPECT_EQ(backedUp, (QStringList{".kept", ".new"}));
}

QStringList unreadableCopies() {
    return QFileInfo(SessionManager::sessionFilePath())
        .dir()
        .entryList({QStringLiteral("session.json.unreadable-*")}, QDir::Files);
}

void removeSessionFiles() {
    const QDir folder = QFileInfo(SessionManager::sessionFilePath()).dir();
    for (const QString& name : folder.entryList({QStringLiteral("session.json*")}, QDir::Files))
        ASSERT_TRUE(QFile::remove(folder.filePath(name)));
}

// A session file that does not read comes back from its backup, the user is told, the damaged
// file is kept aside, and the saves after it do not put the damaged file in the backup's place.
TEST(SessionManager, AnUnreadableSessionComesBackFromItsBackupWhichTheNextSavesKeep) {
    const struct {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
    } damages[] = {
        {"truncated to half", [](const QByteArray& good) { return good.first(good.size() / 2); }},
        {"random bytes",
         [](const QByteArray& good) {
             QByteArray bytes(good.size(), '\0');
             for (qsizetype i = 0; i < bytes.size(); ++i)
                 bytes[i] = char((i * 7919 + 13) % 251);
             return bytes;
         }},
        {"an object", [](const QByteArray&) { return QByteArray(R"({"not":"an array"})"); }},
        {"empty", [](const QByteArray&) { return QByteArray(); }},
    };
    for (const bool backupReads : {true, false}) {
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(d.name) + (backupReads ? ", backup reads" : ", backup damaged too"));
            removeSessionFiles();
            QByteArray good;
            {
                SessionManager manager;
                QObject window;
                WindowModel model;
                model.setFilterText(QStringLiteral(".kept"));
                manager.registerSessionProvider(&model, &window);
                manager.saveSession();
                manager.saveSession(); // as a normal quit leaves it: the backup holds the whole session
                good = sessionBytes();
                ASSERT_EQ(fileBytes(SessionManager::backupFilePath()), good);
            }
            const QByteArray damaged = d.damage(good);
            writeSession(damaged);
            if (!backupReads) {
                QFile backup(SessionManager::backupFilePath());
                ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
                backup.write("[{");
            }
            const QByteArray backupBefore = fileBytes(SessionManager::backupFilePath());

            QString problem;
            const QList<WindowState> states = SessionManager::loadSessionStates(&problem);
            EXPECT_TRUE(problem.startsWith("“session.json” could not be read: ")) << problem.toStdString();
            const QStringList copies = unreadableCopies();
            ASSERT_EQ(copies.size(), 1);
            EXPECT_TRUE(
                problem.endsWith(QStringLiteral(" The file is kept as “%1”.").arg(copies.constFirst())))
                << problem.toStdString();
            EXPECT_EQ(
                fileBytes(QFileInfo(SessionManager::sessionFilePath()).dir().filePath(copies.constFirst())),
                damaged);
            if (backupReads) {
                EXPECT_TRUE(problem.contains("The windows were restored from its backup of "))
                    << problem.toStdString();
                ASSERT_EQ(states.size(), 1);
                EXPECT_EQ(states[0].filterText, ".kept");
            } else {
                EXPECT_TRUE(problem.contains("Its backup could not be read either")) << problem.toStdString();
                EXPECT_TRUE(states.isEmpty());
            }

            // The launch's windows are saved, twice (an edit, a quit): the backup the session came
            // back from is never replaced by the damaged file.
            SessionManager manager;
            QObject window;
            WindowModel model(states.isEmpty() ? std::nullopt : std::optional(states[0]));
            manager.registerSessionProvider(&model, &window);
            manager.saveSession();
            EXPECT_EQ(fileBytes(SessionManager::backupFilePath()), backupBefore);
            manager.saveSession();
            if (backupReads) {
                EXPECT_EQ(
                    WindowState::fromJson(
                        QJsonDocument::fromJson(fileBytes(SessionManager::backupFilePath())).array().at(0))
                        ->filterText,
                    ".kept");
            }
            EXPECT_EQ(fileBytes(SessionManager::backupFilePath()), sessionBytes());
        }
    }
}

} // namespace

// A stored filter too long for the field, and such a history entry, are never dropped: the window
// opens with an empty filter, and every save (the session, its backup, the project) writes both
// back as they were stored, until the user sets a filter of their own.
TEST(SessionManager, AStoredFilterTooLongForTheFieldIsSavedBackUntilReplaced) {
    QString longFilter;
    for (int i = 0; longFilter.size() <= WindowModel::kLongestFilter; ++i)
        longFilter += QStringLiteral("def f%1: . + %1; ").arg(i);
    longFilter += QStringLiteral(".a");
    const QString longEntry = longFilter + QStringLiteral(" | f1");
    WindowState stored = stateWithFilter(longFilter);
    stored.history = QStringList{".b", longEntry};

    SessionManager manager;
    QObject window;
    WindowModel model(stored);
    EXPECT_EQ(model.filterText(), "");
    EXPECT_EQ(model.keptLongFilter(), longFilter);
    EXPECT_EQ(model.history(), stored.history);
    EXPECT_TRUE(model.keptLongFilterNotice().contains(QLocale(QLocale::English).toString(longFilter.size())));
    manager.registerSessionProvider(&model, &window);
    const QUrl package = QUrl::fromLocalFile(testsupport::scratchDir() + "/Long.Kestrum");
    const auto savedFilters = [&] {
        QStringList filters;
        const ProjectDocument::ReadResult project = ProjectDocument::readProject(package);
        EXPECT_TRUE(project.state) << project.errorDescription().toStdString();
        filters.append(project.state ? project.state->filterText : QString());
        EXPECT_EQ(project.state ? project.state->history : std::optional<QStringList>(), model.history());
        const QList<WindowState> session = SessionManager::loadSessionStates();
        EXPECT_EQ(session.size(), 1);
        filters.append(session.isEmpty() ? QString() : session.constFirst().filterText);
        EXPECT_EQ(session.isEmpty() ? std::nullopt : session.constFirst().history, model.history());
        QFile backup(SessionManager::backupFilePath());
        EXPECT_TRUE(backup.open(QIODevice::ReadOnly));
        const QJsonArray backupStates = QJsonDocument::fromJson(backup.readAll()).array();
        filters.append(backupStates.first().toObject().value("filterText").toString());
        return filters;
    };

    // An edit elsewhere and two saves of each kind: the backup then holds an earlier save too.
    model.setJsonInput(QStringLiteral("{\"a\": 1}"));
    for (int save = 0; save < 2; ++save) {
        ASSERT_FALSE(ProjectDocument::writeProject(model, package));
        manager.saveSession();
    }
    EXPECT_EQ(savedFilters(), (QStringList{longFilter, longFilter, longFilter}));

    // Setting the filter it already has (the empty one) replaces nothing; a filter of the user's own does.
    model.setFilterText(QString());
    EXPECT_EQ(model.keptLongFilter(), longFilter);
    model.setFilterText(QStringLiteral(".a"));
    EXPECT_EQ(model.keptLongFilter(), std::nullopt);
    EXPECT_EQ(model.keptLongFilterNotice(), "");
    for (int save = 0; save < 2; ++save) {
        ASSERT_FALSE(ProjectDocument::writeProject(model, package));
        manager.saveSession();
    }
    EXPECT_EQ(savedFilters(), (QStringList{".a", ".a", ".a"}));
}

namespace {

// The session's cap for the tests of inputs above it, so that they need no 20 MB texts.
constexpr qint64 kLowCap = 1000;

struct LowCap {
    LowCap() { SessionManager::setStoredTextLimit(kLowCap); }
    ~LowCap() { SessionManager::setStoredTextLimit(0); }
    LowCap(const LowCap&) = delete;
    LowCap& operator=(const LowCap&) = delete;
};

// The kept inputs in the data folder, sorted.
QStringList keptInputNames() {
    return namesInSessionFolder(QStringLiteral("session-input-*"));
}

void removeKeptInputs() {
    removeFromSessionFolder(QStringLiteral("session-input-*"));
}

QByteArray largeInput(char fill) {
    return "[\"" + QByteArray(4 * kLowCap, fill) + "\"]";
}

} // namespace

// An input too large for the session file is kept in a file of its own: written on the pool once
// per input, named again by every later save (the one at quit too, which neither reads nor writes
// it), and removed once neither the session nor its backup names it. A window that came back from
// it names it again without writing it anew.
TEST(SessionManager, AnInputTooLargeForTheSessionFileIsKeptInAFileOfItsOwn) {
    const LowCap cap;
    removeSessionNames();
    removeKeptInputs();
    SessionManager manager;
    QObject window;
    WindowModel model;
    std::shared_ptr<PaneReads> reads =
        setPaneInput(model, largeInput('a').size(), [] { return largeInput('a'); });
    model.setFilterText(QStringLiteral(".a"));
    manager.registerSessionProvider(&model, &window);
    QSignalSpy saves(&manager, &SessionManager::sessionSaved);
    const auto saveInBackground = [&] {
        const qsizetype before = saves.count();
        manager.saveSessionInBackground();
        ASSERT_TRUE(testsupport::waitFor([&] { return saves.count() == before + 1; }));
    };

    ASSERT_NO_FATAL_FAILURE(saveInBackground());
    const QStringList first = keptInputNames();
    ASSERT_EQ(first.size(), 1);
    EXPECT_LT(sessionBytes().size(), kLowCap);
    EXPECT_EQ(fileBytes(SessionManager::keptInputPath(first[0])), largeInput('a'));
    EXPECT_EQ(QFile::permissions(SessionManager::keptInputPath(first[0])) & 0x0077, 0);
    QList<WindowState> states = SessionManager::loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].jsonInput.toUtf8(), largeInput('a'));
    ASSERT_TRUE(states[0].keptInput);
    EXPECT_EQ(states[0].keptInput->fileName, first[0]);
    EXPECT_FALSE(states[0].droppedInputByteCount);

    model.setFilterText(QStringLiteral(".b"));
    ASSERT_NO_FATAL_FAILURE(saveInBackground());
    EXPECT_EQ(manager.saveFinalSession(SessionManager::FinalSaveFailure::keepsSaves), std::nullopt);
    EXPECT_TRUE(manager.inputsNotKept().isEmpty());
    EXPECT_EQ(keptInputNames(), first);
    EXPECT_EQ(reads->elsewhere, 1);
    EXPECT_EQ(reads->onMainThread, 0);
    states = SessionManager::loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].filterText, ".b");
    EXPECT_EQ(states[0].jsonInput.toUtf8(), largeInput('a'));

    // Brought back, the window names the same file: nothing is written again, and it stays.
    const WindowModel restored(states[0]);
    EXPECT_EQ(restored.keptInput(), states[0].keptInput);
    SessionManager next;
    QObject nextWindow;
    next.registerSessionProvider(const_cast<WindowModel*>(&restored), &nextWindow);
    const QDateTime written = QFileInfo(SessionManager::keptInputPath(first[0])).lastModified();
    ASSERT_EQ(next.saveSession(), std::nullopt);
    ASSERT_EQ(next.saveSession(), std::nullopt);
    EXPECT_EQ(keptInputNames(), first);
    EXPECT_EQ(QFileInfo(SessionManager::keptInputPath(first[0])).lastModified(), written);
    next.removeSessionProvider(restored.id());

    // A new input gets a file of its own; the old one stays while the backup names it.
    SessionManager after;
    QObject afterWindow;
    WindowModel edited;
    after.registerSessionProvider(&edited, &afterWindow);
    edited.setJsonInputUtf8(largeInput('b'));
    ASSERT_EQ(after.saveSession(), std::nullopt);
    const QStringList both = keptInputNames();
    EXPECT_EQ(both.size(), 2);
    EXPECT_TRUE(both.contains(first[0]));
    edited.setFilterText(QStringLiteral(".c"));
    ASSERT_EQ(after.saveSession(), std::nullopt);
    const QStringList last = keptInputNames();
    ASSERT_EQ(last.size(), 1);
    EXPECT_NE(last[0], first[0]);
    EXPECT_EQ(fileBytes(SessionManager::keptInputPath(last[0])), largeInput('b'));

    // An input back under the cap is in the session file again, and its file goes.
    edited.setJsonInput(QStringLiteral("[1]"));
    ASSERT_EQ(after.saveSession(), std::nullopt);
    ASSERT_EQ(after.saveSession(), std::nullopt);
    EXPECT_TRUE(keptInputNames().isEmpty());
}

// The save at quit, while a save after edits is writing the same input to its file, waits for that
// file rather than writing the input again.
TEST(SessionManager, TheSaveAtQuitTakesTheFileABackgroundSaveIsWriting) {
    const LowCap cap;
    removeKeptInputs();
    SessionManager manager;
    QObject window;
    WindowModel model;
    std::shared_ptr<PaneReads> reads =
        setPaneInput(model, largeInput('q').size(), [] { return largeInput('q'); });
    reads->held = true;
    manager.registerSessionProvider(&model, &window);
    manager.saveSessionInBackground();
    ASSERT_TRUE(testsupport::waitFor([&] { return reads->isWaiting(); }));
    model.setFilterText(QStringLiteral(".atQuit"));
    std::thread release([&] {
        QThread::msleep(200);
        reads->release();
    });
    EXPECT_EQ(manager.saveFinalSession(), std::nullopt);
    release.join();
    EXPECT_EQ(reads->onMainThread, 0);
    EXPECT_EQ(reads->elsewhere, 1);
    ASSERT_EQ(keptInputNames().size(), 1);
    const std::optional<WindowState> stored = storedWithFilter(QStringLiteral(".atQuit"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->jsonInput.toUtf8(), largeInput('q'));
    ASSERT_TRUE(testsupport::waitFor([&] { return !manager.isWriting(); }));
}

// A kept input that is gone or does not hold what was written never keeps the window out: it comes
// back with an empty input and says why, and a damaged file is kept aside, nothing of it lost. An
// edited project window whose package still is the document its edits were made from takes the
// package's input.
TEST(SessionManager, AKeptInputThatIsGoneOrDamagedIsToldAndKeptAside) {
    const LowCap cap;
    using Notice = SessionManager::RestoreNotice::Kind;
    const struct {
        const char* what;
        std::function<bool(const QString&)> damage;
        bool keptAside;
    } cases[] = {
        {"removed", [](const QString& path) { return QFile::remove(path); }, false},
        {"truncated",
         [](const QString& path) {
             QFile file(path);
             return file.resize(file.size() / 2);
         },
         true},
        {"other bytes of the same size",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::ReadWrite) && file.seek(10) && file.write("zz") == 2;
         },
         true},
        {"longer",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::Append) && file.write("tail") == 4;
         },
         true},
        {"a folder in its place",
         [](const QString& path) { return QFile::remove(path) && QDir().mkpath(path + "/inner"); }, true},
        {"a FIFO in its place",
         [](const QString& path) {
             return QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         },
         true},
    };
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Kept.Kestrum");
    for (const bool project : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (project ? ", edited project window" : ", untitled window"));
            removeSessionNames();
            removeKeptInputs();
            WindowModel model;
            model.setJsonInputUtf8(largeInput('p'));
            if (project) {
                ASSERT_EQ(ProjectDocument::writeProject(model, package), std::nullopt);
                model.setProjectURL(package);
                model.setProjectDocumentDigest(
                    ProjectDocument::contentsDigest(fileBytes(ProjectDocument::documentPath(package))));
                model.setFilterText(QStringLiteral(".edited"));
                model.setProjectDirty(true);
            }
            {
                SessionManager manager;
                QObject window;
                manager.registerSessionProvider(&model, &window);
                ASSERT_EQ(manager.saveSession(), std::nullopt);
            }
            const QStringList names = keptInputNames();
            ASSERT_EQ(names.size(), 1);
            const QString path = SessionManager::keptInputPath(names[0]);
            ASSERT_TRUE(c.damage(path));

            QList<SessionManager::RestoreNotice> notices;
            const QList<WindowState> states = SessionManager::loadSessionStates(nullptr, &notices);
            ASSERT_EQ(states.size(), 1);
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices[0].kind, Notice::keptInputUnreadable);
            EXPECT_TRUE(notices[0].detail.contains(path)) << notices[0].detail.toStdString();
            EXPECT_FALSE(states[0].keptInput);
            const WindowModel restored(states[0]);
            if (project) {
                EXPECT_EQ(states[0].jsonInput.toUtf8(), largeInput('p'));
                EXPECT_EQ(states[0].filterText, ".edited");
                EXPECT_TRUE(notices[0].detail.endsWith("came back with its project's input."));
            } else {
                EXPECT_TRUE(states[0].jsonInput.isEmpty());
                EXPECT_EQ(states[0].droppedInputByteCount, largeInput('p').size());
                EXPECT_TRUE(restored.outputText().contains("did not come back"));
                EXPECT_TRUE(notices[0].detail.endsWith("came back with an empty input."));
            }
            const QStringList aside = QFileInfo(path).dir().entryList({names[0] + ".unreadable-*"},
                                                                      QDir::AllEntries | QDir::System);
            EXPECT_EQ(aside.size(), c.keptAside ? 1 : 0);
            EXPECT_EQ(notices[0].detail.contains("is kept as"), c.keptAside);
            for (const QString& name : aside)
                ASSERT_TRUE(removeTreeNoFollow(QFileInfo(path).dir().filePath(name)));
        }
    }

    // A record naming a file that is none of ours (a session edited by hand) neither reads it nor
    // moves it.
    const QString notes = SessionManager::keptInputPath(QStringLiteral("notes.txt"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the user's notes");
    file.close();
    WindowState named;
    named.filterText = QStringLiteral(".named");
    named.keptInput = WindowState::KeptInput{QStringLiteral("notes.txt"), 16, QStringLiteral("00")};
    writeSession(arrayOf({named.toJson()}));
    QList<SessionManager::RestoreNotice> notices;
    const QList<WindowState> states = SessionManager::loadSessionStates(nullptr, &notices);
    ASSERT_EQ(states.size(), 1);
    EXPECT_TRUE(states[0].jsonInput.isEmpty());
    EXPECT_EQ(states[0].droppedInputByteCount, 16);
    EXPECT_EQ(notices.value(0).kind, Notice::keptInputUnreadable);
    EXPECT_EQ(fileBytes(notes), "the user's notes");
}

// A kept input that cannot be written (a full disk) leaves the session file written without it:
// the save says which window's input it could not keep and why, the window records its size, and
// the save at quit keeps the saves going when the user may still stay. With room again, the next
// save keeps it.
TEST(SessionManager, AnInputItsFileCannotTakeIsToldByTheSave) {
    const LowCap cap;
    removeSessionNames();
    removeKeptInputs();
    SessionManager manager;
    QObject window;
    WindowModel model;
    model.setDocumentURL(QUrl::fromLocalFile(testsupport::testFolder() + "/big.json"));
    const QByteArray input = "[\"" + QByteArray(256 * 1024, 'f') + "\"]";
    model.setJsonInputUtf8(input);
    manager.registerSessionProvider(&model, &window);
    QSignalSpy told(&manager, &SessionManager::sessionInputsNotKept);
    QSignalSpy failed(&manager, &SessionManager::sessionSaveFailed);
    std::optional<QString> failure;
    testsupport::withFileSizeLimit(
        64 * 1024, [&] { failure = manager.saveFinalSession(SessionManager::FinalSaveFailure::keepsSaves); });
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_FALSE(manager.hasSavedFinalSession());
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    ASSERT_EQ(manager.inputsNotKept(),
              (QList<SessionManager::InputNotKept>{{QStringLiteral("big.json"), input.size(), reason}}));
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.at(0).at(0).toString(), SessionManager::inputsNotKeptDescription(manager.inputsNotKept()));
    EXPECT_TRUE(told.at(0).at(0).toString().contains("“big.json” (262,148 bytes)"));
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(keptInputNames().isEmpty());
    QList<WindowState> states = SessionManager::loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].droppedInputByteCount, input.size());

    EXPECT_EQ(manager.saveFinalSession(), std::nullopt);
    EXPECT_TRUE(manager.inputsNotKept().isEmpty());
    EXPECT_TRUE(manager.hasSavedFinalSession());
    states = SessionManager::loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].jsonInput.toUtf8(), input);
}
