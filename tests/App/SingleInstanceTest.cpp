#include "Kestrum/App/SingleInstance.h"
#include "Groundwork/ExclusiveLockFile.h"
#include "Groundwork/FileRemoval.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
    // A file name's bytes that are not UTF-8 are handed over as they are.
    const SingleInstance::Request bytes{{decodeNativePath("/tmp/small\xff.json")}, {}};
    const QByteArray encodedBytes = SingleInstance::encode(bytes);
    EXPECT_TRUE(encodedBytes.contains("/tmp/small\xff.json"));
    EXPECT_EQ(SingleInstance::decode(encodedBytes.mid(8)), bytes);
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
    QProcess empty;
    empty.start(QStringLiteral(KESTRUM_EXECUTABLE), {"-"});
    empty.closeWriteChannel();
    const RefusedLaunch refused = refusedLaunch(empty, "No text was provided to Kestrum.");
    EXPECT_TRUE(refused.stayedUp);
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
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

namespace {

// Starts the program on FOLDER/NAME, the name given as a shell's printf writes it (octal escapes
// for bytes that are not UTF-8), as a user's shell hands it over.
void startOnNamedFile(QProcess& process, const QString& folder, const QString& printfName) {
    process.start(QStringLiteral("/bin/sh"),
                  {"-c", R"sh(exec "$0" "$1/$(printf "$2")")sh", KESTRUM_EXECUTABLE, folder, printfName});
}

void writeFileNamed(const QByteArray& name, const QByteArray& bytes) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

} // namespace

// A file whose name is not UTF-8 opens by its bytes from the first launch's arguments and from a
// second launch's hand-over; the session keeps both names' bytes.
TEST(SingleInstanceTest, NamesThatAreNotUtf8OpenFromALaunchAndAHandOver) {
    const QString folder = testsupport::testFolder();
    const QByteArray first = QFile::encodeName(folder) + "/first\xff.json";
    const QByteArray second = QFile::encodeName(folder) + "/second\xfe.json";
    writeFileNamed(first, "{\"first\": 1}");
    writeFileNamed(second, "{\"second\": 2}");

    QProcess primary;
    startOnNamedFile(primary, folder, R"(first\377.json)");
    ASSERT_TRUE(primary.waitForStarted());
    ASSERT_TRUE(waitFor(primaryIsListening, 20000));
    // The second launch names its file relative to its working folder.
    QProcess handOver;
    handOver.setWorkingDirectory(folder);
    startOnNamedFile(handOver, ".", R"(second\376.json)");
    ASSERT_TRUE(handOver.waitForFinished(30000));
    EXPECT_EQ(handOver.exitCode(), 0) << handOver.readAllStandardError().toStdString();

    QTest::qWait(500);
    ::kill(pid_t(primary.processId()), SIGTERM);
    ASSERT_TRUE(primary.waitForFinished(20000));
    EXPECT_EQ(primary.exitCode(), 0) << primary.readAllStandardError().toStdString();

    QStringList inputs;
    QList<QByteArray> names;
    for (const WindowState& state : readSessionFile()) {
        inputs.append(state.jsonInput);
        if (state.documentURL)
            names.append(encodeNativePath(state.documentURL->toLocalFile()));
    }
    EXPECT_TRUE(inputs.contains("{\"first\": 1}")) << inputs.join(' ').toStdString();
    EXPECT_TRUE(inputs.contains("{\"second\": 2}")) << inputs.join(' ').toStdString();
    EXPECT_TRUE(names.contains(first));
    EXPECT_TRUE(names.contains(second));
}

namespace {

// The main instance as a user starts it, once it listens.
struct Primary {
    QProcess process;

