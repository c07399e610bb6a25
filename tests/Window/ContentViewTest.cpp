#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/WindowFileActions.h"

#include "Cinder/RunMemory.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/PaneText.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Panels/PipelineDebugView.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/FilterBar.h"
#include "Kestrum/Window/HistoryAndSuggestions.h"
#include "Kestrum/Window/OutputExport.h"
#include "Kestrum/Window/PaneHeader.h"
#include "Kestrum/Window/RunRoad.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <functional>
#include <vector>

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
    // The appearance's red, which stays readable on the status bar.
    const QColor red = view->statusLabel()->palette().color(QPalette::WindowText);
    EXPECT_EQ(red, SystemAppearance::errorColor(view->palette()));
    EXPECT_GT(red.red(), 2 * std::max(red.green(), red.blue()));
    EXPECT_GE(SystemAppearance::contrastRatio(red, view->palette().color(QPalette::Window)), 4.5);
}

TEST(ContentViewTest, ARunawayFilterNeverTakesTheWindowDown) {
    Window w;
    w.model.setJsonInput("null");
    auto view = w.show();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !w.model.isRunning() && !w.model.outputText().isEmpty(); }));
    const auto typeAndRun = [&](const char* filter) {
        view->filterField()->selectAll();
        QTest::keyClicks(view->filterField(), filter);
        QTest::keyClick(view->filterField(), Qt::Key_Return);
    };

    // Replaced while it grows: it ends, and no "still finishing" notice stays.
    typeAndRun("[repeat(1)]");
    QTest::qWait(300);
    ASSERT_TRUE(w.model.isRunning());
    typeAndRun("1 + 1");
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.outputText() == "2"; }));
    EXPECT_EQ(shownStatus(*view), "✓ 1 line");
    QTest::qWait(WindowModel::kAbandonedFirstCheckMs + 300);
    EXPECT_FALSE(w.model.abandonedRunBurning());
    EXPECT_FALSE(view->abandonedRunLabel()->isVisible());

    // Past the budget: an error in the output pane.
    RunMemory::setBudget(qint64(64) << 20);
    typeAndRun("[range(1e9)] | length");
    ASSERT_TRUE(testsupport::waitFor([&] { return shownStatus(*view) == "Error"; }, 20000));
    EXPECT_EQ(w.model.outputText(), RunMemory::overBudgetMessage());
    RunMemory::setBudget(0);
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
    const struct {
        const char* output;
        bool isJSON;
    } copies[] = {
        {"{\n  \"a\": [1, 100000000000000000000000000001]\n}", true},
        {"42", true},
        {"\"text\"", true},
        {"1\n2", false},
        {"bare words", false},
        {"jq: error (at <unknown>): Cannot index number with \"a\"", false},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.output);
        w.model.setOutputText(c.output);
        view->runRoad().setStatus("Error", true);
        view->fileActions().copyOutput();
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        EXPECT_EQ(copied->text(), c.output);
        EXPECT_EQ(copied->hasFormat("application/json"), c.isJSON);
        if (c.isJSON) {
            EXPECT_EQ(copied->data("application/json"), QByteArray(c.output));
        }
        EXPECT_EQ(shownStatus(*view), "Copied");
        EXPECT_FALSE(view->runRoad().isStatusError());
    }

    // Clear right away, while the pane may still be colouring the input it was given.
    w.model.setDocumentURL(QUrl::fromLocalFile("/tmp/x.json"));
    view->runRoad().setStatus("Error", true);
    view->performClearInput();
    EXPECT_EQ(w.model.jsonInput(), "");
    EXPECT_EQ(w.model.outputText(), "");
    EXPECT_EQ(w.model.documentURL(), std::nullopt);
    EXPECT_EQ(w.model.windowTitle(), "Kestrum");
    EXPECT_EQ(view->runRoad().statusText(), "");
    EXPECT_TRUE(view->runRoad().isStatusError());
    EXPECT_EQ(view->inputEditor()->undoActionName(), "Clear Input");
    view->inputEditor()->textView()->undo();
    EXPECT_TRUE(testsupport::waitFor([&] { return w.model.jsonInput() == "[1, 2]"; }));
}

