/*
 * Opens real windows on a test model with settings of their own and checks the two lists that drop
 * down from the filter field, history and suggestions. A test fills the model, shows the view,
 * acts through clicks, keys or direct calls, and then reads the result back from the model and the
 * panels. Many tests store the output "restored" first, because a window that opens with stored
 * output does not run its filter on appearing, which would disturb the output, the history or the
 * run count. Runs finish later than the action that starts them, so tests wait for results or
 * settle a manual scheduler.
 */
#include "Kestrum/Window/HistoryAndSuggestions.h"

#include "Kestrum/Editing/FilterListState.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/MainSplitView.h"
#include "Kestrum/Editing/SuggestionListView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/RunRoad.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>

namespace {

// The view that show() returns works on the model and settings held here, so tests declare the
// Window first and it is destroyed after the view. Within the struct, settingsOwner has to stay
// above settings, since members are initialized in the order of declaration and the reference is
// taken from the owner.
struct Window {
    explicit Window(bool countRuns = true) : countRuns(countRuns) {}
    std::unique_ptr<ContentView> show(bool shown = true) {
        // With a counter, a run answers with the text of its filter, so running ".second" outputs
        // ".second". A null counter leaves the real engine in place, which the end-to-end test
        // needs for true results.
        return openTestWindow(model, settings, countRuns ? &engineRuns : nullptr, shown);
    }
    WindowModel model;
    std::unique_ptr<AppSettings> settingsOwner = makeTestSettings();
    AppSettings& settings = *settingsOwner;
    bool countRuns;
    std::atomic<int> engineRuns = 0;
};

// Compares the whole text, so a title with an ellipsis or a mnemonic "&" would not match. The
// result is null if no action has the text, and the callers trigger it without a check.
QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Fires every debounce still pending, then lets the runs' results arrive.
void settle(ManualScheduler& scheduler) {
    // Several passes follow, because a result handled in one can post work for the next.
    scheduler.fire();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(HistorySuggestionsTest, OpeningSuggestionsClosesTheHistoryAndSelectsTheFirst) {
    Window w;
    w.model.setOutputText("restored");
    w.model.setHistory({".a", ".b"});
    auto view = w.show();
    view->toggleHistory();
    ASSERT_TRUE(view->historyPanel()->isVisible());
    EXPECT_TRUE(view->filterBar()->historyButton()->isAccented());

    view->openSuggestions({"map", "max", "match"}, {0, 2});
    EXPECT_FALSE(view->showHistory());
    EXPECT_EQ(view->historyIndex(), std::nullopt);
    EXPECT_FALSE(view->historyPanel()->isVisible());
    ASSERT_TRUE(view->suggestionsPanel()->isVisible());
    EXPECT_EQ(view->suggestionIndex(), 0);
    EXPECT_EQ(view->suggestionsPanel()->list()->items(), QStringList({"map", "max", "match"}));
    EXPECT_EQ(view->suggestionsPanel()->list()->selectedIndex(), 0);

    // It hangs below the field, as wide as the field, over the panes.
    QWidget* panel = view->suggestionsPanel();
    // A widget's geometry is relative to its parent, so the field's corner is mapped into the view
    // before the two are compared.
    const QPoint field = view->filterField()->mapTo(view.get(), QPoint(0, 0));
    EXPECT_EQ(panel->geometry().topLeft(), field + QPoint(0, DropDownPanel::kOffsetBelowField));
    EXPECT_EQ(panel->width(), view->filterField()->width());
    const QPoint inside = panel->geometry().center();
    ASSERT_TRUE(view->splitView()->geometry().contains(inside));
    // childAt returns the innermost visible child, which may be the list inside the panel. Since
    // the point also lies within the split view, finding the panel here shows that it is stacked
    // above the panes.
    QWidget* top = view->childAt(inside);
    EXPECT_TRUE(top == panel || panel->isAncestorOf(top));
}

TEST(HistorySuggestionsTest, LongListsScrollWithinTheirCap) {
    Window w;
    w.model.setOutputText("restored");
    auto view = w.show();
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << QStringLiteral("item%1").arg(i);
    view->openSuggestions(many, {0, 0});
    SuggestionListView* list = view->suggestionsPanel()->list();
    EXPECT_LE(list->height(), SuggestionsPanel::kMaxListHeight);
    // The field moves the selection; the list keeps it in view.
    view->filterField()->listState().setSuggestionIndex(150);
    EXPECT_EQ(list->selectedIndex(), 150);
    // Item rectangles are in viewport coordinates, so item 150 meets the viewport only if the list
    // has scrolled to it.
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(list->item(150))));
}

