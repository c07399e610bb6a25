#include "Kestrum/Editing/FindBar.h"
#include "Kestrum/Editing/HighlightScheduler.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Editing/LineNumberRulerView.h"
#include "Kestrum/Editing/MainSplitView.h"
#include "Kestrum/Editing/PaneText.h"
#include "Kestrum/Language/JSONHighlighter.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/BuiltInColors.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/ThemeLibrary.h"

#include "tests/Editing/InputHost.h"
#include "tests/support/TestSupport.h"

#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using testsupport::waitFor;

int styleAt(QsciScintilla* view, long position) {
    return int(view->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position));
}

QByteArray paneText(QsciScintilla* view) {
    return paneBytes(view).toByteArray();
}

QString numberedLines(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("{\"line\": %1}\n").arg(i);
    return text;
}

bool isColoured(QsciScintilla* view) {
    return styleAt(view, 1) == int(HighlightRole::key);
}

TEST(InputEditor, ShowsTheTextColouredOnceHighlighted) {
    InputHost host{QStringLiteral("{\"a\": 1}")};
    HighlightingTextEditor editor(host.access(), {});
    ASSERT_TRUE(waitFor([&] { return isColoured(editor.textView()); }));
    EXPECT_EQ(paneText(editor.textView()), "{\"a\": 1}");
    EXPECT_EQ(styleAt(editor.textView(), 6), int(HighlightRole::number));
    EXPECT_FALSE(editor.textView()->isUndoAvailable());
    EXPECT_EQ(host.writes, 0);
}

TEST(InputEditor, TypingWritesTheModelOncePerEditAndTheSameTextInstallsNothing) {
    InputHost host{QStringLiteral("[1]")};
    HighlightingTextEditor editor(host.access(), {});
    ASSERT_TRUE(waitFor([&] { return styleAt(editor.textView(), 1) == int(HighlightRole::number); }));
    editor.textView()->setFocus();
    editor.textView()->setSelection(0, 1, 0, 2);   // the "1"
    QTest::keyClick(editor.textView(), Qt::Key_2); // typing over a selection: delete, then insert
    ASSERT_TRUE(waitFor([&] { return host.writes > 0; }));
    QTest::qWait(20);
    EXPECT_EQ(host.writes, 1);
    EXPECT_EQ(host.text, QStringLiteral("[2]"));

    // The host's re-render with the text it was just given applies nothing.
    editor.textView()->setSelection(0, 0, 0, 1);
    editor.updateView({});
    QTest::qWait(200);
    EXPECT_TRUE(editor.textView()->hasSelectedText());
    EXPECT_EQ(host.writes, 1);
}

TEST(InputEditor, UnusualLineBreaksAndSpacesSurviveAnUnrelatedEdit) {
    const QString original = QStringLiteral("{\"a\": 1,\r\n\"b\": \"x\ry\u00A0z\u2028w\"}\n");
    InputHost host{original};
    HighlightingTextEditor editor(host.access(), {});
    ASSERT_TRUE(waitFor([&] { return paneText(editor.textView()) == original.toUtf8(); }));
    editor.textView()->setFocus();
    editor.textView()->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClicks(editor.textView(), QStringLiteral("7"));
    ASSERT_TRUE(waitFor([&] { return host.writes > 0; }));
    EXPECT_EQ(host.text, original + QStringLiteral("7"));
    EXPECT_EQ(paneText(editor.textView()), (original + QStringLiteral("7")).toUtf8());
}

TEST(InputEditor, ACopyTakenAroundTheGapHoldsTheTextAndLeavesTheGap) {
    InputHost host{numberedLines(200)};
    HighlightingTextEditor editor(host.access(), {});
    QsciScintilla* view = editor.textView();
    ASSERT_TRUE(waitFor([&] { return paneText(view).size() > 100; }));
    // Typing in the middle leaves the editor's gap there; the copy must not move it.
    view->setFocus();
    const long middle = view->SendScintilla(QsciScintilla::SCI_GETLENGTH) / 2;
    view->SendScintilla(QsciScintilla::SCI_GOTOPOS, middle);
    QTest::keyClicks(view, QStringLiteral("x7"));
    const long gap = view->SendScintilla(QsciScintilla::SCI_GETGAPPOSITION);
    ASSERT_GT(gap, 0);
    ASSERT_LT(gap, view->SendScintilla(QsciScintilla::SCI_GETLENGTH));
    const QByteArray copy = paneBytesCopy(view);
    EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETGAPPOSITION), gap);
    EXPECT_EQ(copy, paneText(view));
    EXPECT_TRUE(copy.contains("x7"));
}

// Every key hands the host a reader of the text as it stood at that key, which another thread
// can read at any later time, whatever was typed, deleted, undone or replaced since; the line
// feeds come with it.
TEST(InputEditor, EachKeysReaderGivesThatKeysTextOnAnyThreadLater) {
    InputHost host{numberedLines(2000)};
    HighlightingTextEditor editor(host.access(), {});
    struct Handed {
        std::function<QByteArray()> read;
        QByteArray text;
        qint64 newlines;
    };
    std::vector<Handed> handed;
    QsciScintilla* view = editor.textView();
    editor.setUnreadAccess(
        {[&](qint64 size, std::function<QByteArray()> read, qint64 newlines, bool endsWithLineFeed) {
             const QByteArray text = paneText(view);
             EXPECT_EQ(size, text.size());
             EXPECT_EQ(endsWithLineFeed, text.endsWith('\n'));
             handed.push_back({std::move(read), text, newlines});
         },
         [] { return true; }});
    ASSERT_TRUE(waitFor([&] { return paneText(view) == numberedLines(2000).toUtf8(); }));
    view->setFocus();
    const auto settle = [] { QCoreApplication::sendPostedEvents(); };
    view->SendScintilla(QsciScintilla::SCI_GOTOPOS, 5000L);
    QTest::keyClicks(view, QStringLiteral("ab"));
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    QTest::keyClick(view, Qt::Key_Backspace);
    settle();
    view->setSelection(3, 0, 40, 5); // typing over a selection of many lines
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("é"));
    QCoreApplication::sendEvent(view, &accented);
    settle();
    view->undo();
    settle();
    view->redo();
    settle();
    view->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClicks(view, QStringLiteral("}"));
    settle();
    view->SendScintilla(QsciScintilla::SCI_DOCUMENTSTART);
    QTest::keyClick(view, Qt::Key_Delete);
    settle();
    editor.replaceText(QStringLiteral("[1,\n2]"), QStringLiteral("Format JSON"));
    settle();
    QTest::keyClicks(view, QStringLiteral("0"));
    settle();
    ASSERT_GE(handed.size(), 7u);
    EXPECT_EQ(editor.copiedSnapshotCount(), 0); // every one built from the edits
    EXPECT_TRUE(std::any_of(handed.begin(), handed.end(),
                            [](const Handed& each) { return each.text.contains("\xc3\xa9"); }));
    for (size_t i = 0; i < handed.size(); ++i) {
        QByteArray read;
        std::thread([&] { read = handed[i].read(); }).join();
        EXPECT_EQ(read, handed[i].text) << i;
        EXPECT_EQ(handed[i].newlines, handed[i].text.count('\n')) << i;
    }
}

