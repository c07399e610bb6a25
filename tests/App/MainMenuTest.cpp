/*
 * Drives an application's menu bar against live windows, palettes and file panels, and checks item
 * texts, shortcuts, enabled states and effects. The fixture builds one menu on one delegate and
 * hangs it in the windows that delegate opens; tests then change a window's model or the shared
 * settings and read the result back from the same actions. Activation, focus and loading finish in
 * the event loop, so tests wait for them before sending keys. Modal panels hold up the call that
 * opens them, so their answers are registered first. Settings, recent items, key-window tracking
 * and palettes are shared objects, which makes the order of steps matter.
 */
#include "Kestrum/App/MainMenu.h"
#include "Freshet/UpdateChecker.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/RecentItems.h"
#include "Kestrum/App/SettingsWindowController.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/FindBar.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FilePanel.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/ValidityBadge.h"
#include "Kestrum/Window/ValidityCheck.h"
#include "Kestrum/Window/WindowFileActions.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/TestSupport.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// The menu is built from the delegate, so the delegate has to be declared first: members are
// constructed in declaration order and destroyed in reverse, which keeps it alive for as long as
// the menu refers to it.
struct MenuFixture : testing::Test {
    AppDelegate delegate;
    MainMenu menu{delegate};

    // The decorator is set before a test can open a window, because it is what puts the menu bar
    // into each window the manager opens. It captures this fixture, so it relies on the fixture's
    // menu.
    MenuFixture() {
        delegate.windowManager().setWindowDecorator(
            [this](QMainWindow& window) { menu.installMenuBar(window); });
    }
    // Looks an item up by its current text, so an item whose title changes has to be asked for
    // under the new one, as with "Undo Clear Input". A missing title is recorded with EXPECT,
    // since the ASSERT macros cannot be used in a function that returns a value.
    QAction* item(const QString& title) {
        QAction* found = menu.action(title);
        EXPECT_NE(found, nullptr) << title.toStdString();
        return found;
    }
    // Waits until the window is really the active one. The key model is already set when
    // openWindow() returns, but focus and key events depend on activation, which the window system
    // may grant later.
    DocumentWindow* openKeyWindow() {
        DocumentWindow* window = delegate.windowManager().openWindow();
        window->activateWindow();
        EXPECT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == window; }));
        return window;
    }
    // Every item of every menu and submenu, separators left out, in menu order.
    QList<std::pair<QString, QAction*>> allItems() const {
        QList<std::pair<QString, QAction*>> items;
        // The range expression still means the fixture's menu; inside the loop the same name is
        // the QMenu at hand. Removing the ampersand takes the mnemonic mark out of the title, so
        // "&File" compares equal to "File".
        for (QMenu* menu : menu.menus())
            for (QAction* item : menu->actions())
                if (!item->isSeparator())
                    items.append({QString(menu->title()).remove('&'), item});
        return items;
    }
    // Drops separators only, so the result also holds the fixed "Clear Menu" item, or the lone "No
    // Recent Files" placeholder when the list is empty.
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

    // No wait follows here: the menu has to see the new window as key as soon as openWindow()
    // returns, whether or not the window system has activated it yet.
    DocumentWindow* window = delegate.windowManager().openWindow();
    ASSERT_NE(window->menuBar(), nullptr);
    // A menu bar holds one action for each menu added to it, so equal counts mean that every menu
    // reached this window's bar.
    EXPECT_EQ(window->menuBar()->actions().size(), menu.menus().size());
    EXPECT_EQ(KeyWindowTracker::shared().keyModel(), &window->model());
    for (const char* title : {"Save Project", "Save Project As…", "Show Pipeline Debugger"})
        EXPECT_TRUE(item(title)->isEnabled()) << title;

    // Closing the last document window has to take the key model away at once, since the item is
    // read again without running the event loop.
    window->close();
    EXPECT_FALSE(item("Save Project")->isEnabled());
}

TEST_F(MenuFixture, StopFollowsTheKeyWindowsRun) {
    WindowModel& model = delegate.windowManager().openWindow()->model();
    model.setIsRunning(true);
    EXPECT_TRUE(item("Stop")->isEnabled());
    // Triggering the item must clear the running flag on the model itself and, through that
    // change, turn the item off again; both are checked without a wait.
    item("Stop")->trigger();
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(item("Stop")->isEnabled());
}

TEST_F(MenuFixture, ThePipelineDebuggerItemFollowsTheLiveRunLimit) {
    // The engine is chosen before the limit is read, because the limit depends on the engine.
    // Reading it first could give the limit of another engine and shift the boundary tested below.
    AppSettings::shared().setEngineChoiceRaw("cli-apple");
    const qint64 limit = AppSettings::shared().liveRunLimit();
    WindowModel& model = delegate.windowManager().openWindow()->model();
    QAction* debugger = item("Show Pipeline Debugger");

    // Spaces make an input of exact size: each is one character and also one byte in UTF-8, so the
    // text has the length of the limit whichever way size is counted. One more space then puts it
    // just over.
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
    EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
    toggle->trigger();
    EXPECT_TRUE(schema.isVisible());
    ASSERT_NE(schema.panel(), nullptr);
    EXPECT_TRUE(schema.panel()->isVisible());
    EXPECT_TRUE(toggle->isChecked());
    // Closes the panel itself instead of using the menu item, so the change has to travel the
    // other way: from the panel to the palette's visible state and from there to the item's check
    // mark.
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
    // The placeholder is an ordinary action in the submenu, so it has to be disabled to keep it
    // from being chosen.
    EXPECT_FALSE(menu.openRecentMenu()->actions().constFirst()->isEnabled());

    const QString path = testsupport::writeScratchFile("recent.json", "[]");
    delegate.windowManager().openDocument(QUrl::fromLocalFile(path));
    // Opening a document finishes later, so the menu is read only once the window is there. A
    // recent entry shows just the file name and keeps the full path in its tool tip.
    ASSERT_TRUE(testsupport::waitFor([&] { return delegate.windowManager().windows().size() == 1; }));
    EXPECT_EQ(recentTitles(), (QStringList{"recent.json", "Clear Menu"}));
    QAction* entry = menu.openRecentMenu()->actions().constFirst();
    EXPECT_EQ(entry->toolTip(), path);
    // Choosing the entry opens the file in a further window even though one already shows it,
    // hence the wait for two windows.
    entry->trigger();
    EXPECT_TRUE(testsupport::waitFor([&] { return delegate.windowManager().windows().size() == 2; }));

    item("Clear Menu")->trigger();
    EXPECT_EQ(recentTitles(), QStringList{"No Recent Files"});
    EXPECT_TRUE(RecentItems::shared().items().isEmpty());
}