TEST(ContentViewTest, PaneHeadersFollowTheOutput) {
    Window w;
    w.model.setJsonInput("[1]");
    w.model.setOutputText("x");
    auto view = w.show();
    const auto buttonTitles = [](QWidget* header) {
        QStringList titles;
        for (QPushButton* button : header->findChildren<QPushButton*>())
            if (button->isVisibleTo(header))
                titles << button->text();
        return titles;
    };
    EXPECT_EQ(buttonTitles(view->inputHeader()), (QStringList{"Format", "Clear"}));
    EXPECT_EQ(buttonTitles(view->outputHeader()), (QStringList{"Copy", "Save…"}));
    EXPECT_EQ(view->outputHeader()->title(), "Output");
    EXPECT_EQ(view->outputHeader()->toolTip(), "Drag to save the output as a file");
    w.model.setOutputText("");
    EXPECT_EQ(buttonTitles(view->outputHeader()), QStringList{});
    w.model.setOutputText("jq: error");
    w.model.setIsError(true);
    EXPECT_EQ(buttonTitles(view->outputHeader()), (QStringList{"Copy", "Save…"}));

    // The header's Clear acts on its own window, key or not.
    KeyWindowTracker::shared().setKeyModelID(std::nullopt);
    for (QPushButton* button : view->inputHeader()->findChildren<QPushButton*>())
        if (button->text() == "Clear")
            QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(w.model.jsonInput(), "");
}

