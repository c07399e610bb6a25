/*
 * Drives a real options form with simulated clicks and keystrokes, then compares the WindowModel
 * behind it with what the controls show. Data runs both ways: a click writes to the model, and a
 * write to the model by other code shows up in the controls. Option changes are counted through
 * the callback handed to the form, while edits to the variable list must leave that count alone.
 * Later tests swap the process-wide file chooser for a scripted one, compare the two layouts of
 * the form, and run the Qt file dialog from inside a popup.
 */
#include "Kestrum/Panels/OptionsPopover.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/DetachablePopover.h"
#include "Kestrum/Panels/FilePathField.h"
#include "Kestrum/Panels/PanelStyle.h"
#include "Kestrum/Panels/VariableRow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Clicks near the leading edge, where a check box has its indicator.
void click(QAbstractButton* button) {
    // Six pixels in and halfway down hits the indicator even when a layout stretches the box far
    // beyond its label, where a click at the centre could miss.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// The id is left as JQVariable's constructor sets it, so tests that need an id read it back from
// the model.
JQVariable variable(const QString& name, JQVariable::Kind kind = JQVariable::Kind::string,
                    const QString& value = {}) {
    JQVariable v;
    v.name = name;
    v.kind = kind;
    v.value = value;
    return v;
}

class OptionsPopoverTest : public testing::Test {
protected:
    // The form has to be visible: a hidden one does not report changes, and isVisible() on a child
    // is false until its window is shown.
    void SetUp() override { form.show(); }

    // Declaration order matters here. The form takes a pointer to the model and a callback that
    // increments the counter, so both are declared before it and are destroyed after it.
    WindowModel model;
    int changes = 0;
    OptionsPopover form{&model, [this] { ++changes; }, false};
};

// Builds a second form on a model that already differs from the defaults. Filling in the controls
// at construction and at show must not look like a user's change. Checked id 0 is the two-space
// indent in one group and the standard JSON mode in the other.
TEST_F(OptionsPopoverTest, ShowingCallsNothingAndShowsTheModel) {
    // The fixture's own form is already on screen and counts this write, hence the reset of the
    // counter just after it.
    model.setIsRaw(true);
    changes = 0;
    OptionsPopover second(
        &model, [this] { ++changes; }, false);
    second.show();
    // Gives a queued callback the chance to arrive, so that the zero below also covers late calls.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(second.rawCheckBox()->isChecked());
    EXPECT_FALSE(second.compactCheckBox()->isChecked());
    EXPECT_EQ(second.indentControl()->checkedId(), 0);
    EXPECT_EQ(second.inputModeControl()->checkedId(), 0);
    EXPECT_EQ(second.modeHelpLabel()->text(),
              "Standard JSON — the filter runs on each JSON value of the input pane.");
}

// Runs every case on the same form and model without resetting the options, so each click starts
// from the state the previous one left. Order matters: a case whose option was already set would
// change nothing and would count 0 instead of 1.
TEST_F(OptionsPopoverTest, EveryClickOnAnOptionCallsOnChangeOnceWithTheModelUpdated) {
    struct Case {
        const char* what;
        // Controls are looked up when the case runs, and the second function reads the model and
        // not the widget, so a control that only looks changed still fails.
        std::function<QAbstractButton*()> control;
        std::function<bool()> applied;
    };
    const std::vector<Case> cases = {
        {"compact", [&] { return form.compactCheckBox(); }, [&] { return model.isCompact(); }},
        {"raw", [&] { return form.rawCheckBox(); }, [&] { return model.isRaw(); }},
        {"sort keys", [&] { return form.sortKeysCheckBox(); }, [&] { return model.sortKeys(); }},
        {"indent 4", [&] { return form.indentControl()->button(1); },
         [&] { return model.indent() == IndentStyle::spaces(4); }},
        {"indent tab", [&] { return form.indentControl()->button(2); },
         [&] { return model.indent().isTab(); }},
        {"slurp", [&] { return form.inputModeControl()->button(2); },
         [&] { return model.inputMode() == InputMode::slurp; }},
        {"null input", [&] { return form.inputModeControl()->button(3); },
         [&] { return model.inputMode() == InputMode::nullInput; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changes = 0;
        click(c.control());
        EXPECT_TRUE(c.applied());
        EXPECT_EQ(changes, 1);
    }
    // Clicking the segment that is already selected changes nothing.
    changes = 0;
    // Segment 3 is still selected because the null input case ran last.
    QTest::mouseClick(form.inputModeControl()->button(3), Qt::LeftButton);
    EXPECT_EQ(changes, 0);
    // Toggling back is another change.
    click(form.compactCheckBox());
    // The first case switched compact on and no later case touched it, so this second click
    // switches it off.
    EXPECT_FALSE(model.isCompact());
    EXPECT_EQ(changes, 1);
}

// Writes to the model directly, as other code would. The count is never reset, so it climbs 1, 2,
// 3 with one step for each real change; the repeated setSortKeys(true) adds nothing because the
// value stays the same.
TEST_F(OptionsPopoverTest, ChangesByAnotherWriterCallOnChangeOnceAndUpdateTheControls) {
    model.setSortKeys(true);
    model.setSortKeys(true);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(form.sortKeysCheckBox()->isChecked());
    model.setInputMode(InputMode::raw);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(form.inputModeControl()->checkedId(), 1);
    EXPECT_EQ(form.modeHelpLabel()->text(),
              "Raw lines (-R) — each input line passed to the filter as a string.");
    model.setIndent(IndentStyle::tab());
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(form.indentControl()->checkedId(), 2);
}

// Adding a row, typing a name and removing the row all change the model's variables, yet none of
// them may reach the callback, which is for options only.
TEST_F(OptionsPopoverTest, VariableEditsAndAHiddenFormCallNothing) {
    QTest::mouseClick(form.addVariableButton(), Qt::LeftButton);
    ASSERT_EQ(form.rows().size(), 1);
    QTest::keyClicks(form.rows()[0]->nameField(), "x");
    QTest::mouseClick(form.rows()[0]->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(model.variables().isEmpty());
    EXPECT_EQ(changes, 0);

    // Once hidden, the form stays silent even for a real option change such as compact going from
    // off to on.
    form.hide();
    model.setIsCompact(true);
    EXPECT_EQ(changes, 0);
}

// Three spaces is a valid indent with no segment of its own. QButtonGroup gives -1 when no button
// is checked, so the form must clear the old selection instead of leaving a wrong one. A click on
// segment 0 then has to write two spaces, even though that segment was the one selected before.
TEST_F(OptionsPopoverTest, AnIndentOutsideTheSegmentsSelectsNoneUntilOneIsChosen) {
    model.setIndent(IndentStyle::spaces(3));
    EXPECT_EQ(form.indentControl()->checkedId(), -1);
    QTest::mouseClick(form.indentControl()->button(0), Qt::LeftButton);
    EXPECT_EQ(model.indent(), IndentStyle::spaces(2));
    EXPECT_EQ(form.indentControl()->checkedId(), 0);
}

TEST_F(OptionsPopoverTest, AddVariableReplacesTheEmptyLineWithANewRow) {
    EXPECT_TRUE(form.emptyVariablesLabel()->isVisible());
    EXPECT_EQ(form.emptyVariablesLabel()->text(), "None — variables become `$name` inside the filter.");
    EXPECT_TRUE(form.rows().isEmpty());

    QTest::mouseClick(form.addVariableButton(), Qt::LeftButton);
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(model.variables().size(), 1);
    const JQVariable added = model.variables()[0];
    EXPECT_TRUE(added.name.isEmpty());
    EXPECT_EQ(added.kind, JQVariable::Kind::string);
    EXPECT_TRUE(added.value.isEmpty());
    EXPECT_FALSE(form.emptyVariablesLabel()->isVisible());
    ASSERT_EQ(form.rows().size(), 1);
    VariableRow* row = form.rows()[0];
    // Kind string pairs with the value field, and the path field stays hidden; the two take turns
    // in the same row.
    EXPECT_EQ(row->kindPopup()->currentText(), "string (--arg)");
    EXPECT_TRUE(row->valueField()->isVisible());
    EXPECT_FALSE(row->pathField()->isVisible());
    EXPECT_EQ(row->valueField()->placeholderText(), "value");
    EXPECT_EQ(row->nameField()->placeholderText(), "name");
    // A new row has an empty name, which breaks the naming rule but is not painted as an error
    // before the user has typed. The help text still states the rule.
    EXPECT_NE(row->nameColor(), PanelStyle::warningColor());
    EXPECT_EQ(
        row->nameHelp(),
        "Names must start with a letter or underscore and contain only letters / digits / underscores.");

    QTest::mouseClick(form.addVariableButton(), Qt::LeftButton);
    ASSERT_EQ(model.variables().size(), 2);
    // Two untouched rows have the same empty name, kind and value, so the id is the one thing that
    // tells them apart.
    EXPECT_NE(model.variables()[0].id, model.variables()[1].id);
}

// Feeds variables through the model one at a time and checks colour and tooltip together. The
// first table covers typed values, the second covers file paths.
TEST_F(OptionsPopoverTest, NamesAndValuesAreCheckedAsTheyAreShown) {
    const QString existingFile = testsupport::writeScratchFile("data.json", "[1]");
    const QString folder = testsupport::scratchDir();
    // Lies in a subfolder that the test does not create, so the path cannot exist.
    const QString missing = QDir(folder).filePath("nowhere/missing.json");
    const QString rule =
        "Names must start with a letter or underscore and contain only letters / digits / underscores.";
    using K = JQVariable::Kind;
    struct Case {
        JQVariable variable;
        bool nameRed;
        QString nameHelp;
        bool valueRed;
        QString valueHelp;
    };
    // A name is red only when it is non-empty and invalid: \"1abc\" starts with a digit, while
    // \"\" gets the rule as help without the colour. The value \"{\" is fine as a string but red
    // as JSON, and an empty JSON value is left unmarked.
    const std::vector<Case> cases = {
        {variable("1abc"), true, rule, false, {}},
        {variable(""), false, rule, false, {}},
        {variable("my_var"), false, "Variable name (used as $my_var inside the filter)", false, {}},
        {variable("_x", K::string, "{"), false, "Variable name (used as $_x inside the filter)", false, {}},
        {variable("j", K::json, "{"), false, "Variable name (used as $j inside the filter)", true,
         "Not valid JSON. jq's --argjson will reject this value."},
        {variable("j", K::json, ""), false, "Variable name (used as $j inside the filter)", false, {}},
        {variable("j", K::json, "{\"x\":1}"),
         false,
         "Variable name (used as $j inside the filter)",
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable.name.toStdString() + " = " + c.variable.value.toStdString());
        model.setVariables({c.variable});
        // Each pass replaces the whole list, so there is one row and it belongs to the current
        // case.
        ASSERT_EQ(form.rows().size(), 1);
        VariableRow* row = form.rows()[0];
        EXPECT_EQ(row->nameColor() == PanelStyle::warningColor(), c.nameRed);
        EXPECT_EQ(row->nameField()->toolTip(), c.nameHelp);
        // Compares the colour the line edit paints with, since the row could report a colour it
        // never applied.
        EXPECT_EQ(row->nameField()->palette().color(QPalette::Text), row->nameColor());
        EXPECT_EQ(row->valueColor() == PanelStyle::warningColor(), c.valueRed);
        EXPECT_EQ(row->valueField()->toolTip(), c.valueHelp);
        EXPECT_TRUE(row->valueField()->isVisible());
        EXPECT_EQ(row->valueField()->placeholderText(),
                  c.variable.kind == K::json ? "JSON value, e.g. 42 or {\"x\":1}" : "value");
    }

    // The colour is kept as a tag and resolved inside the loop, because the secondary and primary
    // colours come from the palette of the field under test.
    struct FileCase {
        K kind;
        QString value;
        QString displayName;
        enum { secondary, red, primary } color;
        QString fieldHelp;
    };
    // An empty path is an invitation to choose, not an error, so it is shown in the secondary
    // colour. A missing file is red, and its help names the jq option that matches the kind. A
    // folder passes as existing, so the check is for existence and not for a regular file.
    const std::vector<FileCase> files = {
        {K::stringFile, "", "(no file)", FileCase::secondary, "Choose a file on disk"},
        {K::stringFile, missing, "missing.json", FileCase::red,
         "File does not exist at this path. jq's --rawfile will fail."},
        {K::jsonFile, missing, "missing.json", FileCase::red,
         "File does not exist at this path. jq's --slurpfile will fail."},
        {K::jsonFile, existingFile, "data.json", FileCase::primary, "Choose a file on disk"},
        {K::stringFile, folder, QFileInfo(folder).fileName(), FileCase::primary, "Choose a file on disk"},
    };
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.value.toStdString());
        model.setVariables({variable("f", c.kind, c.value)});
        VariableRow* row = form.rows()[0];
        FilePathField* field = row->pathField();
        EXPECT_TRUE(field->isVisible());
        EXPECT_FALSE(row->valueField()->isVisible());
        EXPECT_EQ(field->displayName(), c.displayName);
        const QColor expected = c.color == FileCase::red ? PanelStyle::warningColor()
                                : c.color == FileCase::secondary
                                    ? PanelStyle::secondaryColor(field->palette())
                                    : field->palette().color(QPalette::WindowText);
        EXPECT_EQ(field->textColor(), expected);
        EXPECT_EQ(field->toolTip(), c.fieldHelp);
        // The field shows just the last part of the path, so the full path has to be available as
        // help.
        EXPECT_EQ(field->nameHelp(), c.value.isEmpty() ? QString("No file chosen") : c.value);
    }
}

// Goes from string to raw file and back. The value is one piece of text shared by all kinds, so
// \"abc\" typed as a string becomes the path \"abc\" and returns unchanged.
TEST_F(OptionsPopoverTest, ChangingTheKindKeepsTheValue) {
    model.setVariables({variable("s")});
    VariableRow* row = form.rows()[0];
    QTest::keyClicks(row->valueField(), "abc");
    EXPECT_EQ(model.variables()[0].value, "abc");
    // QComboBox emits activated when the user picks an entry; emitting it here runs the same
    // handler without opening the list.
    emit row->kindPopup()->activated(2); // "raw file (--rawfile)"
    ASSERT_EQ(form.rows().size(), 1);
    // The row must be updated in place. A rebuilt one would leave this pointer dangling and would
    // lose the user's focus.
    EXPECT_EQ(form.rows()[0], row);
    EXPECT_EQ(model.variables()[0].kind, JQVariable::Kind::stringFile);
    EXPECT_EQ(model.variables()[0].value, "abc");
    EXPECT_TRUE(row->pathField()->isVisible());
    EXPECT_EQ(row->pathField()->displayName(), "abc");
    // No file is expected at the relative path \"abc\", so it gets the missing-file colour.
    EXPECT_EQ(row->pathField()->textColor(), PanelStyle::warningColor());
    emit row->kindPopup()->activated(0);
    EXPECT_EQ(row->valueField()->text(), "abc");
}

// Rows have to be tied to variables by id and not by position. With a, b, c, removing b moves c
// from index 2 to 1, and a row that remembered index 2 would then edit the wrong entry or run past
// the end.
TEST_F(OptionsPopoverTest, RemovingTheMiddleRowLeavesTheOthersOnTheirOwnVariables) {
    model.setVariables({variable("a"), variable("b"), variable("c")});
    const QList<JQVariable> before = model.variables();
    ASSERT_EQ(form.rows().size(), 3);
    VariableRow* first = form.rows()[0];
    VariableRow* last = form.rows()[2];
    QTest::mouseClick(form.rows()[1]->removeButton(), Qt::LeftButton);
    // Events queued by the removal run first, so the rows are compared in their settled state.
    QCoreApplication::processEvents();

    ASSERT_EQ(model.variables().size(), 2);
    EXPECT_EQ(model.variables()[0], before[0]);
    EXPECT_EQ(model.variables()[1], before[2]);
    ASSERT_EQ(form.rows().size(), 2);
    EXPECT_EQ(form.rows()[0], first);
    EXPECT_EQ(form.rows()[1], last);
    EXPECT_EQ(form.rows()[1]->variableID(), before[2].id);
    EXPECT_EQ(form.rows()[1]->nameField()->text(), "c");

    // Typing appends to \"c\" and gives \"c2\", which proves that the surviving row still writes
    // to its own variable after the shift.
    QTest::keyClicks(form.rows()[1]->nameField(), "2");
    EXPECT_EQ(model.variables()[0].name, "a");
    EXPECT_EQ(model.variables()[1].name, "c2");
}

// Each keystroke goes to the model, and the model's change comes back to the form. That round trip
// must not rebuild the row or set the text again, since QLineEdit::setText moves the caret to the
// end.
TEST_F(OptionsPopoverTest, TypingInARowKeepsItsFieldFocusAndCaret) {
    form.activateWindow();
    model.setVariables({variable("a"), variable("b")});
    VariableRow* row = form.rows()[1];
    QLineEdit* name = row->nameField();
    name->setFocus();
    QTest::keyClicks(name, "cd");
    // The text is \"bcd\" at this point. With the caret at 1, typing x gives \"bxcd\" and leaves
    // the caret at 2; a rewritten field would report 4.
    name->setCursorPosition(1);
    QTest::keyClicks(name, "x");
    EXPECT_EQ(model.variables()[1].name, "bxcd");
    EXPECT_EQ(form.rows()[1], row);
    EXPECT_EQ(name->text(), "bxcd");
    EXPECT_EQ(name->cursorPosition(), 2);
    EXPECT_EQ(form.focusWidget(), name);

    // Another writer's edit of a different variable leaves the field alone.
    QList<JQVariable> variables = model.variables();
    // The list is a copy that keeps the ids, so the form can see that only the first variable
    // differs.
    variables[0].value = "other";
    model.setVariables(variables);
    EXPECT_EQ(name->cursorPosition(), 2);
    EXPECT_EQ(form.focusWidget(), name);
}

// Replaces the process-wide file chooser with one that counts its calls and returns a prepared
// answer, so no dialog opens.
class FileChooserTest : public OptionsPopoverTest {
protected:
    // The installed function captures this fixture, so it must be removed before the fixture is
    // destroyed. It also clears away a chooser that a test has installed on top, because previous
    // holds the one from before the fixture.
    void TearDown() override { FilePathField::setFileChooser(previous); }

    // An empty optional stands for a cancelled dialog.
    std::optional<QString> answer;
    int asked = 0;
    // Installing a chooser returns the one it replaces, so this single initialiser both installs
    // and saves.
    FilePathField::FileChooser previous = FilePathField::setFileChooser([this](QWidget*) {
        ++asked;
        return answer;
    });
};

TEST_F(FileChooserTest, ChoosingAFileSetsThePathAndCancellingKeepsIt) {
    const QString chosen = testsupport::writeScratchFile("input.json", "{}");
    model.setVariables({variable("f", JQVariable::Kind::jsonFile, "old.json")});
    QPushButton* choose = form.rows()[0]->pathField()->chooseButton();

    answer = std::nullopt;
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(asked, 0); // the chooser opens on a later turn of the event loop
    ASSERT_TRUE(testsupport::waitFor([&] { return asked == 1; }));
    // A cancelled dialog must leave the old path in place and not blank it.
    EXPECT_EQ(model.variables()[0].value, "old.json");

    answer = chosen;
    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return model.variables()[0].value == chosen; }));
    EXPECT_EQ(form.rows()[0]->pathField()->displayName(), "input.json");
    // A chosen path is a variable edit, so it does not count as an option change.
    EXPECT_EQ(changes, 0);
}

