#include "Kestrum/App/WindowManager.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/RecentItems.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/WindowFrames.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/FilterBar.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;
using testsupport::waitFor;

namespace {

// A project package on disk holding `input`.
QUrl writeTestProject(const QString& name, const QString& input) {
    WindowModel source;
    source.setJsonInput(input);
    const QUrl url = QUrl::fromLocalFile(testsupport::scratchDir() + QLatin1Char('/') + name);
    EXPECT_FALSE(ProjectDocument::writeProject(source, url).has_value());
    return url;
}

// Opens `url` through the manager and waits until its project's read has ended.
void openAndWait(WindowManager& manager, const QUrl& url) {
    QSignalSpy finished(&manager, &WindowManager::projectReadFinished);
    manager.openDocument(url);
    EXPECT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
}

QString projectInput(const QUrl& url) {
    const ProjectDocument::ReadResult read = ProjectDocument::readProject(url);
    return read.state ? read.state->jsonInput : QString();
}

} // namespace

TEST(WindowManagerTest, NewWindowsCascadeFromTheCentredFirstAndStoredFramesStand) {
    WindowManager manager;
    QList<DocumentWindow*> opened;
    for (int i = 0; i < 4; ++i)
        opened.append(manager.openWindow());
    // Placed by the cascade on the available area, decorations included (the offscreen screen
    // is narrower than a window's minimum: the cascade has no room to step sideways).
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = opened[0]->frameGeometry();
    const QRect content = opened[0]->geometry();
    const QMargins decorations(content.left() - frame.left(), content.top() - frame.top(),
                               frame.right() - content.right(), frame.bottom() - content.bottom());
    // The offscreen screen has room for one place only: the cascade goes on from there rather
    // than put a window where another stands.
    QList<QPoint> taken;
    for (int i = 0; i < 4; ++i) {
        const QRect placed =
            WindowFrames::clearOf(WindowFrames::cascaded(available, WindowManager::kDefaultContentSize,
                                                         decorations, i, WindowManager::kCascadeOffset),
                                  taken, available, decorations, WindowManager::kCascadeOffset);
        taken.append(placed.topLeft());
        EXPECT_EQ(opened[i]->geometry().topLeft(), placed.topLeft()) << i;
        EXPECT_EQ(opened[i]->geometry().size(), placed.size().expandedTo(opened[i]->minimumSize())) << i;
    }
    EXPECT_EQ(opened[0]->windowTitle().remove("[*]"), "Kestrum");
    EXPECT_EQ(opened[0]->model().jsonInput(), WindowModel::sampleDocument());
    EXPECT_EQ(opened[0]->model().filterText(), ".");

    // A stored frame is fitted into the available area (a document window's minimum is wider than
    // the offscreen screen: it goes to the area's left edge, its top where it was); off every
    // screen, it is brought onto the nearest one.
    const QRectF stored(40, 50, 1000, 700);
    DocumentWindow* restored = manager.openWindow(stateWith("[1]", ".[0]", stored));
    EXPECT_EQ(restored->geometry(),
              WindowFrames::fittedToScreen(stored.toRect(), decorations, restored->minimumSize()));
    EXPECT_EQ(restored->geometry().topLeft(), QPoint(available.left() + decorations.left(), 50));
    EXPECT_EQ(restored->model().jsonInput(), "[1]");

    const QRect offScreen(50000, -40000, 1000, 700);
    DocumentWindow* moved = manager.openWindow(stateWith("[2]", ".", offScreen));
    EXPECT_TRUE(available.contains(moved->geometry().topLeft()));
    EXPECT_EQ(moved->geometry().size(), restored->geometry().size());
}

// However many windows open, each lies within the screen's available area, title bar and
// status bar included, as far as the area has room for a place no open window has. The offscreen
// screen has room for one: each further window goes on along the cascade past its edge, one step
// at a time, rather than hide the ones before it whole (on screens with room for them all:
// WindowCascade.NoWindowTakesThePlaceOfAnOpenOne).
TEST(WindowManagerTest, NineNewWindowsLieWithinTheAvailableScreenAreaAsFarAsItHasRoom) {
    WindowManager manager;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (int i = 0; i < 9; ++i) {
        DocumentWindow* window = manager.openWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // No window is narrower than its minimum, which is wider than the offscreen screen.
        const QSize smallest = window->minimumSize() + (window->frameGeometry().size() - window->size());
        const QRect room =
            QRect(available.topLeft(), available.size().expandedTo(smallest))
                .adjusted(0, 0, i * WindowManager::kCascadeOffset, i * WindowManager::kCascadeOffset);
        EXPECT_TRUE(room.contains(window->frameGeometry()))
            << i << ": " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    }
}