TEST(HistorySuggestionsTest, AClickedSuggestionReplacesTheStoredRange) {
    Window w;
    w.model.setOutputText("restored");
    w.settings.setAutoRun(false);
    auto view = w.show();
    w.model.setFilterText(".foo | ma | .x");
    // ".foo | " has 7 characters, so {7, 2} covers exactly "ma" and the rest of the filter has to
    // survive the replacement.
    view->openSuggestions({"map", "max"}, {7, 2});
    SuggestionListView* list = view->suggestionsPanel()->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(w.model.filterText(), ".foo | max | .x");
    EXPECT_FALSE(view->showSuggestions());
    EXPECT_EQ(view->suggestionIndex(), std::nullopt);
    EXPECT_FALSE(view->suggestionsPanel()->isVisible());
}

TEST(HistorySuggestionsTest, ARangeBeyondTheTextInsertsNothingAndCloses) {
    Window w;
    w.model.setOutputText("restored");
    auto view = w.show();
    w.model.setFilterText(".ab");
    // The text has 3 characters. {2, 5} starts inside but would end at 7, {-1, 1} starts before
    // the text, and {4, 0} starts past its end, which is refused even though it covers nothing.
    const TextRange ranges[] = {{2, 5}, {-1, 1}, {4, 0}};
    for (const TextRange& range : ranges) {
        SCOPED_TRACE(range.location);
        view->openSuggestions({"abc"}, range);
        view->insertSuggestion("abc");
        EXPECT_EQ(w.model.filterText(), ".ab");
        EXPECT_FALSE(view->showSuggestions());
        EXPECT_FALSE(view->suggestionsPanel()->isVisible());
    }
}

TEST(HistorySuggestionsTest, PickingAHistoryEntryRunsItOnce) {
    Window w;
    w.model.setOutputText("restored");
    w.model.setJsonInput("[1]");
    w.model.setHistory({".first", ".second"});
    // Declared before the view, whose run road is given its address, so that it is destroyed after
    // the view.
    ManualScheduler scheduler;
    auto view = w.show();
    view->runRoad().setScheduler(&scheduler);
    // Lets anything left over from opening the window finish first, so that the count taken next
    // stays still until the click.
    settle(scheduler);
    const int before = w.engineRuns;
    view->filterBar()->historyButton()->click();
    ASSERT_TRUE(view->historyPanel()->isVisible());
    QTest::mouseClick(view->historyPanel()->row(1), Qt::LeftButton);
    EXPECT_EQ(w.model.filterText(), ".second");
    EXPECT_FALSE(view->showHistory());
    EXPECT_FALSE(view->historyPanel()->isVisible());
    settle(scheduler);
    // settle fires whatever is still pending, so a second run caused by the changed filter text
    // would show up as before + 2.
    EXPECT_EQ(w.engineRuns, before + 1);
    EXPECT_EQ(w.model.outputText(), ".second");

    // The "Run" command of a row does the same.
    view->toggleHistory();
    // The menu gets no parent that would delete it, so the test owns it.
    std::unique_ptr<QMenu> menu(view->historyPanel()->contextMenu(0, nullptr));
    // A separator counts as an action too: three commands and the line before the last of them.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_TRUE(menu->actions().at(2)->isSeparator());
    menuAction(menu.get(), "Run")->trigger();
    settle(scheduler);
    EXPECT_EQ(w.engineRuns, before + 2);
    // A run puts its entry first in the history, so the front is the entry that row 0 held,
    // whichever that was.
    EXPECT_EQ(w.model.outputText(), w.model.history().front());
}

