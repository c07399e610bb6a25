#include "Kestrum/App/AppDelegate.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/TerminationSignals.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Platform/WindowFrames.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/RunRoad.h"
#include "Lanyard/KeyringQueue.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProgressDialog>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace apptest;
using testsupport::waitFor;

namespace {

QStringList modelInputs(const WindowManager& manager) {
    QStringList inputs;
    for (const DocumentWindow* window : manager.windows())
        inputs.append(window->model().jsonInput());
    return inputs;
}

// The document window that has the focus.
DocumentWindow* activeDocumentWindow() {
    return qobject_cast<DocumentWindow*>(QApplication::activeWindow());
}

DocumentWindow* windowOf(const WindowManager& manager, const QUrl& url) {
    for (DocumentWindow* window : manager.windows())
        if (window->model().documentURL() == url || window->model().projectURL() == url)
            return window;
    return nullptr;
}

// The window the user named is in front and key now, and still is a moment later, when the
// launch's delayed steps have run.
void expectInFront(const WindowManager& manager, const QUrl& named) {
    DocumentWindow* window = windowOf(manager, named);
    ASSERT_TRUE(window);
    for (int check = 0; check < 2; ++check) {
        EXPECT_TRUE(waitFor([&] { return activeDocumentWindow() == window; }));
        EXPECT_EQ(KeyWindowTracker::shared().keyModelID(), window->model().id());
        QTest::qWait(AppDelegate::kPaletteReopenDelayMs + 100);
    }
}

} // namespace

// A file named at launch opens after the launch's own windows, the sample window of a first
// launch or the stored session's windows, and ends up in front of them.
TEST(AppDelegateTest, AFileNamedAtLaunchEndsUpInFront) {
    const QUrl named = QUrl::fromLocalFile(testsupport::writeScratchFile("named.json", "[1]"));
    const struct {
        const char* launch;
        QList<WindowState> stored;
    } launches[] = {
        {"first launch", {}},
        {"stored session",
         {stateWith("[\"a\"]", ".", QRectF(10, 20, 1000, 700)),
          stateWith("[\"b\"]", ".", QRectF(40, 50, 1010, 710))}},
    };
    for (const auto& l : launches) {
        SCOPED_TRACE(l.launch);
        QFile::remove(SessionManager::sessionFilePath());
        if (!l.stored.isEmpty())
            writeSession(l.stored);
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        delegate.openURLs({named});
        WindowManager& manager = delegate.windowManager();
        const qsizetype expected = std::max<qsizetype>(l.stored.size(), 1) + 1;
        ASSERT_TRUE(waitFor([&] { return manager.windows().size() == expected; }));
        EXPECT_EQ(manager.windows().constLast(), windowOf(manager, named));
        expectInFront(manager, named);
        EXPECT_EQ(manager.windows().size(), expected);
    }
}

// Of several documents named, the last ends up in front, even when a project named before it
// takes longer to open; a document handed over later comes in front of them all.
TEST(AppDelegateTest, TheLastDocumentNamedEndsUpInFront) {
    const QUrl plain = QUrl::fromLocalFile(testsupport::writeScratchFile("plain.json", "[2]"));
    const QUrl later = QUrl::fromLocalFile(testsupport::writeScratchFile("later.json", "[3]"));
    const QUrl project = QUrl::fromLocalFile(testsupport::scratchDir() + "/Named.Kestrum");
    WindowModel source;
    ASSERT_FALSE(ProjectDocument::writeProject(source, project));
    const QList<QUrl> orders[] = {{project, plain}, {plain, project}};
    for (const QList<QUrl>& order : orders) {
        SCOPED_TRACE(order.constFirst().fileName().toStdString());
        QFile::remove(SessionManager::sessionFilePath());
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        delegate.openURLs(order);
        WindowManager& manager = delegate.windowManager();
        ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 3 && !manager.isReading(); }));
        expectInFront(manager, order.constLast());

        delegate.openURLs({later});
        ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 4; }));
        expectInFront(manager, later);
    }
}

TEST(AppDelegateTest, FirstLaunchOpensOneSampleWindowWithItsOutput) {
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    WindowManager& manager = delegate.windowManager();
    // The stored session is read in the background first.
    ASSERT_TRUE(waitFor([&] { return !manager.windows().isEmpty(); }));
    ASSERT_EQ(manager.windows().size(), 1);
    const WindowModel& model = manager.windows().constFirst()->model();
    EXPECT_EQ(model.jsonInput(), WindowModel::sampleDocument());
    EXPECT_EQ(model.filterText(), ".");
    EXPECT_TRUE(waitFor([&] { return !model.outputText().isEmpty(); }));
    EXPECT_FALSE(model.isError());
    QTest::qWait(AppDelegate::kPaletteReopenDelayMs + 50);
    EXPECT_EQ(manager.windows().size(), 1);
    EXPECT_EQ(appWindowManager(), &manager);
}

// Each stored frame comes back fitted into the screen's available area (a document window's
// minimum is wider than the offscreen screen: each goes to its left edge, its top where it was);
// one stored off every screen or damaged (1e300 points) is brought onto it, no larger than it.
TEST(AppDelegateTest, AStoredSessionComesBackInOrderWithItsFramesFittedToTheScreen) {
    const QList<WindowState> stored = {
        stateWith("[\"a\"]", ".[0]", QRectF(10, 20, 1000, 700)),
        stateWith("[\"b\"]", ".", QRectF(40, 50, 1010, 710)),
        stateWith("[\"c\"]", "length", QRectF(-90000, 90000, 1020, 720)),
        stateWith("[\"d\"]", "length", QRectF(1e300, -1e300, 1e300, 1e300)),
    };
    writeSession(stored);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    WindowManager& manager = delegate.windowManager();
    EXPECT_TRUE(manager.windows().isEmpty()); // the stored windows open a moment later
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 4; }));
    EXPECT_EQ(modelInputs(manager), (QStringList{"[\"a\"]", "[\"b\"]", "[\"c\"]", "[\"d\"]"}));
    EXPECT_EQ(manager.windows()[1]->model().filterText(), ".");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const DocumentWindow* first = manager.windows()[0];
    const QRect outer = first->frameGeometry();
    const QRect content = first->geometry();
    const QMargins decorations(content.left() - outer.left(), content.top() - outer.top(),
                               outer.right() - content.right(), outer.bottom() - content.bottom());
    EXPECT_EQ(content,
              WindowFrames::fittedToScreen(stored[0].frame.toRect(), decorations, first->minimumSize()));
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QRect frame = manager.windows()[i]->frameGeometry();
        EXPECT_EQ(frame.left(), available.left()) << i;
        EXPECT_GE(frame.top(), available.top()) << i;
        EXPECT_LE(frame.bottom(), available.bottom()) << i;
    }
    EXPECT_EQ(manager.windows()[0]->geometry().top(), 20);
    EXPECT_EQ(manager.windows()[1]->geometry().top(), 50);
    EXPECT_EQ(manager.windows()[2]->frameGeometry().bottom(), available.bottom());
    EXPECT_EQ(manager.windows()[3]->frameGeometry().height(), available.height());
    QTest::qWait(AppDelegate::kPaletteReopenDelayMs);
    EXPECT_EQ(manager.windows().size(), 4);
}