// A window never opens exactly where an open one stands, hiding it whole: not when the cascade
// comes round again, not after a window in the middle closed, not when restored windows were
// stored on top of each other.
TEST(WindowManagerTest, NoWindowOpensExactlyOnAnOpenOne) {
    WindowManager manager;
    const auto places = [&] {
        QList<QPoint> open;
        for (const DocumentWindow* window : manager.windows())
            open.append(window->geometry().topLeft());
        return open;
    };
    const auto expectAllApart = [&](const char* when) {
        const QList<QPoint> open = places();
        for (qsizetype i = 0; i < open.size(); ++i)
            EXPECT_EQ(open.count(open[i]), 1)
                << when << ": window " << i << " at " << open[i].x() << "," << open[i].y();
    };
    for (int i = 0; i < 12; ++i)
        manager.openWindow();
    expectAllApart("twelve new windows");

    manager.windows().at(4)->close();
    manager.windows().at(6)->close();
    manager.openWindow();
    manager.openWindow();
    expectAllApart("two closed in the middle, two opened");

    // Fitted into the offscreen screen, every stored frame of a document window goes to its top
    // left (none fits it whole), where the ones before it stand.
    const QRectF stored(2, 40, 1000, 700);
    DocumentWindow* first = manager.openWindow(stateWith("[1]", ".", stored));
    DocumentWindow* second = manager.openWindow(stateWith("[2]", ".", stored));
    EXPECT_EQ(second->geometry().size(), first->geometry().size());
    expectAllApart("two restored with one frame");
    manager.openWindow(stateWith("[3]", ".", QRectF(300, 100, 1000, 700)));
    expectAllApart("a third restored elsewhere");
}

// A palette shown for the first time stands beside the key window where the screen has room,
// else over the window below its menu bar and toolbar, and on the screen. (A document window is
// at least as wide as the offscreen screen: the placement beside it is WindowFrames::beside's
// test.)
TEST(WindowManagerTest, APaletteShownTheFirstTimeStandsBesideTheKeyWindowClearOfItsMenusAndToolbar) {
    WindowManager manager;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const auto freshPalette = [](const char* name) {
        FloatingPalette::Config config{QString::fromLatin1(name),
                                       QString::fromLatin1(name) + "Visible",
                                       QString::fromLatin1(name),
                                       QSize(260, 480),
                                       QSize(180, 200),
                                       false,
                                       nullptr};
        return std::make_unique<FloatingPalette>(
            config, std::make_unique<QSettings>(testsupport::scratchDir() + "/palette-" + name + ".json",
                                                PreferenceStore::jsonFormat()));
    };
    const auto chromeOf = [](DocumentWindow* window) {
        const FilterBar* bar = window->contentView().filterBar();
        const QRect frame = window->frameGeometry();
        return QRect(frame.topLeft(),
                     QPoint(frame.right(), bar->mapToGlobal(QPoint(0, bar->height() - 1)).y()));
    };

    DocumentWindow* wide = manager.openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wide));
    auto first = freshPalette("Wide");
    first->setVisible(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first->panel()));
    EXPECT_TRUE(available.contains(first->panel()->frameGeometry()));
    EXPECT_FALSE(first->panel()->frameGeometry().intersects(chromeOf(wide)));
    EXPECT_TRUE(wide->frameGeometry().contains(first->panel()->frameGeometry().center()));

    // Shown again, it comes back where it was, not placed anew.
    first->setVisible(false);
    first->panel()->move(first->panel()->pos() + QPoint(15, 15));
    const QRect moved = first->panel()->geometry();
    first->setVisible(true);
    EXPECT_EQ(first->panel()->geometry(), moved);
}