TEST(InputEditor, UndoAfterAHighlightUndoesTheTypingOnly) {
    InputHost host{QStringLiteral("{\"a\": 1}")};
    HighlightingTextEditor editor(host.access(), {});
    ASSERT_TRUE(waitFor([&] { return isColoured(editor.textView()); }));
    editor.textView()->setFocus();
    editor.textView()->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClick(editor.textView(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return host.writes == 1 && !editor.scheduler().isBusy(); }));
    QTest::qWait(50);
    editor.textView()->undo();
    ASSERT_TRUE(waitFor([&] { return host.writes == 2; }));
    EXPECT_EQ(host.text, QStringLiteral("{\"a\": 1}"));
    EXPECT_FALSE(editor.textView()->isUndoAvailable());
    editor.textView()->redo();
    ASSERT_TRUE(waitFor([&] { return host.writes == 3; }));
    EXPECT_EQ(host.text, QStringLiteral("{\"a\": 1} "));
}

TEST(InputEditor, AKeystrokeDeepInTheTextDoesNotScroll) {
    InputHost host{numberedLines(10'000)};
    HighlightingTextEditor editor(host.access(), {});
    editor.resize(600, 400);
    editor.show();
    ASSERT_TRUE(waitFor([&] { return isColoured(editor.textView()); }));
    QsciScintilla* view = editor.textView();
    view->setFocus();
    view->setCursorPosition(5000, 3);
    view->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, 4990);
    const long firstLine = view->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE);
    QTest::keyClick(view, Qt::Key_X);
    ASSERT_TRUE(waitFor([&] { return host.writes == 1 && !editor.scheduler().isBusy(); }));
    QTest::qWait(50);
    EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE), firstLine);
    // A resize and a restyle keep it too.
    editor.resize(640, 420);
    editor.updateView({false, 7, 3});
    QTest::qWait(20);
    EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE), firstLine);
}

TEST(InputEditor, TextFromOutsideStartsAtTheTop) {
    InputHost host{numberedLines(2000)};
    HighlightingTextEditor editor(host.access(), {});
    editor.resize(600, 400);
    editor.show();
    ASSERT_TRUE(waitFor([&] { return isColoured(editor.textView()); }));
    editor.textView()->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, 1500);
    host.text = numberedLines(1900);
    editor.updateView({});
    ASSERT_TRUE(waitFor([&] { return paneText(editor.textView()) == host.text.toUtf8(); }));
    EXPECT_EQ(editor.textView()->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE), 0);
    EXPECT_FALSE(editor.textView()->isUndoAvailable());
}

TEST(InputEditor, LargeInputModeShowsPlainTextAtOnceAndTypingColoursNothing) {
    InputHost host{QStringLiteral("{\"a\": 1}")};
    HighlightingTextEditor editor(host.access(), {true, 0, 0});
    EXPECT_EQ(paneText(editor.textView()), "{\"a\": 1}");
    EXPECT_EQ(styleAt(editor.textView(), 1), PaneStyle::plain);
    editor.textView()->setFocus();
    editor.textView()->SendScintilla(QsciScintilla::SCI_DOCUMENTSTART);
    QTest::keyClick(editor.textView(), Qt::Key_BracketLeft);
    ASSERT_TRUE(waitFor([&] { return host.writes == 1; }));
    QTest::qWait(200);
    EXPECT_EQ(styleAt(editor.textView(), 2), PaneStyle::plain);

    editor.updateView({false, 0, 0});
    ASSERT_TRUE(waitFor([&] { return styleAt(editor.textView(), 2) == int(HighlightRole::key); }));
}