TEST(AppDelegateTest, QuitAndRelaunchBringsBackInputsFiltersAndOutputs) {
    QStringList outputs;
    {
        AppDelegate first;
        WindowManager& manager = first.windowManager();
        DocumentWindow* a = manager.openWindow(std::nullopt, std::nullopt, QString("{\"x\": [1, 2]}"));
        DocumentWindow* b = manager.openWindow(std::nullopt, std::nullopt, QString("[3, 4]"));
        a->model().setFilterText(".x");
        b->model().setFilterText("add");
        a->model().setProjectURL(QUrl::fromLocalFile(testsupport::scratchDir() + "/Unsaved.Kestrum"));
        a->model().setProjectDirty(true);
        for (DocumentWindow* window : {a, b})
            window->contentView().runRoad().runFilter();
        ASSERT_TRUE(waitFor(
            [&] { return a->model().outputText() == "[\n  1,\n  2\n]" && b->model().outputText() == "7"; }));
        outputs = {a->model().outputText(), b->model().outputText()};
        ASSERT_TRUE(waitFor([&] {
            return SessionManager::shared().hasSessionProvider(a->model().id()) &&
                   SessionManager::shared().hasSessionProvider(b->model().id());
        }));
        // Quitting never asks, even with unsaved project changes.
        first.terminate();
        EXPECT_TRUE(manager.isTerminating());
        EXPECT_TRUE(manager.windows().isEmpty());
    }
    const QList<WindowState> states = readSessionFile();
    ASSERT_EQ(states.size(), 2);

    AppDelegate second;
    second.applicationDidFinishLaunching();
    WindowManager& manager = second.windowManager();
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 2; }));
    QStringList filters;
    for (const DocumentWindow* window : manager.windows())
        filters.append(window->model().filterText());
    QStringList inputs = modelInputs(manager);
    // The session keeps no window order of its own; compare as sets.
    inputs.sort();
    filters.sort();
    EXPECT_EQ(inputs, (QStringList{"[3, 4]", "{\"x\": [1, 2]}"}));
    EXPECT_EQ(filters, (QStringList{".x", "add"}));
    const auto dirty =
        std::count_if(manager.windows().begin(), manager.windows().end(),
                      [](const DocumentWindow* window) { return window->model().isProjectDirty(); });
    EXPECT_EQ(dirty, 1);
    QStringList restoredOutputs;
    for (const DocumentWindow* window : manager.windows())
        restoredOutputs.append(window->model().outputText());
    restoredOutputs.sort();
    outputs.sort();
    EXPECT_EQ(restoredOutputs, outputs);
}

TEST(AppDelegateTest, ClosingTheLastWindowQuitsAndKeepsItInTheSession) {
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    DocumentWindow* window = manager.openWindow(std::nullopt, std::nullopt, QString("[\"last\"]"));
    ASSERT_TRUE(waitFor([&] { return SessionManager::shared().hasSessionProvider(window->model().id()); }));
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(manager.isTerminating());
    const QList<WindowState> states = readSessionFile();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.constFirst().jsonInput, "[\"last\"]");
}

// A session save that cannot be written is shown in the window the user works in, with why.
TEST(AppDelegateTest, ASessionSaveThatFailsIsShownInTheActiveWindow) {
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    DocumentWindow* window = manager.openWindow(std::nullopt, std::nullopt, QString("[\"unsaved\"]"));
    ASSERT_TRUE(waitFor([&] { return SessionManager::shared().hasSessionProvider(window->model().id()); }));
    ASSERT_TRUE(waitFor([&] { return activeDocumentWindow() == window; }));
    // The window's own run has reported before the save does.
    ASSERT_TRUE(
        waitFor([&] { return !window->model().outputText().isEmpty() && !window->model().isRunning(); }));

    // A file where the data folder belongs: nothing can be written below it.
    const QString folder = QFileInfo(SessionManager::sessionFilePath()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QSignalSpy failures(&SessionManager::shared(), &SessionManager::sessionSaveFailed);
    SessionManager::shared().saveSessionInBackground();
    ASSERT_TRUE(waitFor([&] { return failures.count() == 1; }));
    const QString reason = failures.at(0).at(0).toString();
    EXPECT_FALSE(reason.isEmpty());
    const RunRoad& road = window->contentView().runRoad();
    EXPECT_EQ(road.statusText(), AppDelegate::sessionNotSavedStatus(reason));
    EXPECT_TRUE(road.isStatusError());
    ASSERT_TRUE(QFile::remove(folder));
}

TEST(AppDelegateTest, TheTextServiceNeedsSomeText) {
    AppDelegate delegate;
    EXPECT_EQ(delegate.newWindowFromText(QString()), "No text was provided to Kestrum.");
    EXPECT_TRUE(delegate.windowManager().windows().isEmpty());
    EXPECT_EQ(delegate.newWindowFromText("   "), std::nullopt);
    ASSERT_EQ(delegate.windowManager().windows().size(), 1);
    EXPECT_EQ(delegate.windowManager().windows().constFirst()->model().jsonInput(), "   ");
}

TEST(AppDelegateTest, FilesOpenInTheOrderGiven) {
    const QString one = testsupport::writeScratchFile("one.json", "1");
    const QString two = testsupport::writeScratchFile("two.json", "2");
    AppDelegate delegate;
    delegate.openURLs({QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)});
    WindowManager& manager = delegate.windowManager();
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 2; }));
    EXPECT_EQ(manager.windows()[0]->model().documentURL(), QUrl::fromLocalFile(one));
    EXPECT_EQ(manager.windows()[1]->model().documentURL(), QUrl::fromLocalFile(two));
}

