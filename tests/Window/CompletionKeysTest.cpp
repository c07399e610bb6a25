/*
 * Feeds keys, clicks, setting changes and outside edits to a filter field and checks how it
 * completes jq text. A test builds a harness, which ties together the field, the window's model
 * and the suggestion list, then types a filter and reads back the text, the caret, the grey hint
 * and the list. Most completions are checked in the field and in the model, since the two have to
 * agree after an edit. The settings are one shared object, so a test that changes them does so
 * after building its harness, and the live field has to follow. Double presses are timed by
 * advancing the harness's clock, not by sleeping.
 */
#include "tests/Window/FilterFieldHarness.h"
#include "tests/support/TestSupport.h"

#include "Kestrum/Language/JQVocabulary.h"

#include <QAction>
#include <QMenu>

using namespace std::chrono_literals;

namespace {

// A window action on Ctrl+Space that counts how often it fires: the chord the filter field
// takes must never reach it.
struct CountingShortcut {
    // The action is a member that also has the window as its parent, so it must be destroyed
    // before the window, or the window would delete a member. Declaring it after the harness in a
    // test gives that order. The lambda keeps this, so the object has to stay where it was built.
    explicit CountingShortcut(QWidget* window, Qt::ShortcutContext context = Qt::WindowShortcut)
        : action(window) {
        action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space));
        action.setShortcutContext(context);
        window->addAction(&action);
        QObject::connect(&action, &QAction::triggered, [this] { ++triggered; });
    }
    QAction action;
    int triggered = 0;
};

} // namespace

TEST(FilterFieldHint, ShowsTheRestOfTheOnlyCandidateAtTheEnd) {
    FilterFieldHarness h;
    h.type("sel");
    EXPECT_EQ(h.field->ghostText(), "ect");

    // Moving the caret alone leaves the hint as it was.
    h.press(Qt::Key_Left);
    EXPECT_EQ(h.field->ghostText(), "ect");

    // Typing anywhere but at the end clears it.
    h.type("x");
    // Left took the caret from 3 to 2, so the x lands between the e and the l.
    EXPECT_EQ(h.field->text(), "sexl");
    EXPECT_EQ(h.field->ghostText(), "");
}

TEST(FilterFieldHint, NoneWithCompletionOff) {
    FilterFieldHarness h;
    AppSettings::shared().setEnableAutocomplete(false);
    h.type("sel");
    EXPECT_EQ(h.field->ghostText(), "");
}

TEST(FilterFieldHint, ClearedWhenEditingEndsAndListsCloseOnTheNextTurn) {
    FilterFieldHarness h;
    h.type("sel");
    ASSERT_EQ(h.field->ghostText(), "ect");
    h.model.setHistory({".a"});
    // A range is a start and a length: {0, 3} covers the whole of "sel".
    h.view->openSuggestions({"select"}, {0, 3});
    h.setShowHistory(true);
    h.setHistoryIndex(0);
    ASSERT_TRUE(h.listShown());

    h.next->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(h.field->ghostText(), "");
    // The hint goes at once but the lists are still open here, so this check has to come before
    // anything that runs the event loop.
    EXPECT_TRUE(h.showHistory());
    EXPECT_TRUE(testsupport::waitFor([&] { return !h.showHistory() && !h.listShown(); }));
    EXPECT_EQ(h.historyIndex(), std::nullopt);
}

// One row of the Tab table. The path index is what the model knows of the input; an empty one
// leaves just the language's own names and variables as candidates.
struct TabCase {
    const char* typed;
    QStringList pathIndex;
    const char* text; // after Tab
    // For a function with arguments the caret ends between the parentheses: "map_values()" has 12
    // characters, so the caret stands at 11.
    int caret;
    // True where Tab can add no text but several candidates remain. Where Tab adds a shared
    // prefix, as from ".na" to ".name", the list stays closed.
    bool listOpens;
};

