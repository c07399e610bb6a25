/*
 * Checks the palette of saved filters from end to end: applying, saving, renaming, deleting and
 * dragging them. Tests act through clicks, keys and menu actions, then compare the rows shown, the
 * SnippetsStore behind them and the filter text of the key WindowModel. The fixture keeps one such
 * model in front and swaps the delete question for a recorded answer, so nothing waits for a user.
 * Rows stand newest first, and applying a snippet counts as new use, so many checks read the order
 * of names. The last tests put prepared data into the preferences and build the store and the view
 * again from it.
 */
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SnippetsStore.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/SnippetsPaletteView.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/support/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const QString kEmpty = QStringLiteral("Name can't be empty.");
// Expected from both the save form and the rename form, which must report a duplicate in the same
// words.
const QString kTaken = QStringLiteral("A snippet with that name already exists.");

// One delete confirmation as the palette asked it, kept so that tests can check its wording and
// how often it came.
struct Question {
    QString title;
    QString message;
};

// A palette over its own store and tracker, with a document window in front and the delete
// confirmation answered by `answer`.
class SnippetsPaletteTest : public testing::Test {
protected:
    // The model gets its filter and becomes key before the view is built, so the palette starts
    // with a window to work on.
    void SetUp() override {
        store = std::make_unique<SnippetsStore>(PreferenceStore::open());
        model = std::make_unique<WindowModel>();
        model->setFilterText(QStringLiteral(".current"));
        makeKey(model.get());
        view = std::make_unique<SnippetsPaletteView>(*store, tracker);
        view->setConfirmation(
            [this](QWidget*, const QString& title, const QString& message, std::function<void(bool)> done) {
                // Records the question and answers it in the same call, so a delete is settled by
                // the time the menu action's trigger returns.
                questions.append({title, message});
                done(answer);
            });
        view->resize(400, 460);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // A null model clears the id as well, so the tracker never names a window without a model.
    void makeKey(WindowModel* key) {
        tracker.setKeyModel(key);
        tracker.setKeyModelID(key ? std::optional<QUuid>(key->id()) : std::nullopt);
    }

    // Adds snippets oldest first, so the last one is shown on top.
    void addSnippets(const QList<std::pair<QString, QString>>& snippets) {
        for (const auto& [name, filter] : snippets) {
            // The store returns no value on success and an error otherwise. A failed add ends this
            // helper, not the test that called it.
            ASSERT_EQ(store->add(name, filter), std::nullopt);
            // Rows are ordered by time, so two snippets with the same time would leave their order
            // open.
            QTest::qWait(2); // distinct creation times
        }
    }

    // Reads the list model, so the names come in the order in which the rows are shown.
    QStringList shownNames() const {
        QStringList names;
        for (const Snippet& snippet : view->listModel()->snippets())
            names.append(snippet.name);
        return names;
    }

    // The row of the snippet named `name`, invalid when none shows it.
    QModelIndex row(const QString& name) const {
        const QList<Snippet>& shown = view->listModel()->snippets();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i).name == name)
                return view->listModel()->index(int(i));
        }
        return {};
    }

    // For an unknown name the check fails, and value() turns the row of -1 into an empty snippet,
    // so the test goes on without reading outside the list.
    Snippet snippet(const QString& name) const {
        const QModelIndex index = row(name);
        EXPECT_TRUE(index.isValid()) << name.toStdString();
        return view->listModel()->snippets().value(index.row());
    }

    // Taken from the data that the row is drawn with, not from pixels. A missing name would give
    // 0, which differs from both values the tests expect.
    double opacity(const QString& name) const {
        return row(name).data(SnippetListModel::OpacityRole).toDouble();
    }

    QString tip(const QString& name) const { return row(name).data(Qt::ToolTipRole).toString(); }

    // A click on the row, where the user sees it.
    void click(const QString& name) {
        const QModelIndex index = row(name);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        view->listView()->scrollTo(index);
        const QRect rect = view->listView()->visualRect(index);
        // Aims near the left edge and at the row's middle height, and sends the click to the
        // viewport because visualRect is in its coordinates.
        QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, QPoint(20, rect.center().y()));
    }

    // Picks the entry by its exact text and gives null when there is none. The named snippet must
    // be on show, as it is looked up among the rows.
    QAction* menuAction(const QString& name, const char* text) {
        for (QAction* action : view->contextMenu(snippet(name), view.get())->actions()) {
            if (action->text() == QLatin1String(text))
                return action;
        }
        return nullptr;
    }

    // Types as a user would and submits with Return. The field is cleared first, because a refused
    // name stays in it.
    void typeName(const QString& name) {
        view->nameField()->clear();
        QTest::keyClicks(view->nameField(), name);
        QTest::keyClick(view->nameField(), Qt::Key_Return);
    }

    // The view refers to the store and the tracker and is declared after them, so on teardown it
    // goes first.
    std::unique_ptr<SnippetsStore> store;
    KeyWindowTracker tracker;
    std::unique_ptr<WindowModel> model;
    std::unique_ptr<SnippetsPaletteView> view;
    QList<Question> questions;
    // Refusing is the default, so a test that means to delete has to say so.
    bool answer = false;
};

} // namespace