TEST(InputEditor, ClearingAWideInputLeavesNoHorizontalScrollRange) {
    InputHost host{QStringLiteral("\"") + QString(300, u'x') + QStringLiteral("\"")};
    HighlightingTextEditor editor(host.access(), {});
    editor.resize(400, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QsciScintilla* text = editor.textView();
    auto scrollRange = [&] {
        text->viewport()->repaint();
        QCoreApplication::processEvents();
        return text->horizontalScrollBar()->maximum();
    };
    ASSERT_TRUE(waitFor([&] { return scrollRange() > 0; }));
    // Clear replaces the whole text in one undoable step; the empty pane has nothing to scroll.
    ASSERT_TRUE(editor.replaceText(QString(), QStringLiteral("Clear Input")));
    EXPECT_TRUE(waitFor([&] { return scrollRange() == 0; }));
}

TEST(InputEditor, ANamedReplacementIsOneUndoStep) {
    InputHost host{QStringLiteral("{\"a\":1}")};
    HighlightingTextEditor editor(host.access(), {});
    ASSERT_TRUE(waitFor([&] { return !editor.scheduler().isBusy() && isColoured(editor.textView()); }));
    ASSERT_TRUE(editor.replaceText(QStringLiteral("{\n  \"a\": 1\n}"), QStringLiteral("Format JSON")));
    EXPECT_EQ(host.text, QStringLiteral("{\n  \"a\": 1\n}"));
    EXPECT_EQ(editor.undoActionName(), QStringLiteral("Format JSON"));
    editor.textView()->undo();
    ASSERT_TRUE(waitFor([&] { return host.text == QStringLiteral("{\"a\":1}"); }));
    EXPECT_TRUE(editor.undoActionName().isEmpty());
}

// Undo and Redo name the named replacement they would undo or redo, through a stack of two.
TEST(InputEditor, UndoAndRedoNameTheReplacementTheyWouldUndoOrRedo) {
    InputHost host{QStringLiteral("{\"a\":1}")};
    HighlightingTextEditor editor(host.access(), {});
    ASSERT_TRUE(waitFor([&] { return !editor.scheduler().isBusy() && isColoured(editor.textView()); }));
    QsciScintilla* view = editor.textView();
    const auto names = [&] { return std::pair{editor.undoActionName(), editor.redoActionName()}; };
    using Names = std::pair<QString, QString>;
    ASSERT_TRUE(editor.replaceText(QStringLiteral("{\n  \"a\": 1\n}"), QStringLiteral("Format JSON")));
    ASSERT_TRUE(editor.replaceText(QString(), QStringLiteral("Clear Input")));
    EXPECT_EQ(names(), Names("Clear Input", ""));
    view->undo();
    EXPECT_EQ(names(), Names("Format JSON", "Clear Input"));
    view->undo();
    EXPECT_EQ(names(), Names("", "Format JSON"));
    view->redo();
    EXPECT_EQ(names(), Names("Format JSON", "Clear Input"));
    view->redo();
    EXPECT_EQ(names(), Names("Clear Input", ""));
    view->undo();
    // Typing starts a history of its own above the step.
    view->setFocus();
    QTest::keyClicks(view, QStringLiteral("x"));
    EXPECT_EQ(names(), Names("", ""));
    ASSERT_TRUE(waitFor([&] { return host.text.endsWith('x') || host.text.startsWith('x'); }));
}

QByteArray paneStyles(QsciScintilla* view) {
    QByteArray styles;
    const long length = view->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    for (long i = 0; i < length; ++i)
        styles += char(styleAt(view, i));
    return styles;
}

TEST(InputEditor, EditsRestyleToTheSameStylesAsAFullPass) {
    struct Edit {
        const char* name;
        long position; // from the end when negative
        long removed;
        QByteArray inserted;
    };
    const Edit edits[] = {
        {"a digit inside a number", 9, 0, "7"},
        {"a quote that turns the rest into a string", 2, 0, "\""},
        {"the quote taken out again", 2, 1, ""},
        {"a line removed in the middle", 13, 14, ""},
        {"a key typed over", 3, 4, "word"},
        {"a value appended at the end", -2, 0, ", {\"z\": null}"},
        {"everything after the first brace", 1, -1, ""},
    };
    InputHost host{numberedLines(6)};
    HighlightingTextEditor editor(host.access(), {});
    QsciScintilla* view = editor.textView();
    ASSERT_TRUE(waitFor([&] { return isColoured(view) && !editor.scheduler().isBusy(); }));
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const long length = view->SendScintilla(QsciScintilla::SCI_GETLENGTH);
        const long position = edit.position < 0 ? length + edit.position + 1 : edit.position;
        const long removed = edit.removed < 0 ? length - position : edit.removed;
        view->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, position, position + removed);
        view->SendScintilla(QsciScintilla::SCI_REPLACETARGET, edit.inserted.size(),
                            edit.inserted.constData());
        const int writes = host.writes;
        ASSERT_TRUE(waitFor([&] { return host.writes > writes && !editor.scheduler().isBusy(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(paneStyles(view), highlightStyles(paneBytes(view)));
    }
}

// A line over the long-line limit: records with two- and four-byte characters and a tab.
QByteArray longRecordsLine() {
    return '[' +
           QByteArray("{\"k\":\"\xC3\xA9\t\xF0\x9F\x98\x80\",\"n\":12},").repeated(kLongLineBytes / 20) +
           "null]";
}

// Whether the pane shows `line`, which starts at `from`, in its tokens' colours with no two
// neighbouring characters in one style.
bool shownCharacterByCharacter(QsciScintilla* view, long from, const QByteArray& line) {
    std::vector<int> roles(size_t(line.size()), PaneStyle::plain);
    for (const HighlightRun& run : highlightRuns(line))
        std::fill_n(roles.begin() + run.offset, run.length, int(run.role));
    int previous = -1;
    for (qsizetype at = 0; at < line.size();) {
        const int style = styleAt(view, from + long(at));
        if (style % PaneStyle::twin != roles[size_t(at)] || style == previous)
            return false;
        previous = style;
        at += jsonhighlight::scalarLength(static_cast<unsigned char>(line[at]));
    }
    return true;
}

// A text from outside whose colours take longer than the fallback's delay is shown plain
// meanwhile, unless it has a line too long to lay out twice: that one waits for its colours.
TEST(InputEditor, ALongLineWaitsForItsColoursWhereOtherTextsAreShownPlainFirst) {
    for (const bool longLine : {false, true}) {
        SCOPED_TRACE(longLine ? "a long line" : "short lines");
        InputHost host{QStringLiteral("[0]")};
        HighlightingTextEditor editor(host.access(), {});
        QsciScintilla* view = editor.textView();
        ASSERT_TRUE(waitFor([&] { return !editor.scheduler().isBusy() && paneText(view) == "[0]"; }));
        std::vector<std::function<void()>> passes;
        std::vector<std::function<void()>> delayed;
        editor.scheduler().setBackgroundRunner(
            [&](std::function<void()> work) { passes.push_back(std::move(work)); });
        editor.scheduler().setDelayedCaller(
            [&](int, QObject*, std::function<void()> call) { delayed.push_back(std::move(call)); });
        const QByteArray text = longLine ? longRecordsLine() : QByteArray("{\"a\": 1}\n[2]\n");
        host.text = QString::fromUtf8(text);
        editor.updateView({});
        ASSERT_EQ(passes.size(), 1u);
        // The delay runs out before the colours are there.
        for (const std::function<void()>& call : delayed)
            call();
        EXPECT_EQ(paneText(view), longLine ? QByteArray("[0]") : text);
        passes[0]();
        ASSERT_TRUE(waitFor([&] { return !editor.scheduler().isBusy(); }));
        EXPECT_EQ(paneText(view), text);
        EXPECT_EQ(paneStyles(view), highlightStyles(text));
    }
}

TEST(InputEditor, ALongLineKeepsItsBytesAndColoursThroughTypingAndUndo) {
    const QByteArray first = "{\"a\": 1}\n";
    const QByteArray longLine = longRecordsLine();
    const QByteArray original = first + longLine + "\r\n[true]";
    InputHost host{QString::fromUtf8(original)};
    HighlightingTextEditor editor(host.access(), {});
    QsciScintilla* view = editor.textView();
    ASSERT_TRUE(waitFor([&] { return isColoured(view) && !editor.scheduler().isBusy(); }));
    ASSERT_EQ(paneText(view), original);
    const long lastLine = long(original.size()) - 6;
    const auto checkStyles = [&](const QByteArray& shownLongLine) {
        const long longLength = long(shownLongLine.size());
        EXPECT_TRUE(shownCharacterByCharacter(view, first.size(), shownLongLine));
        EXPECT_EQ(styleAt(view, 1), int(HighlightRole::key));
        EXPECT_EQ(styleAt(view, lastLine + longLength - long(longLine.size()) + 1),
                  int(HighlightRole::keyword));
    };
    checkStyles(longLine);

    // Typing in the middle of the long line, an ASCII and a two-byte character.
    view->setFocus();
    const long middle = long(first.size() + longLine.indexOf("\"n\"", longLine.size() / 2));
    view->SendScintilla(QsciScintilla::SCI_GOTOPOS, middle);
    QTest::keyClick(view, Qt::Key_X);
    QTest::sendKeyEvent(QTest::Click, view, Qt::Key_Eacute, QStringLiteral("\u00E9"), Qt::NoModifier);
    QByteArray typed = original;
    typed.insert(middle, "x\xC3\xA9");
    ASSERT_TRUE(waitFor([&] { return host.text.toUtf8() == typed && !editor.scheduler().isBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(paneText(view), typed);
    checkStyles(typed.mid(first.size(), longLine.size() + 3));
    EXPECT_EQ(paneStyles(view), highlightStyles(paneBytes(view)));

    while (view->isUndoAvailable())
        view->undo();
    ASSERT_TRUE(waitFor([&] { return host.text.toUtf8() == original && !editor.scheduler().isBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(paneText(view), original);
    checkStyles(longLine);
    view->redo();
    ASSERT_TRUE(waitFor([&] { return host.text.toUtf8() == typed; }));
    EXPECT_EQ(paneText(view), typed);
}

// Undoing or redoing a replacement of the whole text puts the text on its other side back at
// once, in the colours it had (a long line character by character, as any new text is put in),
// never through the editor's own undo, which puts a long line back in one style and lays it out
// for tens of seconds; typing on either side stays undoable, in order. In large-input mode the
// text comes back plain, character by character.
TEST(InputEditor, UndoAndRedoOfAReplacementPutTheTextBackInItsColoursWithTheTypingAround) {
    const QByteArray original = longRecordsLine();
    InputHost host{QString::fromUtf8(original)};
    HighlightingTextEditor editor(host.access(), {});
    QsciScintilla* view = editor.textView();
    ASSERT_TRUE(waitFor(
        [&] { return shownCharacterByCharacter(view, 0, original) && !editor.scheduler().isBusy(); }));
    view->setFocus();
    view->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClick(view, Qt::Key_Space);
    const QByteArray typed = original + ' ';
    ASSERT_TRUE(waitFor([&] { return host.text.toUtf8() == typed && !editor.scheduler().isBusy(); }));
    const QByteArray formatted = "[\n  1\n]";
    ASSERT_TRUE(editor.replaceText(QString::fromUtf8(formatted), QStringLiteral("Format JSON")));
    view->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClick(view, Qt::Key_X);
    ASSERT_TRUE(waitFor([&] { return host.text.toUtf8() == formatted + 'x'; }));

    struct Step {
        const char* name;
        bool undo;
        QByteArray text;
        const char* undoName;
        const char* redoName;
    };
    const Step steps[] = {
        {"the typing after it undone", true, formatted, "", ""},
        {"the replacement undone", true, typed, "", "Format JSON"},
        {"the typing before it undone", true, original, "", ""},
        {"the typing before it redone", false, typed, "", ""},
        {"the replacement redone", false, formatted, "Format JSON", ""},
        {"the typing after it redone", false, formatted + 'x', "", ""},
        {"the typing after it undone again", true, formatted, "", ""},
        {"the replacement undone again", true, typed, "", "Format JSON"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.undo ? view->undo() : view->redo();
        // At once, with no turn of the event loop.
        EXPECT_TRUE(paneText(view) == step.text);
        EXPECT_EQ(editor.undoActionName(), step.undoName);
        EXPECT_EQ(editor.redoActionName(), step.redoName);
        if (QByteArray(step.name).contains("replacement")) {
            EXPECT_TRUE(host.text.toUtf8() == step.text);
            if (step.text == typed) {
                EXPECT_TRUE(shownCharacterByCharacter(view, 0, typed));
            }
        }
        ASSERT_TRUE(waitFor([&] { return host.text.toUtf8() == step.text && !editor.scheduler().isBusy(); }));
    }
    // Typing ends the redo history, the replacement with it.
    QTest::keyClick(view, Qt::Key_Y);
    EXPECT_FALSE(view->isRedoAvailable());
    EXPECT_TRUE(editor.redoActionName().isEmpty());

    InputHost large{QString::fromUtf8(original)};
    HighlightingTextEditor plain(large.access(), {true, 0, 0});
    ASSERT_TRUE(plain.replaceText(QString(), QStringLiteral("Clear Input")));
    plain.textView()->undo();
    EXPECT_TRUE(paneText(plain.textView()) == original);
    EXPECT_TRUE(large.text.toUtf8() == original);
    EXPECT_EQ(styleAt(plain.textView(), 0), PaneStyle::plain);
    EXPECT_EQ(styleAt(plain.textView(), 1), PaneStyle::plain + PaneStyle::twin);
    EXPECT_EQ(styleAt(plain.textView(), 2), PaneStyle::plain);
}

// An edit marks the text from the edit on as unstyled, and a paint of it asks for styles. A
// question left unanswered comes back at every paint (every blink of the caret), and the editor
// takes each one for a change of styles: it compares the painted lines with their layouts byte by
// byte, half a second per paint on a line of 20 MB.
TEST(InputEditor, PaintsAfterAnEditAskForNoStyles) {
    struct Case {
        const char* name;
        bool largeInputMode;
        QByteArray text;
    };
    const Case cases[] = {
        {"a long line, coloured", false, longRecordsLine()},
        {"a long line, large-input mode", true, longRecordsLine()},
        {"short lines, coloured", false, numberedLines(6).toUtf8()},
        {"short lines, large-input mode", true, numberedLines(6).toUtf8()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputHost host{QString::fromUtf8(c.text)};
        HighlightingTextEditor editor(host.access(), {c.largeInputMode, 0, 0});
        editor.resize(400, 300);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        QsciScintilla* view = editor.textView();
        // Both texts have a key at 2 (on the long line in the key's style or its twin).
        ASSERT_TRUE(waitFor([&] {
            return (c.largeInputMode || styleAt(view, 2) % PaneStyle::twin == int(HighlightRole::key)) &&
                   !editor.scheduler().isBusy();
        }));
        view->setFocus();
        view->SendScintilla(QsciScintilla::SCI_DOCUMENTSTART);
        // An insertion, then a deletion.
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Delete}) {
            const int writes = host.writes;
            QTest::keyClick(view, key);
            ASSERT_TRUE(waitFor([&] { return host.writes > writes && !editor.scheduler().isBusy(); }));
            QCoreApplication::processEvents();
            view->viewport()->repaint();
            QSignalSpy asked(view, &QsciScintillaBase::SCN_STYLENEEDED);
            for (int paint = 0; paint < 3; ++paint)
                view->viewport()->repaint();
            EXPECT_EQ(asked.count(), 0);
            EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETENDSTYLED),
                      view->SendScintilla(QsciScintilla::SCI_GETLENGTH));
        }
        EXPECT_EQ(host.text.toUtf8(), c.text.mid(1).prepend(' '));
    }
}

TEST(InputEditor, APassForAnOlderTextIsNotInstalled) {
    InputHost host{QStringLiteral("[1]")};
    HighlightingTextEditor editor(host.access(), {});
    QsciScintilla* view = editor.textView();
    ASSERT_TRUE(waitFor([&] { return styleAt(view, 1) == int(HighlightRole::number); }));
    ASSERT_TRUE(waitFor([&] { return !editor.scheduler().isBusy(); }));
    std::vector<std::function<void()>> passes;
    editor.scheduler().setBackgroundRunner(
        [&](std::function<void()> work) { passes.push_back(std::move(work)); });

    view->SendScintilla(QsciScintilla::SCI_INSERTTEXT, uintptr_t(2), "2"); // [12]
    ASSERT_TRUE(waitFor([&] { return passes.size() == 1; }));
    passes[0](); // finishes for "[12]"; its result waits in the event queue
    view->SendScintilla(QsciScintilla::SCI_INSERTTEXT, uintptr_t(0),
                        "ab"); // ab[12], before that result arrives
    ASSERT_TRUE(waitFor([&] { return passes.size() == 2; }));
    EXPECT_EQ(host.text, QStringLiteral("ab[12]"));
    // Installed, the old pass would have made the bracket now at 2 a number.
    EXPECT_EQ(styleAt(view, 2), int(HighlightRole::punctuation));
    passes[1]();
    QCoreApplication::processEvents();
    EXPECT_EQ(paneStyles(view), highlightStyles(paneBytes(view)));
}

TEST(InputEditor, FindBarSelectsMatchesIncrementally) {
    InputHost host{QStringLiteral("[\"apple\", \"pear\", \"apple\"]")};
    HighlightingTextEditor editor(host.access(), {});
    editor.show();
    ASSERT_TRUE(waitFor([&] { return !paneText(editor.textView()).isEmpty(); }));
    editor.textView()->setFocus();
    editor.findBar()->perform(FindBar::Action::showFindInterface);
    ASSERT_TRUE(editor.findBar()->isVisible());
    QTest::keyClicks(editor.findBar()->searchField(), QStringLiteral("apple"));
    int from = 0, index = 0, to = 0, end = 0;
    editor.textView()->getSelection(&from, &index, &to, &end);
    EXPECT_EQ(index, 2);
    QTest::keyClick(editor.findBar()->searchField(), Qt::Key_Return);
    editor.textView()->getSelection(&from, &index, &to, &end);
    EXPECT_EQ(index, 19);
    QTest::keyClick(editor.findBar()->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(editor.findBar()->isVisible());
}

HighlightingOutputView::View output(const QString& text, bool isError = false) {
    return {text, isError, false, 0, 0};
}

TEST(OutputView, AnOutputLongerThanTheBoundShowsItsFirstLinesAndSaysSo) {
    // The pane holds at most as much output as the largest input (here a bound of 1,000 bytes):
    // a longer output, plain or an error, shows its first whole lines and a notice; the window
    // keeps all of it.
    HighlightingOutputView::setMostShownBytes(1000);
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("  \"caf\u00e9 %1\",").arg(i);
    const QString whole = lines.join(QLatin1Char('\n'));
    for (const bool isError : {false, true}) {
        SCOPED_TRACE(isError ? "error" : "plain");
        HighlightingOutputView view(output({}));
        view.updateView({whole, isError, true, 0, 0});
        const QByteArray shown = paneText(view.textView());
        const qsizetype notice = shown.indexOf("\n\n\xE2\x80\xA6 The output pane shows the first ");
        ASSERT_GT(notice, 0);
        EXPECT_LE(notice, 1000);
        const QByteArray part = shown.left(notice);
        EXPECT_TRUE(whole.toUtf8().startsWith(part + '\n'));
        EXPECT_GT(part.size(), 900);
        EXPECT_TRUE(shown.endsWith("Copy and Save\xE2\x80\xA6 take all of it."));
        // Within the bound, all of it.
        view.updateView({lines.mid(0, 10).join(QLatin1Char('\n')), isError, true, 0, 0});
        EXPECT_EQ(paneText(view.textView()), lines.mid(0, 10).join(QLatin1Char('\n')).toUtf8());
    }
    HighlightingOutputView::setMostShownBytes(0);
}

TEST(OutputView, ShowsThePlaceholderWhileThereIsNoOutput) {
    HighlightingOutputView view(output({}));
    EXPECT_EQ(paneText(view.textView()), HighlightingOutputView::placeholderText().toUtf8());
    EXPECT_EQ(paneText(view.textView()), "Run a filter to see results\xE2\x80\xA6");
    EXPECT_EQ(styleAt(view.textView(), 0), PaneStyle::placeholder);
    EXPECT_TRUE(view.textView()->isReadOnly());
}

TEST(OutputView, ThePlaceholderIsNoLineOfOutput) {
    HighlightingOutputView view(output({}));
    QsciScintilla* text = view.textView();
    // No line number beside it, and the secondary colour, opaque as Scintilla draws it.
    EXPECT_TRUE(view.ruler()->isHidden());
    EXPECT_EQ(text->SendScintilla(QsciScintilla::SCI_GETMARGINWIDTHN, 0), 0);
    const QColor secondary = secondaryLabelColor();
    EXPECT_EQ(secondary.alpha(), 255);
    const long expected = secondary.red() | (secondary.green() << 8) | (secondary.blue() << 16);
    EXPECT_EQ(text->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, PaneStyle::placeholder), expected);

    view.updateView(output(QStringLiteral("1")));
    EXPECT_FALSE(view.ruler()->isHidden());
    EXPECT_EQ(text->SendScintilla(QsciScintilla::SCI_GETMARGINWIDTHN, 0), view.ruler()->ruleThickness());
    EXPECT_GT(view.ruler()->ruleThickness(), 0);

    view.updateView(output({}));
    EXPECT_TRUE(view.ruler()->isHidden());
    EXPECT_EQ(text->SendScintilla(QsciScintilla::SCI_GETMARGINWIDTHN, 0), 0);
}

TEST(OutputView, AHorizontalScrollBarOnlyWhileALineIsWiderThanThePane) {
    HighlightingOutputView view(output({}));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QsciScintilla* text = view.textView();
    auto scrollRange = [&] {
        // The scroll width is measured as lines are drawn.
        text->viewport()->repaint();
        QCoreApplication::processEvents();
        return text->horizontalScrollBar()->maximum();
    };
    EXPECT_EQ(scrollRange(), 0) << "the placeholder fits";

    view.updateView(output(QStringLiteral("\"") + QString(300, u'x') + QStringLiteral("\"")));
    ASSERT_TRUE(waitFor([&] { return paneText(text).size() == 302; }));
    // Scintilla widens its scroll range a moment after it has drawn the wide line.
    EXPECT_TRUE(waitFor([&] { return scrollRange() > 0; }));

    // A short output after a wide one: the width is measured again, and the bar has nothing to scroll.
    view.updateView(output(QStringLiteral("1")));
    ASSERT_TRUE(waitFor([&] { return paneText(text) == "1"; }));
    EXPECT_TRUE(waitFor([&] { return scrollRange() == 0; }));
}

TEST(OutputView, ErrorIsRedAndWrappedAndTheNextSuccessIsNot) {
    HighlightingOutputView view(output({}));
    view.updateView(output(QStringLiteral("jq: error: x is not defined"), true));
    EXPECT_EQ(paneText(view.textView()), "jq: error: x is not defined");
    EXPECT_EQ(styleAt(view.textView(), 0), PaneStyle::error);
    EXPECT_EQ(view.textView()->wrapMode(), QsciScintilla::WrapWord);
    EXPECT_FALSE(view.textView()->SendScintilla(QsciScintilla::SCI_GETHSCROLLBAR));
    EXPECT_EQ(view.textView()->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, PaneStyle::error) & 0xFF, 0xFF);

    view.updateView(output(QStringLiteral("{\"a\": 1}")));
    ASSERT_TRUE(waitFor([&] { return isColoured(view.textView()); }));
    EXPECT_EQ(view.textView()->wrapMode(), QsciScintilla::WrapNone);
    EXPECT_TRUE(view.textView()->SendScintilla(QsciScintilla::SCI_GETHSCROLLBAR));

    // The same text with the error flag changed is shown again in the other form.
    view.updateView(output(QStringLiteral("{\"a\": 1}"), true));
    EXPECT_EQ(styleAt(view.textView(), 1), PaneStyle::error);
}

// An error that dumps a large value is red but keeps its long line: wrapping lays the whole text
// out at once. The text itself is shown whole.
TEST(OutputView, AnErrorBeyondTheWrappingLimitKeepsItsLongLines) {
    HighlightingOutputView view(output({}));
    const QString atLimit =
        QStringLiteral("jq: error: ").leftJustified(HighlightingOutputView::kLongestWrappedError, 'x');
    view.updateView(output(atLimit, true));
    EXPECT_EQ(view.textView()->wrapMode(), QsciScintilla::WrapWord);

    const QString beyond = atLimit + QStringLiteral("y");
    view.updateView(output(beyond, true));
    EXPECT_EQ(paneText(view.textView()), beyond.toUtf8());
    EXPECT_EQ(styleAt(view.textView(), 0), PaneStyle::error);
    EXPECT_EQ(view.textView()->wrapMode(), QsciScintilla::WrapNone);
    EXPECT_TRUE(view.textView()->SendScintilla(QsciScintilla::SCI_GETHSCROLLBAR));
}

TEST(OutputView, TheSameOutputTwiceIsNotAppliedAgain) {
    HighlightingOutputView view(output(QStringLiteral("[true]")));
    ASSERT_TRUE(waitFor([&] { return styleAt(view.textView(), 1) == int(HighlightRole::keyword); }));
    // Mark the text so that a second application would show.
    view.textView()->SendScintilla(QsciScintilla::SCI_STARTSTYLING, 0L, 0x1f);
    view.textView()->SendScintilla(QsciScintilla::SCI_SETSTYLING, 1L, long(PaneStyle::error));
    view.updateView(output(QStringLiteral("[true]")));
    QTest::qWait(200);
    EXPECT_EQ(styleAt(view.textView(), 0), PaneStyle::error);
    EXPECT_FALSE(view.scheduler().isBusy());
}

TEST(OutputView, AnOutputOverTheLimitIsShownPlain) {
    QString huge = QStringLiteral("[") + QString(20'000'000, u'1') + QStringLiteral("]");
    HighlightingOutputView view(output(huge));
    EXPECT_EQ(view.textView()->SendScintilla(QsciScintilla::SCI_GETLENGTH), huge.size());
    // One line: the plain style and its twin, character by character.
    EXPECT_EQ(styleAt(view.textView(), 1), PaneStyle::twin + PaneStyle::plain);
    EXPECT_EQ(styleAt(view.textView(), 2), PaneStyle::plain);
    EXPECT_FALSE(view.scheduler().isBusy());
}

// A text installed plain is plain in every byte and styled to its end, so that no paint asks for
// styles: over a coloured text, over the same text in another style, and over itself.
TEST(OutputView, APlainInstallLeavesEveryByteInThePlainStyle) {
    HighlightingOutputView view(output(QStringLiteral("{\"a\": [1, true]}")));
    QsciScintilla* pane = view.textView();
    ASSERT_TRUE(waitFor([&] { return isColoured(pane) && !view.scheduler().isBusy(); }));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QByteArray other = "{\"b\": [2, false]}\n{\"c\": null}";
    const struct {
        const char* name;
        QByteArray text;
        int before; // the style the pane's text is put in first, or -1 to leave it
    } cases[] = {
        {"a new text over a coloured one", other, -1},
        {"the same text, shown as an error before", other, PaneStyle::error},
        {"the same text again", other, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before >= 0)
            installPaneText(pane, c.text, c.before);
        installPaneText(pane, c.text, PaneStyle::plain);
        EXPECT_EQ(paneText(pane), c.text);
        EXPECT_EQ(paneStyles(pane), QByteArray(c.text.size(), char(PaneStyle::plain)));
        EXPECT_EQ(pane->SendScintilla(QsciScintilla::SCI_GETENDSTYLED), c.text.size());
        QSignalSpy asked(pane, &QsciScintillaBase::SCN_STYLENEEDED);
        pane->viewport()->repaint();
        EXPECT_EQ(asked.count(), 0);
    }
}

TEST(OutputView, ALongLineIsShownCharacterByCharacterInItsColours) {
    const QByteArray longLine = longRecordsLine();
    const QByteArray text = "{\"a\": 1}\n" + longLine + "\n[true]\n";
    HighlightingOutputView view(output(QString::fromUtf8(text)));
    ASSERT_TRUE(waitFor([&] { return isColoured(view.textView()) && !view.scheduler().isBusy(); }));
    EXPECT_EQ(paneText(view.textView()), text);
    EXPECT_TRUE(shownCharacterByCharacter(view.textView(), 9, longLine));
    EXPECT_EQ(styleAt(view.textView(), long(text.size()) - 5), int(HighlightRole::keyword));
}

TEST(OutputView, ASchemeChangeRecoloursWithoutANewRun) {
    HighlightingOutputView view(output(QStringLiteral("{\"a\": 1}")));
    ASSERT_TRUE(waitFor([&] { return isColoured(view.textView()); }));
    const long keyColour =
        view.textView()->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, int(HighlightRole::key));
    const long background = view.textView()->SendScintilla(QsciScintilla::SCI_STYLEGETBACK, PaneStyle::plain);

    ColorSchemeStore& schemes = ColorSchemeStore::shared();
    schemes.setSingleName(QStringLiteral("Kestrum Slate"));
    schemes.refreshTheme();
    ASSERT_TRUE(schemes.theme().has_value());
    view.updateView({QStringLiteral("{\"a\": 1}"), false, false, schemes.generation(), 0});
    EXPECT_NE(view.textView()->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, int(HighlightRole::key)),
              keyColour);
    EXPECT_NE(view.textView()->SendScintilla(QsciScintilla::SCI_STYLEGETBACK, PaneStyle::plain), background);
    EXPECT_EQ(styleAt(view.textView(), 1), int(HighlightRole::key));
    EXPECT_FALSE(view.scheduler().isBusy());
}

TEST(Panes, ARestyleWithTheColoursAndFontTheyHaveSendsTheEditorNothing) {
    // A style handed to the editor, even one it has, makes it lay out every line in view again:
    // seconds for a line of megabytes. A font assignment that changes nothing (Restore Defaults
    // at the defaults) moves the font generation all the same.
    AppSettings& settings = AppSettings::shared();
    ColorSchemeStore& schemes = ColorSchemeStore::shared();
    const QString text = QStringLiteral("{\"a\": 1}");
    InputHost host{text};
    HighlightingTextEditor editor(host.access(), {false, schemes.generation(), settings.fontGeneration()});
    HighlightingOutputView output({text, false, false, schemes.generation(), settings.fontGeneration()});
    struct Case {
        const char* name;
        QsciScintilla* view;
        std::function<void()> update;
    };
    const Case cases[] = {
        {"input", editor.textView(),
         [&] {
             editor.updateView({false, schemes.generation(), settings.fontGeneration()});
         }},
        {"output", output.textView(),
         [&] {
             output.updateView({text, false, false, schemes.generation(), settings.fontGeneration()});
         }},
    };
    const double size = settings.fontSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitFor([&] { return isColoured(c.view); }));
        // A colour no scheme has: a style sent again would replace it.
        constexpr long kMarker = 0x123456;
        c.view->SendScintilla(QsciScintilla::SCI_STYLESETFORE, long(PaneStyle::plain), kMarker);
        settings.setFontSize(size);
        c.update();
        EXPECT_EQ(c.view->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, long(PaneStyle::plain)), kMarker);

        settings.setFontSize(size + 1);
        c.update();
        EXPECT_NE(c.view->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, long(PaneStyle::plain)), kMarker);
        EXPECT_EQ(c.view->SendScintilla(QsciScintilla::SCI_STYLEGETSIZE, long(QsciScintilla::STYLE_DEFAULT)),
                  long(size + 1));
        settings.setFontSize(size);
        c.update();
    }
}

