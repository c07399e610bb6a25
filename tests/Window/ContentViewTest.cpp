#include "Kestrum/Window/ContentView.h"

#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/PipelineDebugView.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/PaneHeader.h"
#include "Kestrum/Window/RunRoad.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTest>

namespace {

struct Window {
    std::unique_ptr<ContentView> show() { return openTestWindow(model, settings, nullptr, true); }
    WindowModel model;
    std::unique_ptr<AppSettings> settingsOwner = makeTestSettings();
    AppSettings& settings = *settingsOwner;
};

QString shownStatus(const ContentView& view) {
    return view.statusLabel()->isVisible() ? view.statusLabel()->text() : QString();
}

} // namespace

TEST(ContentViewTest, TypingAFilterShowsItsOutput) {
    Window w;
    w.model.setJsonInput(R"({"users":[{"name":"Ada","active":true},{"name":"Bob","active":false}]})");
    auto view = w.show();
    // A new window runs "." at once.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !w.model.outputText().isEmpty() && !w.model.isRunning(); }));
    EXPECT_EQ(shownStatus(*view), "✓ 12 lines");

    view->filterField()->setFocus();
    view->filterField()->selectAll();
    QTest::keyClicks(view->filterField(), "[.users[] | select(.active) | .name]");
    QTest::keyClick(view->filterField(), Qt::Key_Escape);
    ASSERT_TRUE(testsupport::waitFor([&] { return shownStatus(*view) == "✓ 3 lines"; }));
    EXPECT_EQ(w.model.outputText(), "[\n  \"Ada\"\n]");
    EXPECT_TRUE(
        testsupport::waitFor([&] { return view->outputView()->textView()->text() == w.model.outputText(); }));
    EXPECT_TRUE(view->elapsedLabel()->isVisible());
    EXPECT_TRUE(view->elapsedLabel()->text().endsWith(" ms"));

    // Return runs at once, errors show red.
    view->filterField()->selectAll();
    QTest::keyClicks(view->filterField(), ".users[");
    QTest::keyClick(view->filterField(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitFor([&] { return shownStatus(*view) == "Error"; }));
    EXPECT_TRUE(w.model.isError());
    EXPECT_EQ(view->statusLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST(ContentViewTest, LayoutFollowsTheModel) {
    Window w;
    w.model.setOutputText("already here"); // a restored window does not run on appearing
    auto view = w.show();
    EXPECT_EQ(view->minimumSize(), QSize(900, 560));
    EXPECT_FALSE(view->statusLabel()->isVisible());
    EXPECT_FALSE(view->elapsedLabel()->isVisible());
    EXPECT_FALSE(view->abandonedRunLabel()->isVisible());
    EXPECT_EQ(w.model.outputText(), "already here");

    EXPECT_EQ(view->inputHeader()->title(), "JSON Input");
    w.settings.setAutoRun(false);
    w.model.setInputMode(InputMode::slurp);
    EXPECT_EQ(view->inputHeader()->title(), "Slurp Input");

    EXPECT_FALSE(view->debugView()->isVisible());
    w.model.setShowsDebugPane(true);
    EXPECT_TRUE(view->debugView()->isVisible());
}

TEST(ContentViewTest, ClearAndCopy) {
    Window w;
    w.model.setJsonInput("[1, 2]");
    w.model.setOutputText("[1,2]");
    auto view = w.show();
    view->copyOutput();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(copied->text(), "[1,2]");
    EXPECT_EQ(copied->data("application/json"), "[1,2]");
    w.model.setOutputText("1\n2");
    view->copyOutput();
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("application/json"));

    // Clear right away, while the pane may still be colouring the input it was given.
    w.model.setDocumentURL(QUrl::fromLocalFile("/tmp/x.json"));
    view->performClearInput();
    EXPECT_EQ(w.model.jsonInput(), "");
    EXPECT_EQ(w.model.outputText(), "");
    EXPECT_EQ(w.model.documentURL(), std::nullopt);
    EXPECT_EQ(view->inputEditor()->undoActionName(), "Clear Input");
}

TEST(ContentViewTest, DroppedFileBecomesTheInput) {
    Window w;
    w.model.setOutputText("x");
    auto view = w.show();
    const QString path = testsupport::writeScratchFile("dropped.json", R"({"dropped":true})");
    view->handleFileDrop({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.jsonInput() == R"({"dropped":true})"; }));

    QUrl opened;
    view->setProjectOpener([&](const QUrl& url) { opened = url; });
    QDir().mkpath(testsupport::scratchDir() + "/My.kestrum");
    view->handleFileDrop({QUrl::fromLocalFile(testsupport::scratchDir() + "/My.kestrum")});
    EXPECT_EQ(opened.toLocalFile(), testsupport::scratchDir() + "/My.kestrum");
    EXPECT_EQ(w.model.jsonInput(), R"({"dropped":true})");
}

TEST(ContentViewTest, HighlightingRule) {
    EXPECT_FALSE(ContentView::skipsHighlighting(20'000'000, false));
    EXPECT_TRUE(ContentView::skipsHighlighting(20'000'001, false));
    EXPECT_FALSE(ContentView::skipsHighlighting(20'000'001, true));
}

TEST(ContentViewTest, MenuCommandsActOnlyInTheKeyWindow) {
    Window w;
    w.model.setJsonInput("[1]");
    w.model.setOutputText("[1]");
    w.model.setFilterText(".[0]");
    auto view = w.show();
    emit AppCommands::shared().clearInput();
    emit AppCommands::shared().copyJQCommand();
    EXPECT_EQ(w.model.jsonInput(), "[1]");
    EXPECT_FALSE(view->statusLabel()->isVisible());

    KeyWindowTracker::shared().setKeyModel(&w.model);
    KeyWindowTracker::shared().setKeyModelID(w.model.id());
    emit AppCommands::shared().copyJQCommand();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "jq '.[0]' <input.json>");
    EXPECT_EQ(shownStatus(*view), "Copied jq command");
    emit AppCommands::shared().clearInput();
    EXPECT_EQ(w.model.jsonInput(), "");
    EXPECT_EQ(w.model.outputText(), "");

    // A window with a project saves in place, on the next turn, and says so.
    const QString project = testsupport::scratchDir() + "/Work.Kestrum";
    w.model.setProjectURL(QUrl::fromLocalFile(project));
    emit AppCommands::shared().saveProject();
    EXPECT_FALSE(QFile::exists(project + "/document.json"));
    ASSERT_TRUE(testsupport::waitFor([&] { return shownStatus(*view) == "Saved Work.Kestrum"; }));
    EXPECT_TRUE(QFile::exists(project + "/document.json"));
}