TEST(WindowManagerTest, AFileIsReadInTheBackgroundAndItsWindowOpensWithIt) {
    const QString path = testsupport::writeScratchFile("input.json", "{\"a\": 1}");
    WindowManager manager;
    manager.openDocument(QUrl::fromLocalFile(path));
    manager.openDocument(QUrl::fromLocalFile(path));
    EXPECT_TRUE(manager.isReading());
    // A plain file opens again in a new window.
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 2 && !manager.isReading(); }));
    for (DocumentWindow* window : manager.windows()) {
        EXPECT_EQ(window->windowTitle().remove("[*]"), "input.json");
        EXPECT_EQ(window->model().jsonInput(), "{\"a\": 1}");
        EXPECT_EQ(window->model().documentURL(), QUrl::fromLocalFile(path));
    }
    EXPECT_EQ(RecentItems::shared().items(), QList<QUrl>{QUrl::fromLocalFile(path)});
}

TEST(WindowManagerTest, AnOpenProjectIsRaisedInsteadOfOpenedAgain) {
    const QUrl project = writeTestProject("Data.Kestrum", "[1, 2]");
    WindowManager manager;
    DocumentWindow* other = manager.openWindow();
    openAndWait(manager, project);
    ASSERT_EQ(manager.windows().size(), 2);
    DocumentWindow* projectWindow = manager.windows().constLast();
    EXPECT_EQ(projectWindow->model().jsonInput(), "[1, 2]");
    EXPECT_EQ(projectWindow->model().projectURL(), project);
    EXPECT_FALSE(projectWindow->model().isProjectDirty());
    EXPECT_EQ(projectWindow->windowTitle().remove("[*]"), "Data.Kestrum");

    manager.windowDidBecomeKey(other);
    const QString documentFile = project.toLocalFile() + "/document.json";
    for (const QUrl& again :
         {project, QUrl::fromLocalFile(project.toLocalFile() + "/"), QUrl::fromLocalFile(documentFile)}) {
        SCOPED_TRACE(again.toString().toStdString());
        manager.openDocument(again); // raised at once, nothing is read
        EXPECT_FALSE(manager.isReading());
        EXPECT_EQ(manager.windows().size(), 2);
        EXPECT_EQ(KeyWindowTracker::shared().keyModelID(), projectWindow->model().id());
    }
}

// A project is its folder, however it is reached: a link to it, a linked parent folder, its
// document.json through a link. A stored session holding it twice comes back with one window on
// it (the other keeps its texts and says why it lost the project); the launch naming it twice
// before either is read opens one window; a later hand-over or the menus bring that window up.
TEST(WindowManagerTest, AProjectIsOneWindowHoweverItsFolderIsReached) {
    const QUrl project = writeTestProject("Linked.Kestrum", "[1]");
    const QString folder = testsupport::testFolder();
    const QString alias = folder + "/Alias.Kestrum";
    ASSERT_TRUE(QFile::link(project.toLocalFile(), alias));
    ASSERT_TRUE(QFile::link(testsupport::scratchDir(), folder + "/parent"));
    const QString throughParent =
        folder + "/parent/" + QDir(testsupport::scratchDir()).relativeFilePath(folder);
    const QList<QUrl> spellings{QUrl::fromLocalFile(alias), QUrl::fromLocalFile(alias + "/"),
                                QUrl::fromLocalFile(alias + "/document.json"),
                                QUrl::fromLocalFile(folder + "/parent/Linked.Kestrum"),
                                QUrl::fromLocalFile(throughParent + "/Alias.Kestrum")};

    WindowState clean = stateWith("[1]", ".", QRectF(10, 20, 900, 600));
    clean.projectURL = project;
    clean.projectDirty = false;
    WindowState edited = stateWith("[\"edited\"]", ".", QRectF(60, 60, 900, 600));
    edited.projectURL = spellings[0];
    edited.projectDirty = true;
    QFile::remove(SessionManager::sessionFilePath());
    writeSession({clean, edited});
    AppDelegate delegate;
    WindowManager& manager = delegate.windowManager();
    QString text;
    ModalAnswerer answerer({clickButton("OK", &text)});
    delegate.applicationDidFinishLaunching();
    delegate.openURLs({spellings[3], spellings[4]}, true);
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 2 && !manager.isReading(); }));
    QTest::qWait(100);
    ASSERT_EQ(manager.windows().size(), 2);
    DocumentWindow* projectWindow = manager.windows().constFirst();
    DocumentWindow* other = manager.windows().constLast();
    EXPECT_EQ(projectWindow->model().projectURL(), project);
    EXPECT_EQ(text, "“Alias.Kestrum” is open in another window.");
    EXPECT_FALSE(other->model().projectURL());
    EXPECT_EQ(other->model().jsonInput(), "[\"edited\"]");
    EXPECT_EQ(KeyWindowTracker::shared().keyModelID(), projectWindow->model().id());

    for (const QUrl& again : spellings) {
        for (const bool handedOver : {true, false}) {
            SCOPED_TRACE(
                (again.toLocalFile() + (handedOver ? " handed over" : " from the menus")).toStdString());
            manager.bringToFront(other);
            if (handedOver)
                delegate.openURLs({again});
            else
                manager.openDocument(again);
            EXPECT_FALSE(manager.isReading()); // raised at once, nothing is read
            EXPECT_EQ(manager.windows().size(), 2);
            EXPECT_EQ(KeyWindowTracker::shared().keyModelID(), projectWindow->model().id());
        }
    }
    EXPECT_EQ(projectInput(project), "[1]");
}