TEST_F(SnippetsPaletteTest, ApplyReplacesTheFilterAndMovesTheRowToTheTop) {
    addSnippets({{"names", ".[].name"}, {"count", "length"}});
    // Neither snippet has been used yet, so the one added last stands on top.
    EXPECT_EQ(shownNames(), (QStringList{"count", "names"}));
    EXPECT_EQ(tip("names"), "Click to use in the frontmost window; drag into any filter field");
    EXPECT_DOUBLE_EQ(opacity("names"), 1.0);

    click("names");
    EXPECT_EQ(model->filterText(), ".[].name");
    EXPECT_EQ(shownNames(), (QStringList{"names", "count"}));
    // The time of use is stored with the snippet, so the new order comes from the data and not
    // just from moving a row in the view.
    EXPECT_TRUE(store->snippets().first().lastUsedAt.has_value());
}

TEST_F(SnippetsPaletteTest, ApplyingTheSameFilterStillMarksItUsed) {
    // The snippet has the same filter as the window, so applying it changes nothing there and the
    // model sends no signal. The use must be recorded all the same, not in answer to a filter
    // change.
    addSnippets({{"same", ".current"}, {"other", "."}});
    QSignalSpy filterChanged(model.get(), &WindowModel::filterTextChanged);
    click("same");
    EXPECT_EQ(filterChanged.count(), 0);
    EXPECT_EQ(shownNames(), (QStringList{"same", "other"}));
}

TEST_F(SnippetsPaletteTest, WithoutAWindowNothingIsAppliedAndSavingIsOff) {
    addSnippets({{"names", ".[].name"}});
    // The model lives on and keeps its filter; it is just no longer key. The checks after the
    // click can therefore show that it was left alone.
    makeKey(nullptr);
    EXPECT_DOUBLE_EQ(opacity("names"), 0.5);
    EXPECT_EQ(tip("names"), "No document window to apply this to — drag it, or focus a window first");
    EXPECT_FALSE(view->saveCurrentButton()->isEnabled());
    EXPECT_EQ(view->saveCurrentButton()->toolTip(), "No document window — its filter is what gets saved");

    click("names");
    EXPECT_EQ(model->filterText(), ".current");
    // A click without effect must not count as use either, or the row would move up for nothing.
    EXPECT_FALSE(store->snippets().first().lastUsedAt.has_value());
    // The context menu still works.
    EXPECT_NE(menuAction("names", "Rename"), nullptr);
}

TEST_F(SnippetsPaletteTest, SaveAddsTheFrontmostFilterUnderTheTypedName) {
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_EQ(view->saveCurrentButton()->text(), "Save current filter…");
    EXPECT_EQ(view->saveCurrentButton()->toolTip(), "Save the frontmost window's filter as a named snippet");
    QTest::mouseClick(view->saveCurrentButton(), Qt::LeftButton);
    ASSERT_TRUE(view->isSaving());
    EXPECT_EQ(view->nameField()->placeholderText(), "Snippet name");
    EXPECT_EQ(view->saveFilterLabel()->text(), "Filter: .current");
    // Changed while the form is open: the label follows at once, and what gets stored is the
    // filter at the time of saving, ".now", not the one from when the form opened.
    model->setFilterText(QStringLiteral(".now"));
    EXPECT_EQ(view->saveFilterLabel()->text(), "Filter: .now");

    typeName(QStringLiteral("mine"));
    EXPECT_FALSE(view->isSaving());
    // The typed name is dropped after a save, so the next form starts empty.
    EXPECT_EQ(view->newName(), "");
    ASSERT_EQ(store->snippets().size(), 1);
    EXPECT_EQ(store->snippets().first().filter, ".now");
    EXPECT_FALSE(view->emptyState()->isVisible());
    EXPECT_EQ(shownNames(), QStringList{"mine"});
}

