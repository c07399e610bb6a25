// The filter field when its text is replaced from outside (a snippet, a history entry, a filter
// file), when a key is typed over a selection, and when the window's stored filter is too long
// for it.
#include "tests/Window/FilterFieldHarness.h"

#include "Kestrum/Editing/RedoKeys.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SnippetsStore.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/SnippetsPaletteView.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/FilterBar.h"
#include "Kestrum/Window/WindowFileActions.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QUrl>

#include <functional>

namespace {

// The snippets palette over a store of its own, applying to the harness's window, in a window of
// its own as the floating palette is.
struct SnippetsPalette {
    explicit SnippetsPalette(WindowModel& model) {
        tracker.setKeyModel(&model);
        tracker.setKeyModelID(model.id());
        view.resize(400, 460);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // A click on the snippet's row, in the palette's window, which takes the keys as a click does.
    void click(const QString& filter) {
        // Every palette of a test shares the preferences, and a name is taken once.
        static int added = 0;
        EXPECT_EQ(store.add(QStringLiteral("snippet %1").arg(++added), filter), std::nullopt);
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        const QList<Snippet>& shown = view.listModel()->snippets();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i).filter == filter) {
                const QRect rect = view.listView()->visualRect(view.listModel()->index(int(i)));
                QTest::mouseClick(view.listView()->viewport(), Qt::LeftButton, {}, rect.center());
                return;
            }
        }
        ADD_FAILURE() << "no row for " << filter.toStdString();
    }

    SnippetsStore store{PreferenceStore::open()};
    KeyWindowTracker tracker;
    SnippetsPaletteView view{store, tracker};
};

// Back in the document window, with the keys in its filter field.
void returnToField(FilterFieldHarness& h) {
    h.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.window()));
    h.field->setFocus();
    ASSERT_TRUE(h.field->hasFocus());
}

// One road by which a filter replaces the text in the field.
struct Road {
    const char* name;
    std::function<void(FilterFieldHarness&, const QString&)> replace;
};

const Road kRoads[] = {
    {"snippet",
     [](FilterFieldHarness& h, const QString& filter) {
         SnippetsPalette palette(h.model);
         palette.click(filter);
         returnToField(h);
     }},
    {"history list",
     [](FilterFieldHarness& h, const QString& filter) {
         h.model.setHistory({filter});
         emit h.view->historyPanel()->picked(filter);
     }},
    {"history key",
     [](FilterFieldHarness& h, const QString& filter) {
         h.model.setHistory({filter});
         h.press(Qt::Key_Down);
         h.press(Qt::Key_Escape);
     }},
    {"filter file",
     [](FilterFieldHarness& h, const QString& filter) {
         const QString file = testsupport::writeScratchFile(QStringLiteral("picked.jq"), filter.toUtf8());
         h.view->fileActions().readFilterFile(QUrl::fromLocalFile(file));
         EXPECT_TRUE(testsupport::waitFor([&] { return h.model.filterText() == filter; }));
     }},
};

} // namespace

// A filter put in from outside replaces the text being typed as one undo step: Ctrl+Z brings the
// typed text back (to the window too), and either redo key the new one again.
TEST(FilterFieldReplacement, AReplacementFromOutsideIsOneUndoStep) {
    RedoKeys::install();
    const QString typed = QStringLiteral("map(select(.age > 30) | {name, ci");
    const QString picked = QStringLiteral(".[] | length");
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        FilterFieldHarness h;
        h.type(typed);
        road.replace(h, picked);
        ASSERT_EQ(h.field->text(), picked);
        ASSERT_TRUE(h.field->hasFocus());
        for (const QKeyCombination redo : {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y}) {
            h.press(Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(h.field->text(), typed);
            EXPECT_EQ(h.model.filterText(), typed);
            h.press(redo.key(), redo.keyboardModifiers());
            EXPECT_EQ(h.field->text(), picked);
            EXPECT_EQ(h.model.filterText(), picked);
        }
        // The typing before it is still there to undo, step by step.
        h.press(Qt::Key_Z, Qt::ControlModifier);
        h.press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_NE(h.field->text(), typed);
        EXPECT_TRUE(typed.startsWith(h.field->text()));
    }
}

// The grey hint belongs to the text it was taken from: after a replacement it is gone or taken
// anew from the new text, so Tab never appends the old hint to the new filter.
TEST(FilterFieldReplacement, AReplacementLeavesNoStaleHint) {
    const QString picked = QStringLiteral("[.[].state] | length");
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        FilterFieldHarness h;
        h.type(QStringLiteral("[.[].state] | unique"));
        ASSERT_EQ(h.field->ghostText(), "_by");
        road.replace(h, picked);
        returnToField(h);
        EXPECT_EQ(h.field->ghostText(), "");
        h.press(Qt::Key_End);
        h.press(Qt::Key_Tab);
        EXPECT_EQ(h.field->text(), picked);
        EXPECT_EQ(h.model.filterText(), picked);
    }
    // A replacement while the field has the keys takes the hint of the new text.
    FilterFieldHarness h;
    h.type(QStringLiteral("unique"));
    ASSERT_EQ(h.field->ghostText(), "_by");
    h.model.setFilterText(QStringLiteral("map_"));
    EXPECT_EQ(h.field->ghostText(), "values");
}

