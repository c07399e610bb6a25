/*
 * Checks the palette that shows the paths of the key window's document as a tree. The fixture
 * gives it a window tracker and a colour scheme store of its own; a test then makes a WindowModel
 * key, sets its path index, and looks at rows, menus, clipboard or colours. A path chosen for
 * insertion leaves the palette as a signal of the shared AppCommands, which the tests catch with a
 * spy. Very long and very deep indexes show that rows are made on demand and that a path can be
 * found before its row exists.
 */
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/SchemaPaletteView.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

// Each path splits into segments that become nested nodes: ".items[].tags[]" lies under ".items",
// "[]" and ".tags". The six paths thus give two rows at the top level, ".count" and ".items".
const QStringList kItemsIndex = {".count",        ".items",        ".items[]",
                                 ".items[].name", ".items[].tags", ".items[].tags[]"};

// A palette over its own tracker and a scheme store with one user scheme, "Dusk".
class SchemaPaletteTest : public testing::Test {
protected:
    // The order matters: the theme file must be on disk before the user themes are loaded, and the
    // schemes must exist before the view that draws with them. A fatal failure here keeps the test
    // body from running.
    void SetUp() override {
        const QString user = testsupport::scratchDir() + "/themes";
        QDir().mkpath(user);
        QFile file(user + "/Dusk.tmTheme");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(themeFile("Dusk", "#202030", "#e0d0a0"));
        // Closing flushes the theme to disk, so that the library reads it whole.
        file.close();
        const QString resources = testsupport::scratchDir() + "/no-resources";
        QDir().mkpath(resources);
        library = std::make_unique<ThemeLibrary>(resources, user);
        loadUserThemes(*library);
        schemes = std::make_unique<ColorSchemeStore>(PreferenceStore::open(), *library);
        view = std::make_unique<SchemaPaletteView>(tracker, *schemes);
        view->resize(260, 480);
        view->show();
        // Clicks and visibility checks need a window that is really on screen with its layout
        // done.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Sets both halves of the tracker's state together, so the model and its id agree; null clears
    // both.
    void makeKey(WindowModel* model) {
        tracker.setKeyModel(model);
        tracker.setKeyModelID(model ? std::optional<QUuid>(model->id()) : std::nullopt);
    }

    QTreeView* tree() const { return view->treeView()->tree(); }
    SchemaTreeModel* rows() const { return view->treeView()->model(); }
    // Looks the path up afresh on each call, since an index may not outlast a change of the tree.
    // A path that is not there gives an invalid index, which tests use to prove absence.
    QModelIndex item(const char* path) const {
        return view->treeView()->indexForPath(QString::fromUtf8(path));
    }
    QString text(int topLevelRow) const { return rows()->index(topLevelRow, 0).data().toString(); }

    // The row's ancestors must be expanded first, because a row in a collapsed branch has no
    // rectangle to click. The click goes to the viewport, whose coordinates visualRect uses.
    void clickRow(const char* path) {
        const QModelIndex row = item(path);
        ASSERT_TRUE(row.isValid());
        tree()->scrollTo(row);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(row).center());
    }

    // Builds the menu for a path and picks the entry by its exact text, or gives null when there
    // is none. The row need not be in sight.
    QAction* menuAction(const char* path, const char* text) {
        QMenu* menu = view->treeView()->contextMenu(QString::fromUtf8(path), view.get());
        for (QAction* action : menu->actions()) {
            if (action->text() == QLatin1String(text))
                return action;
        }
        return nullptr;
    }

    // The order of these members counts: the view refers to the tracker and the schemes, and the
    // schemes to the library, so the view, declared last, must be destroyed first.
    std::unique_ptr<ThemeLibrary> library;
    std::unique_ptr<ColorSchemeStore> schemes;
    KeyWindowTracker tracker;
    std::unique_ptr<SchemaPaletteView> view;
};

} // namespace