TEST(WindowManagerTest, AProjectAskedForAgainWhileItIsReadOpensOnce) {
    const QUrl project = writeTestProject("Twice.Kestrum", "[3]");
    WindowManager manager;
    QSignalSpy finished(&manager, &WindowManager::projectReadFinished);
    manager.openDocument(project);
    manager.openDocument(QUrl::fromLocalFile(project.toLocalFile() + "/document.json"));
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    QTest::qWait(50);
    EXPECT_EQ(finished.size(), 1);
    ASSERT_EQ(manager.windows().size(), 1);
    EXPECT_EQ(manager.windows().constFirst()->model().jsonInput(), "[3]");
}

TEST(WindowManagerTest, AProjectReadEndingAfterTheQuitBeganOpensNothing) {
    const QUrl project = writeTestProject("Late.Kestrum", "[4]");
    WindowManager manager;
    QSignalSpy finished(&manager, &WindowManager::projectReadFinished);
    manager.openDocument(project);
    manager.setIsTerminating(true);
    EXPECT_TRUE(waitFor([&] { return !manager.isReading(); }));
    EXPECT_TRUE(manager.windows().isEmpty());
    EXPECT_TRUE(finished.isEmpty());
}

TEST(WindowManagerTest, AProjectNamedInCapitalsOpensAsAProject) {
    const QUrl project = writeTestProject("Loud.KESTRUM", "{}");
    WindowManager manager;
    openAndWait(manager, project);
    ASSERT_EQ(manager.windows().size(), 1);
    EXPECT_EQ(manager.windows().constFirst()->model().projectURL(), project);
}

TEST(WindowManagerTest, AnUnreadableProjectIsReportedAndOpensNothing) {
    const QString folder = testsupport::scratchDir() + "/Broken.Kestrum";
    QDir().mkpath(folder);
    testsupport::writeScratchFile("Broken.Kestrum/document.json", "not json");
    WindowManager manager;
    QString text;
    ModalAnswerer answerer({clickButton("OK", &text)});
    openAndWait(manager, QUrl::fromLocalFile(folder));
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    EXPECT_EQ(text, "The project “Broken.Kestrum” could not be opened.");
    EXPECT_TRUE(manager.windows().isEmpty());
}

// A file whose name is not UTF-8 opens by its bytes, titled with U+FFFD where they are not, and
// is remembered among the recent items by its bytes; a missing one is named the same way.
TEST(WindowManagerTest, ANameThatIsNotUtf8OpensByItsBytesAndShowsReadably) {
    const QByteArray folder = QFile::encodeName(testsupport::testFolder());
    const QByteArray name = folder + "/small\xff.json";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{\"a\": 1}", 8), 8);
    ::close(fd);
    const QUrl url = QUrl::fromLocalFile(decodeNativePath(name));
    RecentItems::shared().clear();

    WindowManager manager;
    manager.openDocument(url);
    ASSERT_TRUE(waitFor([&] { return manager.windows().size() == 1; }));
    DocumentWindow* window = manager.windows().constFirst();
    EXPECT_EQ(window->windowTitle().remove("[*]"), QStringLiteral("small\uFFFD.json"));
    EXPECT_TRUE(waitFor([&] { return window->model().jsonInput() == "{\"a\": 1}"; }));
    EXPECT_EQ(RecentItems::shared().items(), QList<QUrl>{url});
    // The stored list keeps the bytes, and reads back to the same item.
    const QStringList stored = PreferenceStore::open()->value(RecentItems::preferenceKey()).toStringList();
    EXPECT_EQ(stored, QStringList{QString::fromLatin1("file://" + name.toPercentEncoding("/"))});
    EXPECT_EQ(RecentItems(PreferenceStore::open()).items(), QList<QUrl>{url});

    QString text;
    QString informative;
    ModalAnswerer answerer({clickButton("OK", &text, &informative)});
    manager.openDocument(QUrl::fromLocalFile(decodeNativePath(folder + "/gone\xfe.json")));
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    EXPECT_EQ(text, QStringLiteral("The item “gone\uFFFD.json” could not be found."));
    EXPECT_TRUE(informative.contains(QStringLiteral("gone\uFFFD.json”"))) << informative.toStdString();
    EXPECT_EQ(manager.windows().size(), 1);
}