// An entry whose file is gone brings its alert once and leaves the menu with it.
TEST_F(MenuFixture, OpenRecentDropsTheEntryOfAFileThatIsGone) {
    const QString kept = testsupport::writeScratchFile("kept.json", "[]");
    const QString gone = testsupport::writeScratchFile("gone.json", "[]");
    // The shared list may hold entries from before this point, and the comparisons below name its
    // whole content. The newest entry comes first, so noting the vanishing file last makes it the
    // first action of the submenu.
    RecentItems::shared().clear();
    RecentItems::shared().noteNewRecentDocument(QUrl::fromLocalFile(kept));
    RecentItems::shared().noteNewRecentDocument(QUrl::fromLocalFile(gone));
    ASSERT_EQ(recentTitles(), (QStringList{"gone.json", "kept.json", "Clear Menu"}));
    ASSERT_TRUE(QFile::remove(gone));

    QString text;
    // The answerer has to exist before the entry is triggered, because the alert is modal and the
    // trigger may not return until it is answered. Its OK click also copies the alert's text for
    // the check below.
    apptest::ModalAnswerer answerer({apptest::clickButton("OK", &text)});
    menu.openRecentMenu()->actions().constFirst()->trigger();
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    EXPECT_EQ(text, "The item “gone.json” could not be found.");
    EXPECT_EQ(recentTitles(), (QStringList{"kept.json", "Clear Menu"}));
    EXPECT_TRUE(delegate.windowManager().windows().isEmpty());
    // The shared list outlives the fixture, so the entry left here would otherwise show up in a
    // later test that expects an empty menu.
    RecentItems::shared().clear();
}

TEST_F(MenuFixture, NewWindowAndCloseActOnWindows) {
    item("New Window")->trigger();
    ASSERT_EQ(delegate.windowManager().windows().size(), 1);
    DocumentWindow* window = delegate.windowManager().windows().constFirst();
    // "Close" acts on the window in front, so the new window must be active before the item is
    // triggered.
    window->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == window; }));
    item("Close")->trigger();
    EXPECT_TRUE(delegate.windowManager().windows().isEmpty());
}

TEST(RecentItemsTest, KeepsTheNewestTenWithoutDuplicatesAcrossRestarts) {
    {
        RecentItems recents(PreferenceStore::open());
        QSignalSpy changed(&recents, &RecentItems::itemsChanged);
        // Twelve different files overfill the list and push out the oldest: with room for ten,
        // files 11 down to 2 remain and files 0 and 1 are gone.
        for (int i = 0; i < 12; ++i)
            recents.noteNewRecentDocument(QUrl::fromLocalFile(QStringLiteral("/data/%1.json").arg(i)));
        // File 5 is still in the list, so noting it moves it to the front: 5, 11, 10 and so on.
        // Noting it a second time changes nothing, because it is already first.
        recents.noteNewRecentDocument(QUrl::fromLocalFile("/data/5.json"));
        recents.noteNewRecentDocument(QUrl::fromLocalFile("/data/5.json"));
        // Twelve additions and one move make thirteen signals; the repeated note of the file
        // already in front must not send a fourteenth.
        EXPECT_EQ(changed.size(), 13);
        ASSERT_EQ(recents.items().size(), RecentItems::kMaximumCount);
        EXPECT_EQ(recents.items().constFirst(), QUrl::fromLocalFile("/data/5.json"));
        EXPECT_EQ(recents.items()[1], QUrl::fromLocalFile("/data/11.json"));
    }
    // The first object has gone out of scope by now, so this one can get its entries only from the
    // preference store. That shows both content and order were saved.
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
    // Sets the flag by hand so that Stop is enabled and its effect can be read from the model,
    // without depending on how long a real run takes.
    model.setIsRunning(true);
    FloatingPalette::commandPanel().setVisible(true);
    QWidget* panel = FloatingPalette::commandPanel().panel();
    panel->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == panel; }));
    // The key goes to the palette, not to a document window. It still has to stop the run of the
    // document window that was key last, which needs both an application-wide shortcut and a key
    // model that survives the palette's activation.
    QTest::keyClick(FloatingPalette::commandPanel().panel(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(model.isRunning());
}

namespace {

// One row per item, in menu order: its menu, text and shortcut, and whether it is enabled in
// each of five states: no window; a key window on a small input; during a run (with output);
// above the live-run limit; above it with the override set.
struct ItemRow {
    const char* menu;
    const char* text;
    QKeySequence shortcut;
    // One character for each state, read by state number, with '+' for enabled. The debugger's
    // "-++-+" reads: off without a window, on for a small input, on during a run, off above the
    // limit, on again with the override. Each string needs five characters, because the test
    // indexes all of them.
    const char* enabled;
};

// The rows are built on the first call rather than at program start. The standard keys, such as
// Undo, take their keys from the platform, which Qt knows once the application object exists. Row
// order matters, because the test compares rows and menu items by position.
const QList<ItemRow>& itemTable() {
    static const QList<ItemRow> rows{
        {"File", "New Window", QKeySequence(Qt::CTRL | Qt::Key_N), "+++++"},
        {"File", "Open File…", QKeySequence(Qt::CTRL | Qt::Key_O), "+++++"},
        {"File", "Open Recent", {}, "+++++"},
        {"File", "Fetch from URL…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), "+++++"},
        {"File", "Load Filter…", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O), "+++++"},
        {"File", "Save Filter…", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), "+++++"},
        {"File", "Close", QKeySequence(Qt::CTRL | Qt::Key_W), "+++++"},
        {"File", "Save Project", QKeySequence(Qt::CTRL | Qt::Key_S), "-++++"},
        {"File", "Save Project As…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), "-++++"},
        {"File", "Save Output…", QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_S), "--+++"},
        {"File", "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), "+++++"},
        {"Edit", "Undo", QKeySequence(QKeySequence::Undo), "+++++"},
        {"Edit", "Redo", QKeySequence(QKeySequence::Redo), "+++++"},
        {"Edit", "Cut", QKeySequence(QKeySequence::Cut), "+++++"},
        {"Edit", "Copy", QKeySequence(QKeySequence::Copy), "+++++"},
        {"Edit", "Paste", QKeySequence(QKeySequence::Paste), "+++++"},
        {"Edit", "Select All", QKeySequence(QKeySequence::SelectAll), "+++++"},
        {"Edit", "Find…", QKeySequence(Qt::CTRL | Qt::Key_F), "+++++"},
        {"Edit", "Find Next", QKeySequence(Qt::CTRL | Qt::Key_G), "+++++"},
        {"Edit", "Find Previous", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), "+++++"},
        {"Edit", "Use Selection for Find", QKeySequence(Qt::CTRL | Qt::Key_E), "+++++"},
        {"Edit", "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma), "+++++"},
        {"View", "Show Schema Tree", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E), "+++++"},
        {"View", "Show Snippets", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), "+++++"},
        {"View", "Show jq Command Panel", {}, "+++++"},
        {"View", "Show jq Options Panel", {}, "+++++"},
        {"View", "Show Pipeline Debugger", {}, "-++-+"},
        {"Tools", "Stop", QKeySequence(Qt::CTRL | Qt::Key_Period), "--+--"},
        {"Tools", "Format JSON", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), "-++-+"},
        {"Tools", "Clear Input", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), "+++++"},
        {"Tools", "Toggle Large File Mode", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), "+++++"},
        {"Tools", "Copy jq Command", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), "+++++"},
        {"Tools", "Focus Filter", QKeySequence(Qt::CTRL | Qt::Key_L), "+++++"},
        {"Help", "Kestrum Help", QKeySequence(Qt::CTRL | Qt::Key_Question), "+++++"},
        {"Help", "Check for Updates…", {}, "+++++"},
    };
    return rows;
}

} // namespace