TEST_F(SnippetsPaletteTest, SaveErrorsKeepTheFormOpenWithTheTypedName) {
    addSnippets({{"Taken", "."}});
    const struct {
        const char* name;
        QString message;
    } cases[] = {{"   ", kEmpty}, {"Taken", kTaken}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the second pass the form is still open from the refused name before it, so asking for
        // it again must work too.
        view->beginSave();
        typeName(QString::fromUtf8(c.name));
        EXPECT_TRUE(view->isSaving());
        EXPECT_EQ(view->saveError(), c.message);
        EXPECT_EQ(view->saveErrorLabel()->text(), c.message);
        EXPECT_TRUE(view->saveErrorLabel()->isVisible());
        // The name stays as it was typed, its blanks included, so the user can correct it instead
        // of starting over.
        EXPECT_EQ(view->newName(), QString::fromUtf8(c.name));
        EXPECT_EQ(store->snippets().size(), 1);
    }
    // The same name in other letter case is another name.
    typeName(QStringLiteral("taken"));
    // The form did not have to be opened again: it was still there after the last error, and a
    // good name closes it.
    EXPECT_FALSE(view->isSaving());
    EXPECT_EQ(store->snippets().size(), 2);
}

TEST_F(SnippetsPaletteTest, ASaveFormLeftOpenWhenTheLastWindowClosesRefusesToSave) {
    view->beginSave();
    // Destroys the key window's model without telling the tracker. The form stays open but has no
    // filter left to save.
    model.reset(); // the tracker holds it weakly
    EXPECT_TRUE(view->isSaving());
    EXPECT_EQ(view->saveFilterLabel()->text(), "Filter: ");
    typeName(QStringLiteral("orphan"));
    EXPECT_TRUE(view->isSaving());
    // The missing window is reported even though the name is good, and nothing is stored with an
    // empty filter.
    EXPECT_EQ(view->saveError(), "No document window.");
    EXPECT_TRUE(store->snippets().isEmpty());
}

