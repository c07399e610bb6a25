/*
 * Checks how the pipeline debug panel cuts long text and how it turns the stages held by a
 * WindowModel into a horizontal strip of cards. The text cutter is called directly; the other
 * tests share a fixture whose view watches its model, so they write with setDebugStages and read
 * the effect back through child widgets found by object name. Where layout or palette changes must
 * settle before a measurement, the tests run the event loop first. The editor font size and the
 * application palette are process-wide, so the tests that change them set them again at their end.
 */
#include "Kestrum/Panels/PipelineDebugView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/PanelStyle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

namespace {

QString repeated(const QString& unit, int times) {
    return unit.repeated(times);
}

// The limit counts what a reader sees as one character, not QString code units. The cut therefore
// falls at a different offset for each unit: 2000 code units for "a", 4000 for the emoji and for
// the accented e, and 10,000 for the joined emoji, which takes 2 + 1 + 2 units.
TEST(PipelineDebugTextTest, CutsAtTwoThousandUserPerceivedCharacters) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two code units
    const QString accented = QString::fromUtf8("e\xCC\x81");     // e + combining acute accent
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); // woman ZWJ girl
    const struct {
        const char* what;
        QString unit;
    } units[] = {{"ascii", "a"}, {"emoji", emoji}, {"combining marks", accented}, {"joined emoji", family}};
    for (const auto& u : units) {
        SCOPED_TRACE(u.what);
        const QString whole = repeated(u.unit, 2000);
        // Exactly 2000 characters come back whole and unflagged. The flag turns true at 2001, so
        // it says that something was dropped, not that the limit was reached.
        EXPECT_EQ(PipelineDebugView::shownText(whole), (PipelineDebugView::ShownText{whole, false}));
        EXPECT_EQ(PipelineDebugView::shownText(repeated(u.unit, 2001)),
                  (PipelineDebugView::ShownText{whole, true}));
        // Far past the limit the result must equal the one for 2001 characters; for the joined
        // emoji this input is 500,000 code units long.
        EXPECT_EQ(PipelineDebugView::shownText(repeated(u.unit, 100'000)),
                  (PipelineDebugView::ShownText{whole, true}));
    }
    // A character longer than the first look still counts as one.
    const QString heavy = "a" + QString(40'000, QChar(0x0301));
    // The text is one letter with 40,000 combining accents, so 40,001 code units make a single
    // character. Counting only within a fixed stretch of code units would go wrong here.
    EXPECT_FALSE(PipelineDebugView::shownText(heavy).truncated);
    EXPECT_EQ(PipelineDebugView::shownText(heavy + repeated("b", 1999)).truncated, false);
    // One heavy character and 2000 letters make 2001, so just the last "b" goes and all the
    // accents stay.
    EXPECT_EQ(PipelineDebugView::shownText(heavy + repeated("b", 2000)),
              (PipelineDebugView::ShownText{heavy + repeated("b", 1999), true}));
    EXPECT_EQ(PipelineDebugView::truncationNote(), "… truncated at 2000 chars");
}

class PipelineDebugViewTest : public testing::Test {
protected:
    void SetUp() override { view.show(); }

    // The label fills both fields of the stage, so these tests do not depend on which of the two a
    // card takes its title from.
    static DebugStage stage(const QString& label, StageResult result) {
        return {{label, label}, std::move(result)};
    }

    // Declared before the view, which is given its address: members are destroyed in reverse
    // order, so the model outlives the view.
    WindowModel model;
    PipelineDebugView view{&model};
};

TEST_F(PipelineDebugViewTest, NoStagesShowsTheEmptyLineInAFullHeightStrip) {
    // The same height is expected with seven cards in the next test, so the strip does not jump
    // when the first stages arrive.
    EXPECT_EQ(view.strip()->height(), 220);
    EXPECT_TRUE(view.cards().isEmpty());
    auto* empty = view.strip()->widget()->findChild<QLabel*>("emptyStrip");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No filter output yet.");
}

TEST_F(PipelineDebugViewTest, OneCardPerStageShowingItsResult) {
    const QString longOutput = repeated("x", 2001);
    // Errors go through the same cut as output, and get the same note when something was dropped.
    const QString longError = repeated("e", 1'000'000);
    model.setDebugStages({
        stage(".users", StageResult::success("[1,2]")),
        stage(".[]", StageResult::success(longOutput)),
        stage("bad(", StageResult::error("syntax error")),
        stage("huge", StageResult::error(longError)),
        stage("slow", StageResult::pending()),
        stage("stopped", StageResult::cancelled()),
        stage("later", StageResult::notRun()),
    });
    // Cards come in the order of the stages, so the indexes below match the list above.
    const QList<QWidget*> cards = view.cards();
    ASSERT_EQ(cards.size(), 7);
    EXPECT_EQ(view.strip()->height(), 220);
    for (QWidget* card : cards)
        EXPECT_EQ(card->width(), 260);

    // findChild gives null when a card has no such child. The tests use that to show that a result
    // kind leaves a widget out, and assert on the pointer before reading a note.
    const auto text = [&](int i) { return cards[i]->findChild<QPlainTextEdit*>("stageText"); };
    const auto note = [&](int i) { return cards[i]->findChild<QLabel*>("truncationNote"); };
    EXPECT_EQ(cards[0]->findChild<ElidedLabel*>("stageTitle")->text(), ".users");
    EXPECT_EQ(text(0)->toPlainText(), "[1,2]");
    EXPECT_EQ(note(0), nullptr);
    EXPECT_EQ(text(1)->toPlainText(), repeated("x", 2000));
    ASSERT_NE(note(1), nullptr);
    EXPECT_EQ(note(1)->text(), "… truncated at 2000 chars");
    EXPECT_EQ(text(2)->toPlainText(), "syntax error");
    EXPECT_EQ(text(2)->palette().color(QPalette::Text), PanelStyle::warningColor());
    EXPECT_EQ(note(2), nullptr);
    EXPECT_EQ(text(3)->toPlainText(), repeated("e", 2000));
    ASSERT_NE(note(3), nullptr);
    EXPECT_NE(cards[4]->findChild<QProgressBar*>("stageSpinner"), nullptr);
    EXPECT_EQ(text(4), nullptr);
    EXPECT_EQ(cards[5]->findChild<QLabel*>("stageCancelled")->text(), "Cancelled");
    EXPECT_EQ(cards[6]->findChild<QLabel*>("stageNotRun")->text(), "—");

    for (QWidget* card : cards) {
        // The box keeps one size whether it holds text, a spinner or a label, so a stage that
        // finishes pushes nothing aside.
        auto* box = card->findChild<QWidget*>("stageResult");
        EXPECT_EQ(box->size(), QSize(260, 160));
    }
}

TEST_F(PipelineDebugViewTest, RedrawsOnEveryAssignment) {
    // No event loop runs between an assignment and its checks, so the cards must be up to date
    // when setDebugStages returns.
    model.setDebugStages({stage("a", StageResult::pending()), stage("b", StageResult::pending())});
    ASSERT_EQ(view.cards().size(), 2);
    EXPECT_NE(view.cards()[1]->findChild<QProgressBar*>("stageSpinner"), nullptr);
    model.setDebugStages({stage("a", StageResult::success("1")), stage("b", StageResult::success("2"))});
    ASSERT_EQ(view.cards().size(), 2);
    EXPECT_EQ(view.cards()[1]->findChild<QPlainTextEdit*>("stageText")->toPlainText(), "2");
    model.setDebugStages({});
    EXPECT_TRUE(view.cards().isEmpty());
}

TEST_F(PipelineDebugViewTest, ResultsFillInWithoutMovingTheStrip) {
    // Ten cards of 260 pixels need at least 2600, far more than 600, so there is something to
    // scroll.
    view.resize(600, 240);
    QList<DebugStage> stages;
    for (int i = 0; i < 10; ++i)
        stages.append(stage(QStringLiteral(".s%1").arg(i), StageResult::pending()));
    model.setDebugStages(stages);
    QCoreApplication::processEvents();
    QScrollBar* bar = view.strip()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The middle is chosen because a jump to either end would then show up as a changed value.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    const QList<QWidget*> before = view.cards();
    // A QPointer turns null when its widget is destroyed, which the end of the test uses to see
    // that the old card is gone.
    const QPointer<QWidget> second = before[1];

    stages[0].result = StageResult::success("1");
    stages[1].result = StageResult::error("boom");
    model.setDebugStages(stages);
    QCoreApplication::processEvents();
    // This compares pointers: with the same stages and new results, the very same card widgets
    // must stay, in the same order.
    EXPECT_EQ(view.cards(), before);
    EXPECT_EQ(bar->value(), scrolled);
    // A single result box means the new one took the place of the spinner's box instead of being
    // added beside it.
    EXPECT_EQ(before[0]->findChildren<QWidget*>("stageResult").size(), 1);
    EXPECT_EQ(before[0]->findChild<QPlainTextEdit*>("stageText")->toPlainText(), "1");
    EXPECT_EQ(before[0]->findChild<QProgressBar*>("stageSpinner"), nullptr);
    EXPECT_EQ(before[1]->findChild<QPlainTextEdit*>("stageText")->toPlainText(), "boom");
    EXPECT_NE(before[2]->findChild<QProgressBar*>("stageSpinner"), nullptr);

    // Other stages make new cards.
    stages[0].stage = {".t", ".t"};
    // Only the first stage differs, yet the second card is replaced too: a change in the stages
    // rebuilds the whole row. No events run before the last check, so the old cards are deleted at
    // once.
    model.setDebugStages(stages);
    ASSERT_EQ(view.cards().size(), 10);
    EXPECT_EQ(view.cards()[0]->findChild<ElidedLabel*>("stageTitle")->text(), ".t");
    EXPECT_TRUE(second.isNull());
}

TEST_F(PipelineDebugViewTest, ALongLabelIsCutAtTheEndOnOneLine) {
    const QString label = repeated(".field | ", 80);
    model.setDebugStages({stage(label, StageResult::notRun()), stage("", StageResult::notRun())});
    QCoreApplication::processEvents();
    auto* title = view.cards()[0]->findChild<ElidedLabel*>("stageTitle");
    EXPECT_EQ(title->text(), label);
    EXPECT_LE(title->width(), 260);
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026)));
    // Without its ellipsis the shown text must be the start of the label, which rules out a cut in
    // the middle.
    EXPECT_TRUE(label.startsWith(title->shownText().chopped(1)));
    auto* empty = view.cards()[1]->findChild<ElidedLabel*>("stageTitle");
    EXPECT_TRUE(empty->text().isEmpty());
    EXPECT_GT(empty->height(), 0);
}

} // namespace

