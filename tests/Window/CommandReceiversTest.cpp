/*
 * Runs the format, clear and huge-file commands on test windows and checks the input text, the
 * status line and the undo history. Formatting delivers its result through the event loop, so the
 * tests wait for a change of status or text before they look; clearing and toggling act at once.
 * Commands sent through the shared AppCommands object reach only the window that the shared
 * KeyWindowTracker holds as key, so the last test sets the key window before each group of
 * signals.
 */
#include "Cinder/CLIEngine.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/InputFormatter.h"
#include "Kestrum/Window/RunRoad.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>

#include <array>

namespace {

// A test window built from its initial input text, with a format() that returns once the outcome
// is known.
struct CommandWindow : CommandTestWindow {
    using CommandTestWindow::CommandTestWindow;
    // Formats and waits until the status has been written (formatting clears it on success).
    void format() {
        // Success leaves the status empty, which it may already be. The placeholder makes the end
        // visible in both cases: it gives way to an empty text or to an error.
        view->runRoad().setStatus("formatting", false);
        view->formatter().formatInput();
        // A failed ASSERT leaves only this function, not the calling test, so the checks after
        // format() still run.
        ASSERT_TRUE(testsupport::waitFor([&] { return status() != "formatting"; }));
    }
};

} // namespace

TEST(CommandReceiversTest, FormatJSONPrettyPrintsEveryDocumentKeepingKeysAndNumbers) {
    // The long integer needs more digits than a double can hold, and 1.000 would shrink to 1 if it
    // were parsed and printed again. Both must come through digit for digit.
    CommandWindow w("{\"b\":1,\"a\":[1,2]}\n{\"big\":100000000000000000000000000001,\"x\":1.000}\n");
    // The window's own options do not apply.
    w.model.setIsCompact(true);
    w.model.setSortKeys(true);
    w.model.setIndent(IndentStyle::tab());
    w.format();
    EXPECT_EQ(w.status(), "");
    EXPECT_FALSE(w.statusIsError());
    // "b" stays before "a" despite sorting, and the indent is two spaces despite compact and tab.
    // Documents are parted by one newline, with none after the last, although the input ended in
    // one.
    EXPECT_EQ(w.model.jsonInput(), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}\n"
                                   "{\n  \"big\": 100000000000000000000000000001,\n  \"x\": 1.000\n}");

    // One undo step brings the previous input back.
    EXPECT_EQ(w.view->inputEditor()->undoActionName(), "Format JSON");
    // The model is polled after the undo rather than read at once. The text must match to the last
    // character, including the final newline that formatting dropped.
    w.view->inputEditor()->textView()->undo();
    EXPECT_TRUE(testsupport::waitFor([&] {
        return w.model.jsonInput() ==
               "{\"b\":1,\"a\":[1,2]}\n{\"big\":100000000000000000000000000001,\"x\":1.000}\n";
    }));
}