    explicit Primary(const QStringList& arguments = {}) {
        process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(waitFor(primaryIsListening, 20000));
    }
    bool isRunning() const { return process.state() == QProcess::Running; }
    // SIGTERM, `times` times; the process is to end by itself, with status 0.
    void terminate(int times = 1) {
        for (int i = 0; i < times; ++i)
            ::kill(pid_t(process.processId()), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
};

} // namespace

TEST(SingleInstanceTest, TwoSigtermsWithAnAlertUpSaveTheSessionOnceAndQuit) {
    writeSession({stateWith("[\"a\"]", ".", QRectF(10, 20, 900, 600)),
                  stateWith("[\"b\"]", ".", QRectF(40, 50, 900, 600))});
    // The missing file's alert comes up at launch, before the main event loop runs.
    Primary primary({QStringLiteral("/nonexistent-%1.json").arg(::getpid())});
    primary.terminate(2);
    EXPECT_EQ(sessionInputs(), (QStringList{"[\"a\"]", "[\"b\"]"}));
    EXPECT_TRUE(QFile::exists(SessionManager::backupFilePath()));
}

// A disk with no room for the session: the program quits all the same and says on standard
// error that the session was not saved; the file of the last good save stays whole, and no
// staging name of the backup is left.
TEST(SingleInstanceTest, ASessionTheDiskCannotTakeAtQuitIsReportedOnStandardError) {
    // A stored window larger than the program may write, as on a nearly full disk.
    writeSession({stateWith(QStringLiteral("[%1]").arg(QString(256 * 1024, QLatin1Char('7'))), ".",
                            QRectF(10, 20, 900, 600))});
    QFile stored(SessionManager::sessionFilePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray storedBytes = stored.readAll();
    stored.close();

    QProcess primary;
    primary.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    primary.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{});
    ASSERT_TRUE(primary.waitForStarted());
    ASSERT_TRUE(waitFor(primaryIsListening, 20000));
    primary.terminate(); // SIGTERM
    ASSERT_TRUE(primary.waitForFinished(20000));
    EXPECT_EQ(primary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary.exitCode(), 0);

    const QString err = QString::fromLocal8Bit(primary.readAllStandardError());
    EXPECT_TRUE(
        err.contains("kestrum: the session could not be saved to " + SessionManager::sessionFilePath()))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << err.toStdString();
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), storedBytes);
    EXPECT_EQ(readSessionFile().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(SessionManager::backupFilePath() + ".new"));
}

