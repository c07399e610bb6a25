/*
 * Checks the text panes as assistive technology sees them, through Qt's accessibility interfaces.
 * Those count in UTF-16 code units while the editor counts in UTF-8 bytes, so the sample text
 * mixes characters of different widths to expose any confusion of the two. The tests go from the
 * bare offset conversion to reading, caret and selection, then to units around an offset. Edits
 * made through the interface must reach the host and the undo history, and the output pane must
 * offer no editing at all.
 */
#include "Kestrum/Editing/PaneAccessibility.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Editing/PaneText.h"
#include "Kestrum/Editing/TextViewSizing.h"

#include "tests/Editing/InputHost.h"
#include "tests/support/TestSupport.h"

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>

namespace {

using testsupport::waitFor;

// Two lines with characters of one to four UTF-8 bytes; "😀" is two UTF-16 code units.
const QString kText = QStringLiteral("{\"é\": \"a😀b\",\n\"€\": [1, 2]}");

// Null when the view has no accessible interface or that interface offers no text. Qt keeps the
// interface in its own cache, so callers must not delete it.
QAccessibleTextInterface* textOf(QsciScintilla* view) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    return accessible ? accessible->textInterface() : nullptr;
}

// The order of the members matters: the editor holds callbacks that point into host, so host is
// built first and destroyed last, and view is taken from the finished editor.
struct Pane {
    InputHost host{kText};
    HighlightingTextEditor editor{host.access(), {}};
    QsciScintilla* view = editor.textView();
    Pane() {
        // The text may reach the pane only after a turn of the event loop, so each test starts
        // once it is there. ASSERT macros cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(waitFor([&] { return paneBytes(view) == QByteArrayView(kText.toUtf8()); }));
    }
};

TEST(PaneAccessibility, OffsetsAreQtCharacterOffsetsOfTheBytes) {
    Pane pane;
    const QByteArray utf8 = kText.toUtf8();
    // Every character boundary of the text maps to the UTF-16 length of the text before it,
    // and back.
    for (qsizetype i = 0; i <= kText.size(); ++i) {
        // Offset 9 falls between the two halves of the emoji, where no character starts and no
        // byte position corresponds.
        if (i < kText.size() && kText.at(i).isLowSurrogate())
            continue;
        // For example, the "b" after the emoji is at offset 10 but at byte 13: the é adds one byte
        // and the emoji two.
        const qint64 position = kText.left(i).toUtf8().size();
        EXPECT_EQ(paneCharacterOffset(pane.view, position), i) << "byte " << position;
        EXPECT_EQ(panePositionOfOffset(pane.view, i), position) << "offset " << i;
    }
    // Offsets outside the text are clamped to its end or its start.
    EXPECT_EQ(panePositionOfOffset(pane.view, kText.size() + 5), utf8.size());
    EXPECT_EQ(panePositionOfOffset(pane.view, -3), 0);
}

TEST(PaneAccessibility, TheTextViewReadsItsTextCaretAndSelectionInCharacters) {
    Pane pane;
    QAccessibleTextInterface* text = textOf(pane.view);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane.view)->role(), QAccessible::EditableText);
    EXPECT_EQ(text->characterCount(), kText.size());
    EXPECT_EQ(text->text(0, kText.size()), kText);
    // The end is exclusive: "a" is at 7, the emoji takes 8 and 9, "b" is at 10.
    EXPECT_EQ(text->text(7, 11), QStringLiteral("a😀b"));

    text->setCursorPosition(10); // after the emoji
    // The editor's own caret is in bytes, 13 here, while the interface must still report 10.
    EXPECT_EQ(pane.view->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS), kText.left(10).toUtf8().size());
    EXPECT_EQ(text->cursorPosition(), 10);

    // One character, but two bytes in the editor; selectedText below confirms that the whole é was
    // taken.
    text->setSelection(0, 2, 3);
    EXPECT_EQ(text->selectionCount(), 1);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(2, 3));
    EXPECT_EQ(pane.view->selectedText(), QStringLiteral("é"));
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
}