TEST_F(PipelineDebugViewTest, ALargerEditorFontGrowsTheTitlesAndTheStrip) {
    // Starts from a known size, since the 220 pixels hold for the default font and the settings
    // are shared by the process.
    AppSettings::shared().setFontSize(AppSettings::systemFontSize());
    model.setDebugStages({stage(".users", StageResult::success("[1,2]"))});
    EXPECT_EQ(view.strip()->height(), 220);

    AppSettings::shared().setFontSize(24);
    ASSERT_EQ(view.cards().size(), 1);
    QWidget* card = view.cards().first();
    auto* title = card->findChild<ElidedLabel*>("stageTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font().pointSizeF(), 24);
    EXPECT_GT(view.strip()->height(), 220);
    EXPECT_EQ(view.strip()->height(), PipelineDebugView::stripHeight(title->font()));
    // The whole card, its title and its result, fits in the strip above the scroll bar.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return title->height() >= QFontMetrics(title->font()).height(); }));
    // Gives the y just below the card in viewport coordinates; the viewport's height leaves out
    // the scroll bar.
    const int cardBottom = card->mapTo(view.strip()->viewport(), QPoint(0, card->height())).y();
    EXPECT_LE(cardBottom, view.strip()->viewport()->height());
    AppSettings::shared().setFontSize(AppSettings::systemFontSize());
}

TEST_F(PipelineDebugViewTest, TheStripAndItsCardsFollowTheAppearance) {
    QApplication::setPalette(SystemAppearance::lightPalette());
    model.setDebugStages({stage(".a", StageResult::success("1")), stage("bad(", StageResult::error("x"))});
    // These widgets are looked up before the switch and read after it, so they must be recoloured
    // in place, not replaced.
    const QList<QWidget*> cards = view.cards();
    ASSERT_EQ(cards.size(), 2);
    auto* title = cards[0]->findChild<ElidedLabel*>("stageTitle");
    auto* error = cards[1]->findChild<QPlainTextEdit*>("stageText");
    auto* result = cards[0]->findChild<QWidget*>("stageResult");
    EXPECT_EQ(title->palette().color(QPalette::WindowText),
              SystemAppearance::lightPalette().color(QPalette::PlaceholderText));

    const QPalette dark = SystemAppearance::darkPalette();
    QApplication::setPalette(dark);
    // Lets pending palette change events reach the widgets before their colours are read.
    QCoreApplication::processEvents();
    // What was made in the light appearance takes the dark one's colours, not only what is made next.
    EXPECT_EQ(title->palette().color(QPalette::WindowText), dark.color(QPalette::PlaceholderText));
    EXPECT_EQ(error->palette().color(QPalette::Text), SystemAppearance::errorColor(dark));
    // The result box takes its colour from a style sheet, so the test looks for the colour's name
    // in that text instead of in the palette.
    EXPECT_TRUE(result->styleSheet().contains(dark.color(QPalette::Base).name()))
        << result->styleSheet().toStdString();
    EXPECT_TRUE(SystemAppearance::isDark(view.strip()->palette()));
    EXPECT_LT(view.strip()->palette().color(QPalette::Window).lightness(),
              dark.color(QPalette::Window).lightness());
    QApplication::setPalette(SystemAppearance::lightPalette());
}