TEST(FilterFieldTab, CompletesOrOpensTheList) {
    const TabCase cases[] = {
        {"map_", {}, "map_values()", 11, false}, // one candidate that takes arguments
        {"sel", {}, "select()", 7, false},       // through the hint
        {".na", {".name", ".namespace"}, ".name", 5, false},
        {"@cs", {}, "@csv", 4, false},             // formats take no parentheses
        {"@csv", {}, "@csv", 4, false},            // nothing longer: unchanged
        {"zzz", {}, "zzz", 3, false},              // no candidate: unchanged, Tab swallowed
        {"ma", {}, "ma", 2, true},                 // the common prefix adds nothing
        {".a | $l", {}, ".a | $limit", 11, false}, // variables
        {"to_e", {}, "to_entries", 10, false},     // no arguments, no parentheses
    };
    // Each row gets a fresh harness, so no text, list or earlier Tab press carries over from the
    // row before.
    for (const TabCase& c : cases) {
        SCOPED_TRACE(c.typed);
        FilterFieldHarness h;
        h.model.setPathIndex(c.pathIndex);
        h.type(QString::fromUtf8(c.typed));
        h.press(Qt::Key_Tab);
        EXPECT_EQ(h.field->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(h.model.filterText(), QString::fromUtf8(c.text));
        EXPECT_EQ(h.field->cursorPosition(), c.caret);
        EXPECT_EQ(h.listShown(), c.listOpens);
        // Tab must not move the focus on, even in the rows where it changes nothing.
        EXPECT_TRUE(h.field->hasFocus());
    }
}

TEST(FilterFieldTab, SeveralCandidatesOpenTheListWithTheFirstSelected) {
    FilterFieldHarness h;
    h.type("ma");
    h.press(Qt::Key_Tab);
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(h.list()->items(), QStringList({"map", "map_values", "match", "max", "max_by"}));
    EXPECT_EQ(h.list()->selectedIndex(), 0);
    // The range covers the token "ma", from 0 for 2 characters; accepting an item replaces exactly
    // that part of the text.
    EXPECT_EQ(h.openedRange(), (TextRange{0, 2}));

    // A second Tab accepts the selected item, with parentheses for a function that takes arguments.
    h.press(Qt::Key_Tab);
    EXPECT_EQ(h.field->text(), "map()");
    EXPECT_EQ(h.field->cursorPosition(), 4);
    EXPECT_FALSE(h.listShown());
}

// Two outcomes of an ambiguous token. The names that begin with "ascii_" share nothing more, so
// the list opens; those that begin with "fro" share "from", so the text grows and the list stays
// closed. A shared prefix is not a chosen function, so it gets no parentheses.
TEST(FilterFieldTab, CommonPrefixIsCompletedWithoutParentheses) {
    FilterFieldHarness h;
    h.type("ascii_");
    h.press(Qt::Key_Tab);
    EXPECT_EQ(h.field->text(), "ascii_");
    EXPECT_TRUE(h.listShown());

    FilterFieldHarness g;
    g.type(".a | fro");
    g.press(Qt::Key_Tab);
    EXPECT_EQ(g.field->text(), ".a | from");
    EXPECT_FALSE(g.listShown());
}

TEST(FilterFieldTab, CompletionOffLeavesTabAndRightToTheField) {
    FilterFieldHarness h;
    AppSettings::shared().setEnableAutocomplete(false);
    h.type("sel");
    h.press(Qt::Key_Left);
    h.press(Qt::Key_Right);
    EXPECT_EQ(h.field->text(), "sel");
    EXPECT_EQ(h.field->cursorPosition(), 3);
    h.press(Qt::Key_Tab);
    EXPECT_EQ(h.field->text(), "sel");
    // With completion off the field does not swallow Tab, so it does its usual work and moves the
    // focus to the next control.
    EXPECT_TRUE(h.next->hasFocus());
}

// Right at the end gives the same result as Tab on "sel": the name, its parentheses and the caret
// between them.
TEST(FilterFieldTab, RightAtTheEndAcceptsTheHint) {
    FilterFieldHarness h;
    h.type("sel");
    h.press(Qt::Key_Right);
    EXPECT_EQ(h.field->text(), "select()");
    EXPECT_EQ(h.field->cursorPosition(), 7);
    EXPECT_EQ(h.model.filterText(), "select()");
}

TEST(FilterFieldTab, CompletionInsideTheTextIsOneUndoableEdit) {
    FilterFieldHarness h;
    h.type("map_ | .");
    // Position 4 is just behind "map_", so that is the token completed, and the " | ." after the
    // caret has to survive.
    h.field->setCursorPosition(4);
    h.press(Qt::Key_Tab);
    ASSERT_EQ(h.field->text(), "map_values() | .");
    EXPECT_EQ(h.field->cursorPosition(), 11);
    // A single undo must take back the name and the parentheses together, and the model must
    // follow the field back.
    h.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(h.field->text(), "map_ | .");
    EXPECT_EQ(h.model.filterText(), "map_ | .");
}

TEST(FilterFieldTab, DoubleTabOnADotOpensThePathsWithinHalfASecond) {
    FilterFieldHarness h;
    h.model.setPathIndex({".id", ".name"});
    h.type(".");
    h.press(Qt::Key_Tab);
    EXPECT_FALSE(h.listShown());
    // 600 ms is past the half second, so the next Tab does not complete a pair but begins a new
    // one.
    h.advance(600ms);
    h.press(Qt::Key_Tab);
    EXPECT_FALSE(h.listShown());
    EXPECT_TRUE(h.field->hasFocus());
    // Counted from the second Tab, not the first: the third press comes 1099 ms after the first
    // but 499 ms after the second, so it opens the list.
    h.advance(499ms);
    h.press(Qt::Key_Tab);
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(h.list()->items(), QStringList({".id", ".name"}));
    EXPECT_EQ(h.field->text(), ".");
}

TEST(FilterFieldEscape, DoubleEscapeOpensTheListWithinHalfASecond) {
    FilterFieldHarness h;
    h.type(".a | ");
    h.press(Qt::Key_Escape);
    h.advance(600ms);
    h.press(Qt::Key_Escape);
    EXPECT_FALSE(h.listShown());
    // The presses fall at 0, 600 and 1000 ms; the last two are 400 ms apart and form the pair.
    h.advance(400ms);
    h.press(Qt::Key_Escape);
    ASSERT_TRUE(h.listShown());
    // Nothing is typed after the pipe, so no name is filtered out and the whole vocabulary is
    // offered.
    EXPECT_EQ(h.list()->items(), builtinNames());

    // Escape closes the list, and a second one soon after opens it again.
    h.press(Qt::Key_Escape);
    EXPECT_FALSE(h.listShown());
    h.advance(100ms);
    // One press is enough here, 100 ms after the Escape that closed the list; a fresh pair is not
    // needed.
    h.press(Qt::Key_Escape);
    EXPECT_TRUE(h.listShown());
}

TEST(FilterFieldList, ArrowsMoveTheSelectionAndReturnAccepts) {
    FilterFieldHarness h;
    h.type("ma");
    h.press(Qt::Key_Tab);
    // Tab selected the first item. With the selection cleared, Up has to wrap to the last of the
    // five items, index 4, and Down has to start at index 0.
    h.setSuggestionIndex(std::nullopt);
    h.press(Qt::Key_Up);
    EXPECT_EQ(h.list()->selectedIndex(), 4);
    h.setSuggestionIndex(std::nullopt);
    h.press(Qt::Key_Down);
    EXPECT_EQ(h.list()->selectedIndex(), 0);
    h.press(Qt::Key_Down);
    h.press(Qt::Key_Down);
    h.press(Qt::Key_Up);
    // Two Downs and an Up from index 0 go 1, 2, 1, which is "map_values" in the list for "ma".
    EXPECT_EQ(h.list()->selectedIndex(), 1);
    h.press(Qt::Key_Return);
    EXPECT_EQ(h.field->text(), "map_values()");
    EXPECT_EQ(h.field->cursorPosition(), 11);
    EXPECT_FALSE(h.listShown());
    // Return was used up by accepting the item, so it must not commit the filter as well.
    EXPECT_EQ(h.commits(), 0);
}

TEST(FilterFieldList, ReturnWithoutASelectionCommits) {
    FilterFieldHarness h;
    h.type("ma");
    h.press(Qt::Key_Return);
    EXPECT_EQ(h.commits(), 1);
    h.press(Qt::Key_Tab);
    // Without this the first item would still be selected, and Return would accept "map" instead
    // of committing.
    h.setSuggestionIndex(std::nullopt);
    h.press(Qt::Key_Return);
    EXPECT_EQ(h.commits(), 2);
    EXPECT_EQ(h.field->text(), "ma");
}

TEST(FilterFieldList, NarrowsWhileTypingAndClosesWhenNothingLongerMatches) {
    FilterFieldHarness h;
    h.type("ma");
    h.press(Qt::Key_Tab);
    h.type("x");
    // "max" itself matches but is already typed in full, so just the longer name is left, and the
    // range grows to 3 characters with the token.
    EXPECT_EQ(h.list()->items(), QStringList({"max_by"}));
    EXPECT_EQ(h.openedRange(), (TextRange{0, 3}));
    h.type("_by");
    EXPECT_FALSE(h.listShown());
    // The range must go with the list, or a later accept could replace text by a stale position.
    EXPECT_EQ(h.field->controller().suggestionRange(), std::nullopt);
}

TEST(FilterFieldList, ClickingAnItemAcceptsItAndKeepsTheFocus) {
    FilterFieldHarness h;
    h.type(".a | ma");
    h.press(Qt::Key_Tab);
    ASSERT_TRUE(h.listShown());
    // Lets the list finish its layout, because the click below is aimed by the item's rectangle.
    QCoreApplication::processEvents();
    // Index 3 is "max" among map, map_values, match, max and max_by. It takes no arguments, so the
    // result has no parentheses.
    QListWidgetItem* item = h.list()->item(3);
    QTest::mouseClick(h.list()->viewport(), Qt::LeftButton, {}, h.list()->visualItemRect(item).center());
    EXPECT_EQ(h.field->text(), ".a | max");
    EXPECT_TRUE(h.field->hasFocus());
    EXPECT_FALSE(h.listShown());
}

// A change of the filter from outside closes the list; the old range is never applied.
TEST(FilterFieldList, OutsideChangeClosesTheListAndDropsItsRange) {
    FilterFieldHarness h;
    h.type(".abc | ma");
    h.press(Qt::Key_Tab);
    ASSERT_TRUE(h.listShown());
    // The open list held the range of "ma", which starts at 7; the new text is one character long,
    // so that range would lie past its end.
    h.model.setFilterText("x");
    EXPECT_EQ(h.field->text(), "x");
    EXPECT_FALSE(h.listShown());
    EXPECT_EQ(h.field->controller().suggestionRange(), std::nullopt);

    // Accepting later uses the token at the caret, not the range of the old text.
    h.field->acceptSuggestion("xor");
    EXPECT_EQ(h.field->text(), "xor");
}

TEST(FilterFieldChord, OpensTheListAndIsAlwaysConsumed) {
    FilterFieldHarness h;
    // With the application context the action competes for the chord wherever the focus is in the
    // program, which is a stricter test than a window shortcut.
    CountingShortcut appShortcut(h.window(), Qt::ApplicationShortcut);

    h.type(".a | ");
    h.press(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(h.listShown());
    // A fixed count: it has to be updated when the names offered here change.
    EXPECT_EQ(h.list()->items().size(), 196);
    // An empty token at the caret: length 0 means that accepting inserts at 5 and replaces
    // nothing.
    EXPECT_EQ(h.openedRange(), (TextRange{5, 0}));
    EXPECT_EQ(h.field->ghostText(), "");
    EXPECT_EQ(appShortcut.triggered, 0);

    h.press(Qt::Key_Escape);
    // Even when completion is off the chord is swallowed: no list opens, no space is typed and the
    // action does not fire.
    AppSettings::shared().setEnableAutocomplete(false);
    h.press(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(h.listShown());
    EXPECT_EQ(h.field->text(), ".a | ");
    EXPECT_EQ(appShortcut.triggered, 0);
}

TEST(FilterFieldChord, FollowsTheSetting) {
    FilterFieldHarness h;
    CountingShortcut appShortcut(h.window());

    h.type("$");
    // An unknown value does not disable the chord; Ctrl+Space still opens the list.
    AppSettings::shared().setForceOpenShortcutRaw("no such chord");
    h.press(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(h.list()->items(), QStringList{"$limit"});
    h.press(Qt::Key_Escape);

    AppSettings::shared().setForceOpenShortcutRaw("ctrlPeriod");
    h.press(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(h.listShown());
    // Exactly one: the earlier Ctrl+Space went to the field, and this one is free since the chord
    // moved to Ctrl+Period.
    EXPECT_EQ(appShortcut.triggered, 1);
    h.press(Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(h.listShown());
    h.press(Qt::Key_Escape);

    AppSettings::shared().setForceOpenShortcutRaw("off");
    h.press(Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(h.listShown());
}

TEST(FilterFieldChord, PassesOnWhileAnotherControlHasTheFocus) {
    FilterFieldHarness h;
    CountingShortcut appShortcut(h.window());

    h.next->setFocus();
    QTest::keyClick(h.next, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(appShortcut.triggered, 1);
    EXPECT_FALSE(h.listShown());
}

TEST(FilterFieldHint, IsDrawnAfterTheText) {
    FilterFieldHarness h;
    h.type("sel");
    ASSERT_EQ(h.field->ghostText(), "ect");
    const QImage withHint = h.field->grab().toImage();
    // Two grabs of an unchanged field must be equal first, or the difference checked below could
    // come from something other than the hint.
    ASSERT_EQ(h.field->grab().toImage(), withHint);
    h.field->setGhostText(QString());
    EXPECT_NE(h.field->grab().toImage(), withHint);
}

TEST(FilterFieldFont, FollowsTheEditorFontSetting) {
    FilterFieldHarness h;
    EXPECT_EQ(h.field->font(), AppSettings::shared().editorFont());
    AppSettings::shared().setFontSize(21);
    EXPECT_EQ(h.field->font().pointSizeF(), 21);
}

// The list opened with the keys closes when the user makes another window the active one, and
// opens again with them back in the field; opening a menu of its own window leaves it, and so
// does another window the history list, opened on purpose with its button.
TEST(FilterFieldChord, TheListClosesWhenItsWindowLosesTheKeys) {
    FilterFieldHarness h;
    h.model.setHistory({".a", ".b"});
    h.type("ma");
    h.press(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(h.listShown());

    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    menu.popup(h.field->mapToGlobal(QPoint(0, h.field->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.close();
    // Gives a delayed close the chance to run, so that the check below does not pass merely by
    // coming too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.listShown()) << "a menu of the window leaves the list";

    QWidget other;
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    // Activation goes through the window system and may arrive late, so the test waits for it
    // before it judges the list.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.listShown());
    EXPECT_FALSE(h.view->showSuggestions());
    EXPECT_EQ(h.view->suggestionIndex(), std::nullopt);
    EXPECT_EQ(h.field->text(), "ma");

    h.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.view.get()));
    EXPECT_TRUE(h.field->hasFocus());
    h.press(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(h.listShown());

    h.press(Qt::Key_Escape);
    h.view->toggleHistory();
    ASSERT_TRUE(h.view->historyPanel()->isVisible());
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.view->historyPanel()->isVisible());
}

namespace {

// An input with users, repositories and a top-level "meta", as its path index.
const QStringList kUsersIndex = {".meta",       ".meta.count",    ".meta.page",   ".repos",
                                 ".repos[]",    ".repos[].id",    ".users",       ".users[]",
                                 ".users[].id", ".users[].login", ".users[].name"};

// A click at the far end of the field, past its text.
void clickAtTheEnd(FilterFieldHarness& h) {
    // Aims 4 pixels inside the right edge at half height. A failed ASSERT below returns from this
    // helper alone; the calling test goes on.
    QTest::mouseClick(h.field, Qt::LeftButton, {}, QPoint(h.field->width() - 4, h.field->height() / 2));
    ASSERT_TRUE(h.field->hasFocus());
    ASSERT_EQ(h.field->cursorPosition(), h.field->text().size());
}

} // namespace

TEST(FilterFieldCompletion, AfterAPipeOffersThePathsOfWhatFlowsIn) {
    FilterFieldHarness h;
    h.model.setPathIndex(kUsersIndex);
    h.type(".users[0] | .");
    h.press(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(h.listShown());
    // The index 0 matches the ".users[]" entries, and the part before the pipe is cut off:
    // ".users[].login" is offered as ".login".
    EXPECT_EQ(h.list()->items(), QStringList({".id", ".login", ".name"}));
    h.press(Qt::Key_Escape);

    h.type("l");
    EXPECT_EQ(h.field->ghostText(), "ogin");
    h.press(Qt::Key_Tab);
    EXPECT_EQ(h.field->text(), ".users[0] | .login");

    // Past a step the paths cannot follow, nothing is offered rather than the input's own paths.
    FilterFieldHarness g;
    g.model.setPathIndex(kUsersIndex);
    g.type(".users | length | .");
    g.press(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(g.listShown());
    g.type("m");
    // ".meta" of the whole input would match ".m", but after length the value is a number, so it
    // must not be hinted.
    EXPECT_EQ(g.field->ghostText(), "");
}

// Tab never turns a filter that runs into one that does not: ".meta" is not completed to ".meta.".
TEST(FilterFieldCompletion, TabLeavesAWholePathWhole) {
    // After ".users[0] |" the path ".meta" is not among the candidates at all. Alone, it has
    // ".meta.count" and ".meta.page" below it, whose shared prefix would add just a dot.
    for (const char* picked : {".users[0] | .meta", ".meta"}) {
        SCOPED_TRACE(picked);
        FilterFieldHarness h;
        h.model.setPathIndex(kUsersIndex);
        h.model.setHistory({QString::fromUtf8(picked)});
        h.press(Qt::Key_Down);
        ASSERT_EQ(h.field->text(), QString::fromUtf8(picked));
        EXPECT_EQ(h.field->ghostText(), "");
        h.press(Qt::Key_Tab);
        EXPECT_EQ(h.field->text(), QString::fromUtf8(picked));
        EXPECT_EQ(h.model.filterText(), QString::fromUtf8(picked));
    }

    // Typed, the same: the paths below ".meta" are offered in the list, not a lone dot.
    FilterFieldHarness h;
    h.model.setPathIndex(kUsersIndex);
    h.type(".meta");
    EXPECT_EQ(h.field->ghostText(), "");
    h.press(Qt::Key_Tab);
    EXPECT_EQ(h.field->text(), ".meta");
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(h.list()->items(), QStringList({".meta.count", ".meta.page"}));
}

// A builtin's whole name that came from a snippet or a history entry is left as it is: no hint
// turns "unique" into "unique_by", and Tab puts in nothing that no hint showed.
TEST(FilterFieldCompletion, AWholeNameFromOutsideIsNotTurnedIntoAnother) {
    const QString snippet = QStringLiteral("[.repos[] | .language] | unique");
    {
        SCOPED_TRACE("snippet, then a click at the end");
        FilterFieldHarness h;
        // Takes the focus away first, so that the text arrives from outside while the field is not
        // being edited.
        h.next->setFocus(Qt::MouseFocusReason);
        h.model.setFilterText(snippet);
        clickAtTheEnd(h);
        EXPECT_EQ(h.field->ghostText(), "");
        h.press(Qt::Key_Tab);
        EXPECT_EQ(h.field->text(), snippet);
        EXPECT_EQ(h.model.filterText(), snippet);
        EXPECT_TRUE(h.field->hasFocus());
    }
    {
        SCOPED_TRACE("history entry");
        FilterFieldHarness h;
        h.model.setHistory({snippet});
        h.press(Qt::Key_Down);
        ASSERT_EQ(h.field->text(), snippet);
        EXPECT_EQ(h.field->ghostText(), "");
        h.press(Qt::Key_Tab);
        EXPECT_EQ(h.field->text(), snippet);
        h.press(Qt::Key_Right);
        EXPECT_EQ(h.field->text(), snippet);
    }
    {
        SCOPED_TRACE("a format and a variable");
        // Both texts are whole names with a longer one beside them, "@base32d" and "$limit2";
        // without such a neighbour the test would prove nothing.
        for (const QString& text : {QStringLiteral(".a | @base32"), QStringLiteral("$limit")}) {
            FilterFieldHarness h;
            JQVariable longer;
            longer.name = QStringLiteral("limit2");
            JQVariable limit;
            limit.name = QStringLiteral("limit");
            h.model.setVariables({limit, longer});
            h.model.setHistory({text});
            h.press(Qt::Key_Down);
            EXPECT_EQ(h.field->ghostText(), "");
            h.press(Qt::Key_Tab);
            EXPECT_EQ(h.field->text(), text);
        }
    }
    {
        // Typed by the user, the name shows what follows it, and Tab takes what is shown.
        SCOPED_TRACE("typed");
        FilterFieldHarness h;
        h.type(". | unique");
        EXPECT_EQ(h.field->ghostText(), "_by");
        h.press(Qt::Key_Tab);
        EXPECT_EQ(h.field->text(), ". | unique_by()");
    }
}