TEST(AppDelegateTest, APaletteOpenAtQuitComesBackInFrontButNotActive) {
    {
        const auto store = PreferenceStore::open();
        store->setValue("schemaPaletteVisible", true);
        store->sync();
    }
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    FloatingPalette& schema = FloatingPalette::schemaPalette();
    EXPECT_EQ(schema.panel(), nullptr);
    ASSERT_TRUE(waitFor([&] { return schema.panel() && schema.panel()->isVisible(); }));
    // Shown in front without being made active.
    EXPECT_TRUE(schema.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    for (FloatingPalette* other : {&FloatingPalette::snippetsPalette(), &FloatingPalette::commandPanel(),
                                   &FloatingPalette::optionsPanel()})
        EXPECT_TRUE(!other->panel() || !other->panel()->isVisible());

    // Quitting leaves the palette's flag as it was.
    delegate.terminate();
    schema.panel()->close();
    EXPECT_TRUE(schema.isVisible());
}

TEST(AppDelegateTest, TheSweepRemovesOnlyStaleFiles) {
    const QString folder = testsupport::scratchDir() + "/sweep";
    QDir().mkpath(folder);
    const qint64 own = ::getpid();
    const qint64 live = ::getppid();
    const struct {
        QString name;
        bool removed;
    } cases[] = {
        {"jqintent-0B8E.json", true},
        {QStringLiteral("kestrum-%1-AAAA.json").arg(own), false},
        {QStringLiteral("kestrum-%1-BBBB.json").arg(live), false},
        {"kestrum-2147483647-CCCC.json", true},
        {"kestrum-abc-DDDD.json", false},
        {"kestrum-.json", false},
        {"kestrum-2147483647-EEEE.txt", false},
        {"kestrum-99999999999-FFFF.json", false},
        {"session.json", false},
    };
    for (const auto& c : cases)
        testsupport::writeScratchFile("sweep/" + c.name, "{}");
    AppDelegate::removeStaleTempFiles(folder, own);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFile::exists(folder + "/" + c.name), !c.removed);
    }
}

// The engine's inputs and the dragged-output folders of processes that ended go too; what is
// still held, what belongs to a live process and what a link names stay.
TEST(AppDelegateTest, TheSweepRemovesLeftoversOfEndedProcessesWithoutFollowingLinks) {
    const QString folder = testsupport::scratchDir() + "/sweep-leftovers";
    const QString outside = testsupport::scratchDir() + "/outside";
    QDir().mkpath(folder);
    QDir().mkpath(outside);
    testsupport::writeScratchFile("outside/kept.txt", "kept");
    const qint64 own = ::getpid();
    const qint64 live = ::getppid();
    const QString ended = QStringLiteral("2147483647");

    testsupport::writeScratchFile("sweep-leftovers/cinder-0a1b.json", "{}");
    testsupport::writeScratchFile("sweep-leftovers/cinder-0c2d.json.new", "{");
    HeldPrivateFile held(folder + "/cinder-held.json");
    ASSERT_TRUE(held.write("{}"));
    HeldPrivateFile heldStaging(folder + "/jqintent-held.json");
    ASSERT_TRUE(heldStaging.write("{}"));
    ASSERT_TRUE(QFile::link(outside + "/kept.txt", folder + "/cinder-link.json"));
    for (const QString& pid : {QString::number(own), QString::number(live), ended, QStringLiteral("abc")}) {
        QDir().mkpath(folder + "/drag-" + pid + "/inner");
        testsupport::writeScratchFile("sweep-leftovers/drag-" + pid + "/output.json", "[]");
        ASSERT_TRUE(QFile::link(outside, folder + "/drag-" + pid + "/inner/to-outside"));
    }
    ASSERT_TRUE(QFile::link(outside, folder + "/drag-2147483646"));

    AppDelegate::removeStaleTempFiles(folder, own);
    const struct {
        QString name;
        bool removed;
    } cases[] = {
        {"cinder-0a1b.json", true},
        {"cinder-0c2d.json.new", true},
        {"cinder-held.json", false},
        {"jqintent-held.json", false},
        {"cinder-link.json", false},
        {"drag-" + QString::number(own), false},
        {"drag-" + QString::number(live), false},
        {"drag-" + ended, true},
        {"drag-abc", false},
        {"drag-2147483646", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QFileInfo info(folder + "/" + c.name);
        EXPECT_EQ(info.exists() || info.isSymLink(), !c.removed);
    }
    EXPECT_TRUE(QFile::exists(outside + "/kept.txt"));
}

// A window input file caught half-written (its writer's staging name behind ".json") and one
// whose name carries a process id no process can have are left over as well; they go under
// the rules of every other input file: only our own regular files, nothing a process of that
// id could still be writing.
TEST(AppDelegateTest, TheSweepRemovesHalfWrittenInputFilesAndImpossibleProcessIDs) {
    const QString folder = testsupport::scratchDir() + "/sweep-staging";
    const QString outside = testsupport::scratchDir() + "/sweep-staging-outside";
    QDir().mkpath(folder);
    QDir().mkpath(outside);
    testsupport::writeScratchFile("sweep-staging-outside/kept.json", "{}");
    const QString own = QString::number(::getpid());
    const QString live = QString::number(::getppid());
    const QString ended = QStringLiteral("2147483647");
    const struct {
        QString name;
        bool removed;
    } cases[] = {
        {"kestrum-" + ended + "-AAAA.json.kQzRwX", true},
        {"kestrum-" + ended + "-BBBB.json.a1B2c3", true},
        {"kestrum-" + own + "-CCCC.json.kQzRwX", false},
        {"kestrum-" + live + "-DDDD.json.kQzRwX", false},
        {"kestrum-abc-EEEE.json.kQzRwX", false},
        {"kestrum-" + ended + "-FFFF.json.kQzRw", false},
        {"kestrum-" + ended + "-GGGG.json.kQzRwXY", false},
        {"kestrum-" + ended + "-HHHH.json.kQz-wX", false},
        {"kestrum-" + ended + "-IIII.txt.kQzRwX", false},
        {"kestrum-0-JJJJ.json", true},
        {"kestrum-+0-KKKK.json", true},
        {"kestrum-000-LLLL.json", true},
        {"kestrum-0-MMMM.json.kQzRwX", true},
        {"kestrum-0-NNNN.txt", false},
        {"session.json.kQzRwX", false},
    };
    for (const auto& c : cases)
        testsupport::writeScratchFile("sweep-staging/" + c.name, "{\"partial");
    // A link under such a name is never followed, nor a folder taken for a file.
    ASSERT_TRUE(QFile::link(outside + "/kept.json", folder + "/kestrum-0-link.json"));
    ASSERT_TRUE(QFile::link(outside + "/kept.json", folder + "/kestrum-" + ended + "-link.json.kQzRwX"));
    ASSERT_TRUE(QDir().mkpath(folder + "/kestrum-0-folder.json/inner"));

    AppDelegate::removeStaleTempFiles(folder, ::getpid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFile::exists(folder + "/" + c.name), !c.removed);
    }
    EXPECT_TRUE(QFileInfo(outside + "/kept.json").isFile());
    EXPECT_TRUE(QDir(folder + "/kestrum-0-folder.json/inner").exists());
}

