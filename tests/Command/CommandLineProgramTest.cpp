#include "Kestrum/Command/DesktopLauncher.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

struct Result {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

Result run(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           const QString& workingFolder = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {-1, {}, "timed out"};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QString versionLine() {
    return QStringLiteral("%1 %2 (%3)\n").arg(BundleInfo::name(), BundleInfo::version(), BundleInfo::build());
}

} // namespace

// `run-filter` must not pay for loading the desktop program's libraries: the loader lists what the
// program would load, and no GUI, network or keyring library is among them.
TEST(CommandLineProgramTest, LoadsNoGuiLibrary) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    const Result result = run(QStringLiteral(KESTRUM_EXECUTABLE), {}, environment);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("libQt6Core.so")) << result.out.toStdString();
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libqscintilla", "libQt6Network", "libQt6DBus",
                                "libqt6keychain", "libQt6PrintSupport"})
        EXPECT_FALSE(result.out.contains(library)) << library << " in\n" << result.out.toStdString();
}

// The desktop program is found beside the real executable only: not in the working folder, not
// through PATH, and through a link to `kestrum` in another folder.
TEST(CommandLineProgramTest, FindsTheDesktopProgramBesideItsRealExecutable) {
    const QString folder = testsupport::testFolder();
    const QString decoy = folder + QLatin1Char('/') + QLatin1String(kDesktopProgramName);
    QFile script(decoy);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho decoy\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString link = folder + QStringLiteral("/kestrum");
    ASSERT_TRUE(QFile::link(QStringLiteral(KESTRUM_EXECUTABLE), link));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       folder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    const Result result = run(link, {QStringLiteral("--version")}, environment, folder);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(result.out), versionLine());
}

// Without a desktop program it can start, the command line says so in one line and ends with 1.
TEST(CommandLineProgramTest, SaysWhenTheDesktopProgramCannotStart) {
    const struct {
        const char* name;
        const char* desktopProgram; // nullptr: none beside the program
        const char* reason;
    } cases[] = {
        {"missing", nullptr, "No such file or directory"},
        {"not executable", "#!/bin/sh\necho started\n", "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testsupport::testFolder() + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/kestrum");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRUM_EXECUTABLE), program));
        const QString desktop = folder + QLatin1Char('/') + QLatin1String(kDesktopProgramName);
        if (c.desktopProgram) {
            QFile file(desktop);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.desktopProgram);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--version")}}) {
            const Result result = run(program, arguments);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(QString::fromUtf8(result.err),
                      QStringLiteral("kestrum: the desktop program %1 could not be started: %2\n")
                          .arg(desktop, QString::fromLatin1(c.reason)));
        }
        // The command itself needs no desktop program.
        const Result filtered =
            run(program, {QStringLiteral("run-filter"), QStringLiteral("--compact"), QStringLiteral("."),
                          testsupport::writeScratchFile(QStringLiteral("one.json"), "[1, 2]")});
        EXPECT_EQ(filtered.exitCode, 0) << filtered.err.toStdString();
        EXPECT_EQ(filtered.out, "[1,2]\n");
    }
}