TEST(WindowManagerTest, AMissingFileShowsItsAlertWithTheTildePath) {
    const QString relative =
        "/kestrum-missing-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/data.json";
    WindowManager manager;
    QString text;
    QString informative;
    ModalAnswerer answerer({clickButton("OK", &text, &informative)});
    manager.openDocument(QUrl::fromLocalFile(WindowManager::userHomeFolder() + relative));
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    EXPECT_EQ(text, "The item “data.json” could not be found.");
    EXPECT_EQ(informative, "“~" + relative + "” was missing or is on an unavailable disk.");
    EXPECT_TRUE(manager.windows().isEmpty());
    EXPECT_TRUE(RecentItems::shared().items().isEmpty());
}

// A file that exists but cannot be read as text (bytes that are not UTF-8, a folder) is named in
// an alert and opens no window and no recent entry, on every road that opens a file (the Open
// panel and Open Recent call openDocument; a launch and a hand-over, openURLs); a readable file
// named after it still opens, in its turn.
TEST(WindowManagerTest, AFileThatCannotBeReadOpensNoWindow) {
    const QString latin1 = testsupport::writeScratchFile("latin1.json", "{\"caf\xE9\":1}");
    const QString folder = testsupport::testFolder() + "/plain folder";
    QDir().mkpath(folder);
    const QString readable = testsupport::writeScratchFile("readable.json", "[7]");
    enum class Road { openDocument, launch, handOver };
    for (const Road road : {Road::openDocument, Road::launch, Road::handOver}) {
        for (const QString& unreadable : {latin1, folder}) {
            SCOPED_TRACE(QStringLiteral("road %1, %2").arg(int(road)).arg(unreadable).toStdString());
            RecentItems::shared().clear();
            QFile::remove(SessionManager::sessionFilePath());
            AppDelegate delegate;
            WindowManager& manager = delegate.windowManager();
            QString text;
            QString informative;
            ModalAnswerer answerer({clickButton("OK", &text, &informative)});
            const QList<QUrl> named{QUrl::fromLocalFile(unreadable), QUrl::fromLocalFile(readable)};
            if (road == Road::openDocument) {
                for (const QUrl& url : named)
                    manager.openDocument(url);
            } else {
                delegate.applicationDidFinishLaunching();
                delegate.openURLs(named, road == Road::launch);
            }
            ASSERT_TRUE(answerer.waitUntilAllAnswered());
            ASSERT_TRUE(waitFor([&] { return !manager.isReading(); }));
            EXPECT_EQ(text, "Couldn’t open “" + QFileInfo(unreadable).fileName() + "”");
            EXPECT_FALSE(informative.isEmpty());
            QStringList titles;
            for (const DocumentWindow* window : manager.windows())
                titles << window->windowTitle().remove("[*]");
            // The launch's own window (the sample) is there before the files named.
            EXPECT_EQ(titles, road == Road::openDocument ? QStringList{"readable.json"}
                                                         : (QStringList{"Kestrum", "readable.json"}));
            EXPECT_EQ(RecentItems::shared().items(), QList<QUrl>{QUrl::fromLocalFile(readable)});
        }
    }
}

TEST(WindowManagerTest, AbbreviatingWithTildeShortensOnlyPathsInTheHomeFolder) {
    const QString home = WindowManager::userHomeFolder();
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {home, "~"},
        {home + "/a/b.json", "~/a/b.json"},
        {home + "extra/b.json", home + "extra/b.json"},
        {"/elsewhere/b.json", "/elsewhere/b.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(WindowManager::abbreviatingWithTilde(c.path), c.expected);
    }
}

