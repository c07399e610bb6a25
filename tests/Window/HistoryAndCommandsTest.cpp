/*
 * Sends key presses and application-wide commands to a filter field and checks the text, caret and
 * history list that result. A FilterFieldHarness supplies the field and its model, and many checks
 * read both, since a change in one has to reach the other. Settings, command signals and the key
 * window's id live in shared objects outside the harness, so a test puts them in place before it
 * sends the key or command that depends on them.
 */
#include "tests/Window/FilterFieldHarness.h"

#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/KeyWindowTracker.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>

// History keys, newest first "c", "b", "a", moved through as a list shown top to bottom.
struct HistoryCase {
    const char* name;
    std::vector<Qt::Key> keys;
    const char* text;
    std::optional<int> index;
    bool shown;
};

// From a closed list Down opens at index 0 and Up at the last index, here 2. Up stops at the top,
// so four presses give 2, 1, 0, 0, while Down from 2 runs off the end, closes the list and keeps
// the text.
TEST(FilterFieldHistory, ArrowKeysBrowseTheHistory) {
    const HistoryCase cases[] = {
        {"down shows the newest", {Qt::Key_Down}, "c", 0, true},
        {"down again", {Qt::Key_Down, Qt::Key_Down}, "b", 1, true},
        {"up shows the oldest", {Qt::Key_Up}, "a", 2, true},
        {"up again", {Qt::Key_Up, Qt::Key_Up}, "b", 1, true},
        {"up stops at the newest", {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}, "c", 0, true},
        {"down past the end", {Qt::Key_Up, Qt::Key_Down}, "a", std::nullopt, false},
        {"escape hides", {Qt::Key_Down, Qt::Key_Escape}, "c", std::nullopt, false},
    };
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        FilterFieldHarness h;
        h.model.setHistory({"c", "b", "a"});
        // This text is no history entry, so an expected "a", "b" or "c" can only come from the
        // keys.
        h.type("x");
        for (Qt::Key key : c.keys)
            h.press(key);
        EXPECT_EQ(h.field->text(), c.text);
        EXPECT_EQ(h.model.filterText(), c.text);
        EXPECT_EQ(h.historyIndex(), c.index);
        EXPECT_EQ(h.showHistory(), c.shown);
    }
}

// The history can shrink while one of its entries is shown.
TEST(FilterFieldHistory, NeverIndexesPastTheCurrentHistory) {
    FilterFieldHarness h;
    h.model.setHistory({"c", "b", "a"});
    h.press(Qt::Key_Up);
    ASSERT_EQ(h.historyIndex(), 2);
    h.model.setHistory({"x"});
    // One step up from 2 would be 1, still past the single entry left, so the index has to come
    // down to 0.
    h.press(Qt::Key_Up);
    EXPECT_EQ(h.historyIndex(), 0);
    EXPECT_EQ(h.field->text(), "x");

    // With an index past the end, Down closes the list and leaves the text as it is.
    h.setHistoryIndex(5);
    h.press(Qt::Key_Down);
    EXPECT_EQ(h.historyIndex(), std::nullopt);
    EXPECT_FALSE(h.showHistory());
    EXPECT_EQ(h.field->text(), "x");
}

TEST(FilterFieldHistory, EmptyHistoryOrSettingOffLeavesTheText) {
    FilterFieldHarness h;
    h.type(".a");
    h.press(Qt::Key_Up);
    h.press(Qt::Key_Down);
    EXPECT_EQ(h.field->text(), ".a");
    EXPECT_FALSE(h.showHistory());
    EXPECT_EQ(h.historyIndex(), std::nullopt);

    h.model.setHistory({"c"});
    AppSettings::shared().setArrowKeyHistory(false);
    h.press(Qt::Key_Up);
    h.press(Qt::Key_Down);
    EXPECT_EQ(h.field->text(), ".a");
    EXPECT_FALSE(h.showHistory());
}

TEST(FilterFieldQuotes, TypedQuoteIsPairedOrStepsOverTheClosingOne) {
    FilterFieldHarness h;
    h.type(".a == ");
    h.type("\"");
    // The prefix has 6 characters, so the caret at 7 stands between the typed quote and the one
    // added for it.
    EXPECT_EQ(h.field->text(), ".a == \"\"");
    EXPECT_EQ(h.field->cursorPosition(), 7);
    EXPECT_EQ(h.model.filterText(), ".a == \"\"");

    h.type("x");
    h.type("\"");
    // After "x" the caret is at 8, before the closing quote; the second quote moves it to 9 and
    // adds nothing.
    EXPECT_EQ(h.field->text(), ".a == \"x\"");
    EXPECT_EQ(h.field->cursorPosition(), 9);
    EXPECT_EQ(h.model.filterText(), ".a == \"x\"");
}

TEST(FilterFieldQuotes, PasteDoesNotPair) {
    FilterFieldHarness h;
    h.type(".a == ");
    QApplication::clipboard()->setText("\"\"");
    h.press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(h.field->text(), ".a == \"\"");
    EXPECT_EQ(h.field->cursorPosition(), 8);
}

TEST(FilterFieldQuotes, PairingAfterAnOutsideChange) {
    FilterFieldHarness h;
    // This text comes from the model, not from keys, so pairing has to work on what the field
    // holds now.
    h.model.setFilterText(".a == ");
    h.type("\"");
    EXPECT_EQ(h.field->text(), ".a == \"\"");
}

struct PathCase {
    const char* name;
    const char* text;
    int selectionStart;
    int selectionLength;
    const char* after;
};