TEST(AppDelegateTest, AQuitDuringTheRestoreKeepsEveryStoredWindow) {
    const QList<WindowState> stored = {
        stateWith("[\"a\"]", ".[0]", QRectF(10, 20, 1000, 700)),
        stateWith("[\"b\"]", ".", QRectF(40, 50, 1010, 710)),
    };
    // The quit comes while the file is read, once it is read and the windows wait for their
    // turn, and once they are open but not yet registered.
    const struct {
        const char* moment;
        std::function<bool(AppDelegate&)> reached;
    } moments[] = {
        {"reading", [](AppDelegate&) { return true; }},
        {"read", [](AppDelegate&) { return SessionManager::shared().statesToRestore().size() == 2; }},
        {"opened", [](AppDelegate& delegate) { return delegate.windowManager().windows().size() == 2; }},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.moment);
        writeSession(stored);
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return m.reached(delegate); }, 10000));
        delegate.terminate();
        delegate.terminate(); // a second signal writes nothing more
        EXPECT_EQ(sessionInputs(), (QStringList{"[\"a\"]", "[\"b\"]"}));
        // No window of the stored session opens after the quit.
        QTest::qWait(AppDelegate::kSessionRestoreDelayMs + 50);
        EXPECT_TRUE(delegate.windowManager().windows().isEmpty());
    }
}

// A file the launch names that the stored session already shows comes to the front in its
// restored window instead of opening a second time; named again by a later launch, it opens
// anew, as any plain file does.
TEST(AppDelegateTest, AFileNamedAtLaunchThatTheSessionRestoredIsRaisedNotOpenedAgain) {
    const QUrl named = QUrl::fromLocalFile(testsupport::writeScratchFile("restored.json", "[5]"));
    WindowState shown = stateWith("[5]", ".", QRectF(10, 20, 1000, 700));
    shown.documentURL = named;
    QFile::remove(SessionManager::sessionFilePath());
    writeSession({shown, stateWith("[\"b\"]", ".", QRectF(40, 50, 1010, 710))});
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.openURLs({QUrl::fromLocalFile(testsupport::scratchDir() + "/./restored.json")}, true);
    WindowManager& manager = delegate.windowManager();
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 2; }));
    expectInFront(manager, named);
    EXPECT_EQ(manager.windows().size(), 2);

    delegate.openURLs({named});
    EXPECT_TRUE(waitFor([&] { return manager.windows().size() == 3; }));
}

// A session file that does not read comes back from its backup, and the user is told so in an
// alert over the restored windows.
TEST(AppDelegateTest, AnUnreadableSessionComesBackFromItsBackupAndTheUserIsTold) {
    writeSession({stateWith("[\"backed up\"]", ".[0]", QRectF(10, 20, 1000, 700))});
    ASSERT_TRUE(QFile::copy(SessionManager::sessionFilePath(), SessionManager::backupFilePath()));
    {
        QFile damaged(SessionManager::sessionFilePath());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(R"([{"jsonInput": "[\"backed)");
    }
    QString text;
    QString informative;
    ModalAnswerer answerer({clickButton("OK", &text, &informative)});
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    WindowManager& manager = delegate.windowManager();
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 1; }));
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    EXPECT_EQ(text, AppDelegate::sessionNotReadMessage());
    EXPECT_TRUE(informative.startsWith("“session.json” could not be read: it is not valid JSON"))
        << informative.toStdString();
    EXPECT_TRUE(informative.contains("The windows were restored from its backup of "))
        << informative.toStdString();
    EXPECT_EQ(modelInputs(manager), QStringList{"[\"backed up\"]"});
    EXPECT_EQ(manager.windows().constFirst()->model().filterText(), ".[0]");
}

namespace {

// Opens the saved project `package` in `manager`, which has no other window, and waits until the
// project is read and its window is in the session; `window` gets that window.
void openProjectWindow(WindowManager& manager, const QUrl& package, DocumentWindow*& window,
                       int readTimeoutMs = 5000) {
    QSignalSpy finished(&manager, &WindowManager::projectReadFinished);
    manager.openDocument(package);
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }, readTimeoutMs));
    ASSERT_EQ(manager.windows().size(), 1);
    window = manager.windows().constFirst();
    ASSERT_TRUE(waitFor([&] { return SessionManager::shared().hasSessionProvider(window->model().id()); }));
}

// Opens a saved project in a launched program, changes its input and closes its window, the
// last one, with "Don't Save"; `beforeClose` runs just before the close.
void closeLastWindowWithoutSaving(const QUrl& package, const std::function<void()>& beforeClose) {
    WindowModel source;
    source.setJsonInput("[0]");
    source.setFilterText(".[0]");
    ASSERT_FALSE(ProjectDocument::writeProject(source, package));

    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    DocumentWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(openProjectWindow(manager, package, window));
    window->model().setJsonInput("[\"discarded\"]");
    window->model().setFilterText(".[0] | ascii_downcase");
    ASSERT_TRUE(window->model().isProjectDirty());
    // The edit has reached the session, as it does 2 s after typing.
    SessionManager::shared().saveSession();
    ASSERT_EQ(readSessionFile().constFirst().jsonInput, "[\"discarded\"]");
    beforeClose();

    QString question;
    ModalAnswerer answerer({clickButton("Don't Save", &question)});
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(question.startsWith("Do you want to save the changes made to"));
    EXPECT_TRUE(manager.isTerminating());
}

} // namespace

// "Don't Save" on the last window: the window comes back at the next launch, as its project is
// saved and not with the changes the user chose to lose.
TEST(AppDelegateTest, TheLastWindowClosedWithoutSavingComesBackAsItsProjectIsSaved) {
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Kept.Kestrum");
    closeLastWindowWithoutSaving(package, [] {});
    const QList<WindowState> states = SessionManager::loadSessionStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].jsonInput, "[0]");
    EXPECT_EQ(states[0].filterText, ".[0]");
    EXPECT_EQ(states[0].projectURL, package);
    EXPECT_EQ(states[0].projectDirty, false);
    EXPECT_EQ(ProjectDocument::readProject(package).state->jsonInput, "[0]");
}