TEST_F(SchemaPaletteTest, ShowsNoDocumentThenNoSchemaThenTheTree) {
    EXPECT_TRUE(view->noDocumentPage()->isVisible());
    EXPECT_EQ(view->noDocumentPage()->findChild<QLabel*>("noDocumentLabel")->text(), "No document");
    EXPECT_EQ(view->noDocumentPage()->findChild<QLabel*>("noDocumentHint")->text(),
              "Focus a Kestrum window to see its structure.");

    WindowModel model;
    makeKey(&model);
    // A key model with no paths is a different state from no key model: the tree's own empty label
    // takes over from the page.
    EXPECT_FALSE(view->noDocumentPage()->isVisible());
    EXPECT_TRUE(view->treeView()->emptyLabel()->isVisible());
    EXPECT_EQ(view->treeView()->emptyLabel()->text(),
              "No schema — input pane is empty or in huge-file mode.");
    EXPECT_LT(view->treeView()->emptyLabel()->mapTo(view.get(), QPoint()).y(), 60); // at the top

    model.setPathIndex(kItemsIndex);
    EXPECT_TRUE(tree()->isVisible());
    ASSERT_EQ(rows()->rowCount(), 2);
    EXPECT_EQ(text(0), ".count");
    EXPECT_EQ(text(1), ".items");
    // The row shows only its last segment, so the tooltip is where the full path can be read.
    EXPECT_EQ(item(".items[].name").data(Qt::ToolTipRole).toString(), ".items[].name");
    // Leaves have no disclosure control; nothing is expanded by itself.
    EXPECT_FALSE(rows()->hasChildren(item(".count")));
    EXPECT_TRUE(rows()->hasChildren(item(".items")));
    EXPECT_FALSE(tree()->isExpanded(item(".items")));

    makeKey(nullptr);
    EXPECT_TRUE(view->noDocumentPage()->isVisible());
}

TEST_F(SchemaPaletteTest, SwitchingTheKeyWindowSwitchesTheTree) {
    WindowModel first;
    first.setPathIndex({".a"});
    WindowModel second;
    second.setPathIndex({".b", ".c"});
    makeKey(&first);
    EXPECT_TRUE(item(".a").isValid());
    makeKey(&second);
    // The first model still has its path; it is missing here because the tree follows the key
    // model alone.
    EXPECT_FALSE(item(".a").isValid());
    EXPECT_EQ(rows()->rowCount(), 2);
    // The model going away leaves the palette without a document.
    {
        auto gone = std::make_unique<WindowModel>();
        // The model dies at the closing brace while it is still key, and nobody clears the
        // tracker. The palette has to notice that by itself.
        makeKey(gone.get());
    }
    EXPECT_TRUE(view->noDocumentPage()->isVisible());
}

TEST_F(SchemaPaletteTest, AClickAndInsertPathEachPostTheFullPathOnce) {
    WindowModel model;
    model.setPathIndex(kItemsIndex);
    makeKey(&model);
    // Opened from the outside in, so that the row to be clicked is laid out.
    tree()->expand(item(".items"));
    tree()->expand(item(".items[]"));
    QSignalSpy posted(&AppCommands::shared(), &AppCommands::insertPathAtCursor);

    clickRow(".items[].name");
    ASSERT_EQ(posted.count(), 1);
    // Taking the entry out empties the spy, so the next count of 1 covers the menu action alone.
    // The argument is the whole path, though the clicked row reads ".name".
    EXPECT_EQ(posted.takeFirst().at(0).toString(), ".items[].name");

    QAction* insert = menuAction(".items[].tags", "Insert Path");
    ASSERT_NE(insert, nullptr);
    insert->trigger();
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.takeFirst().at(0).toString(), ".items[].tags");
}

TEST_F(SchemaPaletteTest, CopyPathLeavesExactlyThePathOnTheClipboard) {
    WindowModel model;
    model.setPathIndex(kItemsIndex);
    makeKey(&model);
    // The clipboard starts with both text and HTML, so that anything left over from before can be
    // seen. It takes ownership of this object, which is why nothing deletes it here.
    auto* earlier = new QMimeData;
    earlier->setText(QStringLiteral("earlier"));
    earlier->setHtml(QStringLiteral("<b>earlier</b>"));
    QGuiApplication::clipboard()->setMimeData(earlier);
    QSignalSpy posted(&AppCommands::shared(), &AppCommands::insertPathAtCursor);

    QMenu* menu = view->treeView()->contextMenu(QStringLiteral(".items[].name"), view.get());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), "Insert Path");
    EXPECT_EQ(menu->actions().at(1)->text(), "Copy Path");
    menu->actions().at(1)->trigger();

    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(copied->text(), ".items[].name");
    // Setting the text alone on the old data would leave the HTML, and a rich text editor could
    // then paste "earlier" instead of the path.
    EXPECT_FALSE(copied->hasHtml());
    EXPECT_EQ(posted.count(), 0);
}

