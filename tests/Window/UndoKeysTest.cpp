#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/FindBar.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Editing/RedoKeys.h"
#include "tests/Window/TestWindow.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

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

// A line edit (the filter field, or one as the other windows have them), set to a new text with
// no undo history.
Editor lineEditor(const char* name, QLineEdit* line) {
    return {name, line, [line] { return line->text(); },
            [line](const QString& value) {
                line->setFocus();
                line->setText(value);
                line->setCursorPosition(int(value.size()));
            },
            [line] { line->undo(); }};
}

// A text pane, set to a new text with no undo history and the caret at its end.
Editor paneEditor(const char* name, QsciScintilla* pane) {
    return {name, pane, [pane] { return pane->text(); },
            [pane](const QString& value) {
                pane->setFocus();
                pane->setText(value);
                pane->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
                pane->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
            },
            [pane] { pane->undo(); }};
}

template <typename TextEdit> Editor textEditor(const char* name, TextEdit* edit) {
    return {name, edit, [edit] { return edit->toPlainText(); },
            [edit](const QString& value) {
                edit->setFocus();
                edit->setPlainText(value);
                edit->moveCursor(QTextCursor::End);
            },
            [edit] { edit->undo(); }};
}

// A shown document window whose runs only count themselves, with its filter field and input pane
// as editors.
struct ShownWindow {
    Editor filterField() const { return lineEditor("filter field", view->filterField()); }
    Editor inputPane() const { return paneEditor("input pane", view->inputEditor()->textView()); }

    WindowModel model;
    std::unique_ptr<AppSettings> settings = makeTestSettings();
    std::atomic<int> runs = 0;
    std::unique_ptr<ContentView> view = openTestWindow(model, *settings, &runs, true);
};

// Set in the child process that runs under a plain X session.
constexpr char kPlainXSession[] = "KESTRUM_TEST_PLAIN_X_SESSION";

} // namespace

// Ctrl+Shift+Z and Ctrl+Y redo, and Ctrl+Z undoes, in the filter field, the input pane, its find
// field and the kinds of text field the other windows have, whatever the platform's key scheme
// names; a menu item given a key the scheme leaves free takes it. Run here and, by the next test,
// under a plain X session.
TEST(UndoKeys, BothRedoKeysRedoInEveryEditableText) {
    const QList<QKeySequence> platformRedo = QKeySequence::keyBindings(QKeySequence::Redo);
    if (qEnvironmentVariableIsSet(kPlainXSession)) {
        ASSERT_FALSE(platformRedo.contains(QKeySequence(Qt::CTRL | Qt::Key_Y)))
            << "the plain X session's key scheme leaves Ctrl+Y out of Redo";
    }
    RedoKeys::install();
    ShownWindow window;
    ContentView* view = window.view.get();
    FindBar* findBar = view->inputEditor()->findBar();
    findBar->showBar();

    QWidget other;
    auto* column = new QVBoxLayout(&other);
    auto* line = new QLineEdit(&other);
    auto* plain = new QPlainTextEdit(&other);
    auto* rich = new QTextEdit(&other);
    rich->setAcceptRichText(false);
    auto* combo = new QComboBox(&other);
    combo->setEditable(true);
    for (QWidget* widget : std::initializer_list<QWidget*>{line, plain, rich, combo})
        column->addWidget(widget);

    const Editor inWindow[] = {
        window.filterField(),
        window.inputPane(),
        lineEditor("find field", findBar->searchField()),
    };
    const Editor inOtherWindow[] = {
        lineEditor("line edit", line),
        textEditor("plain text edit", plain),
        textEditor("text edit", rich),
        {"editable combo box", combo, [combo] { return combo->currentText(); },
         [combo](const QString& value) {
             combo->setFocus();
             combo->lineEdit()->setText(value);
         },
         [combo] { combo->lineEdit()->undo(); }},
    };
    const auto check = [](const Editor& editor) {
        EXPECT_EQ(effectOf(editor, Qt::CTRL | Qt::Key_Z), "undo") << editor.name;
        EXPECT_EQ(effectOf(editor, Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo") << editor.name;
        EXPECT_EQ(effectOf(editor, Qt::CTRL | Qt::Key_Y), "redo") << editor.name;
    };
    for (const Editor& editor : inWindow)
        check(editor);

    // Where the scheme leaves Ctrl+Y free, a menu item given it takes it, in the field and the pane.
    if (!platformRedo.contains(QKeySequence(Qt::CTRL | Qt::Key_Y))) {
        QAction item(QStringLiteral("Yank"));
        item.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
        item.setShortcutContext(Qt::ApplicationShortcut);
        view->addAction(&item);
        QSignalSpy triggered(&item, &QAction::triggered);
        for (const Editor& editor : inWindow) {
            EXPECT_EQ(effectOf(editor, Qt::CTRL | Qt::Key_Y), "") << editor.name;
            EXPECT_EQ(effectOf(editor, Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo") << editor.name;
        }
        EXPECT_EQ(triggered.count(), 2 * int(std::size(inWindow)));
        view->removeAction(&item);
    }

    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    for (const Editor& editor : inOtherWindow)
        check(editor);
    // Read-only texts are left alone.
    line->setReadOnly(true);
    EXPECT_FALSE(RedoKeys::redoInEditableText(line));
    EXPECT_FALSE(RedoKeys::redoInEditableText(&other));
}

// The test above, in a child process under an X server of its own with no desktop session: Qt's
// key scheme there names only Ctrl+Shift+Z for Redo.
TEST(UndoKeys, BothRedoKeysRedoUnderAPlainXSession) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "no Xvfb to hold a plain X session";
    QProcess server;
    const std::optional<QString> display = testsupport::startXServer(server, QSize(1280, 900));
    ASSERT_TRUE(display) << "the X server named no display";
    QProcessEnvironment environment = testsupport::plainXEnvironment(*display);
    environment.insert(QString::fromLatin1(kPlainXSession), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=UndoKeys.BothRedoKeysRedoInEveryEditableText")});
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    server.terminate();
    server.waitForFinished();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
}

// Every chord an editor of the platform or the text pane's own map undoes or redoes with does the
// same in the filter field and in the input pane: what works in one works in the other.
TEST(UndoKeys, TheFilterFieldAndTheInputPaneUndoAndRedoOnTheSameKeys) {
    ShownWindow window;
    const Editor editors[] = {window.filterField(), window.inputPane()};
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