TEST_F(MenuFixture, EveryItemsTextShortcutAndEnabledStateInEachState) {
    const QList<std::pair<QString, QAction*>> items = allItems();
    // Equal sizes are asserted because the loop indexes both lists with the same number. Adding a
    // menu item therefore needs a new row at the matching place in the table.
    ASSERT_EQ(items.size(), itemTable().size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].first, itemTable()[i].menu) << i;
        // The table's texts hold characters outside ASCII, such as the ellipsis, so they are
        // decoded explicitly as UTF-8 before they are compared or looked up.
        EXPECT_EQ(items[i].second->text(), QString::fromUtf8(itemTable()[i].text)) << i;
        EXPECT_EQ(items[i].second->shortcut(), itemTable()[i].shortcut) << itemTable()[i].text;
    }

    AppSettings::shared().setEngineChoiceRaw("cli-apple");
    const qint64 limit = AppSettings::shared().liveRunLimit();
    // Filled in by the second state and used by the later ones, so the steps cannot run alone or
    // in another order.
    WindowModel* model = nullptr;
    // Each step changes only what separates it from the one before. The output set during the run,
    // for example, is still there above the limit, which is why "Save Output…" stays enabled in
    // the last two states.
    const std::function<void()> states[] = {
        [] {},
        [&] {
            model = &delegate.windowManager().openWindow()->model();
            model->setJsonInput("[1, 2]");
            model->setIsRunning(false); // the live run the input started, not let finish here
        },
        [&] {
            model->setIsRunning(true);
            model->setOutputText("1\n2");
        },
        [&] {
            model->setIsRunning(false);
            model->setJsonInput(QString(limit + 1, QLatin1Char(' ')));
        },
        [&] { model->setHugeFileOverride(true); },
    };
    // Five is both the number of steps and the length of the strings in the table; a further state
    // has to be added to both and counted here.
    for (int state = 0; state < 5; ++state) {
        states[state]();
        for (const ItemRow& row : itemTable()) {
            bool expected = row.enabled[state] == '+';
            // A build without a feed address has nothing to check against.
            if (QString::fromUtf8(row.text) == "Check for Updates…")
                expected = UpdateChecker::shared().configuration().has_value();
            EXPECT_EQ(item(QString::fromUtf8(row.text))->isEnabled(), expected)
                << row.text << " in state " << state;
        }
        // None of the states opens the debugger pane, so the item may become enabled or disabled
        // but must not become checked.
        EXPECT_EQ(item("Show Pipeline Debugger")->isChecked(), false) << state;
    }
}

// Linux desktops keep the Meta (Super) key for themselves: a chord holding it never reaches the
// program.
TEST_F(MenuFixture, NoShortcutUsesTheMetaKey) {
    // Looks at every shortcut an action has, not just the primary one compared with the table. A
    // key sequence can hold several chords pressed in turn, so each of them is examined for the
    // Meta modifier.
    for (const auto& [menuTitle, entry] : allItems())
        for (const QKeySequence& shortcut : entry->shortcuts())
            for (int i = 0; i < shortcut.count(); ++i)
                EXPECT_FALSE(shortcut[i].keyboardModifiers() & Qt::MetaModifier)
                    << entry->text().toStdString() << ": " << shortcut.toString().toStdString();
}

TEST_F(MenuFixture, ExactlyTheLimitKeepsTheSizeRuledItemsAndAnEmptyInputDisablesOnlyFormatJSON) {
    AppSettings::shared().setEngineChoiceRaw("cli-apple");
    const qint64 limit = AppSettings::shared().liveRunLimit();
    WindowModel& model = delegate.windowManager().openWindow()->model();
    model.setJsonInput(QString(limit, QLatin1Char(' ')));
    EXPECT_TRUE(item("Format JSON")->isEnabled());
    EXPECT_TRUE(item("Show Pipeline Debugger")->isEnabled());

    model.setJsonInput(QString());
    // With an empty input the override makes no difference to "Format JSON", which has nothing to
    // format. The debugger depends on size alone, and an empty input is within the limit.
    model.setHugeFileOverride(true);
    EXPECT_FALSE(item("Format JSON")->isEnabled());
    EXPECT_TRUE(item("Show Pipeline Debugger")->isEnabled());

    // The limit follows the engine: the in-process engine allows more.
    model.setHugeFileOverride(false);
    // This input is one character over the limit read for the first engine. With the override off
    // again, size alone decides, so the item is disabled until the engine changes.
    model.setJsonInput(QString(limit + 1, QLatin1Char(' ')));
    EXPECT_FALSE(item("Format JSON")->isEnabled());
    // Only the setting changes here and the input stays as it is, so the menu has to react to the
    // settings as well as to the model.
    AppSettings::shared().setEngineChoiceRaw("libjq");
    EXPECT_TRUE(item("Format JSON")->isEnabled());
}

