/*
 * Drives the row editors with simulated clicks and key presses and checks what they report back,
 * then checks the sizes and titles of two form parts. A row is found by its id: a test adds rows
 * with the add button, reads the ids from params() or headers(), and uses them to reach that row's
 * fields, toggle and remove button. What was typed is read from the editor's list again, so a list
 * taken earlier serves for its ids.
 */
#include "LanyardUI/RowEditors.h"
#include "LanyardUI/FormParts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

TEST(RowEditors, AddingTwiceGivesTwoEnabledEmptyRowsWithTheirOwnIds) {
    QueryParamsEditor editor;
    QSignalSpy changed(&editor, &RowListEditor::rowsChanged);
    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    const QList<QueryParam> params = editor.params();
    ASSERT_EQ(params.size(), 2);
    EXPECT_NE(params[0].id, params[1].id);
    for (const QueryParam& param : params) {
        EXPECT_TRUE(param.isEnabled);
        EXPECT_TRUE(param.name.isEmpty());
        EXPECT_TRUE(param.value.isEmpty());
    }
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(editor.addButton()->text(), "Add Parameter");
}

TEST(RowEditors, RemovingTheMiddleRowKeepsTheOthersAndTheirText) {
    HeadersEditor editor(QStringLiteral("Add Header"), std::nullopt);
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    // This copy is taken before anything is typed, so its names are empty; only its ids are used
    // from here on.
    const QList<HeaderField> rows = editor.headers();
    QTest::keyClicks(editor.nameFieldOf(rows[0].id), "First");
    QTest::keyClicks(editor.nameFieldOf(rows[2].id), "Third");
    QTest::keyClicks(editor.valueFieldOf(rows[2].id), "3");
    QTest::mouseClick(editor.removeButtonOf(rows[1].id), Qt::LeftButton);
    const QList<HeaderField> left = editor.headers();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].id, rows[0].id);
    EXPECT_EQ(left[0].name, "First");
    EXPECT_EQ(left[1].id, rows[2].id);
    EXPECT_EQ(left[1].name, "Third");
    EXPECT_EQ(editor.valueFieldOf(rows[2].id)->text(), "3");
    // The id of a removed row finds no field, so callers must allow for null.
    EXPECT_EQ(editor.nameFieldOf(rows[1].id), nullptr);
}

TEST(RowEditors, ToggleAndBlankNamesStayInTheListAsTyped) {
    HeadersEditor editor(QStringLiteral("Add Header"), std::nullopt);
    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    const QUuid id = editor.headers()[0].id;
    QTest::keyClicks(editor.nameFieldOf(id), "   ");
    editor.toggleOf(id)->click();
    const HeaderField row = editor.headers()[0];
    EXPECT_EQ(row.name, "   ");
    EXPECT_FALSE(row.isEnabled);
}

TEST(RowEditors, SettingTheSameRowsKeepsTheFieldBeingTypedIn) {
    HeadersEditor editor(QStringLiteral("Add Header"), std::nullopt);
    editor.show();
    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    const QUuid id = editor.headers()[0].id;
    QLineEdit* name = editor.nameFieldOf(id);
    name->setFocus();
    QTest::keyClicks(name, "Acce");
    // The cursor stands after two of the four characters; a field that was rebuilt or given its
    // text anew would have it elsewhere.
    name->setCursorPosition(2);
    QList<HeaderField> rows = editor.headers();
    // The new row goes in front, so the row being typed in moves from index 0 to 1 and can be
    // matched by its id but not by its place.
    rows.prepend(HeaderField{QUuid::createUuid(), QStringLiteral("Other"), {}, true});
    editor.setHeaders(rows);
    EXPECT_EQ(editor.nameFieldOf(id), name);
    EXPECT_EQ(name->cursorPosition(), 2);
    EXPECT_EQ(name->text(), "Acce");
}

TEST(RowEditors, CaptionShowsOnlyWhenGivenEvenWhenEmpty) {
    // A missing caption makes no label, while the empty QString below makes one with empty text.
    EXPECT_EQ(HeadersEditor(QStringLiteral("Add Header"), std::nullopt).captionLabel(), nullptr);
    HeadersEditor empty(QStringLiteral("Add Header"), QString());
    ASSERT_NE(empty.captionLabel(), nullptr);
    EXPECT_TRUE(empty.captionLabel()->text().isEmpty());
}

TEST(FormParts, LabelColumnKeepsItsWidthAndTitleLineFollowsTheTitle) {
    LabeledField field(QStringLiteral("A label far longer than its column can hold"), 128, new QLineEdit);
    field.resize(500, 40);
    field.show();
    EXPECT_EQ(field.label()->width(), 128);
    // The content starts after the 128 pixel column and a gap of 10, at x = 138.
    EXPECT_EQ(field.content()->x(), 128 + 10);

    EXPECT_EQ(FormCard(std::nullopt).titleLabel(), nullptr);
    // Unlike a caption, an empty title makes no label; a single space is enough to make one.
    EXPECT_EQ(FormCard(QString()).titleLabel(), nullptr);
    FormCard spaced(QStringLiteral(" "));
    ASSERT_NE(spaced.titleLabel(), nullptr);
}