// When its project no longer reads, the window is left out: its discarded changes never return.
TEST(AppDelegateTest, TheLastWindowClosedWithoutSavingIsLeftOutWhenItsProjectIsGone) {
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Gone.Kestrum");
    closeLastWindowWithoutSaving(package,
                                 [&] { ASSERT_TRUE(QFile::remove(ProjectDocument::documentPath(package))); });
    EXPECT_TRUE(SessionManager::loadSessionStates().isEmpty());
    EXPECT_EQ(readSessionFile().size(), 0);
}

namespace {

// A file where the data folder belongs: no session can be written below it.
struct BlockedDataFolder {
    QString folder = QFileInfo(SessionManager::sessionFilePath()).absolutePath();

    BlockedDataFolder() { block(); }
    ~BlockedDataFolder() { QFile::remove(folder); }
    void block() {
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    void unblock() { EXPECT_TRUE(QFile::remove(folder)); }
};

DocumentWindow* openRegisteredWindow(WindowManager& manager, const QString& input) {
    DocumentWindow* window = manager.openWindow(std::nullopt, std::nullopt, input);
    EXPECT_TRUE(waitFor([&] { return SessionManager::shared().hasSessionProvider(window->model().id()); }));
    return window;
}

// The user's quit when the session cannot be written: the user is told that the windows will
// not come back, and why, before anything is closed; Cancel keeps the program and its windows as
// they were, and the session's saves go on; "Quit Anyway" ends it.
void expectQuitAsksFirst(const std::function<bool(AppDelegate&, DocumentWindow*)>& quit) {
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    DocumentWindow* window = openRegisteredWindow(manager, QStringLiteral("[\"unsaved\"]"));
    BlockedDataFolder blocked;

    QString text;
    QString detail;
    ModalAnswerer cancel({clickButton("Cancel", &text, &detail)});
    EXPECT_FALSE(quit(delegate, window));
    EXPECT_TRUE(cancel.allAnswered());
    EXPECT_EQ(text, AppDelegate::sessionNotSavedAtQuitMessage());
    EXPECT_TRUE(detail.startsWith("The session could not be saved to " + SessionManager::sessionFilePath()))
        << detail.toStdString();
    EXPECT_FALSE(manager.isTerminating());
    EXPECT_FALSE(delegate.hasTerminated());
    ASSERT_EQ(manager.windows(), QList<DocumentWindow*>{window});
    EXPECT_TRUE(window->isVisible());

    // Room again: the next save keeps the window.
    blocked.unblock();
    EXPECT_EQ(SessionManager::shared().saveSession(), std::nullopt);
    EXPECT_EQ(readSessionFile().size(), 1);

    blocked.block();
    ModalAnswerer quitAnyway({clickButton(AppDelegate::quitAnywayButton())});
    EXPECT_TRUE(quit(delegate, window));
    EXPECT_TRUE(quitAnyway.allAnswered());
    EXPECT_TRUE(manager.isTerminating());
}

} // namespace

TEST(AppDelegateTest, AQuitThatCannotSaveTheSessionAsksFirst) {
    expectQuitAsksFirst([](AppDelegate& delegate, DocumentWindow*) {
        return delegate.terminate(AppDelegate::QuitRequest::byUser);
    });
}

TEST(AppDelegateTest, ClosingTheLastWindowWhenTheSessionCannotBeSavedAsksFirst) {
    expectQuitAsksFirst([](AppDelegate&, DocumentWindow* window) { return window->close(); });
}

// A signal while the user's quit waits on its question ends the program: the question goes, the
// windows close, and the quit is not taken back.
TEST(AppDelegateTest, ASignalWhileTheQuitQuestionIsUpEndsTheProgram) {
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    openRegisteredWindow(manager, QStringLiteral("[\"unsaved\"]"));
    BlockedDataFolder blocked;
    bool asked = false;
    ModalAnswerer signalled({[&](QWidget*) {
        asked = true;
        delegate.terminate();
    }});
    EXPECT_TRUE(delegate.terminate(AppDelegate::QuitRequest::byUser));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(delegate.hasTerminated());
    EXPECT_TRUE(manager.isTerminating());
    EXPECT_TRUE(manager.windows().isEmpty());
}

// "Don't Save" on the last window, then Cancel when the session cannot be written: the window
// stays with its unsaved changes, and the session holds them, not the project as saved.
TEST(AppDelegateTest, ACancelledQuitKeepsTheChangesDontSaveWouldHaveDropped) {
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Stays.Kestrum");
    WindowModel source;
    source.setJsonInput("[0]");
    ASSERT_FALSE(ProjectDocument::writeProject(source, package));
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    DocumentWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(openProjectWindow(manager, package, window));
    window->model().setJsonInput("[\"edited\"]");
    ASSERT_TRUE(window->model().isProjectDirty());

    BlockedDataFolder blocked;
    ModalAnswerer answers({clickButton("Don't Save"), clickButton("Cancel")});
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(answers.allAnswered());
    ASSERT_EQ(manager.windows(), QList<DocumentWindow*>{window});
    EXPECT_TRUE(window->model().isProjectDirty());

    blocked.unblock();
    EXPECT_EQ(SessionManager::shared().saveSession(), std::nullopt);
    const QList<WindowState> states = readSessionFile();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].jsonInput, "[\"edited\"]");
    EXPECT_EQ(states[0].projectDirty, true);
}

// Holds every thread of the utility pool until released: a save's write waits meanwhile.
class HeldUtilityPool {
public:
    HeldUtilityPool() {
        QThreadPool& pool = ThreadPools::utilityPool();
        m_threads = pool.maxThreadCount();
        const auto started = std::make_shared<QSemaphore>();
        for (int i = 0; i < m_threads; ++i)
            pool.start([started, gate = m_gate] {
                started->release();
                gate->acquire();
            });
        started->acquire(m_threads);
    }
    ~HeldUtilityPool() { release(); }
    void release() { m_gate->release(std::exchange(m_threads, 0)); }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_threads = 0;
};