TEST(ContentViewTest, TypingInALargeInputHandsTheModelAReaderNotACopy) {
    Window w;
    constexpr int count = 400'000;
    QString text = QStringLiteral("[");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("10,");
    text += QStringLiteral("10]");
    w.model.setJsonInput(text);
    w.model.setFilterText(QStringLiteral("length"));
    auto view = w.show();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return w.model.outputText() == QString::number(count + 1); }, 30000));
    // Runs start here only, so that the test sees the text unread.
    w.settings.setAutoRun(false);
    QsciScintilla* input = view->inputEditor()->textView();
    input->setFocus();
    input->SendScintilla(QsciScintilla::SCI_GOTOPOS, long(text.size() - 1));
    QTest::keyClicks(input, ",7");
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.jsonInputByteCount() == text.size() + 2; }));
    EXPECT_TRUE(w.model.isJsonInputUnread());
    // A run reads the text once and sees the edit.
    view->runRoad().runFilter();
    EXPECT_FALSE(w.model.isJsonInputUnread());
    ASSERT_TRUE(
        testsupport::waitFor([&] { return w.model.outputText() == QString::number(count + 2); }, 30000));
    // A later edit is unread again; closing the view leaves the model the pane's last text.
    QTest::keyClick(input, Qt::Key_End);
    QTest::keyClicks(input, " ");
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.isJsonInputUnread(); }));
    view.reset();
    EXPECT_FALSE(w.model.isJsonInputUnread());
    EXPECT_TRUE(w.model.jsonInputUtf8().endsWith(",10,7] "));
}