// Keys typed into a window of the application, with its menus, badge and schema palette, leave
// the pane's text unread on the main thread: the menus ask its size, the badge gets the line
// count with the text, and the run, the check and the recolouring read it on their own threads.
TEST_F(MenuFixture, KeysInTheInputPaneLeaveThePanesTextUnreadOnTheMainThread) {
    DocumentWindow* window = openKeyWindow();
    WindowModel& model = window->model();
    // The schema palette is opened so that it takes part in the test: it too depends on the input.
    // Showing it may take the activation, which is why the document window is activated again
    // afterwards.
    FloatingPalette::schemaPalette().setVisible(true);
    window->activateWindow();
    // The run started for the window's first content has to be over before keys are typed, so that
    // the results seen below belong to the steps of this test.
    ASSERT_TRUE(testsupport::waitFor([&] { return !model.outputText().isEmpty() && !model.isRunning(); }));
    model.setFilterText(QStringLiteral(".meta.total"));
    ASSERT_TRUE(testsupport::waitFor([&] { return model.outputText() == "4"; }));
    QsciScintilla* input = window->contentView().inputEditor()->textView();
    input->setFocus();
    // The caret goes to the end so that the typed line break and space follow the JSON value.
    // White space there leaves the result unchanged, and the output must still be "4" afterwards.
    input->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClick(input, Qt::Key_Return);
    QTest::keyClicks(input, QStringLiteral(" "));
    ASSERT_TRUE(testsupport::waitFor([&] { return model.isJsonInputFromPane(); }));
    // Asked while the input is still held by the pane: the item has to decide from the size, and
    // the check for unread text further down would fail if asking had fetched the text.
    EXPECT_TRUE(item("Format JSON")->isEnabled());
    // The run, the validity check and the recolouring all go by.
    QTest::qWait(ValidityChecker::kDelayMs + 300);
    ASSERT_TRUE(testsupport::waitFor([&] { return !model.isRunning(); }));
    // Checked after the pause, when the run, the validity check and the recolouring have had their
    // chance; any of them fetching the text on the main thread would have cleared this state.
    EXPECT_TRUE(model.isJsonInputUnread());
    EXPECT_EQ(model.outputText(), "4");

    // Raw mode makes the badge show a line count instead of a JSON verdict. The wait for its new
    // text shows that the count arrived, and the text must still be unread after that.
    model.setInputMode(InputMode::raw);
    model.setFilterText(QStringLiteral("."));
    QTest::keyClick(input, Qt::Key_Return);
    // The pane's text ends with the line feed just typed: jq reads no empty line after it.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return window->contentView().validityBadge()->text() == "Raw input · 15 lines"; }));
    QTest::qWait(300);
    EXPECT_TRUE(model.isJsonInputUnread());
    // The palette is shared by the whole program, so it is hidden again to keep it from staying
    // open into the next test.
    FloatingPalette::schemaPalette().setVisible(false);
}

TEST_F(MenuFixture, SaveOutputFollowsTheKeyWindowsOutput) {
    WindowModel& model = delegate.windowManager().openWindow()->model();
    // Sets an empty output explicitly, so that the first check does not depend on whether the new
    // window's own run has already delivered something.
    model.setOutputText(QString());
    EXPECT_FALSE(item("Save Output…")->isEnabled());
    model.setOutputText("1");
    EXPECT_TRUE(item("Save Output…")->isEnabled());
}

// The shortcuts of the whole program: the menus' (every one application-wide, so it works
// from palettes too), a document window's own and the filter field's force-open chords. No
// two of one context are the same, and none of a window's own takes a menu's.
TEST_F(MenuFixture, NoTwoActionsShareAShortcut) {
    QMap<QKeySequence, QStringList> menuKeys;
    for (const auto& [menuTitle, action] : allItems())
        if (!action->shortcut().isEmpty())
            menuKeys[action->shortcut()].append(action->text());
    // Titles are collected by key, so two items with one shortcut end up in the same list. A list
    // longer than one is the clash, and its titles are printed with the failure.
    for (auto it = menuKeys.cbegin(); it != menuKeys.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1)
            << it.key().toString().toStdString() << ": " << it.value().join(", ").toStdString();

    DocumentWindow* window = delegate.windowManager().openWindow();
    QMap<QKeySequence, QStringList> windowKeys;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (!button->shortcut().isEmpty())
            windowKeys[button->shortcut()].append(button->text());
    for (QShortcut* shortcut : window->findChildren<QShortcut*>())
        windowKeys[shortcut->key()].append(shortcut->objectName());
    // Actions whose key is already among the menus' are left out. Buttons and QShortcut objects
    // get no such exception, so the comparison with the menu keys below is about those.
    for (QAction* action : window->findChildren<QAction*>())
        if (!action->shortcut().isEmpty() && !menuKeys.contains(action->shortcut()))
            windowKeys[action->shortcut()].append(action->text());
    // Makes sure the search found the window's own keys at all. With an empty map the loop below
    // would have nothing to compare and would pass.
    ASSERT_TRUE(windowKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Return))); // Run
    for (auto it = windowKeys.cbegin(); it != windowKeys.cend(); ++it) {
        EXPECT_EQ(it.value().size(), 1) << it.key().toString().toStdString();
        EXPECT_FALSE(menuKeys.contains(it.key())) << it.key().toString().toStdString();
    }

    // The editable input pane's own key bindings give way to the menus' (the standard edit
    // keys, which the menus only show, stay the pane's).
    QsciScintilla* input = window->contentView().inputEditor()->textView();
    // A read-only pane may leave its editing keys out of play, so the test insists on an editable
    // one before it looks at the bindings.
    ASSERT_FALSE(input->isReadOnly());
    // Items with a widget-only shortcut merely show the key and leave it to the focused widget, so
    // finding that key bound in the pane is expected. For the other items a binding in the pane
    // would compete with the menu.
    for (const auto& [menuTitle, action] : allItems()) {
        if (action->shortcut().isEmpty() || action->shortcutContext() == Qt::WidgetShortcut)
            continue;
        // QScintilla stores a binding as one integer made of key and modifiers, hence the combined
        // form. The lookup takes a single chord, so the first one of the shortcut is used.
        if (QsciCommand* command = input->standardCommands()->boundTo(action->shortcut()[0].toCombined()))
            ADD_FAILURE() << action->text().toStdString() << " is bound in the input pane to "
                          << command->description().toStdString();
    }
}