// A quit while a project's save is written and another waits behind it: the program answers
// meanwhile and shows what it saves, and the saves asked for before the quit all reach the
// package. A quit the user calls off, while it waits or when the session cannot be written,
// leaves the close that waited on the saves to run.
TEST(AppDelegateTest, ACancelledQuitKeepsTheSavesAndTheCloseQueuedBeforeIt) {
    for (const bool cancelWhileSaving : {false, true}) {
        SCOPED_TRACE(cancelWhileSaving ? "Cancel while saving" : "Cancel on the question");
        const QUrl package = QUrl::fromLocalFile(
            testsupport::testFolder() + (cancelWhileSaving ? "/Called off.Kestrum" : "/Queued.Kestrum"));
        WindowModel source;
        source.setJsonInput("[0]");
        ASSERT_FALSE(ProjectDocument::writeProject(source, package));
        AppDelegate delegate;
        WindowManager& manager = delegate.windowManager();
        DocumentWindow* window = nullptr;
        ASSERT_NO_FATAL_FAILURE(openProjectWindow(manager, package, window));
        WindowModel& model = window->model();
        ASSERT_TRUE(waitFor([&] { return model.isOutputCurrent() && !model.isRunning(); }));
        DocumentWindow* other = openRegisteredWindow(manager, QStringLiteral("[\"other\"]"));

        HeldUtilityPool held;
        // Edits that start no run, so that no output lands after the saves.
        model.setHistory({"+ 1"});
        model.markProjectDirty();
        ProjectDocument::saveWindowProject(model);
        model.setHistory({"+ 2"});
        model.markProjectDirty();
        ProjectDocument::saveWindowProject(model);
        EXPECT_FALSE(window->close()); // waits for the saves

        BlockedDataFolder blocked;
        QString saving;
        QString question;
        ModalAnswerer answers({[&](QWidget* dialog) {
                                   // Shown while the writes wait: the program's own loop runs.
                                   auto* progress = qobject_cast<QProgressDialog*>(dialog);
                                   if (progress)
                                       saving = progress->labelText();
                                   if (progress && cancelWhileSaving)
                                       progress->cancel();
                                   held.release();
                               },
                               clickButton("Cancel", &question)});
        EXPECT_FALSE(delegate.terminate(AppDelegate::QuitRequest::byUser));
        EXPECT_EQ(saving,
                  AppDelegate::savingAtQuitMessage("“" + QFileInfo(package.toLocalFile()).fileName() + "”"));
        EXPECT_EQ(question, cancelWhileSaving ? "" : AppDelegate::sessionNotSavedAtQuitMessage());
        EXPECT_FALSE(manager.isTerminating());
        EXPECT_TRUE(waitFor([&] { return manager.windows() == QList<DocumentWindow*>{other}; }, 30'000));
        EXPECT_EQ(ProjectDocument::readProject(package).state->history, QStringList{"+ 2"});
    }
}

// A signal has no one to ask: it ends the program without a question (standard error says that
// the session was not saved).
TEST(AppDelegateTest, ASignalThatCannotSaveTheSessionEndsWithoutAQuestion) {
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    openRegisteredWindow(manager, QStringLiteral("[\"unsaved\"]"));
    BlockedDataFolder blocked;
    ModalAnswerer unexpected({clickButton(AppDelegate::quitAnywayButton())});
    EXPECT_TRUE(delegate.terminate());
    EXPECT_FALSE(unexpected.allAnswered());
    EXPECT_TRUE(delegate.hasTerminated());
    EXPECT_TRUE(manager.windows().isEmpty());
}

// A project whose input is over the session's cap keeps its unsaved edits when the program
// ends, its edited input with them, still marked edited.
TEST(AppDelegateTest, AProjectOverTheSessionCapComesBackWithItsUnsavedEdits) {
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Big.Kestrum");
    const QString input =
        QLatin1Char('"') + QString(int(kLargeTextByteLimit), QLatin1Char('a')) + QLatin1Char('"');
    const QString edited = QStringLiteral("[{\"id\": -1, \"name\": \"EDITED\"}, ") + input + QLatin1Char(']');
    {
        WindowModel source;
        source.setJsonInput(input);
        source.setFilterText("length");
        ASSERT_FALSE(ProjectDocument::writeProject(source, package));
    }
    {
        AppDelegate first;
        WindowManager& manager = first.windowManager();
        DocumentWindow* window = nullptr;
        ASSERT_NO_FATAL_FAILURE(openProjectWindow(manager, package, window, 30000));
        WindowModel& model = window->model();
        model.setFilterText("length * 2");
        model.setIsCompact(true);
        model.setJsonInput(edited);
        model.markProjectDirty();
        first.terminate();
    }
    // The session file holds the input's record, the input a file of its own.
    ASSERT_EQ(readSessionFile().constFirst().jsonInput, "");
    ASSERT_TRUE(readSessionFile().constFirst().keptInput);

    AppDelegate second;
    second.applicationDidFinishLaunching();
    WindowManager& manager = second.windowManager();
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 1; }, 30000));
    const WindowModel& model = manager.windows().constFirst()->model();
    EXPECT_EQ(model.filterText(), "length * 2");
    EXPECT_TRUE(model.isCompact());
    EXPECT_TRUE(model.isProjectDirty());
    EXPECT_EQ(model.projectURL(), package);
    EXPECT_EQ(model.jsonInputByteCount(), utf8ByteCount(edited));
    EXPECT_TRUE(model.jsonInput() == edited);
    EXPECT_EQ(model.windowTitle(), "Big.Kestrum");
}

