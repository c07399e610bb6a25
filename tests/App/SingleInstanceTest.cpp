#include "Kestrum/App/SingleInstance.h"
#include "Kestrum/App/KestrumApp.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <QtEndian>

using namespace apptest;
using testsupport::waitFor;

namespace {

// The program as a user starts it, sharing this test's private folders.
struct Launch {
    int exitCode = -1;
    QByteArray err;
};

Launch launch(const QStringList& arguments, const QByteArray& standardInput = {}) {
    QProcess process;
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
    process.write(standardInput);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError()};
}

bool primaryIsListening() {
    QLocalSocket probe;
    probe.connectToServer(SingleInstance::socketPath());
    return probe.waitForConnected(200);
}

QByteArray framed(const QByteArray& body) {
    QByteArray length(8, '\0');
    qToBigEndian(quint64(body.size()), length.data());
    return length + body;
}

} // namespace

TEST(SingleInstanceTest, RequestsSurviveTheirEncoding) {
    const SingleInstance::Request request{{"/tmp/a b.json", "/tmp/ü.json"}, {"[1]", "", "  \n"}};
    const QByteArray encoded = SingleInstance::encode(request);
    EXPECT_EQ(SingleInstance::decode(encoded.mid(8)), request);
}

TEST(SingleInstanceTest, MalformedRequestsAreRefusedWhole) {
    const QByteArray good = SingleInstance::encode({{"/tmp/a.json"}, {"x"}}).mid(8);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"no magic", QByteArray("KESTRUM0") + good.mid(8)},
        {"truncated record", good.left(good.size() - 1)},
        {"relative path", SingleInstance::encode({{"a.json"}, {}}).mid(8)},
        {"NUL in a path", SingleInstance::encode({{QStringLiteral("/tmp/a") + QChar(0) + "b"}, {}}).mid(8)},
        {"unknown record", QByteArray("KESTRUM1") + QByteArray("Z\0\0\0\0", 5)},
        {"bytes that are not UTF-8", QByteArray("KESTRUM1") + QByteArray("T\0\0\0\2\xff\xfe", 7)},
        {"length past the end", QByteArray("KESTRUM1") + QByteArray("T\xff\xff\xff\xff", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(SingleInstance::decode(c.bytes).has_value());
    }
}

TEST(SingleInstanceTest, LaunchArgumentsAreFilesStandardInputOrTheClipboard) {
    EXPECT_EQ(parseLaunchArguments({}), LaunchRequest{});
    EXPECT_EQ(parseLaunchArguments({"a.json", "-", "--from-clipboard", "--", "-odd.json"}),
              (LaunchRequest{{"a.json", "-odd.json"}, true, true}));
    QString error;
    EXPECT_FALSE(parseLaunchArguments({"--frobnicate"}, &error).has_value());
    EXPECT_EQ(error, "unknown option --frobnicate");
}

TEST(SingleInstanceTest, EmptyTextIsRefusedWithItsMessage) {
    const Launch empty = launch({"-"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.err.contains("No text was provided to Kestrum.")) << empty.err.toStdString();
}

TEST(SingleInstanceTest, ASecondLaunchHandsOverAndSigtermSavesTheSession) {
    QProcess primary;
    primary.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{});
    ASSERT_TRUE(primary.waitForStarted());
    ASSERT_TRUE(waitFor(primaryIsListening, 20000));

    // Only a well-formed request is taken; a bad one changes nothing.
    {
        QLocalSocket peer;
        peer.connectToServer(SingleInstance::socketPath());
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(framed("garbage"));
        ASSERT_TRUE(peer.waitForReadyRead(5000));
        EXPECT_EQ(peer.readAll(), "X");
    }
    const QString file = testsupport::writeScratchFile("handed.json", "{\"handed\": true}");
    const Launch second = launch({file});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    const Launch text = launch({"-"}, "[\"piped\"]");
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();

    // The hand-overs open their windows in the first process; its session shows them.
    QTest::qWait(500);
    primary.terminate(); // SIGTERM
    ASSERT_TRUE(primary.waitForFinished(20000));
    EXPECT_EQ(primary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary.exitCode(), 0);

    const QList<WindowState> states = readSessionFile();
    ASSERT_EQ(states.size(), 3);
    QStringList inputs;
    for (const WindowState& state : states)
        inputs.append(state.jsonInput);
    EXPECT_TRUE(inputs.contains("{\"handed\": true}"));
    EXPECT_TRUE(inputs.contains("[\"piped\"]"));
    for (const WindowState& state : states)
        EXPECT_FALSE(state.outputText.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::socketPath()));
}