// The force-open chord Ctrl+. belongs to the filter field while it has the focus; anywhere
// else Ctrl+. is Stop.
TEST_F(MenuFixture, TheFilterFieldsChordWinsOnlyWhileTheFieldHasTheFocus) {
    AppSettings::shared().setForceOpenShortcutRaw("ctrlPeriod");
    DocumentWindow* window = openKeyWindow();
    WindowModel& model = window->model();
    // With a run marked as active, the flag tells who took the key: it stays set if the filter
    // field used the chord and is cleared if Stop did.
    model.setIsRunning(true);
    FilterTextField* field = window->contentView().filterField();
    field->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(model.isRunning());

    // The output pane has no use of its own for this chord, so the same key now has to reach the
    // menu and stop the run.
    QWidget* output = window->contentView().outputView()->textView();
    output->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return output->hasFocus(); }));
    QTest::keyClick(output, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(model.isRunning());
}

// Each shortcut, pressed in a document window, chooses its item; a disabled item's does not.
TEST_F(MenuFixture, EveryShortcutPressedInADocumentWindowTriggersItsItem) {
    DocumentWindow* window = openKeyWindow();
    WindowModel& model = window->model();
    // The input pane has the focus, as while the user types the input.
    QWidget* input = window->contentView().inputEditor()->textView();
    input->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return input->hasFocus(); }));

    // Only whether the item is chosen counts here; what the items do is tested on its own.
    QList<std::pair<QAction*, bool>> checked; // the menu items whose keys the menus own
    for (const auto& [menuTitle, action] : allItems()) {
        if (action->shortcut().isEmpty() || action->shortcutContext() != Qt::ApplicationShortcut)
            continue;
        // Cuts every receiver off the action's signal, so that pressing the keys of "Quit",
        // "Close" or a file panel's item does nothing. The signal is still sent, and a spy
        // connected later still counts it.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        checked.append({action, true});
    }
    // Guards the loops below against a filter that lets too few items through, for example if the
    // menus changed their shortcut context.
    ASSERT_GE(checked.size(), 20);

    // Sends the shortcut to the focused input pane and returns how often the action was chosen.
    // The spy is new for each press, so the counts do not add up across items.
    const auto press = [&](QAction* action) {
        QSignalSpy chosen(action, &QAction::triggered);
        QTest::keySequence(input, action->shortcut());
        return chosen.size();
    };
    // Disabled first: no output, no run, an empty input.
    model.setJsonInput(QString());
    model.setOutputText(QString());
    model.setIsRunning(false);
    for (const char* title : {"Save Output…", "Stop", "Format JSON"}) {
        ASSERT_FALSE(item(title)->isEnabled()) << title;
        EXPECT_EQ(press(item(title)), 0) << title;
    }

    // A short non-empty input, some output and an active run together satisfy the conditions of
    // all the items at once. Stop no longer has a receiver, so pressing its key does not end the
    // run for the items after it.
    model.setJsonInput("[1]");
    model.setOutputText("1");
    model.setIsRunning(true);
    for (const auto& [action, unused] : checked) {
        ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
        EXPECT_EQ(press(action), 1) << action->text().toStdString();
        // Later keys are meant for this window. If an item had brought another one to the front,
        // the following counts would say nothing, so the test ends here.
        ASSERT_EQ(QApplication::activeWindow(), window);
    }
}

TEST_F(MenuFixture, FindItemsReachTheFocusedPanesFindBar) {
    DocumentWindow* window = openKeyWindow();
    window->model().setJsonInput("[\"apple\", \"pear\", \"apple\"]");
    HighlightingTextEditor* editor = window->contentView().inputEditor();
    QsciScintilla* view = editor->textView();
    // The model hands the text to the pane with a delay, and selecting columns works only once the
    // text is there.
    ASSERT_TRUE(testsupport::waitFor([&] { return view->text().contains("pear"); }));
    view->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return view->hasFocus(); }));

    // Use Selection for Find, then Find Next and Find Previous with the keys.
    view->setSelection(0, 11, 0, 15); // pear
    QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(editor->findBar()->searchField()->text(), "pear");
    view->setSelection(0, 2, 0, 7); // the first apple
    // The same command was given by key before and comes through the menu item now; both have to
    // fill the search field, replacing the earlier term.
    item("Use Selection for Find")->trigger();
    EXPECT_EQ(editor->findBar()->searchField()->text(), "apple");
    QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier);
    int lineFrom = 0, from = 0, lineTo = 0, to = 0;
    view->getSelection(&lineFrom, &from, &lineTo, &to);
    // Columns count from zero: in ["apple", "pear", "apple"] the first apple covers 2 to 7, pear
    // 11 to 15, and the second apple starts at 19. Find Next therefore lands on 19, and Find
    // Previous goes back to 2.
    EXPECT_EQ(from, 19);
    QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    view->getSelection(&lineFrom, &from, &lineTo, &to);
    EXPECT_EQ(from, 2);

    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(editor->findBar()->isVisible());
    EXPECT_TRUE(editor->findBar()->searchField()->hasFocus());

    // With the focus outside the panes, the find items do nothing.
    editor->findBar()->hideBar();
    // The bar was hidden first, so it would have to appear again if the item still reached a pane.
    // The filter field is neither of the two panes that have a find bar.
    window->contentView().filterField()->setFocus();
    item("Find…")->trigger();
    EXPECT_FALSE(editor->findBar()->isVisible());
    EXPECT_FALSE(window->contentView().outputView()->findBar()->isVisible());
}

