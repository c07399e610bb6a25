/*
 * Checks the popover that shows a shell command for the window's current filter and options and
 * copies it. The fixture joins one popover to a model and a hand-driven clock, so a test changes
 * the model, reads back the text of the command box and decides itself when the "Copied" label
 * ends. The copy callback counts into `copies`. TearDown deletes the popover while the model and
 * the clock it was given still exist.
 */
#include "Kestrum/Panels/CommandPopover.h"
#include "Cinder/EmbeddedJQ.h"
#include "Kestrum/Language/ShellCommand.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

class CommandPopoverTest : public testing::Test {
protected:
    void SetUp() override {
        popover->setScheduler(&clock);
        popover->show();
    }
    // A test may delete the popover itself. The QPointer is then null and this delete does
    // nothing.
    void TearDown() override { delete popover; }

    QString shown() const { return popover->commandBox()->toPlainText(); }

    ManualScheduler clock;
    WindowModel model;
    int copies = 0;
    QPointer<CommandPopover> popover = new CommandPopover(&model, [this] { ++copies; });
};

TEST_F(CommandPopoverTest, ShowsTheCommandAndFollowsTheModel) {
    EXPECT_EQ(shown(), "jq '.' <input.json>");

    model.setIsCompact(true);
    EXPECT_EQ(shown(), "jq -c '.' <input.json>");
    model.setFilterText(".users[] | .name");
    EXPECT_EQ(shown(), "jq -c '.users[] | .name' <input.json>");

    JQVariable variable;
    variable.name = "who";
    variable.value = "it's";
    model.setVariables({variable});
    model.setInputMode(InputMode::slurp);
    model.setIndent(IndentStyle::tab());
    model.setSortKeys(true);
    model.setIsRaw(true);
    EXPECT_EQ(shown(), jqCommandLine(model.jqOptions(), model.filterText()));
    // A single quote cannot stand inside single quotes in a shell, so the value closes the
    // quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    EXPECT_TRUE(shown().contains("--arg who 'it'\\''s'"));

    // The filter is shown exactly as typed: an empty one is not replaced by ".".
    model.setFilterText("");
    EXPECT_EQ(shown(), jqCommandLine(model.jqOptions(), QString()));
    model.setFilterText("  . ");
    EXPECT_TRUE(shown().contains("'  . '"));
}

TEST_F(CommandPopoverTest, TheFootnoteNamesTheEngine) {
    const QString builtIn =
        "Runs in-app with the built-in jq " + EmbeddedJQ::version +
        " — this is the equivalent shell command. Replace `<input.json>` with your file path.";
    const struct {
        const char* choice;
        QString footnote;
    } cases[] = {
        {"cli-apple", "Replace `<input.json>` with your file path to run this in a shell."},
        {"libjq", builtIn},
        {"something else", builtIn},
    };
    // The engine setting is changed with the popover already open, so the label must follow it
    // live. An unknown choice gets the text of the built-in engine.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        AppSettings::shared().setEngineChoiceRaw(c.choice);
        EXPECT_EQ(popover->footnoteLabel()->text(), c.footnote);
        EXPECT_EQ(CommandPopover::footnote(EngineSelection::inEffect(c.choice)), c.footnote);
    }
    EXPECT_TRUE(builtIn.contains("1.8.2"));
}

TEST_F(CommandPopoverTest, CopyPutsExactlyTheCommandOnTheClipboard) {
    // With old text in place, a click that copies nothing cannot pass.
    QGuiApplication::clipboard()->setText("something old");
    model.setFilterText(".a | .b");
    EXPECT_EQ(popover->copyButton()->text(), "Copy");

    QTest::mouseClick(popover->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "jq '.a | .b' <input.json>");
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(popover->justCopied());
    EXPECT_EQ(popover->copyButton()->text(), "Copied");

    QTest::mouseClick(popover->copyButton(), Qt::LeftButton);
    EXPECT_EQ(copies, 2);
    // Each click ends "Copied" on its own, after 1.2 seconds.
    ASSERT_EQ(clock.pending().size(), 2u);
    EXPECT_EQ(clock.pending().front()->delayMs, CommandPopover::kCopiedMs);
    clock.fire();
    EXPECT_EQ(popover->copyButton()->text(), "Copy");
    EXPECT_FALSE(popover->justCopied());
}

TEST_F(CommandPopoverTest, ClosingWhileCopiedIsShownIsSafe) {
    QTest::mouseClick(popover->copyButton(), Qt::LeftButton);
    ASSERT_EQ(popover->copyButton()->text(), "Copied");
    delete popover;
    clock.fire(); // the reset of the view that is gone
    EXPECT_EQ(copies, 1);
}

TEST_F(CommandPopoverTest, ACopyKeepsItsStateAcrossAModelChange) {
    QTest::mouseClick(popover->copyButton(), Qt::LeftButton);
    WindowModel other;
    other.setFilterText(".other");
    popover->setModel(&other);
    EXPECT_EQ(shown(), "jq '.other' <input.json>");
    EXPECT_EQ(popover->copyButton()->text(), "Copied");
    // The first model is still alive but no longer the popover's, so its change must not reach the
    // text.
    model.setFilterText(".ignored");
    EXPECT_EQ(shown(), "jq '.other' <input.json>");
    // `other` is a local and dies before TearDown deletes the popover, so the popover must let go
    // of it here.
    popover->setModel(nullptr);
}

} // namespace