// Output panes shown in windows of their own, each with a line the editor lays out at length.
struct LongLinePanes {
    static constexpr qsizetype kLineBytes = 2 * kLongLineBytes;

    explicit LongLinePanes(int count) {
        for (int i = 0; i < count; ++i) {
            auto pane = std::make_unique<HighlightingOutputView>(view());
            pane->resize(400, 200);
            pane->show();
            panes.push_back(std::move(pane));
        }
        for (const auto& pane : panes)
            EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    // The view a window gives its output pane after the scheme or font in use changed.
    static HighlightingOutputView::View view() {
        return {QString(kLineBytes, u'x'), false, true, ColorSchemeStore::shared().generation(),
                AppSettings::shared().fontGeneration()};
    }
    void activate(int index) {
        panes[size_t(index)]->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(panes[size_t(index)].get()));
    }
    // Every pane told of the change, as the windows' panes are.
    void announceChange() {
        for (const auto& pane : panes)
            if (pane)
                pane->updateView(view());
    }
    // Whether the pane draws with the colours and font in use.
    bool isCurrent(int index) const {
        QsciScintilla* textView = panes[size_t(index)]->textView();
        const PaneColors colors = currentPaneColors();
        const QColor& back = colors.background;
        const long style = QsciScintilla::STYLE_DEFAULT;
        return textView->SendScintilla(QsciScintilla::SCI_STYLEGETBACK, style) ==
                   long(back.red() | back.green() << 8 | back.blue() << 16) &&
               textView->SendScintilla(QsciScintilla::SCI_STYLEGETSIZEFRACTIONAL, style) ==
                   long(colors.palette.font.pointSizeF() * int(QsciScintilla::SC_FONT_SIZE_MULTIPLIER));
    }
    bool allCurrent() const {
        for (size_t i = 0; i < panes.size(); ++i)
            if (panes[i] && !isCurrent(int(i)))
                return false;
        return true;
    }

