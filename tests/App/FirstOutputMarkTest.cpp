/*
 * Checks that a pane writes one line to a mark file, the time and the window title, when it first
 * shows real output. The first test drives panes in this process: an empty pane must leave no
 * line, and later outputs must add none. The second starts the program with the mark's path in its
 * environment and compares the line with the launch time. Both poll the file through marks() until
 * the expected title appears.
 */
#include "Kestrum/App/FirstOutputMark.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <ctime>

using testsupport::waitFor;

namespace {

qint64 realtimeNanoseconds() {
    // The wall clock is shared by all processes, so a time written by the started program can be
    // compared with one taken here.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The mark's lines: window title → time.
QMap<QString, qint64> marks(const QString& path) {
    QMap<QString, qint64> lines;
    QFile file(path);
    // A file that cannot be opened counts as no marks, so polling may begin before it exists.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        // Only the first space splits, so titles may hold spaces: "1700 my data.json" gives "my
        // data.json" → 1700. The empty piece after the last newline has no space and is skipped.
        if (space > 0)
            lines.insert(QString::fromUtf8(line.mid(space + 1)), line.left(space).toLongLong());
    }
    return lines;
}

HighlightingOutputView::View output(const QString& text) {
    HighlightingOutputView::View view;
    view.text = text;
    return view;
}

} // namespace

TEST(FirstOutputMarkTest, EachPaneMarksItsFirstOutputNotThePlaceholder) {
    const QString mark = testsupport::scratchDir() + "/first-output";
    installFirstOutputMark(mark);
    HighlightingOutputView pane(output({}));
    // "[*]" is Qt's place for the modified sign; the mark is expected under the title without it.
    pane.setWindowTitle("data.json[*]");
    pane.resize(400, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.repaint();
    // Gives a wrongly written mark time to reach the file before the check that there is none.
    QTest::qWait(50);
    EXPECT_TRUE(marks(mark).isEmpty());

    const qint64 before = realtimeNanoseconds();
    pane.updateView(output("[\n  1\n]"));
    ASSERT_TRUE(waitFor([&] { return marks(mark).contains("data.json"); }));
    EXPECT_GE(marks(mark)["data.json"], before);
    EXPECT_LE(marks(mark)["data.json"], realtimeNanoseconds());

    // Once a pane: its later outputs add nothing; another pane's first output adds its line.
    pane.updateView(output("2"));
    pane.repaint();
    HighlightingOutputView other(output("3"));
    other.setWindowTitle("other.json");
    other.show();
    ASSERT_TRUE(waitFor([&] { return marks(mark).contains("other.json"); }));
    EXPECT_EQ(marks(mark).size(), 2);
    QFile file(mark);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The map folds repeated titles into one entry, so the raw newlines are counted to catch a
    // second line for the same pane.
    EXPECT_EQ(file.readAll().count('\n'), 2);
}

TEST(FirstOutputMarkTest, TheProgramMarksTheFirstOutputOfTheFilesWindowWhenAsked) {
    const QString mark = testsupport::scratchDir() + "/launch-mark";
    const QString input = testsupport::writeScratchFile("records.json", "[{\"a\": 1}, {\"a\": 2}]");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFirstOutputMarkVariable), mark);
    program.setProcessEnvironment(environment);
    const qint64 launched = realtimeNanoseconds();
    program.start(QStringLiteral(KESTRUM_EXECUTABLE), {input});
    ASSERT_TRUE(program.waitForStarted());
    // The result is kept rather than asserted here, so that a failed wait still ends the program
    // below before the test stops.
    const bool marked = waitFor([&] { return marks(mark).contains("records.json"); }, 60000);
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    ASSERT_TRUE(marked) << program.readAllStandardError().toStdString();
    EXPECT_GT(marks(mark)["records.json"], launched);
}