// The posting items reach the key document window only, also while a palette is in front;
// "Focus Filter" acts only while the document window itself is the key window.
TEST_F(MenuFixture, PostingItemsReachOnlyTheKeyWindow) {
    DocumentWindow* first = openKeyWindow();
    DocumentWindow* second = openKeyWindow();
    // The two windows get the same input but different filters, so the command on the clipboard
    // tells which window it came from.
    for (DocumentWindow* window : {first, second}) {
        window->model().setJsonInput("[1]");
        window->model().setFilterText(window == first ? ".first" : ".second");
    }
    first->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == first; }));
    ASSERT_EQ(KeyWindowTracker::shared().keyModel(), &first->model());

    item("Copy jq Command")->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(".first"));
    item("Clear Input")->trigger();
    EXPECT_TRUE(first->model().jsonInput().isEmpty());
    EXPECT_EQ(second->model().jsonInput(), "[1]");
    item("Toggle Large File Mode")->trigger();
    EXPECT_TRUE(first->model().hugeFileOverride());
    EXPECT_FALSE(second->model().hugeFileOverride());
    // Moves the focus away from the filter field first, so that finding it there afterwards is the
    // work of the command.
    first->contentView().outputView()->textView()->setFocus();
    item("Focus Filter")->trigger();
    EXPECT_TRUE(first->contentView().filterField()->hasFocus());
    EXPECT_FALSE(second->contentView().filterField()->hasFocus());

    // A palette in front: the document commands still go to the last key document window.
    second->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == second; }));
    // Takes the focus off the second window's filter field before the palette comes to the front,
    // so that the last check starts from a field without focus.
    second->contentView().outputView()->textView()->setFocus();
    FloatingPalette::commandPanel().setVisible(true);
    QWidget* panel = FloatingPalette::commandPanel().panel();
    panel->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == panel; }));
    // With the palette active the two kinds of item part ways: clearing still reaches the second
    // document window, while "Focus Filter" must leave its field alone.
    item("Clear Input")->trigger();
    EXPECT_TRUE(second->model().jsonInput().isEmpty());
    item("Focus Filter")->trigger();
    EXPECT_FALSE(second->contentView().filterField()->hasFocus());
}

TEST_F(MenuFixture, TheOpenPanelOffersProjectsJsonTextAndAllFilesAndOpensTheChoice) {
    const QStringList filters = MainMenu::openPanelNameFilters();
    ASSERT_EQ(filters.size(), 5);
    // First what the panel opens, all at once, so a folder of JSON files does not look empty.
    for (const char* pattern : {"*.Kestrum", "document.json", "*.json", "*.txt"})
        EXPECT_TRUE(filters[0].contains(pattern)) << pattern;
    EXPECT_TRUE(filters[1].startsWith("Kestrum Projects"));
    EXPECT_TRUE(filters[2].contains("*.json"));
    EXPECT_TRUE(filters[3].contains("*.txt"));
    EXPECT_TRUE(filters[4].contains("(*)"));

    const QString folder = testsupport::testFolder() + "/data";
    QDir().mkpath(folder);
    const QString path = folder + "/chosen.json";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"a\": 1}");
    }
    // The panel exists only while it is being answered, so the callback copies what it sees into
    // these variables and the test compares them once the panel has closed.
    QStringList offered;
    QString startFilter;
    QStringList listed;
    apptest::ModalAnswerer answerer({[&](QWidget* modal) {
        auto* panel = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(panel, nullptr);
        offered = panel->nameFilters();
        startFilter = panel->selectedNameFilter();
        // Chosen before the panel's own events run: once its name field has the focus, it
        // keeps what it holds.
        panel->selectFile(path);
        // What the panel lists in a folder holding only a JSON file, under the filter it starts on.
        if (auto* model = panel->findChild<QFileSystemModel*>()) {
            // QFileSystemModel reads a folder in the background and reports no rows until that is
            // done, so the rows are waited for before they are listed.
            const QModelIndex root = model->index(folder);
            testsupport::waitFor([&] { return model->rowCount(root) > 0; });
            for (int row = 0; row < model->rowCount(root); ++row) {
                const QModelIndex entry = model->index(row, 0, root);
                // The model can show files that fail the name filter as disabled rows instead of
                // hiding them, so a row counts as offered only if it is enabled.
                if ((model->flags(entry) & Qt::ItemIsEnabled) && !model->isDir(entry))
                    listed << model->fileName(entry);
            }
        }
        apptest::acceptPanelWith(panel, path);
    }});
    menu.runOpenFilePanel();
    EXPECT_EQ(offered, filters);
    EXPECT_EQ(startFilter, filters[0]);
    EXPECT_EQ(listed, QStringList{"chosen.json"});
    // The file is read before its window opens, with it.
    ASSERT_TRUE(testsupport::waitFor([&] { return delegate.windowManager().windows().size() == 1; }));
    EXPECT_EQ(delegate.windowManager().windows().constFirst()->model().jsonInput(), "{\"a\": 1}");

    // The next panel, of any kind, starts in the folder last used.
    QStringList startFolders;
    // Notes where a panel starts and then cancels it. Used for two panels in turn, it shows that
    // the folder is remembered across different kinds of panel.
    const auto noteFolderAndCancel = [&](QWidget* modal) {
        auto* panel = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(panel, nullptr);
        startFolders << panel->directory().absolutePath();
        panel->reject();
    };
    // One answer for each panel to come, in the order they open: first the Open panel, then the
    // one for loading a filter.
    apptest::ModalAnswerer canceller({noteFolderAndCancel, noteFolderAndCancel});
    menu.runOpenFilePanel();
    EXPECT_EQ(delegate.windowManager().windows().size(), 1);
    delegate.windowManager().windows().constFirst()->contentView().fileActions().handleLoadFilter();
    EXPECT_EQ(startFolders, QStringList({folder, folder}));
}