    std::vector<std::unique_ptr<HighlightingOutputView>> panes;
};

void useScheme(const char* name) {
    ColorSchemeStore& schemes = ColorSchemeStore::shared();
    schemes.setSingleName(QString::fromUtf8(name));
    schemes.refreshTheme();
    ASSERT_TRUE(schemes.theme().has_value());
}

TEST(PaneRestyle, PanesWithALongLineTakeTheNewColoursOnePerTurnTheActiveWindowFirst) {
    useScheme("Kestrum Light");
    LongLinePanes shown(3);
    // Laid out before the change, as a window's panes are.
    QCoreApplication::processEvents();
    shown.activate(1);

    useScheme("Kestrum Dark");
    shown.announceChange();
    EXPECT_TRUE(shown.isCurrent(1));
    EXPECT_FALSE(shown.isCurrent(0));
    EXPECT_FALSE(shown.isCurrent(2));
    EXPECT_TRUE(waitFor([&] { return shown.allCurrent(); }));

    // A pane without a long line is restyled at once, as a pane that is not shown.
    HighlightingOutputView shortPane({QStringLiteral("[1]"), false, true, 0, 0});
    shortPane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shortPane));
    LongLinePanes hidden(1);
    hidden.panes[0]->hide();
    useScheme("Kestrum Slate");
    shown.announceChange();
    hidden.announceChange();
    shortPane.updateView({QStringLiteral("[1]"), false, true, ColorSchemeStore::shared().generation(),
                          AppSettings::shared().fontGeneration()});
    EXPECT_TRUE(hidden.isCurrent(0));
    EXPECT_EQ(shortPane.textView()->SendScintilla(QsciScintilla::SCI_STYLEGETBACK,
                                                  long(QsciScintilla::STYLE_DEFAULT)),
              hidden.panes[0]->textView()->SendScintilla(QsciScintilla::SCI_STYLEGETBACK,
                                                         long(QsciScintilla::STYLE_DEFAULT)));
    EXPECT_TRUE(waitFor([&] { return shown.allCurrent(); }));
}