// Starts a choice for variable a and removes a while the chooser is still running. The late answer
// must be dropped: a is gone, and b has moved into its old position 0, so a write by index would
// land in b.
TEST_F(FileChooserTest, AChoiceMadeAfterTheRowWentIsWrittenToItsVariableOnly) {
    const QString chosen = testsupport::writeScratchFile("late.json", "{}");
    model.setVariables(
        {variable("a", JQVariable::Kind::stringFile), variable("b", JQVariable::Kind::stringFile)});
    const QUuid bID = model.variables()[1].id;
    FilePathField::setFileChooser([&](QWidget*) -> std::optional<QString> {
        // The form goes away while the dialog is up.
        model.setVariables({model.variables()[1]});
        return chosen;
    });
    QTest::mouseClick(form.rows()[0]->pathField()->chooseButton(), Qt::LeftButton);
    // A fixed wait, because the expected result is that nothing gets written and there is no
    // condition to wait for. The list size of 1 below shows that the chooser did run, since only
    // the chooser shortens the list.
    QTest::qWait(50);
    ASSERT_EQ(model.variables().size(), 1);
    EXPECT_EQ(model.variables()[0].id, bID);
    EXPECT_TRUE(model.variables()[0].value.isEmpty());
}

// Compares the two layouts chosen by the last constructor argument. With false the width is fixed
// at 420 and the variable list stops at 130 pixels and scrolls; with true those figures are lower
// limits, and the list takes up extra room.
TEST(OptionsPopoverSizeTest, ThePopoverListScrollsAndThePaletteListGrows) {
    WindowModel model;
    QList<JQVariable> many;
    for (int i = 0; i < 12; ++i)
        many.append(variable(QStringLiteral("v%1").arg(i)));
    model.setVariables(many);

    OptionsPopover popover(&model, {}, false);
    popover.show();
    EXPECT_EQ(popover.minimumWidth(), 420);
    EXPECT_EQ(popover.maximumWidth(), 420);
    EXPECT_LE(popover.variablesArea()->height(), 130);
    // Content taller than the viewport is what makes the area scroll, so twelve rows must exceed
    // the capped height.
    EXPECT_GT(popover.variablesArea()->widget()->height(), popover.variablesArea()->viewport()->height());

    OptionsPopover palette(&model, {}, true);
    palette.resize(600, 900);
    palette.show();
    // Lets the layout settle at 600 by 900 before the sizes are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(palette.minimumWidth(), 420);
    EXPECT_EQ(palette.width(), 600);
    EXPECT_GE(palette.variablesArea()->minimumHeight(), 130);
    EXPECT_GT(palette.variablesArea()->height(), 130);
}

} // namespace