// The panel starts on what it opens: projects, every kind of JSON file, text, and files without
// an extension, which name patterns cannot pick out; the JSON filter narrows that, and choosing
// the first filter again brings them all back. Extensions count in any letter case, as the
// panel's own filters take them.
TEST_F(MenuFixture, TheOpenPanelsFirstFilterListsEveryJsonKindAndFilesWithoutAnExtension) {
    const QString folder = testsupport::testFolder() + "/mixed";
    QDir().mkpath(folder + "/sub");
    for (const char* name :
         {"a.json", "b.jsonl", "c.ndjson", "d.geojson", "README", "data", "notes.txt", "picture.png",
          "archive.tar.gz", "UP.JSON", "Mixed.Json", "C.NDJSON", "k.JSONL", "LOG.TXT", "PICTURE.PNG"}) {
        QFile file(folder + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    // Twelve of the fifteen files are expected, plus the folder "sub"; the two pictures and the
    // archive are left out. Folders appear under both filters, so that the user can still move
    // into them.
    QStringList first = {"README", "a.json",  "b.jsonl",    "c.ndjson", "d.geojson", "data",   "notes.txt",
                         "sub",    "UP.JSON", "Mixed.Json", "C.NDJSON", "k.JSONL",   "LOG.TXT"};
    QStringList json = {"a.json",  "b.jsonl",    "c.ndjson", "d.geojson", "sub",
                        "UP.JSON", "Mixed.Json", "C.NDJSON", "k.JSONL"};
    // The names read from the panel are sorted in the same way, so the comparison does not depend
    // on the order in which the panel lists them.
    first.sort();
    json.sort();
    QStringList underFirst, underJson, underFirstAgain;
    apptest::ModalAnswerer answerer({[&](QWidget* modal) {
        auto* panel = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(panel, nullptr);
        panel->setDirectory(folder);
        // These object names belong to the widgets inside Qt's own file dialog. A native panel of
        // the desktop has no such children, and the checks for null would then fail.
        auto* list = panel->findChild<QListView*>(QStringLiteral("listView"));
        auto* types = panel->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(types, nullptr);
        // What the panel lists, once its list has settled on `expected` (or time is up).
        const auto listedOnce = [&](const QStringList& expected) {
            // Kept outside the polling function so that the last listing survives a timeout; the
            // comparison after the panel closes then shows which names differ.
            QStringList names;
            testsupport::waitFor([&] {
                names.clear();
                const QModelIndex root = list->rootIndex();
                for (int row = 0; row < list->model()->rowCount(root); ++row)
                    names << list->model()->index(row, 0, root).data().toString();
                names.sort();
                return names == expected;
            });
            return names;
        };
        underFirst = listedOnce(first);
        // Each key press moves one entry down, so two lead from the first filter past the projects
        // to the JSON files. Going back up the same way checks that narrowing the list is not
        // permanent.
        QTest::keyClick(types, Qt::Key_Down);
        QTest::keyClick(types, Qt::Key_Down);
        EXPECT_TRUE(types->currentText().startsWith("JSON Files"));
        underJson = listedOnce(json);
        QTest::keyClick(types, Qt::Key_Up);
        QTest::keyClick(types, Qt::Key_Up);
        EXPECT_EQ(types->currentIndex(), 0);
        underFirstAgain = listedOnce(first);
        panel->reject();
    }});
    menu.runOpenFilePanel();
    EXPECT_EQ(underFirst, first);
    EXPECT_EQ(underJson, json);
    EXPECT_EQ(underFirstAgain, first);
    EXPECT_TRUE(delegate.windowManager().windows().isEmpty());
}

// A project is a folder: chosen in the Open panel by any road (the Open button, a double-click,
// Return in the list, its name typed), whatever the letter case of its extension, it opens as
// the project instead of the panel walking into it; the next panel starts beside it. Any other
// folder is walked into as before.
TEST_F(MenuFixture, AProjectFolderChosenInTheOpenPanelOpensTheProject) {
    enum class Road { openButton, doubleClick, returnKey, typedName };
    const struct {
        const char* name;
        Road road;
        bool isProject;
    } cases[] = {
        {"Button.Kestrum", Road::openButton, true},
        {"Twice.KESTRUM", Road::doubleClick, true},
        {"Keyed.kestrum", Road::returnKey, true},
        {"Typed.KeStRuM", Road::typedName, true},
        // A plain folder is still walked into.
        {"plain", Road::doubleClick, false},
        {"plain", Road::openButton, false},
    };
    const QString folder = testsupport::testFolder() + "/projects";
    QDir().mkpath(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = folder + '/' + c.name;
        if (c.isProject) {
            // Each project stores its own name in its input, so the text of the opened window
            // proves that the right project was read. An empty result from writeProject means
            // success; a value would be an error.
            WindowModel source;
            source.setJsonInput(QStringLiteral("{\"project\": \"%1\"}").arg(c.name));
            ASSERT_FALSE(ProjectDocument::writeProject(source, QUrl::fromLocalFile(package)).has_value());
        } else {
            QDir().mkpath(package);
        }
        // Windows opened for earlier cases stay open, so each case counts from the number it
        // starts with: one more for a project, no more for a plain folder.
        const qsizetype windowsBefore = delegate.windowManager().windows().size();
        QString stillShowing;
        apptest::ModalAnswerer answerer({[&](QWidget* modal) {
            auto* panel = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(panel, nullptr);
            panel->setDirectory(folder);
            auto* list = panel->findChild<QListView*>(QStringLiteral("listView"));
            ASSERT_NE(list, nullptr);
            // Found by name once the panel's list has loaded. The search is repeated until a valid
            // index turns up, because the folder is read in the background.
            QModelIndex entry;
            ASSERT_TRUE(testsupport::waitFor([&] {
                const QModelIndex root = list->rootIndex();
                for (int row = 0; row < list->model()->rowCount(root); ++row)
                    if (list->model()->index(row, 0, root).data().toString() == c.name)
                        entry = list->model()->index(row, 0, root);
                return entry.isValid();
            }));
            // A panel that walked into the folder instead is closed after a while, noting where
            // it stood.
            QTimer::singleShot(1000, panel, [panel, &stillShowing] {
                // The panel is the timer's context object, so nothing runs if it is destroyed
                // before the second is over. The string then stays empty, which is how a project
                // case shows that the panel closed by itself.
                stillShowing = panel->directory().absolutePath();
                panel->reject();
            });
            switch (c.road) {
            case Road::openButton: {
                list->setCurrentIndex(entry);
                auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                ASSERT_NE(buttons, nullptr);
                QAbstractButton* open = buttons->button(QDialogButtonBox::Open);
                ASSERT_NE(open, nullptr);
                // Selecting a folder has to enable the button before it is clicked, since click()
                // on a disabled button does nothing.
                ASSERT_TRUE(open->isEnabled());
                open->click();
                break;
            }
            case Road::doubleClick: {
                // Brings the row into view first, because its rectangle is in viewport coordinates
                // and the mouse events are sent to the viewport. The single click comes before the
                // double-click, as with a real mouse.
                list->scrollTo(entry);
                const QPoint at = list->visualRect(entry).center();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
                break;
            }
            case Road::returnKey:
                // The focus comes first, so that Return goes to the list and acts on its current
                // row.
                list->setFocus();
                list->setCurrentIndex(entry);
                QTest::keyClick(list, Qt::Key_Return);
                break;
            case Road::typedName:
                // As the name field's completion leaves a folder's name.
                apptest::acceptPanelWith(panel, QString(c.name) + '/');
                break;
            }
        }});
        menu.runOpenFilePanel();
        if (!c.isProject) {
            // The panel must have moved into the folder and still been open when the timer closed
            // it, so its directory is the folder itself and no window was added.
            EXPECT_EQ(stillShowing, package);
            EXPECT_EQ(delegate.windowManager().windows().size(), windowsBefore);
            continue;
        }
        EXPECT_TRUE(stillShowing.isEmpty()) << stillShowing.toStdString();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return delegate.windowManager().windows().size() == windowsBefore + 1; }));
        const WindowModel& opened = delegate.windowManager().windows().constLast()->model();
        ASSERT_TRUE(opened.projectURL().has_value());
        EXPECT_EQ(opened.projectURL()->toLocalFile(), package);
        EXPECT_EQ(opened.jsonInput(), QStringLiteral("{\"project\": \"%1\"}").arg(c.name));
        // A project counts as a file here: the folder remembered is the one that holds it, not the
        // project's own.
        EXPECT_EQ(FilePanel::lastFolder(), folder);
    }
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
    // Both items need something in a document window: text to save, or JSON to format. The other
    // three stay enabled without one, as the loop below checks.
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
    // The override is switched on through the menu item here, not on the model, so this also
    // covers the path from the command to the key window.
    item("Toggle Large File Mode")->trigger();
    EXPECT_TRUE(model.hugeFileOverride());
    EXPECT_TRUE(item("Format JSON")->isEnabled());
    model.setJsonInput({});
    EXPECT_FALSE(item("Format JSON")->isEnabled()); // empty, whatever the override

    // Each item posts its command (no window takes it here, so no dialog opens).
    KeyWindowTracker::shared().setKeyModelID(std::nullopt);
    for (const auto& entry : items) {
        // The leading "2" is the mark that Qt's SIGNAL macro puts before a signature. Adding it by
        // hand lets the signal's name come from the table.
        QSignalSpy any(&AppCommands::shared(), QByteArray("2") + entry.command + "()");
        // Without a key window some of these items are disabled, and triggering a disabled action
        // sends nothing, so each is enabled by force first.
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
    // Brings the item's title up to date with the focused pane's undo history. The lookup goes by
    // title, so it has to follow this call.
    menu.refreshUndoTitle();
    EXPECT_NE(menu.action("Undo Clear Input"), nullptr);
    // With the clearing undone there is no named step left to take back, so the title has to
    // return to plain "Undo".
    editor->textView()->undo();
    menu.refreshUndoTitle();
    EXPECT_NE(menu.action("Undo"), nullptr);
}

