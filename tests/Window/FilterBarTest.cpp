/*
 * Exercises the filter bar both through static functions that turn plain values into a result and
 * through a ContentView whose bar is read after the model or the settings change. A windowed test
 * prepares a Window, calls make(), acts on the model, settings or widgets, and reads engineRuns to
 * tell whether the filter ran. Runs, popover closings and tear-offs complete later, so they are
 * awaited with waitFor, whereas tooltips, accents and item visibility are read straight after the
 * change. The floating palettes come from static accessors and outlive a single test, so their
 * visibility carries over from one to the next.
 */
#include "Kestrum/Window/FilterBar.h"

#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/CommandPopover.h"
#include "Kestrum/Panels/DetachablePopover.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Panels/OptionsPopover.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/RunRoad.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLayout>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <atomic>

namespace {

// Asserted against liveRunLimit() before the large inputs are built from it, so a changed limit
// fails there instead of quietly moving the boundary under test.
constexpr qint64 kSystemJQLimit = 20'000'000;

// Owns what a view works on. The view goes on using the model, settings and counter after make()
// returns, so it has to be destroyed first; declaring it after the Window in a test gives that
// order.
struct Window {
    Window() {
        // A restored window does not run when it appears; the tests start their own runs.
        model.setOutputText("restored");
    }
    std::unique_ptr<ContentView> make(bool shown = true) {
        return openTestWindow(model, settings, &engineRuns, shown);
    }
    WindowModel model;
    std::unique_ptr<AppSettings> settingsOwner = makeTestSettings();
    // Has to stay declared after settingsOwner: members are initialised in declaration order, and
    // this one dereferences that pointer.
    AppSettings& settings = *settingsOwner;
    std::atomic<int> engineRuns = 0;
};

// Asks for the widget's own hidden flag, not isVisible(), which is false for every child of a
// window that is not on screen. That lets tests built with make(false) use it too.
bool isShown(const QWidget* widget) {
    return !widget->isHidden();
}

} // namespace

TEST(FilterBarTest, RunItemByState) {
    using RunItem = FilterBar::RunItem;
    struct Case {
        bool running, autoRun, within;
        RunItem item;
    };
    // Running gives stop in both of its rows, whatever the other flags. All four idle combinations
    // are listed, and only auto-run within the limit gives none, because there the filter runs
    // without a button.
    const Case cases[] = {
        {true, true, true, RunItem::stop},  {true, false, false, RunItem::stop},
        {false, true, true, RunItem::none}, {false, false, true, RunItem::run},
        {false, true, false, RunItem::run}, {false, false, false, RunItem::run},
    };
    for (const Case& c : cases) {
        // The flags appear run together in a failure message, e.g. "falsetruetrue" for an idle
        // window with auto-run on and input within the limit.
        SCOPED_TRACE(testing::Message() << c.running << c.autoRun << c.within);
        EXPECT_EQ(FilterBar::runItemFor(c.running, c.autoRun, c.within), c.item);
    }
}

TEST(FilterBarTest, RunStopOrNothingInTheWindow) {
    Window w;
    w.model.setJsonInput("[1]");
    auto view = w.make();
    FilterBar* bar = view->filterBar();
    EXPECT_FALSE(isShown(bar->runButton()));
    EXPECT_FALSE(isShown(bar->stopButton()));
    // Without a Run button, Ctrl+Return is no shortcut.
    QTest::keyClick(view->filterField(), Qt::Key_Return, Qt::ControlModifier);
    // Lets queued work happen before the count is read; a run that was merely posted would
    // otherwise go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.engineRuns, 0);

    // Changed while the window is open, so the bar has to pick up the setting without being
    // rebuilt.
    w.settings.setAutoRun(false);
    ASSERT_TRUE(isShown(bar->runButton()));
    EXPECT_EQ(bar->runButton()->toolTip(), "Run filter (Ctrl+Return)");
    EXPECT_FALSE(isShown(bar->stopButton()));
    QTest::keyClick(view->filterField(), Qt::Key_Return, Qt::ControlModifier);
    // Waits for the output as well as the count, since the count alone does not show that the
    // result has reached the model, which the next step changes by hand.
    EXPECT_TRUE(testsupport::waitFor([&] { return w.engineRuns == 1 && w.model.outputText() == "."; }));

    // Sets the flag without starting an engine, so the stop button's effect shows purely as the
    // flag going back to false. Run then returns because auto-run is still off.
    w.model.setIsRunning(true);
    EXPECT_FALSE(isShown(bar->runButton()));
    ASSERT_TRUE(isShown(bar->stopButton()));
    EXPECT_EQ(bar->stopButton()->toolTip(), "Cancel running filter (Ctrl+.)");
    QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
    EXPECT_FALSE(w.model.isRunning());
    EXPECT_TRUE(isShown(bar->runButton()));
}

