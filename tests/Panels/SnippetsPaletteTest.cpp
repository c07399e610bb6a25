#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SnippetsStore.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/SnippetsPaletteView.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const QString kEmpty = QStringLiteral("Name can't be empty.");
const QString kTaken = QStringLiteral("A snippet with that name already exists.");

struct Question {
    QString title;
    QString message;
};

// A palette over its own store and tracker, with a document window in front and the delete
// confirmation answered by `answer`.
class SnippetsPaletteTest : public testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<SnippetsStore>(PreferenceStore::open());
        model = std::make_unique<WindowModel>();
        model->setFilterText(QStringLiteral(".current"));
        makeKey(model.get());
        view = std::make_unique<SnippetsPaletteView>(*store, tracker);
        view->setConfirmation(
            [this](QWidget*, const QString& title, const QString& message, std::function<void(bool)> done) {
                questions.append({title, message});
                done(answer);
            });
        view->resize(400, 460);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void makeKey(WindowModel* key) {
        tracker.setKeyModel(key);
        tracker.setKeyModelID(key ? std::optional<QUuid>(key->id()) : std::nullopt);
    }

    // Adds snippets oldest first, so the last one is shown on top.
    void addSnippets(const QList<std::pair<QString, QString>>& snippets) {
        for (const auto& [name, filter] : snippets) {
            ASSERT_EQ(store->add(name, filter), std::nullopt);
            QTest::qWait(2); // distinct creation times
        }
    }

    QStringList shownNames() const {
        QStringList names;
        for (const SnippetRow* row : view->rows())
            names.append(row->snippet().name);
        return names;
    }

    SnippetRow* row(const QString& name) const {
        for (SnippetRow* candidate : view->rows()) {
            if (candidate->snippet().name == name)
                return candidate;
        }
        return nullptr;
    }

    void click(SnippetRow* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, target->height() / 2));
    }

    QAction* menuAction(SnippetRow* target, const char* text) {
        for (QAction* action : target->contextMenu(view.get())->actions()) {
            if (action->text() == QLatin1String(text))
                return action;
        }
        return nullptr;
    }

    void typeName(const QString& name) {
        view->nameField()->clear();
        QTest::keyClicks(view->nameField(), name);
        QTest::keyClick(view->nameField(), Qt::Key_Return);
    }

    std::unique_ptr<SnippetsStore> store;
    KeyWindowTracker tracker;
    std::unique_ptr<WindowModel> model;
    std::unique_ptr<SnippetsPaletteView> view;
    QList<Question> questions;
    bool answer = false;
};

} // namespace

TEST_F(SnippetsPaletteTest, ApplyReplacesTheFilterAndMovesTheRowToTheTop) {
    addSnippets({{"names", ".[].name"}, {"count", "length"}});
    EXPECT_EQ(shownNames(), (QStringList{"count", "names"}));
    EXPECT_EQ(row("names")->toolTip(), "Click to use in the frontmost window; drag into any filter field");
    EXPECT_DOUBLE_EQ(row("names")->opacity(), 1.0);

    click(row("names"));
    EXPECT_EQ(model->filterText(), ".[].name");
    EXPECT_EQ(shownNames(), (QStringList{"names", "count"}));
    EXPECT_TRUE(store->snippets().first().lastUsedAt.has_value());
}

TEST_F(SnippetsPaletteTest, ApplyingTheSameFilterStillMarksItUsed) {
    addSnippets({{"same", ".current"}, {"other", "."}});
    QSignalSpy filterChanged(model.get(), &WindowModel::filterTextChanged);
    click(row("same"));
    EXPECT_EQ(filterChanged.count(), 0);
    EXPECT_EQ(shownNames(), (QStringList{"same", "other"}));
}

TEST_F(SnippetsPaletteTest, WithoutAWindowNothingIsAppliedAndSavingIsOff) {
    addSnippets({{"names", ".[].name"}});
    makeKey(nullptr);
    SnippetRow* dimmed = row("names");
    EXPECT_DOUBLE_EQ(dimmed->opacity(), 0.5);
    EXPECT_EQ(dimmed->toolTip(), "No document window to apply this to — drag it, or focus a window first");
    EXPECT_FALSE(view->saveCurrentButton()->isEnabled());
    EXPECT_EQ(view->saveCurrentButton()->toolTip(), "No document window — its filter is what gets saved");

    click(dimmed);
    EXPECT_EQ(model->filterText(), ".current");
    EXPECT_FALSE(store->snippets().first().lastUsedAt.has_value());
    // The context menu still works.
    EXPECT_NE(menuAction(row("names"), "Rename"), nullptr);
}

TEST_F(SnippetsPaletteTest, SaveAddsTheFrontmostFilterUnderTheTypedName) {
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_EQ(view->saveCurrentButton()->text(), "Save current filter…");
    EXPECT_EQ(view->saveCurrentButton()->toolTip(), "Save the frontmost window's filter as a named snippet");
    QTest::mouseClick(view->saveCurrentButton(), Qt::LeftButton);
    ASSERT_TRUE(view->isSaving());
    EXPECT_EQ(view->nameField()->placeholderText(), "Snippet name");
    EXPECT_EQ(view->saveFilterLabel()->text(), "Filter: .current");
    model->setFilterText(QStringLiteral(".now"));
    EXPECT_EQ(view->saveFilterLabel()->text(), "Filter: .now");

    typeName(QStringLiteral("mine"));
    EXPECT_FALSE(view->isSaving());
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
        view->beginSave();
        typeName(QString::fromUtf8(c.name));
        EXPECT_TRUE(view->isSaving());
        EXPECT_EQ(view->saveError(), c.message);
        EXPECT_EQ(view->saveErrorLabel()->text(), c.message);
        EXPECT_TRUE(view->saveErrorLabel()->isVisible());
        EXPECT_EQ(view->newName(), QString::fromUtf8(c.name));
        EXPECT_EQ(store->snippets().size(), 1);
    }
    // The same name in other letter case is another name.
    typeName(QStringLiteral("taken"));
    EXPECT_FALSE(view->isSaving());
    EXPECT_EQ(store->snippets().size(), 2);
}

