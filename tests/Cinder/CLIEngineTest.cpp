#include "Cinder/CLIEngine.h"
#include "Groundwork/PrivateTempDir.h"
#include "tests/Cinder/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <thread>

using namespace enginetest;

namespace {

// A stand-in jq: a shell script with the given body.
QString fakeJQ(const QString& name, const QByteArray& body) {
    const QString path = testsupport::writeScratchFile(name, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString inputFile() {
    return testsupport::writeScratchFile("input.json", R"({"a":1})");
}

JQOutcome runFake(const QByteArray& body, const QString& filter = ".", const JQOptions& opts = options()) {
    return CLIEngine::run(filter, inputFile(), opts, fakeJQ("jq", body));
}

} // namespace

TEST(CLIEngineTest, OutcomesFromExitAndStreams) {
    struct Case {
        QByteArray body;
        JQOutcome::Kind kind;
        QString text;
    };
    const Case cases[] = {
        {"echo out; echo warning >&2; exit 0", JQOutcome::Kind::success, "out"},
        {"exit 5", JQOutcome::Kind::error, ""},
        {"echo '  bad thing  ' >&2; exit 3", JQOutcome::Kind::error, "bad thing"},
        {R"(printf '\377\376'; exit 0)", JQOutcome::Kind::success, ""},
        {R"(printf '  x  \n\n')", JQOutcome::Kind::success, "  x  "},
        // Standard input is the null device: a jq that reads it ends at once.
        {"cat; echo done", JQOutcome::Kind::success, "done"},
        // Killed by somebody else: an error, not a cancellation.
        {"kill -9 $$", JQOutcome::Kind::error, "jq terminated by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const JQOutcome outcome = runFake(c.body);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
    }
}

TEST(CLIEngineTest, ArgumentsReachTheChild) {
    JQOptions opts = options(InputMode::json, true, false, false, IndentStyle::spaces(4));
    opts.variables = {variable("1bad", JQVariable::Kind::string, "x"),
                      variable("ok", JQVariable::Kind::string, "it's")};
    const QString input = inputFile();
    const JQOutcome outcome = CLIEngine::run("-1", input, opts, fakeJQ("jq", R"(printf '%s|' "$@")"));
    EXPECT_EQ(outcome.text, "-c|--arg|ok|it's| -1|" + input + "|");
}

TEST(CLIEngineTest, LaunchFailures) {
    const JQOutcome outcome = CLIEngine::run(".", inputFile(), options(), QStringLiteral("/nonexistent/jq"));
    EXPECT_TRUE(outcome.isError());
    EXPECT_TRUE(outcome.text.startsWith("Launch error: ")) << outcome.text.toStdString();
}

TEST(CLIEngineTest, CancelTerminatesTheChild) {
    std::shared_ptr<CLIRunHandle> handle;
    const JQOutcome outcome = CLIEngine::run(".", inputFile(), options(), fakeJQ("jq", "exec sleep 30"),
                                             [&](std::shared_ptr<CLIRunHandle> h) {
                                                 handle = h;
                                                 h->cancel();
                                             });
    EXPECT_TRUE(outcome.isCancelled());
    handle->cancel(); // after the end: no effect
}

TEST(CLIEngineTest, CancelFromAnotherThread) {
    std::thread canceller;
    const JQOutcome outcome = CLIEngine::run(
        ".", inputFile(), options(), fakeJQ("jq", "exec sleep 30"), [&](std::shared_ptr<CLIRunHandle> h) {
            canceller = std::thread([h] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                h->cancel();
            });
        });
    canceller.join();
    EXPECT_TRUE(outcome.isCancelled());
}

TEST(CLIEngineTest, TextInputIsStagedPrivatelyAndRemoved) {
    const QString folder = privateTempDirectory();
    ASSERT_FALSE(folder.isEmpty());
    // Owner read, write and search; nothing for group and others.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7077, 0x7000);
    QStringList seen;
    const JQOutcome outcome = CLIEngine::run(".a", JQInput::text(R"({"a":"é"})"), options(), [&](auto) {
        seen = QDir(folder).entryList({"cinder-*.json"}, QDir::Files);
    });
    if (!CLIEngine::jqPath())
        GTEST_SKIP() << "no jq on this machine";
    EXPECT_EQ(outcome.text, "\"é\"");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(QRegularExpression("^cinder-[0-9a-f-]{36}\\.json$").match(seen[0]).hasMatch())
        << seen[0].toStdString();
    EXPECT_TRUE(QDir(folder).entryList({"cinder-*"}, QDir::Files).isEmpty());
}

TEST(CLIEngineTest, FileInputWritesNothing) {
    const QString folder = privateTempDirectory();
    if (!CLIEngine::jqPath())
        GTEST_SKIP() << "no jq on this machine";
    EXPECT_EQ(CLIEngine::run(".a", JQInput::file(inputFile()), options()).text, "1");
    EXPECT_TRUE(QDir(folder).entryList({"cinder-*"}, QDir::Files).isEmpty());
}

TEST(CLIEngineTest, VersionProbe) {
    struct Case {
        QByteArray body;
        std::optional<QString> version;
    };
    const Case cases[] = {
        {"echo jq-1.7.1", QStringLiteral("jq-1.7.1")},
        {"printf '\\n jq version 2\\nmore\\n'", QStringLiteral("jq version 2")},
        {"echo something else", std::nullopt},
        {"echo jq-1.7; exit 1", std::nullopt},
        {"exec sleep 10", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(CLIEngine::probeJQVersion(fakeJQ(QStringLiteral("probe%1").arg(n++), c.body), 0.5),
                  c.version);
    }
    EXPECT_EQ(CLIEngine::probeJQVersion(testsupport::scratchDir() + "/none", 1), std::nullopt);
    // Not executable: nothing is launched.
    EXPECT_EQ(CLIEngine::probeJQVersion(testsupport::writeScratchFile("plain", "echo jq-1"), 1),
              std::nullopt);
    if (QFile::exists(CLIEngine::appleJQPath())) {
        EXPECT_TRUE(CLIEngine::probeJQVersion(CLIEngine::appleJQPath(), 3).value_or("").startsWith("jq-"));
    }
}