TEST(FilterBarTest, LiveRunLimitGatesTheDebugToggleAndTheRunButton) {
    // Exactly the limit is within it.
    Window within;
    within.settings.setEngineChoiceRaw("cli-apple");
    ASSERT_EQ(within.settings.liveRunLimit(), kSystemJQLimit);
    // 19,999,999 newlines and one digit make exactly 20,000,000 characters. All are ASCII, so the
    // length is the same in characters and in UTF-8 bytes, and the newlines are plain JSON
    // whitespace.
    within.model.setJsonInput(QString(kSystemJQLimit - 1, QLatin1Char('\n')) + "1");
    auto withinView = within.make(false);
    EXPECT_TRUE(withinView->filterBar()->debugToggle()->isEnabled());
    EXPECT_EQ(withinView->filterBar()->debugToggle()->toolTip(), "Toggle pipeline debug pane");
    EXPECT_FALSE(isShown(withinView->filterBar()->runButton()));
    withinView.reset();

    Window w;
    w.settings.setEngineChoiceRaw("cli-apple");
    // One newline more than above: 20,000,001 characters, the smallest input beyond the limit.
    w.model.setJsonInput(QString(kSystemJQLimit, QLatin1Char('\n')) + "1");
    auto view = w.make(false);
    FilterBar* bar = view->filterBar();
    EXPECT_FALSE(bar->debugToggle()->isEnabled());
    EXPECT_EQ(bar->debugToggle()->toolTip(), "Pipeline debug unavailable — input exceeds the live-run limit");
    EXPECT_TRUE(isShown(bar->runButton()));
    // An option change beyond the limit runs nothing.
    view->handleOptionsPopoverChange();
    // That nothing happens cannot be awaited as a condition, so an unwanted run gets a fixed 50 ms
    // to show itself.
    QTest::qWait(50);
    EXPECT_EQ(w.engineRuns, 0);
    // The Run button runs whatever the size.
    bar->runButton()->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return w.engineRuns == 1; }));

    // The input keeps its size; the override alone makes it count as within the limit, so both the
    // debug toggle and the Run item switch back.
    w.model.setHugeFileOverride(true);
    EXPECT_TRUE(bar->debugToggle()->isEnabled());
    EXPECT_EQ(bar->debugToggle()->toolTip(), "Toggle pipeline debug pane");
    EXPECT_FALSE(isShown(bar->runButton()));
}

TEST(FilterBarTest, OptionChangeInThePopoverRunsAtOnceWithinTheLimit) {
    Window w;
    // With auto-run off, the single run counted below can only come from the option click, not
    // from the input or the window opening.
    w.settings.setAutoRun(false);
    w.model.setJsonInput("[1]");
    auto view = w.make();
    view->toggleOptionsPopover();
    // The cast gives null if the popover holds some other content, and the assertion then ends the
    // test before the pointer is used.
    auto* options = dynamic_cast<OptionsPopover*>(view->optionsPopover().content());
    ASSERT_NE(options, nullptr);
    options->compactCheckBox()->click();
    EXPECT_TRUE(w.model.isCompact());
    EXPECT_TRUE(testsupport::waitFor([&] { return w.engineRuns == 1; }));
}

