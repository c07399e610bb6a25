#include "Kestrum/App/MainMenu.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/RecentItems.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ContentView.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

namespace {

struct MenuFixture : testing::Test {
    AppDelegate delegate;
    MainMenu menu{delegate};

    MenuFixture() {
        delegate.windowManager().setWindowDecorator(
            [this](QMainWindow& window) { menu.installMenuBar(window); });
    }
    QAction* item(const QString& title) {
        QAction* found = menu.action(title);
        EXPECT_NE(found, nullptr) << title.toStdString();
        return found;
    }
    QStringList recentTitles() {
        QStringList titles;
        for (QAction* entry : menu.openRecentMenu()->actions())
            if (!entry->isSeparator())
                titles.append(entry->text());
        return titles;
    }
};

} // namespace

TEST_F(MenuFixture, DocumentCommandsNeedAKeyWindow) {
    const QStringList needKey = {"Save Project", "Save Project As…", "Stop", "Show Pipeline Debugger"};
    for (const QString& title : needKey)
        EXPECT_FALSE(item(title)->isEnabled()) << title.toStdString();
    EXPECT_FALSE(item("Show Pipeline Debugger")->isChecked());
    for (const char* title :
         {"New Window", "Open File…", "Close", "Quit", "Focus Filter", "Show Schema Tree"})
        EXPECT_TRUE(item(title)->isEnabled()) << title;

    DocumentWindow* window = delegate.windowManager().openWindow();
    ASSERT_NE(window->menuBar(), nullptr);
    EXPECT_EQ(window->menuBar()->actions().size(), menu.menus().size());
    EXPECT_EQ(KeyWindowTracker::shared().keyModel(), &window->model());
    for (const char* title : {"Save Project", "Save Project As…", "Show Pipeline Debugger"})
        EXPECT_TRUE(item(title)->isEnabled()) << title;

    window->close();
    EXPECT_FALSE(item("Save Project")->isEnabled());
}

TEST_F(MenuFixture, StopFollowsTheKeyWindowsRun) {
    WindowModel& model = delegate.windowManager().openWindow()->model();
    model.setIsRunning(true);
    EXPECT_TRUE(item("Stop")->isEnabled());
    item("Stop")->trigger();
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(item("Stop")->isEnabled());
}

TEST_F(MenuFixture, ThePipelineDebuggerItemFollowsTheLiveRunLimit) {
    AppSettings::shared().setEngineChoiceRaw("cli-apple");
    const qint64 limit = AppSettings::shared().liveRunLimit();
    WindowModel& model = delegate.windowManager().openWindow()->model();
    QAction* debugger = item("Show Pipeline Debugger");

    model.setJsonInput(QString(limit, QLatin1Char(' ')));
    EXPECT_TRUE(debugger->isEnabled()); // exactly the limit is within it
    model.setJsonInput(QString(limit + 1, QLatin1Char(' ')));
    EXPECT_FALSE(debugger->isEnabled());
    model.setHugeFileOverride(true);
    EXPECT_TRUE(debugger->isEnabled());

    debugger->trigger();
    EXPECT_TRUE(model.showsDebugPane());
    EXPECT_TRUE(debugger->isChecked());
}

TEST_F(MenuFixture, ThePaletteItemsFollowTheirPalettes) {
    FloatingPalette& schema = FloatingPalette::schemaPalette();
    QAction* toggle = item("Show Schema Tree");
    EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_S));
    toggle->trigger();
    EXPECT_TRUE(schema.isVisible());
    ASSERT_NE(schema.panel(), nullptr);
    EXPECT_TRUE(schema.panel()->isVisible());
    EXPECT_TRUE(toggle->isChecked());
    schema.panel()->close();
    EXPECT_FALSE(schema.isVisible());
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(MenuFixture, FocusFilterPostsItsCommand) {
    QSignalSpy posted(&AppCommands::shared(), &AppCommands::focusFilterField);
    item("Focus Filter")->trigger();
    EXPECT_EQ(posted.size(), 1);
    EXPECT_EQ(item("Focus Filter")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
}

TEST_F(MenuFixture, OpenRecentListsOpenedFilesUntilCleared) {
    EXPECT_EQ(recentTitles(), QStringList{"No Recent Files"});
    EXPECT_FALSE(menu.openRecentMenu()->actions().constFirst()->isEnabled());

    const QString path = testsupport::writeScratchFile("recent.json", "[]");
    delegate.windowManager().openDocument(QUrl::fromLocalFile(path));
    EXPECT_EQ(recentTitles(), (QStringList{"recent.json", "Clear Menu"}));
    QAction* entry = menu.openRecentMenu()->actions().constFirst();
    EXPECT_EQ(entry->toolTip(), path);
    entry->trigger();
    EXPECT_EQ(delegate.windowManager().windows().size(), 2);

    item("Clear Menu")->trigger();
    EXPECT_EQ(recentTitles(), QStringList{"No Recent Files"});
    EXPECT_TRUE(RecentItems::shared().items().isEmpty());
}

TEST_F(MenuFixture, NewWindowAndCloseActOnWindows) {
    item("New Window")->trigger();
    ASSERT_EQ(delegate.windowManager().windows().size(), 1);
    DocumentWindow* window = delegate.windowManager().windows().constFirst();
    window->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == window; }));
    item("Close")->trigger();
    EXPECT_TRUE(delegate.windowManager().windows().isEmpty());
}