TEST_F(SnippetsPaletteTest, EscapeAndCancelCloseTheSaveForm) {
    view->beginSave();
    QTest::keyClicks(view->nameField(), "draft");
    QTest::keyClick(view->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(view->isSaving());
    // Both ways out lead to the same state, a closed form and an unchanged store; Escape also
    // drops the draft.
    EXPECT_EQ(view->newName(), "");

    view->beginSave();
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(view->isSaving());
    EXPECT_TRUE(store->snippets().isEmpty());
}

TEST_F(SnippetsPaletteTest, RenameShowsStoreErrorsAndSavesAValidName) {
    addSnippets({{"first", ".a"}, {"second", ".b"}});
    menuAction("first", "Rename")->trigger();
    ASSERT_EQ(view->renamingId(), snippet("first").id);
    // The pointer is kept to check below that a refused name leaves this same form standing
    // instead of building a new one.
    SnippetRenameForm* renaming = view->renameForm();
    ASSERT_NE(renaming, nullptr);
    EXPECT_EQ(renaming->snippet().id, snippet("first").id);
    EXPECT_TRUE(renaming->isVisible());
    // The form is laid over its row, and the row has to be tall enough to hold all of it.
    EXPECT_TRUE(view->listView()->visualRect(row("first")).contains(renaming->geometry()));
    EXPECT_EQ(renaming->renameField()->text(), "first");
    EXPECT_TRUE(renaming->renameField()->hasFocus());
    // isVisibleTo asks whether the label would show whenever the form does, so the answer does not
    // depend on the state of the window.
    EXPECT_FALSE(renaming->renameErrorLabel()->isVisibleTo(renaming));

    renaming->renameField()->clear();
    // This name belongs to the other snippet, so the store has to refuse it.
    QTest::keyClicks(renaming->renameField(), "second");
    QTest::keyClick(renaming->renameField(), Qt::Key_Return);
    EXPECT_EQ(view->renameError(), kTaken);
    ASSERT_EQ(view->renameForm(), renaming);
    EXPECT_TRUE(renaming->renameErrorLabel()->isVisibleTo(renaming));
    EXPECT_EQ(renaming->renameErrorLabel()->text(), kTaken);
    EXPECT_EQ(renaming->renameField()->text(), "second");
    // The row grew with the message: the form still stands in it whole.
    EXPECT_TRUE(view->listView()->visualRect(row("first")).contains(renaming->geometry()));
    // Both names and their order are as before; a refused rename leaves the store alone.
    EXPECT_EQ(shownNames(), (QStringList{"second", "first"}));

    renaming->renameField()->clear();
    QTest::keyClicks(renaming->renameField(), "renamed");
    QTest::mouseClick(renaming->renameSaveButton(), Qt::LeftButton);
    // Success ends the rename altogether: no id is held, the form is gone and the row has its new
    // name.
    EXPECT_EQ(view->renamingId(), std::nullopt);
    EXPECT_TRUE(row("renamed").isValid());
    EXPECT_EQ(view->renameForm(), nullptr);
    EXPECT_EQ(model->filterText(), ".current") << "the Return that saved applies nothing";
}

TEST_F(SnippetsPaletteTest, ARowBeingRenamedIsNotAppliedAndStaysOpaqueWithoutAWindow) {
    addSnippets({{"first", ".a"}});
    view->beginRename(store->snippets().first());
    makeKey(nullptr);
    // Rows are drawn at 0.5 without a window, but not the one being renamed, which is still in
    // use.
    EXPECT_DOUBLE_EQ(opacity("first"), 1.0);
    // With a window in front again, a click would apply the snippet if the rename did not hold it
    // back.
    makeKey(model.get());
    click("first");
    EXPECT_EQ(model->filterText(), ".current");
    ASSERT_NE(view->renameForm(), nullptr);
    EXPECT_EQ(view->renamingId(), snippet("first").id);
}

TEST_F(SnippetsPaletteTest, AtMostOneFormIsOpen) {
    addSnippets({{"first", ".a"}});
    view->beginSave();
    QTest::keyClicks(view->nameField(), "typed");
    // Opening one form closes the other and throws away its text. The test goes from save to
    // rename and then back the other way.
    view->beginRename(store->snippets().first());
    EXPECT_FALSE(view->isSaving());
    EXPECT_EQ(view->newName(), "");
    ASSERT_NE(view->renameForm(), nullptr);

    view->renameForm()->renameField()->clear();
    QTest::keyClicks(view->renameForm()->renameField(), "changed");
    view->beginSave();
    EXPECT_EQ(view->renamingId(), std::nullopt);
    EXPECT_EQ(view->renameText(), "");
    EXPECT_EQ(view->renameForm(), nullptr);
    // The abandoned text never reached the store; a rename counts only when it is submitted.
    EXPECT_EQ(store->snippets().first().name, "first");
}

TEST_F(SnippetsPaletteTest, DeleteHappensOnlyAfterConfirming) {
    addSnippets({{"keep", ".k"}, {"gone", ".g"}});
    // The refusal comes first, so that the same snippet can be deleted for real afterwards.
    answer = false;
    menuAction("gone", "Delete")->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().title, "Delete \u201Cgone\u201D?");
    EXPECT_EQ(questions.first().message, "This can't be undone.");
    EXPECT_EQ(store->snippets().size(), 2);
    // The snippet waiting for an answer must be cleared after a no as well as after a yes, or it
    // would stay marked for deletion.
    EXPECT_EQ(view->pendingDelete(), std::nullopt);

    answer = true;
    menuAction("gone", "Delete")->trigger();
    EXPECT_EQ(shownNames(), QStringList{"keep"});
    EXPECT_EQ(view->pendingDelete(), std::nullopt);
    menuAction("keep", "Delete")->trigger();
    EXPECT_TRUE(store->snippets().isEmpty());
    // Deleting the last snippet brings the empty state back at once, with no need to show the
    // palette again.
    EXPECT_TRUE(view->emptyState()->isVisible());
    // The title has wording of its own for when there is no snippet to name.
    EXPECT_EQ(SnippetsPaletteView::deleteTitle(std::nullopt), "Delete snippet?");
}

TEST_F(SnippetsPaletteTest, ARowDragsItsFilterAsPlainText) {
    addSnippets({{"names", ".[] | .name"}});
    // The caller owns the returned data, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(SnippetsPaletteView::filterMimeData(store->snippets().first()));
    // A single plain text format means that any field that takes text receives the filter and
    // nothing else.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), ".[] | .name");
    const QList<QAction*> actions = view->contextMenu(snippet("names"), view.get())->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions.at(0)->text(), "Rename");
    EXPECT_EQ(actions.at(1)->text(), "Delete");
}