TEST_F(SnippetsPaletteTest, ASaveFormLeftOpenWhenTheLastWindowClosesRefusesToSave) {
    view->beginSave();
    model.reset(); // the tracker holds it weakly
    EXPECT_TRUE(view->isSaving());
    EXPECT_EQ(view->saveFilterLabel()->text(), "Filter: ");
    typeName(QStringLiteral("orphan"));
    EXPECT_TRUE(view->isSaving());
    EXPECT_EQ(view->saveError(), "No document window.");
    EXPECT_TRUE(store->snippets().isEmpty());
}

TEST_F(SnippetsPaletteTest, EscapeAndCancelCloseTheSaveForm) {
    view->beginSave();
    QTest::keyClicks(view->nameField(), "draft");
    QTest::keyClick(view->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(view->isSaving());
    EXPECT_EQ(view->newName(), "");

    view->beginSave();
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(view->isSaving());
    EXPECT_TRUE(store->snippets().isEmpty());
}

TEST_F(SnippetsPaletteTest, RenameShowsStoreErrorsAndSavesAValidName) {
    addSnippets({{"first", ".a"}, {"second", ".b"}});
    menuAction(row("first"), "Rename")->trigger();
    ASSERT_EQ(view->renamingId(), row("first")->snippet().id);
    SnippetRow* renaming = row("first");
    ASSERT_TRUE(renaming->isRenaming());
    EXPECT_EQ(renaming->renameField()->text(), "first");

    renaming->renameField()->clear();
    QTest::keyClicks(renaming->renameField(), "second");
    QTest::keyClick(renaming->renameField(), Qt::Key_Return);
    EXPECT_EQ(view->renameError(), kTaken);
    ASSERT_NE(row("first")->renameErrorLabel(), nullptr);
    EXPECT_EQ(row("first")->renameErrorLabel()->text(), kTaken);
    EXPECT_EQ(row("first")->renameField()->text(), "second");

    row("first")->renameField()->clear();
    QTest::keyClicks(row("first")->renameField(), "renamed");
    QTest::mouseClick(row("first")->renameSaveButton(), Qt::LeftButton);
    EXPECT_EQ(view->renamingId(), std::nullopt);
    EXPECT_NE(row("renamed"), nullptr);
    EXPECT_FALSE(row("renamed")->isRenaming());
}

TEST_F(SnippetsPaletteTest, ARowBeingRenamedIsNotAppliedAndStaysOpaqueWithoutAWindow) {
    addSnippets({{"first", ".a"}});
    view->beginRename(store->snippets().first());
    makeKey(nullptr);
    SnippetRow* renaming = row("first");
    EXPECT_DOUBLE_EQ(renaming->opacity(), 1.0);
    makeKey(model.get());
    click(row("first"));
    EXPECT_EQ(model->filterText(), ".current");
    EXPECT_TRUE(row("first")->isRenaming());
}

TEST_F(SnippetsPaletteTest, AtMostOneFormIsOpen) {
    addSnippets({{"first", ".a"}});
    view->beginSave();
    QTest::keyClicks(view->nameField(), "typed");
    view->beginRename(store->snippets().first());
    EXPECT_FALSE(view->isSaving());
    EXPECT_EQ(view->newName(), "");
    EXPECT_TRUE(row("first")->isRenaming());

    row("first")->renameField()->clear();
    QTest::keyClicks(row("first")->renameField(), "changed");
    view->beginSave();
    EXPECT_EQ(view->renamingId(), std::nullopt);
    EXPECT_EQ(view->renameText(), "");
    EXPECT_FALSE(row("first")->isRenaming());
    EXPECT_EQ(store->snippets().first().name, "first");
}

TEST_F(SnippetsPaletteTest, DeleteHappensOnlyAfterConfirming) {
    addSnippets({{"keep", ".k"}, {"gone", ".g"}});
    answer = false;
    menuAction(row("gone"), "Delete")->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().title, "Delete \u201Cgone\u201D?");
    EXPECT_EQ(questions.first().message, "This can't be undone.");
    EXPECT_EQ(store->snippets().size(), 2);
    EXPECT_EQ(view->pendingDelete(), std::nullopt);

    answer = true;
    menuAction(row("gone"), "Delete")->trigger();
    EXPECT_EQ(shownNames(), QStringList{"keep"});
    EXPECT_EQ(view->pendingDelete(), std::nullopt);
    menuAction(row("keep"), "Delete")->trigger();
    EXPECT_TRUE(store->snippets().isEmpty());
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_EQ(SnippetsPaletteView::deleteTitle(std::nullopt), "Delete snippet?");
}

TEST_F(SnippetsPaletteTest, ARowDragsItsFilterAsPlainText) {
    addSnippets({{"names", ".[] | .name"}});
    std::unique_ptr<QMimeData> data(SnippetsPaletteView::filterMimeData(store->snippets().first()));
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), ".[] | .name");
    const QList<QAction*> actions = row("names")->contextMenu(view.get())->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions.at(0)->text(), "Rename");
    EXPECT_EQ(actions.at(1)->text(), "Delete");
}