TEST(PaneRestyle, AChangeWhilePanesWaitEndsWithTheLastColoursAndFont) {
    useScheme("Kestrum Light");
    LongLinePanes shown(3);
    QCoreApplication::processEvents();
    shown.activate(0);
    AppSettings& settings = AppSettings::shared();
    const double size = settings.fontSize();

    useScheme("Kestrum Dark");
    shown.announceChange();
    ASSERT_FALSE(shown.isCurrent(2));
    // The second change comes before any turn: panes 1 and 2 still wait with the first.
    useScheme("Kestrum Slate");
    settings.setFontSize(size + 1);
    shown.announceChange();
    EXPECT_FALSE(shown.isCurrent(0)) << "restyled in the same turn as another long pane";
    EXPECT_TRUE(waitFor([&] { return shown.allCurrent(); }));
    // Nothing restyles them once more with an older change.
    QTest::qWait(50);
    EXPECT_TRUE(shown.allCurrent());
    settings.setFontSize(size);
    shown.announceChange();
    EXPECT_TRUE(waitFor([&] { return shown.allCurrent(); }));
}

TEST(PaneRestyle, APaneClosedBeforeItsTurnIsPassedOver) {
    useScheme("Kestrum Light");
    LongLinePanes shown(3);
    QCoreApplication::processEvents();
    shown.activate(0);

    useScheme("Kestrum Dark");
    shown.announceChange();
    ASSERT_FALSE(shown.isCurrent(1));
    shown.panes[1].reset();
    EXPECT_TRUE(waitFor([&] { return shown.allCurrent(); }));
    shown.panes[2].reset();
    QTest::qWait(20);
}