// A stored project window whose package changed, moved to a newer format or went away comes back
// with the user's edits and an alert over it that says what became of the package; a package this
// version cannot read is not bound to the window, so no save writes over it.
TEST(AppDelegateTest, ARestoredWindowSaysWhatBecameOfItsProject) {
    enum class Fate { reindented, newerFormat, removed };
    const struct {
        Fate fate;
        const char* message;
        const char* detail;
        bool bound;
    } cases[] = {
        {Fate::reindented,
         "The project “E.Kestrum” changed on disk since this window's unsaved changes were made.",
         "Saving it will ask before replacing what the project holds now", true},
        {Fate::newerFormat, "The project “E.Kestrum” could not be read.",
         "This project was saved by a newer version of Kestrum (format 2).", false},
        {Fate::removed, "The project “E.Kestrum” is no longer where it was saved.",
         "save it to write the project there again", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const QString folder = testsupport::testFolder() + QStringLiteral("/%1").arg(int(c.fate));
        QDir().mkpath(folder);
        const QUrl package = QUrl::fromLocalFile(folder + "/E.Kestrum");
        const QString document = ProjectDocument::documentPath(package);
        WindowModel source;
        source.setJsonInput("{\"a\": 1, \"b\": 2}");
        source.setFilterText(".a");
        ASSERT_FALSE(ProjectDocument::writeProject(source, package));
        QFile written(document);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray original = written.readAll();
        written.close();

        WindowState stored = stateWith("{\"a\": 1, \"b\": 2}", ".b", QRectF(10, 20, 1000, 700));
        stored.projectURL = package;
        stored.projectDirty = true;
        stored.projectDocumentDigest = ProjectDocument::contentsDigest(original);
        writeSession({stored});
        QByteArray changed;
        if (c.fate == Fate::reindented)
            changed = QJsonDocument::fromJson(original).toJson(QJsonDocument::Compact);
        if (c.fate == Fate::newerFormat)
            changed = R"({"formatVersion":2,"state":{"filterText":".theirs"},"extra":true})";
        if (c.fate == Fate::removed) {
            ASSERT_TRUE(QDir(package.toLocalFile()).removeRecursively());
        } else {
            ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
            written.write(changed);
            written.close();
        }

        QString text;
        QString informative;
        ModalAnswerer answerer({clickButton("OK", &text, &informative)});
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        WindowManager& manager = delegate.windowManager();
        ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 1; }));
        ASSERT_TRUE(answerer.waitUntilAllAnswered());
        EXPECT_EQ(text, c.message);
        EXPECT_TRUE(informative.contains(c.detail)) << informative.toStdString();
        const WindowModel& model = manager.windows().constFirst()->model();
        EXPECT_EQ(model.filterText(), ".b");
        EXPECT_EQ(model.projectURL(), c.bound ? std::optional(package) : std::nullopt);
        EXPECT_EQ(model.isProjectDirty(), c.bound);
        if (c.fate == Fate::reindented) {
            EXPECT_EQ(model.projectDocumentDigest(), stored.projectDocumentDigest);
        }

        // The quit keeps the window as it came back, and leaves the package as it is.
        delegate.terminate();
        ASSERT_EQ(readSessionFile().size(), 1);
        EXPECT_EQ(readSessionFile().constFirst().filterText, ".b");
        if (c.fate != Fate::removed) {
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), changed);
            written.close();
        }
    }
}

// A window whose input the session could not keep (too large for the session file, and no room
// for a file of its own) says why its input is empty and how to get it back, rather than "No JSON
// loaded" alone.
TEST(AppDelegateTest, AFileInputTooLargeForTheSessionSaysWhyItIsEmpty) {
    const QString path = testsupport::testFolder() + "/log.jsonl";
    QDir().mkpath(testsupport::testFolder());
    {
        WindowModel large;
        large.setJsonInput(QString(int(kLargeTextByteLimit) + 42, QLatin1Char('1')));
        large.setDocumentURL(QUrl::fromLocalFile(path));
        large.setFilterText(".id");
        SessionManager manager;
        QObject window;
        manager.registerSessionProvider(&large, &window);
        testsupport::withFileSizeLimit(1'000'000, [&] { manager.saveSession(); });
        ASSERT_EQ(manager.inputsNotKept().size(), 1);
    }
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    WindowManager& manager = delegate.windowManager();
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 1; }));
    const WindowModel& model = manager.windows().constFirst()->model();
    EXPECT_EQ(model.jsonInput(), "");
    EXPECT_EQ(model.filterText(), ".id");
    EXPECT_EQ(model.windowTitle(), "log.jsonl");
    EXPECT_EQ(
        model.outputText(),
        QStringLiteral("The input did not come back: at 20,000,042 bytes it was too large to keep in the "
                       "session (at most 20,000,000 bytes). It was read from “log.jsonl”: drop that file on "
                       "this window to load it again (it is at %1).")
            .arg(path));
    // Still so a moment later, once the window has appeared, and in the next session.
    QTest::qWait(AppDelegate::kPaletteReopenDelayMs + 100);
    EXPECT_TRUE(model.outputText().startsWith("The input did not come back"));
    delegate.terminate();
    EXPECT_EQ(readSessionFile().constFirst().droppedInputByteCount, kLargeTextByteLimit + 42);
}

// Fault: a secret typed just before a quit was still queued for the keyring when the program
// ended, and lost. Every quit road (the menu's terminate() and SIGTERM) now waits for the
// keyring queue, up to its bound, before the event loop ends.
TEST(AppDelegateTest, EveryQuitRoadWaitsForTheQueuedKeyringWork) {
    const struct {
        const char* road;
        bool bySignal;
    } roads[] = {{"terminate", false}, {"SIGTERM", true}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        TerminationSignals termination;
        ASSERT_TRUE(termination.isInstalled());
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &delegate,
                         [&delegate] { delegate.terminate(AppDelegate::QuitRequest::bySignal); });
        std::atomic<bool> written = false;
        std::optional<bool> writtenAtQuit;
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &delegate,
                         [&] { writtenAtQuit = written.load(); });
        // Stands for a keyring write that takes a moment (a keyring that is slow to answer).
        Lanyard::keyringQueue().start([&written] {
            QThread::msleep(1000);
            written = true;
        });
        if (road.bySignal) {
            ::raise(SIGTERM);
            ASSERT_TRUE(waitFor([&] { return writtenAtQuit.has_value(); }));
            EXPECT_TRUE(*writtenAtQuit);
        } else {
            delegate.terminate();
            EXPECT_TRUE(written);
        }
        Lanyard::waitForKeyringQueue(60000);
    }
}

// Fault: a quit whose keyring write the keyring had not taken within the wait (a keyring stopped
// by kill -STOP) ended at the wait's bound without a word, and the value typed last was lost.
// The user's quit now asks: the question goes by itself once the keyring answers, Wait goes on
// waiting, Quit Anyway ends without the value; a signal's quit asks no one.
TEST(AppDelegateTest, AQuitThatWouldLeaveKeyringWorkAsksTheUserWhetherToWait) {
    std::atomic<bool> release = false;
    const struct {
        const char* road;
        AppDelegate::QuitRequest request;
        // Null: no question is asked.
        std::function<void(QWidget*)> answer;
        bool writtenAtQuit;
    } roads[] = {
        {"a signal", AppDelegate::QuitRequest::bySignal, nullptr, false},
        {"the keyring answers while asked", AppDelegate::QuitRequest::byUser,
         [&](QWidget*) { release = true; }, true},
        {"Wait, then the keyring answers", AppDelegate::QuitRequest::byUser,
         [&](QWidget* box) {
             clickButton(AppDelegate::waitButton())(box);
             QTimer::singleShot(500, [&] { release = true; });
         },
         true},
        {"Quit Anyway", AppDelegate::QuitRequest::byUser, clickButton(AppDelegate::quitAnywayButton()),
         false},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        release = false;
        std::atomic<bool> written = false;
        // Stands for a keyring that answers only once released.
        Lanyard::keyringQueue().start([&] {
            while (!release)
                QThread::msleep(20);
            written = true;
        });
        AppDelegate delegate;
        QString text;
        QString detail;
        bool asked = false;
        ModalAnswerer answerer({[&](QWidget* modal) {
            asked = true;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                text = box->text();
                detail = box->informativeText();
            }
            if (road.answer)
                road.answer(modal);
        }});
        EXPECT_TRUE(delegate.terminate(road.request));
        EXPECT_EQ(asked, road.answer != nullptr);
        if (road.answer) {
            EXPECT_EQ(text, AppDelegate::keyringNotDoneMessage());
            EXPECT_EQ(detail, AppDelegate::keyringNotDoneDetail(Lanyard::kKeyringExitWaitMs / 1000));
        }
        EXPECT_EQ(written, road.writtenAtQuit);
        release = true;
        ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
        // Once the work given up on has ended, the wait holds again.
        EXPECT_TRUE(AppDelegate::waitForKeyringWork());
        // The quit ended the event loop; the program's loop of the next round runs afresh.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
}