// The path token that ends at the caret is replaced whole: the quoted key runs from 5 to 12, its
// space included, which leaves ".a | " before the new path. Without such a token the path goes in
// at the caret or over the selection.
TEST(FilterFieldInsertPath, ReplacesOnlyAPathBeingTyped) {
    const PathCase cases[] = {
        {"a path before the caret", ".us", 3, 0, ".users"},
        {"a quoted key before the caret", ".a | .\"fi n\"", 12, 0, ".a | .users"},
        {"no token: at the caret", ".a | ", 5, 0, ".a | .users"},
        {"no token: over the selection", ".a | b", 5, 1, ".a | .users"},
        // An open string before the caret is not a path: the filter must stay.
        {"an open string", ".name | test(\"", 14, 0, ".name | test(\".users"},
        {"a call name", ".a | map", 8, 0, ".a | map.users"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        FilterFieldHarness h;
        // The command goes out on one shared signal, and this id decides which window's field acts
        // on it, so it is set before the emit.
        KeyWindowTracker::shared().setKeyModelID(h.model.id());
        h.model.setFilterText(c.text);
        h.field->setSelection(c.selectionStart, c.selectionLength);
        if (c.selectionLength == 0)
            h.field->setCursorPosition(c.selectionStart);
        emit AppCommands::shared().insertPathAtCursor(".users");
        EXPECT_EQ(h.field->text(), c.after);
        EXPECT_EQ(h.model.filterText(), c.after);
    }
}

TEST(FilterFieldInsertPath, OnlyTheKeyWindowsFieldTakesThePath) {
    FilterFieldHarness mine;
    FilterFieldHarness other;
    mine.model.setFilterText(".us");
    other.model.setFilterText(".us");
    other.next->setFocus();
    KeyWindowTracker::shared().setKeyModelID(other.model.id());

    emit AppCommands::shared().insertPathAtCursor(".users");
    EXPECT_EQ(mine.field->text(), ".us");
    EXPECT_EQ(other.field->text(), ".users");
    EXPECT_TRUE(other.field->hasFocus());

    // An empty path is ignored; used as a replacement, it could delete the path just inserted.
    emit AppCommands::shared().insertPathAtCursor("");
    EXPECT_EQ(other.field->text(), ".users");
}

TEST(FilterFieldFocusCommand, FocusesTheKeyWindowsFieldAndSelectsAll) {
    FilterFieldHarness inactive;
    inactive.model.setFilterText(".a");
    inactive.field->setCursorPosition(1);
    FilterFieldHarness active;
    active.model.setFilterText(".b | .c");
    active.next->setFocus();
    // No key model is set by hand here: the test depends on the window made last being the active
    // one.
    ASSERT_TRUE(active.window()->isActiveWindow());

    emit AppCommands::shared().focusFilterField();
    EXPECT_TRUE(active.field->hasFocus());
    EXPECT_EQ(active.field->selectedText(), ".b | .c");
    EXPECT_FALSE(inactive.field->hasSelectedText());
    EXPECT_EQ(inactive.field->cursorPosition(), 1);
}

// While the history list is open, each entry the keys show runs and goes first in the window's
// history, yet the list keeps the order and size it opened with, every row readable and the
// "Clear History" button whole; opened again, it shows the history as it is now.
TEST(FilterFieldHistory, TheOpenListKeepsItsOrderAndSizeWhileItsEntriesRun) {
    FilterFieldHarness h;
    AppSettings::shared().setAutoRun(true);
    h.model.setHistory({"c", "b", "a"});
    HistoryPanel* panel = h.view->historyPanel();
    // Events run first, so that a pending layout is done before anything is measured. A row lower
    // than its size hint counts as cut off. QRect::bottom() is top + height - 1, so a button at
    // 100 with height 20 ends at 119 and just fits a panel 120 high.
    const auto wholeAndReadable = [&] {
        QCoreApplication::processEvents();
        for (int index = 0; index < panel->entries().size(); ++index) {
            QWidget* row = panel->row(index);
            if (!row || !row->isVisible() || row->height() < row->sizeHint().height())
                return false;
        }
        const QRect clear = panel->clearButton()->geometry();
        return panel->clearButton()->isVisible() && panel->height() >= panel->sizeHint().height() &&
               clear.bottom() < panel->height() &&
               clear.height() >= panel->clearButton()->sizeHint().height();
    };
    int openHeight = 0;
    for (const QString expected : {"c", "b", "a"}) {
        SCOPED_TRACE(expected.toStdString());
        h.press(Qt::Key_Down);
        h.scheduler.fire();
        EXPECT_EQ(h.field->text(), expected);
        EXPECT_TRUE(testsupport::waitFor([&] { return h.model.history().value(0) == expected; }));
        ASSERT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->entries(), (QStringList{"c", "b", "a"}));
        EXPECT_TRUE(wholeAndReadable());
        // 0 means not measured yet: the first pass sets the height that the later ones must keep.
        if (openHeight == 0)
            openHeight = panel->height();
        EXPECT_EQ(panel->height(), openHeight);
    }
    // The runs moved their entries to the front in turn: c b a, then b c a, then a b c.
    EXPECT_EQ(h.model.history(), (QStringList{"a", "b", "c"}));

    // An entry removed from the open list leaves it; the rest keep their places and show whole.
    QMenu* menu = panel->contextMenu(1, h.window());
    for (QAction* action : menu->actions())
        if (action->text() == "Remove")
            action->trigger();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->entries(), (QStringList{"c", "a"}));
    EXPECT_TRUE(wholeAndReadable());
    EXPECT_LT(panel->height(), openHeight);

    h.press(Qt::Key_Escape);
    EXPECT_FALSE(h.showHistory());
    h.press(Qt::Key_Down);
    // The open list held c, a; reopening takes the model's order, so index 0 is now "a".
    EXPECT_EQ(panel->entries(), (QStringList{"a", "c"}));
    EXPECT_EQ(h.field->text(), "a");
}