TEST(SingleInstanceTest, SpecialSessionFilesAndProjectsLeaveTheProgramRunning) {
    const QString session = SessionManager::sessionFilePath();
    ASSERT_TRUE(QFile::link("/dev/zero", session));
    const QString zero = testsupport::scratchDir() + "/zero.Kestrum";
    const QString fifo = testsupport::scratchDir() + "/fifo.Kestrum";
    QDir().mkpath(zero);
    QDir().mkpath(fifo);
    ASSERT_TRUE(QFile::link("/dev/zero", zero + "/document.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo + "/document.json").constData(), 0600), 0);

    Primary primary;
    // Handed over, each project is refused with its alert; the instance stays up.
    const Launch handed = launch({zero, fifo});
    EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
    EXPECT_TRUE(waitFor(primaryIsListening, 5000));
    EXPECT_TRUE(primary.isRunning());
    primary.terminate();

    // The new window of the launch is stored, in a regular file put where the link was.
    EXPECT_TRUE(QFileInfo(session).isFile() && !QFileInfo(session).isSymLink());
    EXPECT_EQ(readSessionFile().size(), 1);
    EXPECT_FALSE(QFileInfo("/dev/zero").isFile());
}

TEST(SingleInstanceTest, SpecialStoredFilesLeaveTheProgramStarting) {
    // The preferences and the stored requests are FIFOs, the stored profiles a link to
    // /dev/zero: the preferences are moved aside before anything opens them, the stores read
    // nothing, and the program starts (a hang would keep it from answering the SIGTERM).
    const QString settings = PreferenceStore::filePath();
    const QFileInfo settingsInfo(settings);
    QDir().mkpath(settingsInfo.absolutePath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    const QString lanyard = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
                            BundleInfo::identifier() + "/Lanyard";
    QDir().mkpath(lanyard);
    ASSERT_EQ(::mkfifo(QFile::encodeName(lanyard + "/requests.json").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", lanyard + "/profiles.json"));
    {
        Primary primary;
        EXPECT_TRUE(primary.isRunning());
        primary.terminate();
    }
    const QFileInfoList aside = settingsInfo.dir().entryInfoList({settingsInfo.fileName() + ".unreadable-*"},
                                                                 QDir::System | QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_FALSE(aside.constFirst().isFile()) << "the FIFO itself was moved, never read";
    EXPECT_FALSE(QFileInfo::exists(settings) && !QFileInfo(settings).isFile());

    // The scheme in use is a FIFO, then a link to /dev/zero: the program starts in the
    // built-in colours. A usable scheme is read as well before the first window.
    const QString themes = ThemeLibrary::defaultUserThemesDirectory();
    QDir().mkpath(themes);
    ASSERT_EQ(::mkfifo(QFile::encodeName(themes + "/Pipe.tmTheme").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", themes + "/Zero.tmTheme"));
    testsupport::writeScratchFile("Ocean.tmTheme", themeFile("Ocean", "#001122", "#ddeeff"));
    ASSERT_TRUE(QFile::copy(testsupport::scratchDir() + "/Ocean.tmTheme", themes + "/Ocean.tmTheme"));
    for (const char* scheme : {"Pipe", "Zero", "Ocean"}) {
        SCOPED_TRACE(scheme);
        seedStore({{"themeSingle", scheme}});
        Primary primary;
        const Launch handed = launch({testsupport::writeScratchFile("a.json", "1")});
        EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
        EXPECT_TRUE(primary.isRunning());
        primary.terminate();
    }
    EXPECT_FALSE(QFileInfo("/dev/zero").isFile());
}

TEST(SingleInstanceTest, ALaunchThatCannotReachTheLockHolderNeverTakesItsPlace) {
    // A live process holds the lock, and its socket refuses connections (as with a full file
    // descriptor table).
    ExclusiveLockFile lock(SingleInstance::lockPath());
    ASSERT_EQ(lock.tryLock(), ExclusiveLockFile::Outcome::locked);
    const QString path = SingleInstance::socketPath();
    const int refusing = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    QProcess second;
    second.start(QStringLiteral(KESTRUM_EXECUTABLE), {testsupport::writeScratchFile("a.json", "1")});
    const RefusedLaunch refused = refusedLaunch(second, "The running Kestrum did not answer.");
    EXPECT_TRUE(refused.stayedUp);
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    EXPECT_TRUE(QFileInfo(path).exists()); // the socket is left alone
    EXPECT_TRUE(lock.isLocked());
    ::close(refusing);
}

// A lock file that no live process holds never keeps a launch out, whatever it holds or whatever
// stands in its place (a crash or a full disk leaves one empty or damaged): the launch starts,
// opens its file and keeps its session.
TEST(SingleInstanceTest, ALockFileNoLiveProcessHoldsNeverKeepsALaunchOut) {
    const struct {
        const char* name;
        QString lock;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"empty", SingleInstance::dataLockPath(),
         [](const QString& path) { writeFileNamed(QFile::encodeName(path), {}); }},
        {"garbage", SingleInstance::dataLockPath(),
         [](const QString& path) {
             writeFileNamed(QFile::encodeName(path), QByteArray("\x00\xfe\n\n?", 5));
         }},
        {"a folder", SingleInstance::dataLockPath(),
         [](const QString& path) { QDir().mkpath(path + "/inside"); }},
        {"garbage in the runtime folder", SingleInstance::lockPath(),
         [](const QString& path) { writeFileNamed(QFile::encodeName(path), "12\nsomething\n"); }},
    };
    int launches = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTreeNoFollow(c.lock));
        c.make(c.lock);
        const QString input = QStringLiteral("{\"launch\": %1}").arg(++launches);
        Primary primary(
            {testsupport::writeScratchFile(QStringLiteral("launch%1.json").arg(launches), input.toUtf8())});
        EXPECT_TRUE(waitFor([&] { return sessionInputs().contains(input); }, 20000))
            << sessionInputs().join(' ').toStdString();
        primary.terminate();
        EXPECT_TRUE(sessionInputs().contains(input)) << sessionInputs().join(' ').toStdString();
        EXPECT_TRUE(QFileInfo(c.lock).isFile());
    }
}

// A launch that does not start says why in an alert as well as on standard error (the hand-over
// roads are the program-life tests'). A data folder that a live process holds names that process
// as the system's table of locks does, never as the lock file's text.
TEST(SingleInstanceTest, ALaunchThatDoesNotStartSaysWhyInAnAlert) {
    ExclusiveLockFile held(SingleInstance::dataLockPath());
    const struct {
        const char* name;
        LaunchRequest request;
        std::function<void()> prepare;
        QString why;
    } cases[] = {
        {"empty clipboard", LaunchRequest{{}, false, true}, [] { QGuiApplication::clipboard()->setText({}); },
         AppDelegate::noTextMessage()},
        {"data folder held", LaunchRequest{{testsupport::writeScratchFile("a.json", "1")}, false, false},
         [&] {
             ASSERT_EQ(held.tryLock(), ExclusiveLockFile::Outcome::locked);
             // The holder's text names no live process.
             writeFileNamed(QFile::encodeName(held.path()), "1\nKestrum\nelsewhere\n");
         },
         SingleInstance::dataFolderInUseMessage(::getpid())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        QString text;
        QString why;
        ModalAnswerer answerer({clickButton("OK", &text, &why)});
        EXPECT_EQ(KestrumApp::run(c.request), 1);
        EXPECT_TRUE(answerer.allAnswered());
        EXPECT_EQ(text, KestrumApp::launchRefusedMessage());
        EXPECT_EQ(why, c.why);
    }
    QApplication::setQuitOnLastWindowClosed(true);
}

// Where the data folder's lock cannot be made at all (here a file stands where a folder on its
// path belongs, as a full disk refuses the file), the launch starts, and says why it keeps no
// session at the start and again at the end, where nothing is written.
TEST(SingleInstanceTest, ALaunchThatCannotLockTheDataFolderKeepsNoSession) {
    const QString blocked = testsupport::testFolder() + "/blocked";
    writeFileNamed(QFile::encodeName(blocked), {});
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocked + "/data"));
    QString notLocked;
    {
        SingleInstance instance;
        EXPECT_EQ(instance.claim(), SingleInstance::Claim::listening);
        notLocked = instance.dataFolderNotLocked();
    }
    qputenv("XDG_DATA_HOME", dataHome);
    EXPECT_TRUE(notLocked.contains(std::strerror(ENOTDIR))) << notLocked.toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", blocked + "/data");
    QProcess launch;
    launch.setProcessEnvironment(environment);
    launch.start(QStringLiteral(KESTRUM_EXECUTABLE), {testsupport::writeScratchFile("b.json", "2")});
    ASSERT_TRUE(waitFor(primaryIsListening, 20000)) << launch.readAllStandardError().toStdString();
    launch.terminate();
    ASSERT_TRUE(launch.waitForFinished(20000));
    EXPECT_EQ(launch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launch.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(launch.readAllStandardError());
    EXPECT_EQ(err.count(notLocked), 2) << err.toStdString();
    EXPECT_TRUE(err.contains("so another Kestrum may be using it")) << err.toStdString();
    EXPECT_TRUE(err.contains("the data folder could not be locked at launch")) << err.toStdString();
}

TEST(SingleInstanceTest, AHandOverOpensAtMostItsLimit) {
    SingleInstance::Request request;
    for (int i = 0; i < 60; ++i)
        request.files.append(QStringLiteral("/tmp/%1.json").arg(i));
    for (int i = 0; i < 60; ++i)
        request.texts.append(QString::number(i));
    int refused = 0;
    const SingleInstance::Request accepted = SingleInstance::withinLimits(request, &refused);
    EXPECT_EQ(accepted.files, request.files);
    EXPECT_EQ(accepted.texts, request.texts.mid(0, 40));
    EXPECT_EQ(refused, 20);

    // A text above its limit is counted, never decoded.
    QByteArray body(13 + SingleInstance::kMaximumTextBytes + 1, 'x');
    body.replace(0, 9, "KESTRUM1T");
    qToBigEndian(quint32(SingleInstance::kMaximumTextBytes + 1), body.data() + 9);
    const std::optional<SingleInstance::Request> decoded = SingleInstance::decode(body);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->texts.isEmpty());
    EXPECT_EQ(decoded->oversizedTexts, 1);
    SingleInstance::withinLimits(*decoded, &refused);
    EXPECT_EQ(refused, 1);
}

TEST(SingleInstanceTest, TheRunningInstanceOpensTheFirstHundredAndTellsTheSender) {
    SingleInstance instance;
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::listening);
    std::optional<SingleInstance::Request> opened;
    QObject::connect(&instance, &SingleInstance::requestReceived,
                     [&](const SingleInstance::Request& received) { opened = received; });
    SingleInstance::Request request;
    for (int i = 0; i < 150; ++i)
        request.texts.append(QString::number(i));
    QLocalSocket peer;
    peer.connectToServer(SingleInstance::socketPath());
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write(SingleInstance::encode(request));
    ASSERT_TRUE(waitFor([&] { return opened && peer.bytesAvailable() > 0; }));
    EXPECT_EQ(peer.readAll(), "P");
    EXPECT_EQ(opened->texts, request.texts.mid(0, SingleInstance::kMaximumHandedItems));
}

TEST(SingleInstanceTest, ATextAboveItsLimitIsRefusedByTheLaunch) {
    // Standard input from a sparse file, so only the launch holds the bytes it reads.
    const QString path = testsupport::scratchDir() + "/big.txt";
    {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(SingleInstance::kMaximumTextBytes + 1));
    }
    QProcess process;
    process.setStandardInputFile(path);
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), {"-"});
    ASSERT_TRUE(process.waitForStarted());
    const RefusedLaunch refused = refusedLaunch(process, "Standard input is larger than", 120000);
    EXPECT_TRUE(refused.stayedUp);
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
}