// The keys move along the rows; Return applies the row they are on, which then moves to the top
// and keeps the keys; the rows tell assistive technology their name and filter.
TEST_F(SnippetsPaletteTest, TheKeysMoveAlongTheRowsAndReturnAppliesOne) {
    // The newest is on top, so the rows read "keys", "count", "names", and two steps down from the
    // first reach the third.
    addSnippets({{"names", ".[].name"}, {"count", "length"}, {"keys", "keys"}});
    QListView* list = view->listView();
    list->setFocus();
    list->setCurrentIndex(row("keys"));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), row("names"));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(model->filterText(), ".[].name");
    EXPECT_EQ(shownNames(), (QStringList{"names", "keys", "count"}));
    // After the move "names" is row 0. A current row kept by number would still be 2, which is now
    // "count", so the next Return would apply the wrong snippet.
    EXPECT_EQ(list->currentIndex(), row("names"));

    EXPECT_EQ(row("count").data(Qt::AccessibleTextRole).toString(), "count");
    EXPECT_EQ(row("count").data(Qt::AccessibleDescriptionRole).toString(), "length");
    EXPECT_EQ(list->accessibleName(), "Snippets");
}

// Thousands of snippets make no widget of their own: the list draws the rows in sight, and a
// click still reaches the row under it after a scroll.
TEST_F(SnippetsPaletteTest, ThousandsOfSnippetsMakeNoWidgetPerRow) {
    QList<Snippet> many;
    // Creation times start a day back and run one second apart over 50 minutes, so they all lie in
    // the past and a use made now is newer than any of them.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 3000; ++i)
        many.append({QUuid::createUuid(), QStringLiteral("s%1").arg(i), QStringLiteral(".n%1").arg(i),
                     start.addSecs(i), std::nullopt});
    seedStore({{"snippets", SnippetsStore::encode(many)}});
    // The fixture's store was opened before the data was put in, so a new one has to read it, and
    // the view has to be built over that one.
    store = std::make_unique<SnippetsStore>(PreferenceStore::open());
    view = std::make_unique<SnippetsPaletteView>(*store, tracker);
    view->resize(400, 460);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_EQ(view->listModel()->rowCount(), 3000);
    // With one widget per row this would be 3000 or more; 60 leaves room just for the palette's
    // own parts.
    EXPECT_LT(view->findChildren<QWidget*>().size(), 60);

    // The newest, "s2999", is row 0, so this one is row 1499, far out of sight until click()
    // scrolls to it.
    click("s1500");
    EXPECT_EQ(model->filterText(), ".n1500");
    EXPECT_EQ(shownNames().first(), "s1500");
}

// Stored snippets that cannot be read: the palette says so over its window the first time it
// is shown, with where they were kept, and not again.
TEST_F(SnippetsPaletteTest, StoredSnippetsThatCannotBeReadAreToldOnce) {
    // The stored JSON breaks off inside a key, so no snippet can be taken from it.
    seedStore({{"snippets", QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","na)")}});
    store = std::make_unique<SnippetsStore>(PreferenceStore::open());
    view = std::make_unique<SnippetsPaletteView>(*store, tracker);
    // Looks among the application's top-level windows, as the view gives no access to the box.
    // Only visible ones count, because a dismissed box may exist a little longer.
    const auto shownBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                boxes.append(box);
        }
        return boxes;
    };
    // The test goes on after this call, so the message must open without blocking; a box that ran
    // its own loop here would wait for an answer that never comes.
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QList<QMessageBox*> boxes = shownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->text(), "The stored snippets could not be read.");
    EXPECT_TRUE(boxes.first()->informativeText().startsWith("The palette starts without them. What was "
                                                            "stored is kept in “Kestrum.json”"))
        << boxes.first()->informativeText().toStdString();
    EXPECT_TRUE(boxes.first()->informativeText().endsWith("under the key “snippetsUnreadable”."));
    // The palette stays usable next to the message and shows itself as empty.
    EXPECT_TRUE(view->emptyState()->isVisible());
    boxes.first()->accept();
    // Lets the dismissed box finish closing before the next look.
    QCoreApplication::processEvents();

    view->hide();
    // A second show is what could bring the message back, so this proves that it is tied to the
    // first one only.
    view->show();
    EXPECT_TRUE(shownBoxes().isEmpty());
}
