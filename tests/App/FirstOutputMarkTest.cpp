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
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The mark's time, or -1 while there is none.
qint64 markTime(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 time = file.readAll().trimmed().toLongLong(&ok);
    return ok ? time : -1;
}

} // namespace

TEST(FirstOutputMarkTest, ThePlaceholderIsNoOutputTheFirstOutputIs) {
    const QString mark = testsupport::scratchDir() + "/first-output";
    installFirstOutputMark(mark);
    HighlightingOutputView pane(HighlightingOutputView::View{});
    pane.resize(400, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.repaint();
    QTest::qWait(50);
    EXPECT_EQ(markTime(mark), -1);

    const qint64 before = realtimeNanoseconds();
    pane.updateView(HighlightingOutputView::View{.text = "[\n  1\n]"});
    ASSERT_TRUE(waitFor([&] { return markTime(mark) > 0; }));
    EXPECT_GE(markTime(mark), before);
    EXPECT_LE(markTime(mark), realtimeNanoseconds());

    // Written once: later outputs leave it alone.
    QFile::remove(mark);
    pane.updateView(HighlightingOutputView::View{.text = "2"});
    pane.repaint();
    QTest::qWait(50);
    EXPECT_EQ(markTime(mark), -1);
}

TEST(FirstOutputMarkTest, TheProgramMarksItsFirstOutputWhenAsked) {
    const QString mark = testsupport::scratchDir() + "/launch-mark";
    const QString input = testsupport::writeScratchFile("records.json", "[{\"a\": 1}, {\"a\": 2}]");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFirstOutputMarkVariable), mark);
    program.setProcessEnvironment(environment);
    const qint64 launched = realtimeNanoseconds();
    program.start(QStringLiteral(KESTRUM_EXECUTABLE), {input});
    ASSERT_TRUE(program.waitForStarted());
    const bool marked = waitFor([&] { return markTime(mark) > 0; }, 60000);
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    ASSERT_TRUE(marked) << program.readAllStandardError().toStdString();
    EXPECT_GT(markTime(mark), launched);
}
