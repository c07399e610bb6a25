#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "tests/Window/TestWindow.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QTest>

#include <functional>

namespace {

// One editable text of a document window, driven through its own widget.
struct Editor {
    const char* name;
    QWidget* widget;
    std::function<QString()> text;
    // The text `value`, with the caret at its end and nothing to undo or redo.
    std::function<void(const QString&)> reset;
    std::function<void()> undo;
};

// What `chord` does in `editor` where there is a typed key to undo, and where that key has been
// undone and can be redone: "undo", "redo", both or nothing.
QString effectOf(const Editor& editor, QKeyCombination chord) {
    QString effect;
    editor.reset(QStringLiteral("abc"));
    QTest::keyClicks(editor.widget, QStringLiteral("x"));
    EXPECT_EQ(editor.text(), "abcx") << editor.name;
    QTest::keyClick(editor.widget, chord.key(), chord.keyboardModifiers());
    if (editor.text() == "abc")
        effect += QStringLiteral("undo");

    editor.reset(QStringLiteral("abc"));
    QTest::keyClicks(editor.widget, QStringLiteral("x"));
    editor.undo();
    EXPECT_EQ(editor.text(), "abc") << editor.name;
    QTest::keyClick(editor.widget, chord.key(), chord.keyboardModifiers());
    if (editor.text() == "abcx")
        effect += QStringLiteral("redo");
    return effect;
}

} // namespace

// Every chord an editor of the platform or the text pane's own map undoes or redoes with does the
// same in the filter field and in the input pane: what works in one works in the other.
TEST(UndoKeys, TheFilterFieldAndTheInputPaneUndoAndRedoOnTheSameKeys) {
    WindowModel model;
    std::unique_ptr<AppSettings> settings = makeTestSettings();
    std::atomic<int> runs = 0;
    auto view = openTestWindow(model, *settings, &runs, true);
    FilterTextField* field = view->filterField();
    QsciScintilla* pane = view->inputEditor()->textView();

    const Editor editors[] = {
        {"filter field", field, [field] { return field->text(); },
         [field](const QString& value) {
             field->setFocus();
             field->setText(value); // a new text: no undo history
             field->setCursorPosition(int(value.size()));
         },
         [field] { field->undo(); }},
        {"input pane", pane, [pane] { return pane->text(); },
         [pane](const QString& value) {
             pane->setFocus();
             pane->setText(value);
             pane->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
             pane->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
         },
         [pane] { pane->undo(); }},
    };
    const QKeyCombination chords[] = {
        Qt::CTRL | Qt::Key_Z,
        Qt::CTRL | Qt::SHIFT | Qt::Key_Z,
        Qt::CTRL | Qt::Key_Y,
        Qt::ALT | Qt::Key_Backspace,
        Qt::ALT | Qt::SHIFT | Qt::Key_Backspace,
        Qt::CTRL | Qt::SHIFT | Qt::Key_Y,
        QKeyCombination(Qt::Key_F14),
    };
    for (const QKeyCombination chord : chords) {
        const QString name = QKeySequence(chord).toString();
        const QString inField = effectOf(editors[0], chord);
        const QString inPane = effectOf(editors[1], chord);
        EXPECT_EQ(inField, inPane) << name.toStdString();
    }
    // The keys the Edit menu shows.
    for (const Editor& editor : editors) {
        EXPECT_EQ(effectOf(editor, Qt::CTRL | Qt::Key_Z), "undo") << editor.name;
        EXPECT_EQ(effectOf(editor, Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo") << editor.name;
    }
}