TEST(LineNumberRuler, WidensOnceWhenTheLineCountGainsADigit) {
    EXPECT_EQ(desiredRulerThickness(0, 7), 31);
    EXPECT_EQ(desiredRulerThickness(999, 7), 31);
    EXPECT_EQ(desiredRulerThickness(1000, 7), 38);

    InputHost host{QString()};
    HighlightingTextEditor editor(host.access(), {});
    QsciScintilla* view = editor.textView();
    EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETLINECOUNT), 1); // "" is one line
    const int narrow = editor.ruler()->ruleThickness();

    QSignalSpy widened(editor.ruler(), &LineNumberRulerView::thicknessChanged);
    host.text = QString(998, u'\n'); // 999 lines
    editor.updateView({});
    ASSERT_TRUE(waitFor([&] { return view->SendScintilla(QsciScintilla::SCI_GETLINECOUNT) == 999; }));
    QTest::qWait(20);
    EXPECT_EQ(widened.count(), 0);
    EXPECT_EQ(editor.ruler()->ruleThickness(), narrow);

    view->setFocus();
    view->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return widened.count() > 0; }));
    QTest::qWait(20);
    EXPECT_EQ(widened.count(), 1);
    EXPECT_GT(editor.ruler()->ruleThickness(), narrow);
    EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETMARGINWIDTHN, 0), editor.ruler()->ruleThickness());

    // Deleting within a line keeps it; deleting line breaks narrows it again.
    QTest::keyClicks(view, QStringLiteral("ab"));
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::qWait(20);
    EXPECT_EQ(widened.count(), 1);
    view->SendScintilla(QsciScintilla::SCI_SETSEL, 0L, 10L);
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return widened.count() == 2; }));
    EXPECT_EQ(editor.ruler()->ruleThickness(), narrow);
}

TEST(MainSplitView, AppliesTheFractionAtTheFirstRealWidthAndReportsResizes) {
    auto* input = new QWidget;
    auto* output = new QWidget;
    MainSplitView split(0.5, input, output);
    QSignalSpy reported(&split, &MainSplitView::fractionChanged);
    split.resize(1001, 300);
    EXPECT_FALSE(split.didApplyInitial()); // not laid out before it is shown
    split.show();
    ASSERT_TRUE(waitFor([&] { return split.didApplyInitial(); }));
    EXPECT_EQ(split.sizes(), (QList<int>{500, 500}));
    EXPECT_EQ(reported.count(), 0);

    split.resize(801, 300);
    ASSERT_TRUE(waitFor([&] { return reported.count() > 0; }));
    const QList<int> sizes = split.sizes();
    EXPECT_DOUBLE_EQ(reported.last().at(0).toDouble(), double(sizes[0]) / (sizes[0] + sizes[1]));
}

TEST(MainSplitView, KeepsBothPanesAtLeastTheMinimumWide) {
    MainSplitView split(0.05, new QWidget, new QWidget);
    split.resize(1001, 300);
    split.show();
    QTest::qWait(10);
    EXPECT_EQ(split.sizes().at(0), MainSplitView::kMinimumPaneWidth);
    split.setSizes({900, 100});
    EXPECT_GE(split.sizes().at(1), MainSplitView::kMinimumPaneWidth);
}

TEST(MainSplitView, RemembersTheFractionItWasMadeWith) {
    MainSplitView split(0.3, new QWidget, new QWidget);
    split.resize(1001, 300);
    split.show();
    QTest::qWait(10);
    EXPECT_EQ(split.sizes().at(0), 300);
    split.setDividerColor(QColor(Qt::red));
    EXPECT_EQ(split.dividerColor(), QColor(Qt::red));
    split.setDividerColor(std::nullopt);
    EXPECT_TRUE(split.styleSheet().isEmpty());
}

// With a scheme's divider colour, the panes still take a new appearance at once, in a window
// that is not active as in one that is: their headers are drawn in the new window colour.
TEST(MainSplitView, PanesUnderAColouredDividerTakeANewAppearanceAtOnce) {
    const QPalette before = QGuiApplication::palette();
    QGuiApplication::setPalette(SystemAppearance::darkPalette());
    auto* header = new QWidget;
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    MainSplitView split(0.5, header, new QWidget);
    split.setDividerColor(QColor(255, 0, 0, 90));
    split.resize(700, 200);
    split.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const auto drawn = [&] { return header->grab().toImage().pixelColor(5, 5); };
    EXPECT_EQ(drawn(), SystemAppearance::darkPalette().color(QPalette::Inactive, QPalette::Window));

    QGuiApplication::setPalette(SystemAppearance::lightPalette());
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn(), SystemAppearance::lightPalette().color(QPalette::Inactive, QPalette::Window));
    // The divider keeps its colour over the new window colour.
    EXPECT_EQ(split.dividerColor(), QColor(255, 0, 0, 90));
    QGuiApplication::setPalette(before);
}

} // namespace