TEST(HistorySuggestionsTest, RemoveTakesEveryEqualEntry) {
    Window w;
    w.model.setOutputText("restored");
    w.model.setHistory({".a", ".b", ".a", ".c"});
    auto view = w.show();
    view->toggleHistory();
    std::unique_ptr<QMenu> menu(view->historyPanel()->contextMenu(2, nullptr));
    // Row 2 is the second ".a", yet the first one goes too: entries are removed by their text, not
    // by their position.
    menuAction(menu.get(), "Remove")->trigger();
    EXPECT_EQ(w.model.history(), QStringList({".b", ".c"}));
    EXPECT_TRUE(view->historyPanel()->isVisible());
    EXPECT_EQ(view->historyPanel()->entries(), QStringList({".b", ".c"}));

    // The list stays open while entries remain; removing the last one closes it and disables the
    // button.
    view->removeHistoryEntry(".b");
    view->removeHistoryEntry(".c");
    EXPECT_FALSE(view->historyPanel()->isVisible());
    EXPECT_FALSE(view->filterBar()->historyButton()->isEnabled());
}

TEST(HistorySuggestionsTest, CopyPutsTheEntryOnTheClipboard) {
    Window w;
    w.model.setOutputText("restored");
    w.model.setHistory({".a | .b"});
    auto view = w.show();
    view->toggleHistory();
    std::unique_ptr<QMenu> menu(view->historyPanel()->contextMenu(0, nullptr));
    menuAction(menu.get(), "Copy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ".a | .b");
    EXPECT_TRUE(view->historyPanel()->isVisible());
}

TEST(HistorySuggestionsTest, ClearingAsksAndTouchesThisWindowOnly) {
    Window w;
    Window other;
    w.model.setOutputText("restored");
    other.model.setOutputText("restored");
    w.model.setHistory({".a", ".b"});
    other.model.setHistory({".x"});
    auto view = w.show();
    auto otherView = other.show();
    // Keeps the callback instead of answering at once, so the test can look at the state while the
    // question is open.
    std::function<void(bool)> answer;
    view->setClearHistoryConfirmation([&](QWidget* window, std::function<void(bool)> done) {
        EXPECT_EQ(window, view.get());
        answer = std::move(done);
    });
    view->toggleHistory();

    QTest::mouseClick(view->historyPanel()->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(view->confirmClearHistory());
    // Empties the variable before the call, so the second request has to supply a callback of its
    // own. A "no" leaves both the entries and the open list alone.
    std::exchange(answer, nullptr)(false);
    EXPECT_FALSE(view->confirmClearHistory());
    EXPECT_EQ(w.model.history(), QStringList({".a", ".b"}));
    EXPECT_TRUE(view->historyPanel()->isVisible());

    view->requestClearHistory();
    std::exchange(answer, nullptr)(true);
    EXPECT_FALSE(view->confirmClearHistory());
    EXPECT_TRUE(w.model.history().isEmpty());
    EXPECT_FALSE(view->showHistory());
    EXPECT_FALSE(view->historyPanel()->isVisible());
    EXPECT_EQ(other.model.history(), QStringList({".x"}));
}

TEST(HistorySuggestionsTest, TheConfirmationSaysWhatItClears) {
    QWidget window;
    window.show();
    // Empty until the dialog answers, which tells "not answered yet" apart from "no".
    std::optional<bool> answer;
    ContentView::askToClearHistory(&window, [&](bool confirmed) { answer = confirmed; });
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Clear all filter history for this window?");
    EXPECT_EQ(box->informativeText(), "This can’t be undone.");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QStringList buttons;
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        buttons << button->text();
        if (box->buttonRole(button) == QMessageBox::RejectRole)
            cancel = button;
    }
    // Sorted, so the check does not depend on the order in which the box lists its buttons.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Cancel", "Clear History"}));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);
}

TEST(HistorySuggestionsTest, ReturnClosesTheHistoryAndRunsBeyondTheLimit) {
    Window w;
    w.settings.setEngineChoiceRaw("cli-apple");
    w.model.setOutputText("restored");
    // As many line breaks as the limit allows, plus the "1", make the input one character too long
    // for a live run. Line breaks are JSON whitespace, so it is still valid.
    w.model.setJsonInput(QString(w.settings.liveRunLimit(), QLatin1Char('\n')) + "1");
    w.model.setHistory({".a"});
    auto view = w.show(false);
    view->toggleHistory();
    // The window is not shown here, and a child of a hidden window does not count as visible, so
    // the test asks for the state and not for the panel.
    ASSERT_TRUE(view->showHistory());
    // What Return in the field calls.
    view->filterField()->bindings().onCommit();
    EXPECT_FALSE(view->showHistory());
    EXPECT_TRUE(testsupport::waitFor([&] { return w.engineRuns == 1; }));
}

// Typing, completing, running and getting the filter back from the history, all through the
// real widgets and the in-process engine.
TEST(HistorySuggestionsTest, EndToEnd) {
    Window w(false);
    w.model.setJsonInput(R"([{"id":1},{"id":2}])");
    auto view = w.show();
    // No output is stored, so the window runs its filter on opening. Typing waits until that run
    // is over.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !w.model.outputText().isEmpty() && !w.model.isRunning(); }));
    FilterTextField* field = view->filterField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);

    QTest::keyClicks(field, "ma");
    QTest::keyClick(field, Qt::Key_Tab);
    // Several builtins start with "ma": the list opens on the first, and Tab takes it.
    ASSERT_TRUE(view->suggestionsPanel()->isVisible());
    EXPECT_EQ(view->suggestions(), QStringList({"map", "map_values", "match", "max", "max_by"}));
    EXPECT_EQ(view->suggestionsPanel()->list()->selectedIndex(), 0);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(view->suggestionsPanel()->list()->selectedIndex(), 1);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(view->suggestionsPanel()->list()->selectedIndex(), 0);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_FALSE(view->suggestionsPanel()->isVisible());
    // Taking "map" adds the parentheses and leaves the caret at 4, between them, so the ".id"
    // typed next lands inside.
    EXPECT_EQ(field->text(), "map()");
    EXPECT_EQ(field->cursorPosition(), 4);
    EXPECT_TRUE(field->hasFocus());

    QTest::keyClicks(field, ".id");
    EXPECT_EQ(w.model.filterText(), "map(.id)");
    // Closes any list the typing may have opened, so that Return goes to running the filter.
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.outputText() == "[\n  1,\n  2\n]"; }));
    EXPECT_TRUE(
        testsupport::waitFor([&] { return view->outputView()->textView()->text() == "[\n  1,\n  2\n]"; }));
    EXPECT_EQ(w.model.history().front(), "map(.id)");

    field->selectAll();
    QTest::keyClicks(field, ".");
    // Return is not pressed, so a live run has to bring this output; "id" in quotes does not occur
    // in the earlier result.
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.outputText().contains("\"id\""); }));
    QTest::mouseClick(view->filterBar()->historyButton(), Qt::LeftButton);
    ASSERT_TRUE(view->historyPanel()->isVisible());
    // The live run of "." has not taken the front place, so row 0 is the filter to bring back.
    EXPECT_EQ(view->historyPanel()->entries().front(), "map(.id)");
    QTest::mouseClick(view->historyPanel()->row(0), Qt::LeftButton);
    EXPECT_EQ(field->text(), "map(.id)");
    EXPECT_TRUE(testsupport::waitFor([&] { return w.model.outputText() == "[\n  1,\n  2\n]"; }));
}