TEST_F(SchemaPaletteTest, ARowDragsItsPathAsPlainText) {
    WindowModel model;
    model.setPathIndex(kItemsIndex);
    makeKey(&model);
    const QModelIndex row = item(".items[].tags[]");
    ASSERT_TRUE(row.isValid());
    // mimeData hands a new object to its caller, so the test owns it and frees it.
    std::unique_ptr<QMimeData> data(tree()->model()->mimeData({row}));
    ASSERT_NE(data, nullptr);
    // Qt's stock item models offer a private item format in a drag; plain text must be the only
    // one here.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), ".items[].tags[]");
}

TEST_F(SchemaPaletteTest, ExpandedNodesStayExpandedWhenThePathIndexChanges) {
    WindowModel model;
    model.setPathIndex(kItemsIndex);
    makeKey(&model);
    tree()->expand(item(".items"));

    // The new index keeps every old path and adds one inside the open branch and one at the top
    // level, so the open state has to be carried over to a changed tree.
    model.setPathIndex(QStringList(kItemsIndex) << ".items[].id"
                                                << ".total");
    EXPECT_TRUE(tree()->isExpanded(item(".items")));
    EXPECT_FALSE(tree()->isExpanded(item(".items[]")));
    ASSERT_TRUE(item(".items[].id").isValid());
    ASSERT_TRUE(item(".total").isValid());
    // The opened node shows its children.
    EXPECT_EQ(rows()->rowCount(item(".items")), 1);

    // A node that disappears and comes back starts collapsed.
    model.setPathIndex({".count"});
    // The index in between has no ".items", which is enough to forget that it was open: the state
    // passes from one index to the next and is not remembered beyond that.
    model.setPathIndex(kItemsIndex);
    EXPECT_FALSE(tree()->isExpanded(item(".items")));
}

TEST_F(SchemaPaletteTest, TheColourSchemeColoursLabelsEmptyTextAndBackground) {
    WindowModel model;
    makeKey(&model);
    QLabel* empty = view->treeView()->emptyLabel();
    // Kept so that the return to "Default" can be checked against the colour that was there at
    // first.
    const QColor platformEmpty = empty->palette().color(QPalette::WindowText);
    EXPECT_FALSE(view->autoFillBackground());

    schemes->setSingleName(QStringLiteral("Dusk"));
    ASSERT_TRUE(schemes->theme());
    // The empty text uses the scheme's foreground at 60% opacity. The comparison covers the alpha
    // too, so it is set here before comparing.
    QColor faded(0xe0, 0xd0, 0xa0);
    faded.setAlphaF(0.6);
    EXPECT_EQ(empty->palette().color(QPalette::WindowText), faded);
    EXPECT_TRUE(view->autoFillBackground());
    EXPECT_EQ(view->palette().color(QPalette::Window), QColor(0x20, 0x20, 0x30));
    EXPECT_EQ(tree()->palette().color(QPalette::Text), QColor(0xe0, 0xd0, 0xa0));
    // Drawn as active while another window is key.
    EXPECT_EQ(tree()->palette().color(QPalette::Inactive, QPalette::Text), QColor(0xe0, 0xd0, 0xa0));

    schemes->setSingleName(QStringLiteral("Default"));
    EXPECT_FALSE(view->autoFillBackground());
    EXPECT_EQ(empty->palette().color(QPalette::WindowText), platformEmpty);
}