// Real key events: the Edit menu shows the platform's Redo keys, and the pane must answer every
// one of them (the menu item leaves the key to the focused widget).
TEST(InputEditor, UndoAndRedoByTheirKeysKeepTheViewInPlace) {
    InputHost host{numberedLines(40)};
    HighlightingTextEditor editor(host.access(), {});
    editor.resize(600, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    ASSERT_TRUE(waitFor([&] { return isColoured(editor.textView()) && !editor.scheduler().isBusy(); }));
    QsciScintilla* view = editor.textView();
    view->setFocus();
    view->setCursorPosition(3, 5);
    QTest::keyClicks(view, QStringLiteral("ab"));
    ASSERT_TRUE(waitFor([&] { return host.writes == 1; }));
    const QString typed = host.text;
    const long firstLine = view->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE);
    const long xOffset = view->SendScintilla(QsciScintilla::SCI_GETXOFFSET);
    const QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    ASSERT_TRUE(redoKeys.contains(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z)));
    for (const QKeySequence& redoKey : redoKeys) {
        const QKeyCombination redo = redoKey[0];
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return host.text == numberedLines(40); }));
        QTest::keyClick(view, redo.key(), redo.keyboardModifiers());
        ASSERT_TRUE(waitFor([&] { return host.text == typed; }))
            << QKeySequence(redo).toString().toStdString();
        QTest::qWait(20);
        EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE), firstLine);
        EXPECT_EQ(view->SendScintilla(QsciScintilla::SCI_GETXOFFSET), xOffset);
    }
}

// Undoing a replacement of the whole text (Format JSON, Clear Input) brings the pane back to
// the place the user had before it, and redoing it to the place the user had after it, not to
// the end of the text put back or to its top.
TEST(InputEditor, UndoingOrRedoingAWholeTextReplacementGoesBackToTheUsersPlace) {
    const QString compact = numberedLines(1708);
    QString formatted;
    for (const QString& line : compact.split('\n', Qt::SkipEmptyParts))
        formatted += QStringLiteral("  ") + line + QLatin1Char('\n');
    InputHost host{compact};
    HighlightingTextEditor editor(host.access(), {});
    editor.resize(600, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    ASSERT_TRUE(waitFor([&] { return isColoured(editor.textView()) && !editor.scheduler().isBusy(); }));
    QsciScintilla* view = editor.textView();
    view->setFocus();
    const auto firstLine = [&] { return view->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE); };
    const auto caretLine = [&] {
        return view->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION,
                                   view->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS));
    };
    const auto lookAt = [&](long line) {
        view->SendScintilla(QsciScintilla::SCI_SETEMPTYSELECTION,
                            view->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line + 2));
        view->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, line);
    };
    const auto press = [&](QKeyCombination chord, const QString& expected) {
        QTest::keyClick(view, chord.key(), chord.keyboardModifiers());
        EXPECT_TRUE(waitFor([&] { return host.text == expected; }));
        QCoreApplication::processEvents();
    };

    const struct {
        const char* name;
        long before;
        long after;
    } places[] = {{"from the top", 0, 900}, {"from the middle", 800, 120}, {"staying put", 600, 600}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        lookAt(place.before);
        ASSERT_TRUE(editor.replaceText(formatted, QStringLiteral("Format JSON")));
        QCoreApplication::processEvents();
        lookAt(place.after);
        for (int round = 0; round < 2; ++round) {
            press(Qt::CTRL | Qt::Key_Z, compact);
            EXPECT_EQ(firstLine(), place.before);
            EXPECT_EQ(caretLine(), place.before + 2);
            press(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, formatted);
            EXPECT_EQ(firstLine(), place.after);
            EXPECT_EQ(caretLine(), place.after + 2);
        }
        press(Qt::CTRL | Qt::Key_Z, compact);
    }

    // Clear Input: the text brought back shows where the user was; the cleared pane its top.
    lookAt(800);
    ASSERT_TRUE(editor.replaceText(QString(), QStringLiteral("Clear Input")));
    press(Qt::CTRL | Qt::Key_Z, compact);
    EXPECT_EQ(firstLine(), 800);
    EXPECT_EQ(caretLine(), 802);
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, QString());
    EXPECT_EQ(firstLine(), 0);
    EXPECT_EQ(caretLine(), 0);
}

namespace {

// Watches a pane's viewport from the first paint of a text of `length` bytes on: whether the
// horizontal scroll bar already stood then, and how often the viewport was resized after it
// (every resize lays the visible lines out again: seconds on a line of megabytes).
struct FirstPaintWatch : QObject {
    FirstPaintWatch(QsciScintilla* view, long length) : view(view), length(length) {
        view->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted &&
            view->SendScintilla(QsciScintilla::SCI_GETLENGTH) == length) {
            painted = true;
            barAtFirstPaint = view->horizontalScrollBar()->isVisible();
        } else if (event->type() == QEvent::Resize && painted) {
            ++resizesAfter;
        }
        return false;
    }
    QsciScintilla* view;
    long length;
    bool painted = false;
    bool barAtFirstPaint = false;
    int resizesAfter = 0;
};

// One line far wider than the pane.
QString wideLine() {
    QString text = QStringLiteral("[1");
    while (text.size() < 6000)
        text += QStringLiteral(",1");
    return text + QLatin1Char(']');
}

void paintFor(QWidget* widget, int ms) {
    widget->update();
    QTest::qWait(ms);
}

} // namespace

TEST(InputEditor, AWideLineHasItsScrollBarBeforeItsFirstPaint) {
    InputHost host{QStringLiteral("[1]")};
    HighlightingTextEditor editor(host.access(), {});
    editor.resize(400, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    paintFor(&editor, 50);
    ASSERT_FALSE(editor.textView()->horizontalScrollBar()->isVisible());

    host.text = wideLine();
    FirstPaintWatch watch(editor.textView(), long(host.text.size()));
    editor.updateView({false, 1, 0});
    ASSERT_TRUE(waitFor([&] { return watch.painted; }));
    paintFor(editor.textView()->viewport(), 200);
    EXPECT_TRUE(watch.barAtFirstPaint);
    EXPECT_EQ(watch.resizesAfter, 0);
    EXPECT_TRUE(editor.textView()->horizontalScrollBar()->isVisible());
}

TEST(OutputView, AWideLineHasItsScrollBarBeforeItsFirstPaint) {
    HighlightingOutputView view(output({}));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    paintFor(&view, 50);
    ASSERT_FALSE(view.textView()->horizontalScrollBar()->isVisible());

    const QString wide = wideLine();
    FirstPaintWatch watch(view.textView(), long(wide.size()));
    view.updateView(output(wide));
    ASSERT_TRUE(waitFor([&] { return watch.painted; }));
    paintFor(view.textView()->viewport(), 200);
    EXPECT_TRUE(watch.barAtFirstPaint);
    EXPECT_EQ(watch.resizesAfter, 0);
    EXPECT_TRUE(view.textView()->horizontalScrollBar()->isVisible());

    // A narrow text after it: no bar, and none left over from the wide one.
    view.updateView(output(QStringLiteral("1")));
    ASSERT_TRUE(waitFor([&] { return paneText(view.textView()) == "1"; }));
    paintFor(view.textView()->viewport(), 50);
    EXPECT_TRUE(waitFor([&] { return !view.textView()->horizontalScrollBar()->isVisible(); }));
}