// The user reads far down a long input, formats it, undoes the format and redoes it, clears it
// and undoes the clearing, all with the keys: each undo brings back the view and caret the user
// had before the command, each redo the place the user had after it.
TEST(CommandReceiversTest, UndoingFormatOrClearBringsBackTheUsersPlace) {
    QString compact;
    for (int n = 0; n < 3000; ++n)
        compact += QStringLiteral("{\"n\":%1,\"tags\":[\"a\",\"b\"]}\n").arg(n);
    CommandWindow w(compact);
    QsciScintilla* pane = w.view->inputEditor()->textView();
    ASSERT_TRUE(testsupport::waitFor([&] { return pane->text() == compact; }));
    pane->setFocus();
    // A place is the first visible line, the caret's line and the caret's column, compared
    // together. Restoring the caret but not the scroll position, or the reverse, therefore fails.
    const auto place = [pane] {
        const long caret = pane->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
        return std::array<long, 3>{pane->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE),
                                   pane->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, caret),
                                   pane->SendScintilla(QsciScintilla::SCI_GETCOLUMN, caret)};
    };
    // Waits until the model holds the expected text, then runs the event loop once more, so that
    // work still queued by the undo or redo is done before place() is read.
    const auto press = [&](QKeyCombination chord, const QString& expected) {
        QTest::keyClick(pane, chord.key(), chord.keyboardModifiers());
        ASSERT_TRUE(testsupport::waitFor([&] { return w.model.jsonInput() == expected; }));
        QCoreApplication::processEvents();
    };
    for (int page = 0; page < 60; ++page)
        QTest::keyClick(pane, Qt::Key_PageDown);
    // Two steps right take the caret off column 0, so a restore that only finds the right line is
    // noticed.
    QTest::keyClick(pane, Qt::Key_Right);
    QTest::keyClick(pane, Qt::Key_Right);
    const std::array<long, 3> reading = place();
    ASSERT_GT(reading[0], 500) << "the user reads far from the top";

    w.format();
    const QString formatted = w.model.jsonInput();
    ASSERT_NE(formatted, compact);
    // Wherever the format left the view, the user now reads elsewhere in the formatted text.
    pane->SendScintilla(QsciScintilla::SCI_GOTOLINE, 7000L);
    pane->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, 6990L);
    const std::array<long, 3> readingFormatted = place();

    press(Qt::CTRL | Qt::Key_Z, compact);
    EXPECT_EQ(place(), reading) << "undoing Format";
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, formatted);
    EXPECT_EQ(place(), readingFormatted) << "redoing Format";
    // A second undo shows that the stored place survives a full round and is not used up by the
    // first.
    press(Qt::CTRL | Qt::Key_Z, compact);
    EXPECT_EQ(place(), reading) << "undoing Format again";

    // The undo just before put the user back at the reading place, so that is the place clearing
    // has to remember.
    w.view->performClearInput();
    ASSERT_EQ(w.model.jsonInput(), "");
    press(Qt::CTRL | Qt::Key_Z, compact);
    EXPECT_EQ(place(), reading) << "undoing Clear Input";
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, QString());
    EXPECT_EQ(place(), (std::array<long, 3>{0, 0, 0})) << "redoing Clear Input";
}

TEST(CommandReceiversTest, FormatJSONReportsWhatItCannotDo) {
    CommandWindow blank(" \n\t \n");
    // Called directly, without the waiting helper: blank input is refused at once, before any work
    // is handed on.
    blank.view->formatter().formatInput();
    EXPECT_EQ(blank.status(), "Nothing to format");
    EXPECT_TRUE(blank.statusIsError());
    EXPECT_EQ(blank.model.jsonInput(), " \n\t \n");

    CommandWindow invalid("{\"a\": oops}\n");
    invalid.format();
    EXPECT_TRUE(invalid.status().startsWith("Cannot format: ")) << invalid.status().toStdString();
    EXPECT_FALSE(invalid.status().contains('\n'));
    // Something must follow the prefix, so an error without a reason fails here.
    EXPECT_GT(invalid.status().size(), QString("Cannot format: ").size());
    EXPECT_TRUE(invalid.statusIsError());
    EXPECT_EQ(invalid.model.jsonInput(), "{\"a\": oops}\n");
}

TEST(CommandReceiversTest, AnEditWhileFormattingWins) {
    CommandWindow w("[1,2]");
    w.view->formatter().formatInput();
    // The result comes back through the event loop, so this edit lands first.
    w.model.setJsonInput("[3]");
    // The status is empty until the format reports back, so any text at all means that it has
    // finished.
    ASSERT_TRUE(testsupport::waitFor([&] { return !w.status().isEmpty(); }));
    EXPECT_EQ(w.status(), "Input changed while formatting");
    EXPECT_TRUE(w.statusIsError());
    EXPECT_EQ(w.model.jsonInput(), "[3]");

    // Two formats of the same text: the second finds its work done.
    w.view->formatter().formatInput();
    w.view->formatter().formatInput();
    ASSERT_TRUE(testsupport::waitFor([&] { return w.model.jsonInput() == "[\n  3\n]"; }));
    // The wait above shows only that one format has landed. Letting the pool finish and then
    // running the event loop lets the other report too; it must not take the first one's result
    // for an edit by the user. The empty status also shows that the earlier error was cleared.
    ThreadPools::runPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.status(), "");
    EXPECT_FALSE(w.statusIsError());
}