TEST(WindowManagerTest, TheClosePromptsThreeAnswers) {
    const struct {
        const char* answer;
        bool closes;
        QString storedInput;
    } cases[] = {
        {"Cancel", false, "[0]"},
        {"Don't Save", true, "[0]"},
        {"Save", true, "[\"changed\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const QUrl project = writeTestProject(
            QStringLiteral("Prompt-%1.Kestrum").arg(QUuid::createUuid().toString(QUuid::Id128)), "[0]");
        WindowManager manager;
        openAndWait(manager, project);
        ASSERT_EQ(manager.windows().size(), 1);
        DocumentWindow* window = manager.windows().constFirst();
        window->model().setJsonInput("[\"changed\"]");
        window->model().setProjectDirty(true);

        QString text;
        // The run of the changed input may land after the save took the window's state (a slow,
        // sanitised build): its output is then a change the package does not hold, and the close
        // asks again, answered the same way.
        ModalAnswerer answerer({clickButton(c.answer, &text), clickButton(c.answer)});
        const bool closed = window->close();
        // A save is written off the main thread; the window closes once it is.
        if (QString(c.answer) == "Save") {
            EXPECT_FALSE(closed);
            EXPECT_TRUE(waitFor([&] { return manager.windows().isEmpty(); }, 120'000));
        } else {
            EXPECT_EQ(closed, c.closes);
        }
        EXPECT_EQ(text, "Do you want to save the changes made to “" +
                            QFileInfo(project.toLocalFile()).fileName() + "”?");
        EXPECT_EQ(manager.windows().size(), c.closes ? 0 : 1);
        EXPECT_EQ(projectInput(project), c.storedInput);
        if (!c.closes) {
            EXPECT_TRUE(window->model().isProjectDirty());
        }
    }
}

TEST(WindowManagerTest, AFailedSaveInTheClosePromptKeepsTheWindowOpen) {
    const QUrl project = writeTestProject("Gone.Kestrum", "[0]");
    WindowManager manager;
    openAndWait(manager, project);
    ASSERT_EQ(manager.windows().size(), 1);
    DocumentWindow* window = manager.windows().constFirst();
    // A file where the package's folder should be: the save cannot be written there.
    const QString blocker = testsupport::writeScratchFile("blocker", "");
    window->model().setProjectURL(QUrl::fromLocalFile(blocker + "/Gone.Kestrum"));
    window->model().setProjectDirty(true);

    // The save fails and says why, the save panel offers another place, and the user cancels it.
    ModalAnswerer answerer({clickButton("Save"), clickButton("Save As…"), [](QWidget* modal) {
                                if (auto* panel = qobject_cast<QFileDialog*>(modal))
                                    panel->reject();
                            }});
    EXPECT_FALSE(window->close());
    // The save is written on a pool of low priority: a loaded machine may take its time.
    EXPECT_TRUE(waitFor([&] { return answerer.allAnswered(); }, 120'000));
    EXPECT_TRUE(waitFor([&] { return !ProjectDocument::isSaving(window->model()); }, 120'000));
    EXPECT_EQ(manager.windows().size(), 1);
    EXPECT_TRUE(window->model().isProjectDirty());
}

TEST(WindowManagerTest, ClosingSavesTheOthersAndTheLastClearsTheKeyModel) {
    WindowManager manager;
    DocumentWindow* first = manager.openWindow(std::nullopt, std::nullopt, QString("[\"first\"]"));
    DocumentWindow* second = manager.openWindow(std::nullopt, std::nullopt, QString("[\"second\"]"));
    ASSERT_TRUE(waitFor([&] { return SessionManager::shared().hasSessionProvider(second->model().id()); }));
    manager.windowDidBecomeKey(first);
    EXPECT_EQ(KeyWindowTracker::shared().keyModelID(), first->model().id());

    QSignalSpy saved(&SessionManager::shared(), &SessionManager::sessionSaved);
    first->close();
    // The others stay open: the save is written off the main thread.
    ASSERT_TRUE(waitFor([&] { return saved.size() == 1; }));
    EXPECT_TRUE(saved.at(0).at(0).toBool());
    const QList<WindowState> states = readSessionFile();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.constFirst().jsonInput, "[\"second\"]");

    second->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(SessionManager::shared().isWriting());
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(KeyWindowTracker::shared().keyModel(), nullptr);
    EXPECT_FALSE(KeyWindowTracker::shared().keyModelID().has_value());
}

TEST(WindowManagerTest, AWindowClosedBeforeItsRegistrationStaysOutOfTheSession) {
    ManualScheduler clock;
    SessionManager::shared().setScheduler(&clock);
    {
        WindowManager manager;
        DocumentWindow* kept = manager.openWindow();
        DocumentWindow* gone = manager.openWindow();
        const QUuid goneID = gone->model().id();
        gone->close();
        EXPECT_FALSE(SessionManager::shared().hasSessionProvider(kept->model().id())); // not yet
        clock.fire();
        EXPECT_TRUE(SessionManager::shared().hasSessionProvider(kept->model().id()));
        EXPECT_FALSE(SessionManager::shared().hasSessionProvider(goneID));
    }
    SessionManager::shared().setScheduler(nullptr);
}

TEST(WindowManagerTest, AProjectWhoseDocumentIsNoRegularFileIsReported) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"Zero.Kestrum", [](const QString& path) { return QFile::link("/dev/zero", path); }},
        {"Fifo.Kestrum",
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"Folder.Kestrum", [](const QString& path) { return QDir().mkpath(path); }},
    };
    WindowManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testsupport::scratchDir() + "/" + c.name;
        QDir().mkpath(folder);
        ASSERT_TRUE(c.make(folder + "/document.json"));
        QString text;
        QString informative;
        ModalAnswerer answerer({clickButton("OK", &text, &informative)});
        QSignalSpy finished(&manager, &WindowManager::projectReadFinished);
        manager.openDocument(QUrl::fromLocalFile(folder));
        // The call returns before the file is looked at; the event loop runs on meanwhile.
        EXPECT_TRUE(manager.isReading());
        EXPECT_TRUE(text.isEmpty());
        ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        EXPECT_FALSE(manager.isReading());
        ASSERT_TRUE(answerer.waitUntilAllAnswered());
        EXPECT_EQ(text, QStringLiteral("The project “%1” could not be opened.").arg(c.name));
        EXPECT_EQ(informative, "\"document.json\" is not a regular file.");
        EXPECT_TRUE(manager.windows().isEmpty());
    }
}

TEST(WindowManagerTest, StoredFramesBeyondTheIntegerRangeLandOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRectF frames[] = {
        {3e9, 3e9, 1000, 700},
        {1e308, -1e308, 1000, 700},
        {-3e9, 20, 1e308, 1e308},
        {2147483000, 2147483000, 2147483000, 700},
    };
    WindowManager manager;
    for (const QRectF& frame : frames) {
        SCOPED_TRACE(frame.x());
        WindowState state;
        state.frame = frame;
        DocumentWindow* window = manager.openWindow(state);
        EXPECT_TRUE(screen.intersects(window->geometry()));
    }
}

// A window stored (session or project) while the run of the filter just typed is still to come
// comes back running that filter, not showing the previous filter's output as its own.
TEST(WindowManagerTest, AWindowStoredBeforeItsFiltersRunLandsRunsItWhenItComesBack) {
    WindowManager manager;
    WindowState state = stateWith("{\"a\": 5}", ".a", QRectF(60, 60, 900, 600));
    state.outputText = QStringLiteral("5");
    DocumentWindow* window = manager.openWindow(state);
    // Shown as stored, without a run, and stored again as it is while nothing changes.
    QTest::qWait(300);
    EXPECT_EQ(window->model().outputText(), "5");
    EXPECT_EQ(SessionManager::snapshotState(window->model()).outputText, "5");
    FilterTextField* field = window->contentView().filterField();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, " + 100");
    ASSERT_EQ(window->model().filterText(), ".a + 100");
    const WindowState stored = SessionManager::snapshotState(window->model());
    const QUrl project = QUrl::fromLocalFile(testsupport::testFolder() + "/Typed.Kestrum");
    ASSERT_EQ(ProjectDocument::writeProject(window->model(), project), std::nullopt);
    window->close();

    const ProjectDocument::ReadResult read = ProjectDocument::readProject(project);
    ASSERT_TRUE(read.state);
    for (const WindowState& comesBack : {stored, *read.state}) {
        EXPECT_EQ(comesBack.filterText, ".a + 100");
        EXPECT_EQ(comesBack.outputText, "");
        DocumentWindow* reopened = manager.openWindow(comesBack);
        EXPECT_TRUE(waitFor([&] { return reopened->model().outputText().trimmed() == "105"; }));
        reopened->close();
    }
}
