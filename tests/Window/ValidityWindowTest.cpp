#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Language/SchemaTree.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Panels/SchemaPaletteView.h"
#include "Kestrum/Window/HistoryAndSuggestions.h"
#include "Kestrum/Window/ValidityBadge.h"
#include "Kestrum/Window/ValidityCheck.h"
#include "tests/Window/TestWindow.h"

#include <QTest>

namespace {

// One JSON string of exactly `bytes` bytes.
QByteArray jsonStringOfSize(qsizetype bytes) {
    QByteArray text(bytes, 'x');
    text.front() = '"';
    text.back() = '"';
    return text;
}

QStringList segments(const QList<SchemaNode>& nodes) {
    QStringList out;
    for (const SchemaNode& node : nodes)
        out << node.segment;
    return out;
}

} // namespace

// The window checks its input in the background; completion in the filter field and the schema
// palette then offer the input's paths.
TEST(ValidityWindowTest, PathIndexReachesCompletionAndTheSchemaPalette) {
    auto settings = makeTestSettings();
    WindowModel model;
    model.setJsonInput(R"({"name": "x", "tags": ["a"], "owner": {"id": 1}})");
    std::atomic<int> runs{0};
    auto view = openTestWindow(model, *settings, &runs, true);
    KeyWindowTracker::shared().setKeyModel(&model);
    KeyWindowTracker::shared().setKeyModelID(model.id());
    ASSERT_TRUE(testsupport::waitFor([&] { return model.jsonValidity().kind == JSONValidity::Kind::valid; }));
    EXPECT_EQ(view->validityBadge()->text(), "Object · 3 keys");
    EXPECT_EQ(model.pathIndex(), QStringList({".name", ".owner", ".owner.id", ".tags", ".tags[]"}));

    FilterTextField* field = view->filterField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, ".");
    // Escape pressed twice asks for the list.
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(view->suggestionsPanel()->isVisible()) << field->text().toStdString();
    for (const char* path : {".name", ".owner", ".tags"})
        EXPECT_TRUE(view->suggestions().contains(path))
            << path << " in " << view->suggestions().join(' ').toStdString();

    SchemaPaletteView palette;
    EXPECT_EQ(palette.treeView()->nodes(), buildSchemaTree(model.pathIndex()));
    EXPECT_EQ(segments(palette.treeView()->nodes()), QStringList({".name", ".owner", ".tags"}));

    KeyWindowTracker::shared().setKeyModel(nullptr);
    KeyWindowTracker::shared().setKeyModelID(std::nullopt);
}

// At the threshold the input is checked; one byte more shows the banner until it is clicked,
// and the click brings back the check, the highlighting and the live runs.
TEST(ValidityWindowTest, LargeFileModeAndItsBanner) {
    auto settings = makeTestSettings();
    // The system jq's live-run limit is the threshold itself.
    settings->setEngineChoiceRaw(QStringLiteral("cli-apple"));
    WindowModel model;
    std::atomic<int> runs{0};
    // Not shown: painting 20 MB of text is not what this test is about.
    auto view = openTestWindow(model, *settings, &runs, false);
    model.setJsonInputUtf8(jsonStringOfSize(20'000'000));
    ValidityBadge* badge = view->validityBadge();
    ASSERT_TRUE(testsupport::waitFor([&] { return badge->text() == "Valid JSON"; }, 20'000));
    EXPECT_FALSE(badge->isBannerShown());

    model.setJsonInputUtf8(jsonStringOfSize(20'000'001));
    EXPECT_EQ(model.jsonValidity(), JSONValidity::skipped());
    EXPECT_FALSE(view->validityChecker().hasPendingCheck());
    ASSERT_TRUE(badge->isBannerShown());
    EXPECT_EQ(badge->largeFileBanner()->labelText(), "Large file mode (20.0 MB)");
    EXPECT_TRUE(badge->largeFileBanner()->toolTip().contains("auto-run"));
    EXPECT_TRUE(ContentView::skipsHighlighting(model.jsonInputByteCount(), model.hugeFileOverride()));
    EXPECT_FALSE(view->runRoad().isWithinLiveRunLimit());

    QTest::mouseClick(badge->largeFileBanner(), Qt::LeftButton);
    EXPECT_TRUE(model.hugeFileOverride());
    EXPECT_TRUE(view->validityChecker().hasPendingCheck());
    EXPECT_FALSE(ContentView::skipsHighlighting(model.jsonInputByteCount(), model.hugeFileOverride()));
    EXPECT_TRUE(view->runRoad().isWithinLiveRunLimit());
    ASSERT_TRUE(testsupport::waitFor([&] { return badge->text() == "Valid JSON"; }, 20'000));
    EXPECT_FALSE(badge->isBannerShown());
}