TEST(CommandReceiversTest, FormatEngineChoice) {
    const QString script = testsupport::writeScratchFile("fake-jq", "#!/bin/sh\nexit 0\n");
    const QString plain = testsupport::writeScratchFile("plain-jq", "not a program");
    // Only the script gets the execute bit; the other file exists but cannot be run. Neither is
    // started here, since only the choice of path is tested. No path means that libjq does the
    // formatting.
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    EXPECT_EQ(InputFormatter::formatExecutable(EngineSelection{EngineSelection::appleJQ}, script), script);
    EXPECT_EQ(InputFormatter::formatExecutable(EngineSelection{EngineSelection::libjq}, script),
              std::nullopt);
    // Without an executable system jq, formatting stays with libjq rather than a JSON writer that
    // reorders keys and rounds numbers.
    EXPECT_EQ(InputFormatter::formatExecutable(EngineSelection{EngineSelection::appleJQ}, plain),
              std::nullopt);
    EXPECT_EQ(InputFormatter::formatExecutable(EngineSelection{EngineSelection::appleJQ},
                                               testsupport::scratchDir() + "/no-jq"),
              std::nullopt);
    // A directory usually carries execute permission as well, so testing that bit alone would
    // wrongly accept this path.
    EXPECT_EQ(InputFormatter::formatExecutable(EngineSelection{EngineSelection::appleJQ},
                                               testsupport::scratchDir()),
              std::nullopt);
}

TEST(CommandReceiversTest, FormatJSONWithTheSystemJq) {
    if (!QFileInfo(CLIEngine::appleJQPath()).isExecutable())
        GTEST_SKIP() << "no system jq";
    CommandWindow w("{\"b\":1,\"a\":\"x\"}");
    // The choice goes in through the settings, as a stored value would. The result must have the
    // same layout and key order as with libjq.
    w.settings.setEngineChoiceRaw("cli-apple");
    w.format();
    EXPECT_EQ(w.status(), "");
    EXPECT_EQ(w.model.jsonInput(), "{\n  \"b\": 1,\n  \"a\": \"x\"\n}");
}

TEST(CommandReceiversTest, CommandsActOnlyInTheKeyWindow) {
    CommandWindow first("[1]");
    CommandWindow second("[2]");
    second.makeKey();
    // Both windows are alive when the signal goes out, so the first one keeping its text shows
    // that it ignored the command.
    emit AppCommands::shared().clearInput();
    EXPECT_EQ(first.model.jsonInput(), "[1]");
    EXPECT_EQ(second.model.jsonInput(), "");

    emit AppCommands::shared().toggleHugeFileMode();
    EXPECT_FALSE(first.model.hugeFileOverride());
    EXPECT_TRUE(second.model.hugeFileOverride());
    emit AppCommands::shared().toggleHugeFileMode();
    EXPECT_FALSE(second.model.hugeFileOverride());

    first.makeKey();
    // The command goes through the shared signal instead of format(), so the placeholder that
    // makes the end of formatting visible is set here by hand.
    first.view->runRoad().setStatus("formatting", false);
    emit AppCommands::shared().formatJSON();
    ASSERT_TRUE(testsupport::waitFor([&] { return first.status() != "formatting"; }));
    EXPECT_EQ(first.model.jsonInput(), "[\n  1\n]");
    EXPECT_EQ(second.model.jsonInput(), "");

    // No document window key: nothing happens anywhere.
    KeyWindowTracker::shared().setKeyModel(nullptr);
    // The tracker takes the key model and its ID through separate setters, so both are cleared to
    // leave no window key.
    KeyWindowTracker::shared().setKeyModelID(std::nullopt);
    emit AppCommands::shared().clearInput();
    emit AppCommands::shared().toggleHugeFileMode();
    EXPECT_EQ(first.model.jsonInput(), "[\n  1\n]");
    EXPECT_FALSE(first.model.hugeFileOverride());
}