// A long index makes the rows a view shows, not one per path: the top level comes a batch at
// a time as it scrolls, and a hidden palette takes a new index only when shown again.
TEST_F(SchemaPaletteTest, ALongIndexMakesOnlyTheRowsInView) {
    // Gives 10,000 paths such as ".a00042.field", each with its own top-level node and one child.
    // The zeros keep the order by name the same as the order by number.
    const auto paths = [](char stem) {
        QStringList out;
        for (int i = 0; i < 10'000; ++i)
            out << QStringLiteral(".%1%2.field").arg(QLatin1Char(stem)).arg(i, 5, 10, QLatin1Char('0'));
        return out;
    };
    WindowModel model;
    model.setPathIndex(paths('a'));
    makeKey(&model);
    QCoreApplication::processEvents();
    // The nodes for the whole index exist at once; it is the rows made from them that are held
    // back.
    ASSERT_EQ(view->treeView()->nodes().size(), 10'000);
    EXPECT_EQ(text(0), ".a00000");
    // Leaves room for the first batch and one more that the view may fetch to fill itself.
    EXPECT_LE(rows()->madeRowCount(), 2 * SchemaTreeModel::kTopLevelBatch);
    EXPECT_LT(rows()->rowCount(), 10'000);

    // Scrolling to the end makes the next batch; a path far down is still found.
    const int before = rows()->rowCount();
    tree()->verticalScrollBar()->setValue(tree()->verticalScrollBar()->maximum());
    EXPECT_GT(rows()->rowCount(), before);
    // This path is the last one, so finding it cannot depend on how far the user has scrolled.
    EXPECT_EQ(item(".a09999.field").data().toString(), ".field");

    // Hidden, the palette leaves its tree as it is until it is shown.
    view->hide();
    model.setPathIndex(paths('b'));
    EXPECT_EQ(text(0), ".a00000");
    view->show();
    // Read before any events run, so the new index must be in place when show returns.
    EXPECT_EQ(text(0), ".b00000");
    QCoreApplication::processEvents();
    EXPECT_LE(rows()->madeRowCount(), 2 * SchemaTreeModel::kTopLevelBatch);
}

// A path lies below a node only from a segment's start: ".ab.y" is found under ".ab", and is
// not sought below ".a", whose name it merely begins with.
TEST_F(SchemaPaletteTest, APathLiesBelowANodeOnlyFromASegmentsStart) {
    WindowModel model;
    // ".a" is a plain prefix of ".ab.y", so a search by prefix alone could enter the wrong branch
    // and miss the path.
    model.setPathIndex({".a", ".a.x", ".ab", ".ab.y"});
    makeKey(&model);
    QCoreApplication::processEvents();
    EXPECT_EQ(item(".ab.y").data().toString(), ".y");
    EXPECT_EQ(item(".a.x").data().toString(), ".x");

    // What follows the ancestor must open a segment: ".a.x" leaves ".x" and ".a[]" leaves "[]",
    // but ".ab" leaves "b". A path is not below itself, as nothing is left.
    const struct {
        const char* path;
        const char* ancestor;
        bool below;
    } cases[] = {{".a.x", ".a", true}, {".a[]", ".a", true}, {".ab", ".a", false}, {".a", ".a", false}};
    for (const auto& c : cases)
        EXPECT_EQ(pathLiesBelow(QString::fromUtf8(c.path), QString::fromUtf8(c.ancestor)), c.below) << c.path;
}

// A document nested as deep as jq reads gives a tree of one branch 10,000 nodes deep: its
// deepest row can be found, an expanded node deep down stays expanded when the index
// changes, and the rows made on the way are let go of with the tree.
TEST_F(SchemaPaletteTest, ATreeAsDeepAsTheInput) {
    QStringList paths;
    QString path;
    for (int level = 0; level < 10'000; ++level) {
        // Keys and array steps take turns: ".a", ".a[]", ".a[].a" and so on. Each adds two
        // characters, so the last path is 20,000 long.
        path += level % 2 == 0 ? QStringLiteral(".a") : QStringLiteral("[]");
        paths << path;
    }
    WindowModel model;
    model.setPathIndex(paths);
    makeKey(&model);
    ASSERT_EQ(rows()->rowCount(), 1);
    // Kept in a variable because item() takes a bare pointer, which must stay valid for the calls
    // below.
    const QByteArray deepest = path.toUtf8();
    // Compares the full path, since the row's own text, "[]", is the same on every second level.
    EXPECT_EQ(item(deepest.constData()).data(SchemaTreeModel::PathRole).toString(), path);

    // The entry before the last is the parent of the deepest node. Its own ancestors stay
    // collapsed, so its open state must survive without being visible.
    const QByteArray parent = paths.at(paths.size() - 2).toUtf8();
    tree()->expand(item(parent.constData()));
    model.setPathIndex(paths + QStringList{path + ".b"});
    EXPECT_TRUE(tree()->isExpanded(item(parent.constData())));
    // The deepest node was a leaf until the new index gave it a child.
    EXPECT_TRUE(rows()->hasChildren(item(deepest.constData())));
    EXPECT_TRUE(item((deepest + ".b").constData()).isValid());

    // Drops the whole branch at once, so freeing 10,000 nested nodes is exercised here as well.
    model.setPathIndex({});
    EXPECT_TRUE(view->treeView()->emptyLabel()->isVisible());
}