TEST(PaneAccessibility, UnitsAroundAnOffset) {
    Pane pane;
    QAccessibleTextInterface* text = textOf(pane.view);
    ASSERT_NE(text, nullptr);
    // This is 14: the line feed is at offset 13 and belongs to the first line, so the unit
    // returned for that line includes it.
    const int secondLine = int(kText.indexOf(u'\n')) + 1;
    struct Case {
        const char* name;
        // A pointer to the at, after or before reader, which share one signature, so a single
        // table can drive all of them.
        QString (QAccessibleTextInterface::*read)(int, QAccessible::TextBoundaryType, int*, int*) const;
        int offset;
        QAccessible::TextBoundaryType boundary;
        QString expected;
        // -1 stands for no such unit; the end offset is then not checked.
        int expectedStart;
    };
    const Case cases[] = {
        {"character at the emoji", &QAccessibleTextInterface::textAtOffset, 8, QAccessible::CharBoundary,
         QStringLiteral("😀"), 8},
        {"line at", &QAccessibleTextInterface::textAtOffset, 3, QAccessible::LineBoundary,
         kText.left(secondLine), 0},
        {"line after", &QAccessibleTextInterface::textAfterOffset, 3, QAccessible::LineBoundary,
         kText.mid(secondLine), secondLine},
        {"line before", &QAccessibleTextInterface::textBeforeOffset, secondLine + 2,
         QAccessible::LineBoundary, kText.left(secondLine), 0},
        {"nothing before the first line", &QAccessibleTextInterface::textBeforeOffset, 3,
         QAccessible::LineBoundary, QString(), -1},
        {"whole text", &QAccessibleTextInterface::textAtOffset, 5, QAccessible::NoBoundary, kText, 0},
    };
    for (const Case& c : cases) {
        // -2 is neither a valid offset nor the -1 for nothing found, so a start the call left
        // unset fails the comparison.
        int start = -2, end = -2;
        EXPECT_EQ((text->*c.read)(c.offset, c.boundary, &start, &end), c.expected) << c.name;
        EXPECT_EQ(start, c.expectedStart) << c.name;
        if (c.expectedStart >= 0) {
            // The end is exclusive and in UTF-16 units: the emoji at 8 ends at 10.
            EXPECT_EQ(end, c.expectedStart + c.expected.size()) << c.name;
        }
    }
}

TEST(PaneAccessibility, EditsThroughItAreWrittenBackAndUndoable) {
    Pane pane;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pane.view);
    QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    // Replaces four UTF-16 units, six bytes, and must count as a single write to the host.
    editable->replaceText(7, 11, QStringLiteral("z"));
    ASSERT_TRUE(waitFor([&] { return pane.host.writes == 1; }));
    // replace() changes the string it is called on, so it works on a copy of the constant.
    EXPECT_EQ(pane.host.text, QString(kText).replace(QStringLiteral("a😀b"), QStringLiteral("z")));
    const QString replaced = pane.host.text;
    editable->insertText(0, QStringLiteral("😀"));
    ASSERT_TRUE(waitFor([&] { return pane.host.writes == 2; }));
    EXPECT_EQ(pane.host.text, QStringLiteral("😀") + replaced);
    // Two units, because the emoji is a surrogate pair; a length of 1 would split it.
    editable->deleteText(0, 2);
    ASSERT_TRUE(waitFor([&] { return pane.host.writes == 3; }));
    EXPECT_EQ(pane.host.text, replaced);
    // Takes back only the deletion, so the emoji returns while the earlier replacement stays. The
    // undo is written to the host like any other edit.
    pane.view->undo();
    ASSERT_TRUE(waitFor([&] { return pane.host.writes == 4; }));
    EXPECT_EQ(pane.host.text, QStringLiteral("😀") + replaced);
}

TEST(PaneAccessibility, TheOutputIsReadOnlyText) {
    HighlightingOutputView output({QStringLiteral("[\"ü\"]"), false, false, 0, 0});
    QsciScintilla* view = output.textView();
    ASSERT_TRUE(waitFor([&] { return paneBytes(view) == QByteArrayView("[\"\xC3\xBC\"]"); }));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().readOnly);
    // Besides the readOnly state, the missing interface leaves a client no editing calls to make.
    EXPECT_EQ(accessible->editableTextInterface(), nullptr);
    // Five UTF-16 units for six bytes, as the ü takes two.
    EXPECT_EQ(accessible->textInterface()->text(0, 5), QStringLiteral("[\"ü\"]"));
}

} // namespace