// A quote typed over a selection pairs as one typed at a caret (the selection deleted first),
// and the closing quote typed next steps over the paired one.
TEST(FilterFieldQuotes, TypedOverASelectionAsAtACaret) {
    struct Case {
        const char* name;
        QString text;
        int selectionStart;
        int selectionLength;
        QString after;
    };
    const Case cases[] = {
        {"no selection", QString(), 0, 0, R"("x")"},
        {"the whole filter", QStringLiteral(".abc | length"), 0, 13, R"("x")"},
        {"a part", QStringLiteral(".a == abc"), 6, 3, R"(.a == "x")"},
        {"a part before a closing quote", QStringLiteral(R"(.a == "abc")"), 7, 3, R"(.a == ""x"")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterFieldHarness h;
        h.model.setFilterText(c.text);
        h.field->setSelection(c.selectionStart, c.selectionLength);
        h.type(QStringLiteral("\"x\""));
        EXPECT_EQ(h.field->text(), c.after);
        EXPECT_EQ(h.model.filterText(), c.after);

        FilterFieldHarness atCaret;
        atCaret.model.setFilterText(c.text);
        atCaret.field->setSelection(c.selectionStart, c.selectionLength);
        if (c.selectionLength > 0)
            atCaret.press(Qt::Key_Backspace);
        atCaret.type(QStringLiteral("\"x\""));
        EXPECT_EQ(atCaret.field->text(), c.after);
    }
    // Focus Filter's own selection.
    FilterFieldHarness h;
    h.model.setFilterText(QStringLiteral(".abc"));
    h.field->handleFocusFilterField();
    ASSERT_EQ(h.field->selectedText(), ".abc");
    h.type(QStringLiteral("\"x\""));
    EXPECT_EQ(h.field->text(), R"("x")");
}

// A stored filter too long for the field is kept, not shown: the empty field says why for as
// long as it is kept, a too-long entry picked from the history leaves it kept, and a filter of
// the user's own, by any road, replaces it.
TEST(FilterFieldReplacement, AStoredFilterTooLongForTheFieldIsKeptAndSaidUntilReplaced) {
    QString longFilter;
    for (int i = 0; longFilter.size() <= WindowModel::kLongestFilter; ++i)
        longFilter += QStringLiteral("def f%1: . + %1; ").arg(i);
    longFilter += QStringLiteral(".a");
    const QString count = QLocale(QLocale::English).toString(longFilter.size());
    WindowState stored;
    stored.jsonInput = QStringLiteral("{\"a\": 1}");
    stored.filterText = longFilter;
    stored.history = QStringList{longFilter};
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        FilterFieldHarness h(stored);
        EXPECT_EQ(h.field->text(), "");
        EXPECT_TRUE(h.field->placeholderText().contains(count)) << h.field->placeholderText().toStdString();
        EXPECT_EQ(h.field->toolTip(), h.field->placeholderText());

        // The long history entry stays: its row shows its beginning, Copy gives all of it, and
        // picking it is refused with the reason.
        h.setShowHistory(true);
        ASSERT_TRUE(testsupport::waitFor([&] { return h.view->historyPanel()->row(0) != nullptr; }));
        const auto* label = h.view->historyPanel()->row(0)->findChild<ElidedLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), longFilter.left(1000) + QChar(0x2026));
        QMenu* menu = h.view->historyPanel()->contextMenu(0, h.window());
        for (QAction* action : menu->actions())
            if (action->text() == "Copy")
                action->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), longFilter);
        h.setShowHistory(false);
        emit h.view->historyPanel()->picked(longFilter);
        h.press(Qt::Key_Down);
        h.press(Qt::Key_Escape);
        EXPECT_EQ(h.model.keptLongFilter(), longFilter);
        EXPECT_EQ(h.model.history(), QStringList{longFilter});
        EXPECT_EQ(h.view->runRoad().statusText(),
                  "Filter not changed: a filter can be at most 16,384 characters long.");
        EXPECT_EQ(h.field->text(), "");
        EXPECT_TRUE(h.field->placeholderText().contains(count));

        road.replace(h, QStringLiteral(".a"));
        EXPECT_EQ(h.model.keptLongFilter(), std::nullopt);
        EXPECT_EQ(h.model.storedFilterText(), ".a");
        EXPECT_EQ(h.field->placeholderText(), FilterBar::kFilterPlaceholder);
        EXPECT_EQ(h.field->toolTip(), "");
    }
    // So does typing.
    FilterFieldHarness h(stored);
    h.type(QStringLiteral("."));
    EXPECT_EQ(h.model.storedFilterText(), ".");
    EXPECT_EQ(h.field->placeholderText(), FilterBar::kFilterPlaceholder);
}