// A click on Clear or Format leaves the focus on the button: the undo keys and the Edit menu then
// undo and redo in the window's input pane, as they do from the output pane; a text field keeps
// the keys for its own history.
TEST_F(MenuFixture, UndoAndRedoReachTheInputPaneWhereverTheFocusIsInTheWindow) {
    DocumentWindow* window = openKeyWindow();
    ContentView& view = window->contentView();
    WindowModel& model = window->model();
    model.setJsonInput(QStringLiteral("[1, 2]"));
    QsciScintilla* pane = view.inputEditor()->textView();
    ASSERT_TRUE(testsupport::waitFor([&] { return pane->text() == "[1, 2]"; }));
    QPushButton* clear = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->text() == "Clear")
            clear = button;
    ASSERT_NE(clear, nullptr);

    QTest::mouseClick(clear, Qt::LeftButton);
    // This is the starting point of the test: the click leaves the focus on the button, so the
    // undo keys below are pressed outside any text widget.
    ASSERT_EQ(QApplication::focusWidget(), clear);
    ASSERT_EQ(model.jsonInput(), "");
    QTest::keySequence(clear, QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(model.jsonInput(), "[1, 2]");
    QTest::keySequence(clear, QKeySequence(QKeySequence::Redo));
    EXPECT_EQ(model.jsonInput(), "");

    view.outputView()->textView()->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return view.outputView()->textView()->hasFocus(); }));
    // The title is refreshed before each lookup because the item is found by the name of the step
    // it would undo or redo, and that changes with every step.
    menu.refreshUndoTitle();
    item("Undo Clear Input")->trigger();
    EXPECT_EQ(model.jsonInput(), "[1, 2]");
    menu.refreshUndoTitle();
    item("Redo Clear Input")->trigger();
    EXPECT_EQ(model.jsonInput(), "");

    FilterTextField* field = view.filterField();
    field->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return field->hasFocus(); }));
    // Typing gives the field a history of its own. The redo above left the clearing ready to be
    // undone in the input pane, so a key that went astray would bring "[1, 2]" back.
    QTest::keyClicks(field, QStringLiteral(".a"));
    QTest::keySequence(field, QKeySequence(QKeySequence::Undo));
    EXPECT_NE(field->text(), ".a");
    // Together with the changed field text, this shows that the field alone answered the key and
    // the input pane was left as it was.
    EXPECT_EQ(model.jsonInput(), "");
}

// Close acts on whatever window is in front: with the settings window key it closes that one.
TEST_F(MenuFixture, CloseWithTheSettingsWindowInFrontClosesTheSettingsWindow) {
    DocumentWindow* document = openKeyWindow();
    delegate.showSettings();
    QWidget* settings = delegate.settingsWindowController()->window();
    settings->activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::activeWindow() == settings; }));
    // The settings window is not a document window, so the shortcut has to work there as well, and
    // the item has to close the active window, not the key document.
    QTest::keyClick(settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(settings->isVisible());
    // The manager lists document windows, so its count stays at one: the settings window was
    // closed and the document behind it was not.
    ASSERT_EQ(delegate.windowManager().windows().size(), 1);
    EXPECT_TRUE(document->isVisible());
}
