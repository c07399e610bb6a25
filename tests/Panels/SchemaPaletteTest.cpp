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
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

const QStringList kItemsIndex = {".count",        ".items",        ".items[]",
                                 ".items[].name", ".items[].tags", ".items[].tags[]"};

// A palette over its own tracker and a scheme store with one user scheme, "Dusk".
class SchemaPaletteTest : public testing::Test {
protected:
    void SetUp() override {
        const QString user = testsupport::scratchDir() + "/themes";
        QDir().mkpath(user);
        QFile file(user + "/Dusk.tmTheme");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(themeFile("Dusk", "#202030", "#e0d0a0"));
        file.close();
        const QString resources = testsupport::scratchDir() + "/no-resources";
        QDir().mkpath(resources);
        library = std::make_unique<ThemeLibrary>(resources, user);
        schemes = std::make_unique<ColorSchemeStore>(PreferenceStore::open(), *library);
        view = std::make_unique<SchemaPaletteView>(tracker, *schemes);
        view->resize(260, 480);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void makeKey(WindowModel* model) {
        tracker.setKeyModel(model);
        tracker.setKeyModelID(model ? std::optional<QUuid>(model->id()) : std::nullopt);
    }

    QTreeWidget* tree() const { return view->treeView()->tree(); }
    QTreeWidgetItem* item(const char* path) const {
        return view->treeView()->itemForPath(QString::fromUtf8(path));
    }

    void clickRow(const char* path) {
        QTreeWidgetItem* row = item(path);
        ASSERT_NE(row, nullptr);
        tree()->scrollToItem(row);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(row).center());
    }

    QAction* menuAction(const char* path, const char* text) {
        QMenu* menu = view->treeView()->contextMenu(QString::fromUtf8(path), view.get());
        for (QAction* action : menu->actions()) {
            if (action->text() == QLatin1String(text))
                return action;
        }
        return nullptr;
    }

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
    EXPECT_FALSE(view->noDocumentPage()->isVisible());
    EXPECT_TRUE(view->treeView()->emptyLabel()->isVisible());
    EXPECT_EQ(view->treeView()->emptyLabel()->text(),
              "No schema — input pane is empty or in huge-file mode.");
    EXPECT_LT(view->treeView()->emptyLabel()->mapTo(view.get(), QPoint()).y(), 60); // at the top

    model.setPathIndex(kItemsIndex);
    EXPECT_TRUE(tree()->isVisible());
    ASSERT_EQ(tree()->topLevelItemCount(), 2);
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), ".count");
    EXPECT_EQ(tree()->topLevelItem(1)->text(0), ".items");
    EXPECT_EQ(item(".items[].name")->toolTip(0), ".items[].name");
    // Leaves have no disclosure control; nothing is expanded by itself.
    EXPECT_EQ(item(".count")->childCount(), 0);
    EXPECT_EQ(item(".count")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
    EXPECT_FALSE(item(".items")->isExpanded());

    makeKey(nullptr);
    EXPECT_TRUE(view->noDocumentPage()->isVisible());
}

TEST_F(SchemaPaletteTest, SwitchingTheKeyWindowSwitchesTheTree) {
    WindowModel first;
    first.setPathIndex({".a"});
    WindowModel second;
    second.setPathIndex({".b", ".c"});
    makeKey(&first);
    EXPECT_NE(item(".a"), nullptr);
    makeKey(&second);
    EXPECT_EQ(item(".a"), nullptr);
    EXPECT_EQ(tree()->topLevelItemCount(), 2);
    // The model going away leaves the palette without a document.
    {
        auto gone = std::make_unique<WindowModel>();
        makeKey(gone.get());
    }
    EXPECT_TRUE(view->noDocumentPage()->isVisible());
}

TEST_F(SchemaPaletteTest, AClickAndInsertPathEachPostTheFullPathOnce) {
    WindowModel model;
    model.setPathIndex(kItemsIndex);
    makeKey(&model);
    item(".items")->setExpanded(true);
    item(".items[]")->setExpanded(true);
    QSignalSpy posted(&AppCommands::shared(), &AppCommands::insertPathAtCursor);

    clickRow(".items[].name");
    ASSERT_EQ(posted.count(), 1);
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
    EXPECT_FALSE(copied->hasHtml());
    EXPECT_EQ(posted.count(), 0);
}

TEST_F(SchemaPaletteTest, ARowDragsItsPathAsPlainText) {
    WindowModel model;
    model.setPathIndex(kItemsIndex);
    makeKey(&model);
    QTreeWidgetItem* row = item(".items[].tags[]");
    ASSERT_NE(row, nullptr);
    std::unique_ptr<QMimeData> data(tree()->model()->mimeData({tree()->indexFromItem(row)}));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), ".items[].tags[]");
}

TEST_F(SchemaPaletteTest, ExpandedNodesStayExpandedWhenThePathIndexChanges) {
    WindowModel model;
    model.setPathIndex(kItemsIndex);
    makeKey(&model);
    item(".items")->setExpanded(true);

    model.setPathIndex(QStringList(kItemsIndex) << ".items[].id"
                                                << ".total");
    EXPECT_TRUE(item(".items")->isExpanded());
    EXPECT_FALSE(item(".items[]")->isExpanded());
    ASSERT_NE(item(".items[].id"), nullptr);
    ASSERT_NE(item(".total"), nullptr);

    // A node that disappears and comes back starts collapsed.
    model.setPathIndex({".count"});
    model.setPathIndex(kItemsIndex);
    EXPECT_FALSE(item(".items")->isExpanded());
}

TEST_F(SchemaPaletteTest, TheColourSchemeColoursLabelsEmptyTextAndBackground) {
    WindowModel model;
    makeKey(&model);
    QLabel* empty = view->treeView()->emptyLabel();
    const QColor platformEmpty = empty->palette().color(QPalette::WindowText);
    EXPECT_FALSE(view->autoFillBackground());

    schemes->setSingleName(QStringLiteral("Dusk"));
    ASSERT_TRUE(schemes->theme());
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