TEST(RecentItemsTest, KeepsTheNewestTenWithoutDuplicatesAcrossRestarts) {
    {
        RecentItems recents(PreferenceStore::open());
        QSignalSpy changed(&recents, &RecentItems::itemsChanged);
        for (int i = 0; i < 12; ++i)
            recents.noteNewRecentDocument(QUrl::fromLocalFile(QStringLiteral("/data/%1.json").arg(i)));
        recents.noteNewRecentDocument(QUrl::fromLocalFile("/data/5.json"));
        recents.noteNewRecentDocument(QUrl::fromLocalFile("/data/5.json"));
        EXPECT_EQ(changed.size(), 13);
        ASSERT_EQ(recents.items().size(), RecentItems::kMaximumCount);
        EXPECT_EQ(recents.items().constFirst(), QUrl::fromLocalFile("/data/5.json"));
        EXPECT_EQ(recents.items()[1], QUrl::fromLocalFile("/data/11.json"));
    }
    RecentItems reread(PreferenceStore::open());
    EXPECT_EQ(reread.items().size(), RecentItems::kMaximumCount);
    EXPECT_EQ(reread.items().constFirst(), QUrl::fromLocalFile("/data/5.json"));
}

TEST_F(MenuFixture, MenuShortcutsWorkFromAnyWindow) {
    DocumentWindow* window = delegate.windowManager().openWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == window; }));
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(delegate.windowManager().windows().size(), 2);

    // From a palette too: the key window's model is still the one acted on.
    WindowModel& model = delegate.windowManager().windows().constLast()->model();
    model.setIsRunning(true);
    FloatingPalette::commandPanel().setVisible(true);
    QWidget* panel = FloatingPalette::commandPanel().panel();
    panel->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == panel; }));
    QTest::keyClick(FloatingPalette::commandPanel().panel(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(model.isRunning());
}

TEST_F(MenuFixture, FileAndFormatItemsFollowTheKeyWindow) {
    const struct {
        const char* title;
        QKeySequence shortcut;
        const char* command;
    } items[] = {
        {"Load Filter…", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_O), "loadFilter"},
        {"Save Filter…", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_S), "saveFilter"},
        {"Save Output…", QKeySequence(Qt::ALT | Qt::SHIFT | Qt::CTRL | Qt::Key_S), "saveOutput"},
        {"Format JSON", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F), "formatJSON"},
        {"Toggle Large File Mode", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_L), "toggleHugeFileMode"},
    };
    for (const auto& entry : items)
        EXPECT_EQ(item(entry.title)->shortcut(), entry.shortcut) << entry.title;
    // Without a document window: the save and format items are off, the rest stays on.
    EXPECT_FALSE(item("Save Output…")->isEnabled());
    EXPECT_FALSE(item("Format JSON")->isEnabled());
    for (const char* title : {"Load Filter…", "Save Filter…", "Toggle Large File Mode"})
        EXPECT_TRUE(item(title)->isEnabled()) << title;

    AppSettings::shared().setEngineChoiceRaw("cli-apple");
    WindowModel& model = delegate.windowManager().openWindow()->model();
    model.setOutputText({});
    EXPECT_FALSE(item("Save Output…")->isEnabled());
    model.setOutputText("[1]");
    EXPECT_TRUE(item("Save Output…")->isEnabled());

    const qint64 limit = AppSettings::shared().liveRunLimit();
    model.setJsonInput(QString(limit, QLatin1Char(' ')));
    EXPECT_TRUE(item("Format JSON")->isEnabled());
    model.setJsonInput(QString(limit + 1, QLatin1Char(' ')));
    EXPECT_FALSE(item("Format JSON")->isEnabled());
    item("Toggle Large File Mode")->trigger();
    EXPECT_TRUE(model.hugeFileOverride());
    EXPECT_TRUE(item("Format JSON")->isEnabled());
    model.setJsonInput({});
    EXPECT_FALSE(item("Format JSON")->isEnabled()); // empty, whatever the override

    // Each item posts its command (no window takes it here, so no dialog opens).
    KeyWindowTracker::shared().setKeyModelID(std::nullopt);
    for (const auto& entry : items) {
        QSignalSpy any(&AppCommands::shared(), QByteArray("2") + entry.command + "()");
        item(entry.title)->setEnabled(true);
        item(entry.title)->trigger();
        EXPECT_EQ(any.size(), 1) << entry.title;
    }
}

TEST_F(MenuFixture, UndoNamesTheWholeInputReplacement) {
    DocumentWindow* window = delegate.windowManager().openWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == window; }));
    HighlightingTextEditor* editor = window->contentView().inputEditor();
    editor->textView()->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return editor->textView()->hasFocus(); }));
    window->contentView().performClearInput();
    menu.refresh();
    EXPECT_NE(menu.action("Undo Clear Input"), nullptr);
    editor->textView()->undo();
    menu.refresh();
    EXPECT_NE(menu.action("Undo"), nullptr);
}