TEST(FilterBarTest, OptionsSummaryAndHelp) {
    struct Case {
        bool compact, raw, sortKeys;
        IndentStyle indent;
        QString summary;
    };
    // Flags come in the fixed order -c, -r, -S, then the indent. Two spaces add nothing, while
    // zero spaces are still spelled out: all three flags with spaces(0) give "-c -r -S --indent
    // 0".
    const Case cases[] = {
        {false, false, false, IndentStyle::spaces(2), ""},
        {false, false, false, IndentStyle::tab(), "--tab"},
        {true, false, true, IndentStyle::spaces(2), "-c -S"},
        {false, true, false, IndentStyle::spaces(4), "-r --indent 4"},
        {true, true, true, IndentStyle::spaces(0), "-c -r -S --indent 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        EXPECT_EQ(FilterBar::optionsSummary(c.compact, c.raw, c.sortKeys, c.indent), c.summary);
    }
    const QString help = "Output options — drag the popover off to keep it open as a panel";
    EXPECT_EQ(FilterBar::optionsHelpText(""), help);
    EXPECT_EQ(FilterBar::optionsHelpText("--tab"), help + " (--tab)");

    Window w;
    auto view = w.make(false);
    FilterBar* bar = view->filterBar();
    EXPECT_FALSE(isShown(bar->summaryLabel()));
    EXPECT_EQ(bar->optionsButton()->toolTip(), help);
    // One model change has to reach the label, the button's tooltip and the view's own help text,
    // which must agree.
    w.model.setIndent(IndentStyle::tab());
    EXPECT_TRUE(isShown(bar->summaryLabel()));
    EXPECT_EQ(bar->summaryLabel()->text(), "--tab");
    EXPECT_EQ(bar->optionsButton()->toolTip(), help + " (--tab)");
    EXPECT_EQ(view->optionsHelpText(), help + " (--tab)");
}

TEST(FilterBarTest, OnlyUsableVariablesAreOffered) {
    auto variable = [](const QString& name) {
        JQVariable v;
        v.name = name;
        return v;
    };
    Window w;
    // The empty name, "1x" and "a-b" are dropped, as none can follow "$" as a variable name. The
    // rest are sorted and prefixed, and the duplicate "a" is kept, so b, a, a become $a, $a, $b.
    w.model.setVariables(
        {variable("b"), variable(""), variable("a"), variable("1x"), variable("a-b"), variable("a")});
    auto view = w.make(false);
    EXPECT_EQ(view->filterField()->bindings().variableNames(), QStringList({"$a", "$a", "$b"}));
}

TEST(FilterBarTest, ItemsTellWhatTheyAre) {
    Window w;
    auto view = w.make(false);
    FilterBar* bar = view->filterBar();
    // Every item says what it is, to the pointer and to assistive technology, each its own.
    QSet<QString> tips, names;
    for (QWidget* item :
         std::initializer_list<QWidget*>{bar->schemaToggle(), bar->debugToggle(), bar->snippetsToggle(),
                                         bar->historyButton(), bar->optionsButton(), bar->commandButton()}) {
        SCOPED_TRACE(item->accessibleName().toStdString());
        EXPECT_FALSE(item->toolTip().isEmpty());
        EXPECT_FALSE(item->accessibleName().isEmpty());
        tips.insert(item->toolTip());
        names.insert(item->accessibleName());
    }
    // A set drops repeats, so two items sharing a tooltip or a name would leave fewer than six
    // entries.
    EXPECT_EQ(tips.size(), 6);
    EXPECT_EQ(names.size(), 6);
    EXPECT_EQ(bar->filterField()->placeholderText(), "jq filter — e.g. .users[] | select(.active) | .name");
    EXPECT_EQ(bar->filterField()->height(), 22);

    // The debugger toggle follows the pane, with its accessibility value.
    EXPECT_EQ(bar->debugToggle()->accessibleDescription(), "Hidden");
    QTest::mouseClick(bar->debugToggle(), Qt::LeftButton);
    EXPECT_TRUE(w.model.showsDebugPane());
    EXPECT_TRUE(bar->debugToggle()->isAccented());
    EXPECT_EQ(bar->debugToggle()->accessibleDescription(), "Shown");

    // The history button needs a history.
    EXPECT_FALSE(bar->historyButton()->isEnabled());
    w.model.setHistory({".a"});
    EXPECT_TRUE(bar->historyButton()->isEnabled());
}

TEST(FilterBarTest, PaletteTogglesFollowTheSharedPalettes) {
    Window w;
    auto view = w.make();
    FilterBar* bar = view->filterBar();
    FloatingPalette& snippets = FloatingPalette::snippetsPalette();
    // The palette is shared, so one left open earlier would turn the first click into a hide and
    // reverse every check after it.
    ASSERT_FALSE(snippets.isVisible());
    bar->snippetsToggle()->click();
    EXPECT_TRUE(snippets.isVisible());
    EXPECT_TRUE(bar->snippetsToggle()->isAccented());
    EXPECT_EQ(bar->snippetsToggle()->accessibleDescription(), "Shown");
    bar->snippetsToggle()->click();
    EXPECT_FALSE(snippets.isVisible());
    EXPECT_FALSE(bar->snippetsToggle()->isAccented());

    FloatingPalette& schema = FloatingPalette::schemaPalette();
    // Shown without touching the toggle: the accent must follow the palette itself, and the next
    // click must hide it, not show it again.
    schema.setVisible(true);
    EXPECT_TRUE(bar->schemaToggle()->isAccented());
    bar->schemaToggle()->click();
    EXPECT_FALSE(schema.isVisible());
}

TEST(FilterBarTest, OptionsToggleStates) {
    Window w;
    auto view = w.make();
    FilterBar* bar = view->filterBar();
    DetachablePopoverController& controller = view->optionsPopover();
    FloatingPalette& palette = FloatingPalette::optionsPanel();
    ASSERT_FALSE(palette.isVisible());

    // Nothing shown: the popover opens under its button.
    view->toggleOptionsPopover();
    ASSERT_TRUE(controller.isPresented());
    ASSERT_NE(controller.popover(), nullptr);
    EXPECT_TRUE(bar->optionsButton()->isAccented());
    // Shown: it closes.
    view->toggleOptionsPopover();
    // Closing is not immediate, so the popover pointer is checked for null only once the
    // controller has stopped presenting.
    EXPECT_TRUE(testsupport::waitFor([&] { return !controller.isPresented(); }));
    EXPECT_EQ(controller.popover(), nullptr);
    EXPECT_FALSE(bar->optionsButton()->isAccented());
    // And opens again.
    view->toggleOptionsPopover();
    EXPECT_TRUE(controller.isPresented());

    // Torn off, it becomes the options palette; the next press brings that forward.
    controller.tearOff();
    EXPECT_TRUE(testsupport::waitFor([&] { return palette.isVisible() && !controller.isPresented(); }));
    // The accent stays on through the tear-off: it covers the options being shown either as
    // popover or as palette.
    EXPECT_TRUE(bar->optionsButton()->isAccented());
    view->toggleOptionsPopover();
    EXPECT_FALSE(controller.isPresented());
    EXPECT_EQ(controller.popover(), nullptr);
    EXPECT_TRUE(palette.panel()->isVisible());
    // Puts out the accent and also leaves the shared palette hidden, as the assertion at the top
    // of this test expects to find it.
    palette.setVisible(false);
    EXPECT_FALSE(bar->optionsButton()->isAccented());
}

TEST(FilterBarTest, TornOffWindowOfItsOwnIsBroughtForward) {
    Window w;
    auto view = w.make();
    DetachablePopoverController& controller = view->commandPopover();
    view->toggleCommandPopover();
    ASSERT_NE(controller.popover(), nullptr);
    // A window of the controller's own, as a provider that refuses would leave.
    controller.setDetachedWindowProvider(nullptr);
    controller.tearOff();
    ASSERT_TRUE(testsupport::waitFor([&] { return controller.detachedWindow() != nullptr; }));
    QWidget* window = controller.detachedWindow();
    view->toggleCommandPopover();
    // Comparing with the pointer taken before the toggle shows that the same window was reused,
    // not replaced by a new one.
    EXPECT_EQ(controller.detachedWindow(), window);
    EXPECT_EQ(controller.popover(), nullptr);
    EXPECT_TRUE(window->isVisible());
}

TEST(FilterBarTest, CommandTornOffBecomesThePaletteAndCopyReports) {
    Window w;
    auto view = w.make();
    FilterBar* bar = view->filterBar();
    view->toggleCommandPopover();
    auto* command = dynamic_cast<CommandPopover*>(view->commandPopover().content());
    ASSERT_NE(command, nullptr);
    command->copyCommand();
    // The copy is made in the popover but reported in the window's run road, so this checks the
    // link between the two.
    EXPECT_EQ(view->runRoad().statusText(), "Copied jq command");
    EXPECT_FALSE(view->runRoad().isStatusError());

    view->commandPopover().tearOff();
    FloatingPalette& palette = FloatingPalette::commandPanel();
    EXPECT_TRUE(testsupport::waitFor([&] { return palette.isVisible(); }));
    EXPECT_EQ(palette.config().title, "jq Command");
    EXPECT_TRUE(bar->commandButton()->isAccented());
}

TEST(FilterBarTest, TheFieldGrowsWithTheEditorFont) {
    Window w;
    // Starts from the standard size, since the 22-pixel baseline below holds only for that.
    w.settings.setFontSize(AppSettings::systemFontSize());
    auto view = w.make();
    FilterBar* bar = view->filterBar();
    FilterTextField* field = view->filterField();
    EXPECT_EQ(field->height(), 22) << "the standard size keeps the designed height";

    int previous = field->height();
    // The sizes must ascend, because each height is required to exceed the one before.
    for (double size : {14.0, 18.0, 24.0}) {
        SCOPED_TRACE(size);
        w.settings.setFontSize(size);
        // Delivers queued events first, so the font and height read next belong to the new size.
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(field->font().pointSizeF(), size);
        const QFontMetrics metrics(field->font());
        // The whole line fits inside the field's frame, brackets and descenders included.
        EXPECT_GE(field->height(), metrics.height() + 4);
        EXPECT_GT(field->height(), previous);
        EXPECT_EQ(field->height(), FilterBar::fieldHeight(field->font()));
        // The bar grows with it, keeping its padding above and below.
        EXPECT_TRUE(testsupport::waitFor([&] { return bar->height() >= field->height() + 20; }))
            << bar->height() << " for a field of " << field->height();
        previous = field->height();
    }
    // A smaller font never shrinks the field below its designed height.
    w.settings.setFontSize(9);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(field->height(), 22);
}