// Fault: a settings file that could not be read gave the defaults at launch without a word. The
// launch now says so over its windows, as it does for the session, with where the file is kept.
TEST(AppDelegateTest, SettingsThatCannotBeReadAreToldAtLaunch) {
    {
        QDir().mkpath(QFileInfo(PreferenceStore::filePath()).path());
        QFile file(PreferenceStore::filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"([{"theme": "Dark"}])");
    }
    PreferenceStore::open(); // the launch reads the preferences before its windows open
    QString text;
    QString informative;
    ModalAnswerer answerer({clickButton("OK", &text, &informative)});
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return delegate.windowManager().windows().size() == 1; }));
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    EXPECT_EQ(text, AppDelegate::settingsNotReadMessage());
    EXPECT_TRUE(informative.startsWith("“Kestrum.json” could not be read: it does not hold a JSON object."))
        << informative.toStdString();
    EXPECT_TRUE(
        informative.contains("what it held is kept in “" + PreferenceStore::filePath() + ".unreadable-"))
        << informative.toStdString();
}

namespace {

// The session's cap lowered for a test, so that inputs above it need no 20 MB texts.
struct LowSessionCap {
    explicit LowSessionCap(qint64 bytes) { SessionManager::setStoredTextLimit(bytes); }
    ~LowSessionCap() { SessionManager::setStoredTextLimit(0); }
    LowSessionCap(const LowSessionCap&) = delete;
    LowSessionCap& operator=(const LowSessionCap&) = delete;
};

} // namespace

// The user's quit when the session file is written but a window's input, too large for it, cannot
// be kept in a file of its own (a disk too full for it): the question names the window; Cancel
// keeps the program, and with room again the input is kept; "Quit Anyway" ends it.
TEST(AppDelegateTest, AQuitThatCannotKeepAnInputNamesItsWindow) {
    const LowSessionCap cap(1000);
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    const QString input =
        QStringLiteral("[\"") + QString(256 * 1024, QLatin1Char('i')) + QStringLiteral("\"]");
    DocumentWindow* window = openRegisteredWindow(manager, input);
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));

    QString text;
    QString detail;
    testsupport::withFileSizeLimit(64 * 1024, [&] {
        ModalAnswerer cancel({clickButton("Cancel", &text, &detail)});
        EXPECT_FALSE(delegate.terminate(AppDelegate::QuitRequest::byUser));
        EXPECT_TRUE(cancel.allAnswered());
    });
    EXPECT_EQ(text, AppDelegate::inputsNotKeptAtQuitMessage({QStringLiteral("Kestrum")}));
    EXPECT_EQ(text, "The input of “Kestrum” will not come back at the next launch.");
    EXPECT_TRUE(detail.startsWith("The input of “Kestrum” (262,148 bytes) could not be written to " +
                                  QFileInfo(SessionManager::sessionFilePath()).path() + ": " + reason))
        << detail.toStdString();
    EXPECT_FALSE(manager.isTerminating());
    EXPECT_FALSE(delegate.hasTerminated());
    ASSERT_EQ(manager.windows(), QList<DocumentWindow*>{window});

    // Room again: the next save keeps it.
    EXPECT_EQ(SessionManager::shared().saveSession(), std::nullopt);
    EXPECT_TRUE(SessionManager::shared().inputsNotKept().isEmpty());
    ASSERT_EQ(readSessionFile().size(), 1);
    EXPECT_TRUE(readSessionFile().constFirst().keptInput);

    window->model().setJsonInput(input + QLatin1Char(' '));
    testsupport::withFileSizeLimit(64 * 1024, [&] {
        ModalAnswerer quitAnyway({clickButton(AppDelegate::quitAnywayButton())});
        EXPECT_TRUE(delegate.terminate(AppDelegate::QuitRequest::byUser));
        EXPECT_TRUE(quitAnyway.allAnswered());
    });
    EXPECT_TRUE(manager.isTerminating());
    EXPECT_EQ(readSessionFile().constFirst().droppedInputByteCount, utf8ByteCount(input) + 1);
}

// A window brought back with an input kept in a file of its own names that file again: opening it,
// its panes and its saves write nothing anew.
TEST(AppDelegateTest, AWindowBroughtBackFromAKeptInputNamesItsFileAgain) {
    const LowSessionCap cap(1000);
    const QString input = QStringLiteral("[\"") + QString(8000, QLatin1Char('k')) + QStringLiteral("\"]");
    {
        SessionManager earlier;
        QObject window;
        WindowModel model;
        model.setJsonInput(input);
        earlier.registerSessionProvider(&model, &window);
        ASSERT_EQ(earlier.saveSession(), std::nullopt);
    }
    const QList<WindowState> stored = SessionManager::loadSessionStates();
    ASSERT_EQ(stored.size(), 1);
    ASSERT_TRUE(stored[0].keptInput);
    const QString kept = SessionManager::keptInputPath(stored[0].keptInput->fileName);
    const QDateTime written = QFileInfo(kept).lastModified();

    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    DocumentWindow* window = manager.openWindow(stored[0]);
    ASSERT_TRUE(waitFor([&] { return SessionManager::shared().hasSessionProvider(window->model().id()); }));
    EXPECT_TRUE(window->model().jsonInput() == input);
    window->model().setFilterText(QStringLiteral("length"));
    EXPECT_EQ(SessionManager::shared().saveSession(), std::nullopt);
    ASSERT_EQ(readSessionFile().size(), 1);
    EXPECT_EQ(readSessionFile().constFirst().keptInput, stored[0].keptInput);
    EXPECT_EQ(QFileInfo(kept).lastModified(), written);
    EXPECT_TRUE(SessionManager::loadSessionStates().constFirst().jsonInput == input);
}