TEST(ContentViewTest, OutputDragCarriesAFileOnlyWhenAsked) {
    Window w;
    w.model.setJsonInput("[[1,\"a\"]]");
    w.model.setOutputText("x");
    auto view = w.show();

    w.model.setOutputText("");
    EXPECT_EQ(view->fileActions().makeOutputDragItem(), nullptr);
    w.model.setOutputText("jq: error: oops");
    w.model.setIsError(true);
    EXPECT_EQ(view->fileActions().makeOutputDragItem(), nullptr);

    w.model.setIsError(false);
    const struct {
        const char* filter;
        const char* output;
        const char* fileName;
    } drags[] = {
        {".[] | @csv", "1,\"a\"", "output.csv"},
        {".", "{\"a\": 1}", "output.json"},
        {".[0][1] | @base64", "YQ==", "output.txt"},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.filter);
        w.model.setFilterText(d.filter);
        w.model.setOutputText(d.output);
        std::unique_ptr<QMimeData> data(view->fileActions().makeOutputDragItem());
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->formats(), (QStringList{"text/uri-list", "text/plain"}));
        auto* drag = qobject_cast<OutputDragData*>(data.get());
        ASSERT_NE(drag, nullptr);
        EXPECT_EQ(drag->writtenFile(), std::nullopt);
        EXPECT_EQ(data->text(), d.output);
        EXPECT_EQ(drag->writtenFile(), std::nullopt);

        const QList<QUrl> urls = data->urls();
        ASSERT_EQ(urls.size(), 1);
        EXPECT_EQ(QFileInfo(urls[0].toLocalFile()).fileName(), d.fileName);
        QFile file(urls[0].toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file holds what jq writes, its last line break included; the text is as shown.
        EXPECT_EQ(file.readAll(), QByteArray(d.output) + "\n");
        EXPECT_TRUE(urls[0].toLocalFile().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
        EXPECT_EQ(data->data("text/uri-list"), urls[0].toEncoded() + "\r\n");
    }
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
    // Written off the main thread, on a pool of low priority.
    ASSERT_TRUE(testsupport::waitFor([&] { return shownStatus(*view) == "Saved Work.Kestrum"; }, 120'000));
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
    // The pane hands its reader over in a posted call; posted events only, so that the recolouring
    // timer (which reads the text) cannot fire first on a slow machine.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(w.model.jsonInputByteCount(), text.size() + 2);
    EXPECT_TRUE(w.model.isJsonInputUnread());
    // A run reads the text on its own thread and sees the edit; the main thread reads nothing.
    view->runRoad().runFilter();
    EXPECT_TRUE(w.model.isJsonInputUnread());
    ASSERT_TRUE(
        testsupport::waitFor([&] { return w.model.outputText() == QString::number(count + 2); }, 30000));
    // A later edit is unread again; closing the view leaves the model the pane's last text.
    QTest::keyClick(input, Qt::Key_End);
    QTest::keyClicks(input, " ");
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(w.model.isJsonInputUnread());
    view.reset();
    EXPECT_FALSE(w.model.isJsonInputUnread());
    EXPECT_TRUE(w.model.jsonInputUtf8().endsWith(",10,7] "));
}

// A file that lands in a window starts its run before the panes take its text: a large input's
// install holds the main thread, and the run need not wait for it. The pane shows the text all
// the same, as soon as the run is on its way.
TEST(ContentViewTest, ALandedFileIsRunBeforeThePanesTakeItsText) {
    Window w;
    w.settings.setAutoRun(true);
    // In process: the system jq's live-run limit is the large-text limit, which the file passes.
    w.settings.setEngineChoiceRaw("libjq");
    w.model.setJsonInput(QStringLiteral("[0]"));
    w.model.setOutputText(QStringLiteral("[0]"));
    auto view = w.show();
    QsciScintilla* input = view->inputEditor()->textView();
    ASSERT_TRUE(testsupport::waitFor([&] { return paneBytes(input) == QByteArrayView("[0]"); }));
    int runs = 0;
    QByteArray shownAtRun;
    view->runRoad().setBackground([&](std::function<void()>) {
        ++runs;
        shownAtRun = paneBytes(input).toByteArray();
    });
    // Over the large-text limit, so that the pane takes the text at once, uncoloured.
    const QByteArray large = "[" + QByteArray(kLargeTextByteLimit, ' ') + "1]";
    w.model.loadFile(
        QUrl::fromLocalFile(testsupport::writeScratchFile(QStringLiteral("landed.json"), large)));
    ASSERT_TRUE(testsupport::waitFor([&] { return runs > 0; }, 30000));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(shownAtRun == "[0]") << "the pane held " << shownAtRun.size() << " bytes as the run started";
    EXPECT_TRUE(paneBytes(input) == QByteArrayView(large));
}

TEST(PaneHeaderTest, ADragBeginsOnlyPastTheDragDistance) {
    PaneHeader header("Output");
    header.resize(400, 30);
    header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
    int asked = 0;
    header.setDragSource([&]() -> QMimeData* {
        ++asked;
        return nullptr; // nothing to drag: no drag starts
    });
    const QPoint start(100, 15);
    QTest::mousePress(&header, Qt::LeftButton, {}, start);
    QMouseEvent near(QEvent::MouseMove, start + QPoint(1, 0), header.mapToGlobal(start + QPoint(1, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&header, &near);
    EXPECT_EQ(asked, 0);
    const QPoint far = start + QPoint(QApplication::startDragDistance() + 5, 0);
    QMouseEvent away(QEvent::MouseMove, far, header.mapToGlobal(far), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&header, &away);
    EXPECT_EQ(asked, 1);
    QApplication::sendEvent(&header, &away); // one drag per press
    EXPECT_EQ(asked, 1);
}

TEST(ContentViewTest, TheOutputHeaderKeepsItsHeightWhenItsButtonsHide) {
    Window w;
    w.model.setOutputText("[1]"); // a restored window does not run on appearing
    auto view = w.show();
    const PaneHeader* header = view->outputHeader();
    ASSERT_TRUE(testsupport::waitFor([&] { return !view->outputView()->isHidden(); }));
    const int withButtons = header->height();
    const QPoint bodyWithButtons = view->outputView()->mapTo(view.get(), QPoint(0, 0));

    w.model.setOutputText(QString());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(header->height(), withButtons);
    EXPECT_EQ(view->outputView()->mapTo(view.get(), QPoint(0, 0)), bodyWithButtons);
    // Both headers stand at the same height, buttons or none.
    EXPECT_EQ(view->inputHeader()->height(), header->height());
}

TEST(ContentViewTest, OpenPalettesGiveWayWhileTheHistoryIsOpen) {
    Window w;
    w.model.setOutputText("restored");
    w.model.setHistory({".a", ".b"});
    auto view = w.show();
    EXPECT_EQ(FloatingPalette::givenWayTo(), nullptr);
    QTest::mouseClick(view->filterBar()->historyButton(), Qt::LeftButton);
    ASSERT_TRUE(view->historyPanel()->isVisible());
    EXPECT_EQ(FloatingPalette::givenWayTo(), view->window());
    QTest::mouseClick(view->filterBar()->historyButton(), Qt::LeftButton);
    EXPECT_FALSE(view->historyPanel()->isVisible());
    EXPECT_EQ(FloatingPalette::givenWayTo(), nullptr);
}

namespace {

// Counts the resizes of the widgets it watches: a pane's editor lays its visible lines out again
// after every resize of its viewport, which on a long line costs seconds.
struct ResizeCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            ++resizes;
        return false;
    }
    int resizes = 0;
};

// Where a widget stands in its window, and its size.
QRect placeInWindow(const QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

void settleLayouts() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST(ContentViewTest, StartingAndEndingARunMovesNoPane) {
    // A system font under which the Run and Stop buttons stand taller than the bar's other
    // items, as under X with its default fonts.
    const QFont systemFont = QApplication::font();
    QFont larger = systemFont;
    larger.setPointSizeF(14);
    QApplication::setFont(larger);
    // Automatic runs: the Stop button stands where nothing stood; without them, where Run stood.
    for (const bool autoRun : {true, false}) {
        SCOPED_TRACE(autoRun);
        Window w;
        w.settings.setAutoRun(autoRun);
        w.model.setJsonInput(QStringLiteral("[1, 2]"));
        w.model.setOutputText(QStringLiteral("[1, 2]")); // a restored window does not run on appearing
        auto view = w.show();
        std::vector<std::function<void()>> held;
        view->runRoad().setEngine([](const RunRequest& request, const JQStartedCallback&) {
            return JQOutcome::success(request.filter);
        });
        view->runRoad().setBackground(
            [&held](std::function<void()> work) { held.push_back(std::move(work)); });
        settleLayouts();

        QWidget* inputViewport = view->inputEditor()->textView()->viewport();
        QWidget* outputViewport = view->outputView()->textView()->viewport();
        ResizeCounter counter;
        inputViewport->installEventFilter(&counter);
        outputViewport->installEventFilter(&counter);
        const QRect input = placeInWindow(inputViewport);
        const QRect output = placeInWindow(outputViewport);

        w.model.setFilterText(QStringLiteral(".[0]"));
        view->runRoad().runFilter();
        settleLayouts();
        ASSERT_TRUE(w.model.isRunning());
        ASSERT_TRUE(view->filterBar()->stopButton()->isVisible());
        EXPECT_EQ(placeInWindow(inputViewport), input);

        ASSERT_EQ(held.size(), 1u);
        held.front()();
        settleLayouts();
        ASSERT_FALSE(w.model.isRunning());
        ASSERT_EQ(w.model.outputText(), ".[0]");
        EXPECT_EQ(placeInWindow(inputViewport), input);
        EXPECT_EQ(placeInWindow(outputViewport), output);
        EXPECT_EQ(counter.resizes, 0);
        EXPECT_GT(view->filterBar()->stopButton()->sizeHint().height(),
                  view->filterBar()->historyButton()->sizeHint().height());
        w.settings.setAutoRun(true);
    }
    QApplication::setFont(systemFont);
}

TEST(ContentViewTest, AFilterTooLongForTheFieldIsRefusedWholeAndSaysSo) {
    Window w;
    w.settings.setAutoRun(true);
    w.model.setJsonInput(QStringLiteral("[1]"));
    w.model.setOutputText(QStringLiteral("[1]"));
    std::atomic<int> runs = 0;
    auto view = openTestWindow(w.model, w.settings, &runs, true);
    FilterTextField* field = view->filterField();
    field->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return field->hasFocus(); }));
    const QString refusal =
        QStringLiteral("Filter not changed: a filter can be at most 16,384 characters long.");
    const QString longest(WindowModel::kLongestFilter - 2, QLatin1Char('1'));

    // A paste past the limit: nothing of it lands, in the field or the window, and nothing runs.
    field->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("[") + QString(2'000'000, QLatin1Char('1')) + "]");
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), ".");
    EXPECT_EQ(w.model.filterText(), ".");
    EXPECT_EQ(view->runRoad().statusText(), refusal);
    EXPECT_TRUE(view->runRoad().isStatusError());
    EXPECT_FALSE(view->runRoad().hasPendingRun());
    EXPECT_FALSE(field->isUndoAvailable());

    // Up to the limit it is taken; one key more is refused, and the field keeps what it had.
    QGuiApplication::clipboard()->setText(QStringLiteral("[") + longest + "]");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(w.model.filterText().size(), WindowModel::kLongestFilter);
    EXPECT_TRUE(view->runRoad().hasPendingRun());
    view->runRoad().setStatus(QString(), false);
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text().size(), WindowModel::kLongestFilter);
    EXPECT_EQ(w.model.filterText(), field->text());
    EXPECT_EQ(view->runRoad().statusText(), refusal);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(w.model.filterText().size(), WindowModel::kLongestFilter - 1);

    // A history entry too long for a filter is refused; the filter in place is not run again
    // over the message.
    w.model.setFilterText(QStringLiteral(".[0]"));
    view->runRoad().runFilter();
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.outputText() == ".[0]"; }));
    const int runsBefore = runs;
    emit view->historyPanel()->picked(QString(WindowModel::kLongestFilter + 1, QLatin1Char('1')));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.model.filterText(), ".[0]");
    EXPECT_EQ(view->runRoad().statusText(), refusal);
    EXPECT_EQ(runs, runsBefore);
}
