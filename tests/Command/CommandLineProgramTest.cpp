#include "Kestrum/Command/DesktopLauncher.h"
#include "Kestrum/Command/RunFilterCommand.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <unistd.h>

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

// Puts this process's GLIBC_TUNABLES back as the test found it, however the test ends.
class TunablesKept {
public:
    TunablesKept() {
        if (const char* before = ::getenv("GLIBC_TUNABLES"))
            m_kept = before;
    }
    ~TunablesKept() {
        if (m_kept)
            ::setenv("GLIBC_TUNABLES", m_kept->constData(), 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
    }
    TunablesKept(const TunablesKept&) = delete;
    TunablesKept& operator=(const TunablesKept&) = delete;

private:
    std::optional<QByteArray> m_kept;
};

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

// A file of 8 MB or more named at launch starts the desktop program with malloc's huge pages,
// added to the user's tunables and never overriding their choice, the user's own value carried
// over for the desktop program to put back; a small file, a folder or no file start it as before.
TEST(CommandLineProgramTest, ALargeFileStartsTheDesktopProgramWithHugePages) {
    const QString folder = testsupport::testFolder() + QStringLiteral("/huge-pages");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/kestrum");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRUM_EXECUTABLE), program));
    // A stand-in for the desktop program that shows the environment it was started with.
    QFile desktop(folder + QLatin1Char('/') + QLatin1String(kDesktopProgramName));
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write("#!/bin/sh\nprintf '%s|%s|%s\\n' \"${GLIBC_TUNABLES-unset}\" "
                  "\"${KESTRUM_TUNABLES_BEFORE_RESTART-unset}\" \"$$\"\n");
    desktop.close();
    desktop.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString large = folder + QStringLiteral("/large.json");
    QFile largeFile(large);
    ASSERT_TRUE(largeFile.open(QIODevice::WriteOnly));
    ASSERT_TRUE(largeFile.resize(8 << 20));
    largeFile.close();
    const QString small = testsupport::writeScratchFile(QStringLiteral("small-launch.json"), "[1]");

    // The marker names the process that set it (the desktop program is started in its place):
    // its id, then its start time; shown here as "ID".
    const auto withIdentityNamed = [](const QByteArray& out) {
        const QList<QByteArray> fields = out.trimmed().split('|');
        if (fields.size() != 3)
            return out;
        QByteArray marker = fields[1];
        const QByteArray own = fields[2] + ':';
        if (marker.startsWith(own)) {
            qsizetype end = own.size();
            while (end < marker.size() && std::isdigit(static_cast<unsigned char>(marker[end])))
                ++end;
            if (end > own.size())
                marker = "ID" + marker.mid(end);
        }
        return fields[0] + '|' + marker + '\n';
    };
    const struct {
        QStringList arguments;
        QString tunables; // null: unset
        QByteArray started;
    } cases[] = {
        {{large}, {}, "glibc.malloc.hugetlb=1|ID\n"},
        {{small, large},
         QStringLiteral("glibc.malloc.tcache_count=0"),
         "glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1|ID=glibc.malloc.tcache_count=0\n"},
        {{large}, QStringLiteral(""), "glibc.malloc.hugetlb=1|ID=\n"},
        {{large}, QStringLiteral("glibc.malloc.hugetlb=0"), "glibc.malloc.hugetlb=0|unset\n"},
        {{small}, {}, "unset|unset\n"},
        {{folder}, {}, "unset|unset\n"},
        {{}, {}, "unset|unset\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.arguments.join(QLatin1Char(' ')) + QLatin1Char(' ') + c.tunables).toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.remove(QStringLiteral("KESTRUM_TUNABLES_BEFORE_RESTART"));
        if (!c.tunables.isNull())
            environment.insert(QStringLiteral("GLIBC_TUNABLES"), c.tunables);
        const Result result = run(program, c.arguments, environment);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(withIdentityNamed(result.out), c.started);
    }
}

// The desktop program started so puts the user's environment back first thing, as the command's
// second start does: what the user had set, or nothing where they had set nothing.
TEST(CommandLineProgramTest, TheUsersTunablesComeBackAfterAStartWithHugePages) {
    const TunablesKept kept;
    for (const char* tunables : {static_cast<const char*>(nullptr), "", "glibc.malloc.tcache_count=0"}) {
        SCOPED_TRACE(tunables ? tunables : "(unset)");
        if (tunables)
            ::setenv("GLIBC_TUNABLES", tunables, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        EXPECT_FALSE(restoreUsersTunables());
        ASSERT_TRUE(askHugePagesForNextStart());
        EXPECT_TRUE(QByteArray(::getenv("GLIBC_TUNABLES")).endsWith("glibc.malloc.hugetlb=1"));
        EXPECT_TRUE(restoreUsersTunables());
        EXPECT_EQ(::getenv("KESTRUM_TUNABLES_BEFORE_RESTART"), nullptr);
        if (tunables)
            EXPECT_STREQ(::getenv("GLIBC_TUNABLES"), tunables);
        else
            EXPECT_EQ(::getenv("GLIBC_TUNABLES"), nullptr);
    }
}

// Only this process's own restart sets the marker that puts the user's tunables back: one it
// inherited, or that was set by hand, changes nothing and stays, whatever it holds.
TEST(CommandLineProgramTest, AMarkerThisProcessDidNotSetLeavesTheTunablesAlone) {
    const TunablesKept kept;
    // The parent's identity: a live process, but not this one.
    QFile parentStat(QStringLiteral("/proc/%1/stat").arg(::getppid()));
    ASSERT_TRUE(parentStat.open(QIODevice::ReadOnly));
    const QByteArray stat = parentStat.readAll();
    const QList<QByteArray> afterName = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    ASSERT_GT(afterName.size(), 19);
    const QByteArray parent = QByteArray::number(::getppid()) + ':' + afterName[19];
    // This process's id with another start time: a process that had this id before.
    const QByteArray reused = QByteArray::number(::getpid()) + ":1";
    for (const QByteArray& marker : {QByteArray(""), QByteArray("="), QByteArray("=glibc.malloc.hugetlb=1"),
                                     parent, parent + "=", reused + "=glibc.malloc.hugetlb=1"}) {
        SCOPED_TRACE(marker.toStdString());
        ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
        ::setenv("KESTRUM_TUNABLES_BEFORE_RESTART", marker.constData(), 1);
        EXPECT_FALSE(restoreUsersTunables());
        EXPECT_STREQ(::getenv("GLIBC_TUNABLES"), "glibc.malloc.arena_max=2");
        EXPECT_STREQ(::getenv("KESTRUM_TUNABLES_BEFORE_RESTART"), marker.constData());
    }
    ::unsetenv("KESTRUM_TUNABLES_BEFORE_RESTART");
}