// Choose… in the toolbar's popover opens the file panel over the document window: the popup
// closes as the modal panel comes up, and the panel (and the choice) outlive it.
TEST(OptionsPopoverInPopupTest, ChooseOpensTheFilePanelThatOutlivesThePopup) {
    const QString chosen = testsupport::writeScratchFile("slurped.json", "[1]");
    WindowModel model;
    model.setVariables({variable("sf", JQVariable::Kind::jsonFile)});
    QWidget window;
    auto* anchor = new QPushButton(QStringLiteral("Options"), &window);
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DetachablePopoverController controller;
    controller.setAnchorView(anchor);
    controller.show(new OptionsPopover(&model, {}, false));
    ASSERT_NE(controller.popover(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    // Fetches the form back from the controller, so the test clicks the one that is really inside
    // the popup.
    auto* form = qobject_cast<OptionsPopover*>(controller.content());
    ASSERT_NE(form, nullptr);

    // QPointer turns null when the dialog is destroyed, which is how the test notices whether the
    // panel died with the popup.
    QPointer<QFileDialog> panel;
    QWidget* panelParent = nullptr;
    bool outlivedThePopup = false;
    // The click leads to a modal dialog, so the answer has to come from a timer that keeps firing
    // while the dialog is up.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks before the dialog appears do nothing, and so do ticks after it has been found, so
        // it is answered once.
        if (!dialog || panel)
            return;
        panel = dialog;
        panelParent = dialog->parentWidget();
        if (controller.popover())
            controller.popover()->close();
        // Deletions asked for with deleteLater are carried out now, so a panel owned by the popup
        // would already be gone when the next line looks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        outlivedThePopup = !panel.isNull();
        if (!panel)
            return;
        // Qt's own dialog has a line edit with this object name; if there is none, the file is
        // selected through the public call.
        if (auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(chosen);
        else
            panel->selectFile(chosen);
        // QFileDialog::accept is protected, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(panel, "accept");
    });
    answer.start();
    QTest::mouseClick(form->rows()[0]->pathField()->chooseButton(), Qt::LeftButton);
    // The timer may have found, accepted and lost the panel before this condition is looked at, so
    // the flag is tested as well as the pointer.
    ASSERT_TRUE(testsupport::waitFor([&] { return !panel.isNull() || outlivedThePopup; }));
    EXPECT_TRUE(testsupport::waitFor([&] { return model.variables()[0].value == chosen; }));
    EXPECT_TRUE(outlivedThePopup);
    // The parent is the document window and not the popup, which is why closing the popup leaves
    // the panel alive.
    EXPECT_EQ(panelParent, &window);
}
