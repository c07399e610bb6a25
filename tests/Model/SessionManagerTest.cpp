#include "Kestrum/Model/SessionManager.h"

#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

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
    SessionManager manager;
    QSignalSpy saves(&manager, &SessionManager::sessionSaved);
    for (int i = 0; i < 5; ++i) {
        manager.scheduleSessionSave(0.3);
        QTest::qWait(50);
    }
    EXPECT_EQ(saves.count(), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return saves.count() == 1; }, 2000));
    QTest::qWait(400);
    EXPECT_EQ(saves.count(), 1);

    // A direct save cancels the pending one.
    manager.scheduleSessionSave(0.2);
    manager.saveSession();
    QTest::qWait(400);
    EXPECT_EQ(saves.count(), 2);
}

TEST(SessionManager, WindowClosedBeforeItsRegistrationStaysOut) {
    SessionManager manager;
    QObject window;
    WindowModel closed;
    WindowModel open;
    manager.registerSessionProviderLater(&closed, &window);
    manager.registerSessionProviderLater(&open, &window);
    manager.removeSessionProvider(closed.id()); // closed within the delay
    QTest::qWait(SessionManager::kRegistrationDelayMs + 150);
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
    EXPECT_TRUE(manager.collectStates().isEmpty());
}

TEST(SessionManager, UnreadableStateIsSkippedAndTheFileKept) {
    writeSession(arrayOf(
        {stateWithFilter(".a").toJson(), QJsonObject{{"jsonInput", 1}}, stateWithFilter(".c").toJson()}));
    SessionManager manager;
    const QList<WindowState> states = manager.loadSessionStates();
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0].filterText, ".a");
    EXPECT_EQ(states[1].filterText, ".c");
    // The unreadable file is copied aside before a save replaces it.
    const QStringList copies = QFileInfo(SessionManager::sessionFilePath())
                                   .dir()
                                   .entryList({QStringLiteral("session.json.unreadable-*")});
    EXPECT_EQ(copies.size(), 1);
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

} // namespace
