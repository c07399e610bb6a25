#include "Kestrum/App/KestrumApp.h"

#include "Freshet/UpdateChecker.h"
#include "Groundwork/BackgroundWork.h"
#include "Groundwork/DelayScheduler.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/NativePath.h"
#include "GroundworkUI/Alert.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/FetchWindows.h"
#include "Kestrum/App/GeneralSettingsView.h"
#include "Kestrum/App/KestrumStyle.h"
#include "Kestrum/App/MainMenu.h"
#include "Kestrum/App/SingleInstance.h"
#include "Kestrum/App/TerminationSignals.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Editing/RedoKeys.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/SystemSymbol.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Lanyard/CredentialStore.h"
#include "Lanyard/LanyardIdentity.h"
#include "Lanyard/RequestStore.h"
#include "LanyardUI/FormParts.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

constexpr int kHandOffAttempts = 10;
constexpr int kHandOffRetryDelayMs = 300;
// How long a launch waits for the colour scheme in use once the stores are read.
constexpr int kSchemeWaitMs = 250;

void printError(const QString& message) {
    fputs(qPrintable(message + QLatin1Char('\n')), stderr);
}

// A launch that does not start says why on standard error and in an alert: one started from the
// desktop has no terminal to show it. The launch ends, with 1, when the alert is closed or a
// signal asks it to end.
int refuseLaunch(const QString& message, std::optional<TerminationSignals>& terminationSignals) {
    printError(QStringLiteral("kestrum: %1").arg(message));
    fflush(stderr);
    if (!terminationSignals)
        terminationSignals.emplace();
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&*terminationSignals, &TerminationSignals::terminationRequested, qApp,
                     [] { QCoreApplication::exit(1); });
    showAlert(nullptr,
              {.windowTitle = QStringLiteral("Kestrum"),
               .text = KestrumApp::launchRefusedMessage(),
               .informativeText = message,
               .buttons = {{.text = QStringLiteral("OK")}},
               .plainText = true},
              [](int) { QCoreApplication::exit(1); });
    QApplication::exec();
    return 1;
}

// The files of a launch (this one, or a later one handed over), then its texts.
void openRequest(AppDelegate& delegate, const SingleInstance::Request& request, bool ownLaunch = false) {
    QList<QUrl> urls;
    for (const QString& file : request.files)
        urls.append(QUrl::fromLocalFile(file));
    delegate.openURLs(urls, ownLaunch);
    for (const QString& text : request.texts)
        delegate.newWindowFromText(text);
}

// Reads the preferences and the fetch feature's stores, then the colour scheme the preferences
// choose, off the main thread and with the event loop running, so that the first window opens
// in its colours. The scheme is waited for kSchemeWaitMs at most: a slow read never holds the
// launch, and its colours reach the windows when it is done. A hand-over that arrives
// meanwhile is kept for after the launch, and so is a termination signal: true when one came.
bool readStoresBeforeLaunch(SingleInstance& instance, TerminationSignals& termination,
                            QList<SingleInstance::Request>& handedOver) {
    QEventLoop loop;
    bool terminationRequested = false;
    QObject scope; // the connections below end with the wait
    QObject::connect(&instance, &SingleInstance::requestReceived, &scope,
                     [&](const SingleInstance::Request& request) { handedOver.append(request); });
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &scope,
                     [&] { terminationRequested = true; });
    ThemeLibrary& library = ThemeLibrary::shared();
    TimerDelayScheduler schemeWait(&scope);
    bool storesRead = false;
    QObject::connect(&library, &ThemeLibrary::themeLoaded, &scope, [&] {
        if (storesRead && !library.isLoading())
            loop.quit();
    });
    runInBackground(
        ThreadPools::utilityPool(), &scope,
        [] {
            PreferenceStore::preload();
            return std::make_shared<FetchWindows::Stores>(FetchWindows::readStores());
        },
        [&](const std::shared_ptr<FetchWindows::Stores>& stores) {
            storesRead = true;
            FetchWindows::provideStores(std::move(*stores));
            // Made now, the scheme store starts reading the user's scheme in use, if any.
            ColorSchemeStore::shared();
            if (!library.isLoading())
                loop.quit();
            else
                schemeWait.schedule(kSchemeWaitMs, [&] { loop.quit(); });
        });
    loop.exec();
    return terminationRequested;
}

// The update checker with the packager's feed address; a build without one never checks.
void configureUpdateChecker() {
    const QString feed = BundleInfo::updateFeedURL();
    if (feed.isEmpty())
        return;
    UpdateChecker::configure(
        QUrl(feed), AppInfo::fromBuildValues(BundleInfo::name(), BundleInfo::version(), BundleInfo::build()),
        PreferenceStore::open());
}

} // namespace

std::optional<LaunchRequest> parseLaunchArguments(const QStringList& arguments, QString* error) {
    LaunchRequest request;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))) {
            request.files.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("-")) {
            request.readsStandardInput = true;
        } else if (argument == QLatin1String("--from-clipboard")) {
            request.readsClipboard = true;
        } else {
            if (error)
                *error = QStringLiteral("unknown option %1").arg(argument);
            return std::nullopt;
        }
    }
    return request;
}

QString launchUsage() {
    return QStringLiteral("usage: kestrum [FILE…] [-] [--from-clipboard]\n"
                          "       kestrum [--help | --version]\n"
                          "       FILE opens a JSON file or a .Kestrum project; - takes the input from\n"
                          "       standard input, --from-clipboard from the clipboard.\n");
}

KestrumApp::KestrumApp(QObject* parent)
    : QObject(parent), m_delegate(new AppDelegate(this)), m_menu(new MainMenu(*m_delegate, this)) {
    configureUpdateChecker();
    RedoKeys::install();
    m_delegate->windowManager().setWindowDecorator(
        [this](QMainWindow& window) { m_menu->installMenuBar(window); });
}

KestrumApp::~KestrumApp() = default;

int KestrumApp::run(const LaunchRequest& launch) {
    // Installed before this process can become the main instance (see below), or as soon as the
    // launch shows why it does not start.
    std::optional<TerminationSignals> terminationSignals;
    SingleInstance::Request request;
    for (const QString& file : launch.files)
        request.files.append(absoluteNativePath(file));
    // The texts are read before anything else, so an empty one fails whether or not another
    // instance runs.
    if (launch.readsStandardInput) {
        QByteArray bytes;
        if (const std::optional<FileReadFailure> failure =
                readStandardInput(std::min(SingleInstance::kMaximumTextBytes, inputFileLimit()), bytes)) {
            return refuseLaunch(failure->message, terminationSignals);
        }
        request.texts.append(QString::fromUtf8(bytes));
    }
    if (launch.readsClipboard)
        request.texts.append(QGuiApplication::clipboard()->text());
    for (const QString& text : std::as_const(request.texts)) {
        if (text.isEmpty())
            return refuseLaunch(AppDelegate::noTextMessage(), terminationSignals);
        if (utf8ByteCount(text) > SingleInstance::kMaximumTextBytes)
            return refuseLaunch(QStringLiteral("The text is larger than %1 MB.")
                                    .arg(SingleInstance::kMaximumTextBytes / (1024 * 1024)),
                                terminationSignals);
    }

    QString error;
    SingleInstance instance;
    // From the moment this process listens, a SIGTERM saves the session instead of ending the
    // process on the spot.
    bool isMainInstance = false;
    // A main instance that holds a lock but does not answer yet may still be starting: a few
    // tries, a moment apart, before giving up.
    for (int attempt = 0; attempt < kHandOffAttempts && !isMainInstance; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kHandOffRetryDelayMs);
        switch (SingleInstance::handOff(request, &error)) {
        case SingleInstance::HandOff::delivered:
            return 0;
        case SingleInstance::HandOff::failed:
            return refuseLaunch(error, terminationSignals);
        case SingleInstance::HandOff::noInstance:
            break;
        }
        if (!terminationSignals)
            terminationSignals.emplace();
        const SingleInstance::Claim claim = instance.claim(&error);
        if (claim == SingleInstance::Claim::unavailable)
            printError(
                QStringLiteral("kestrum: other launches cannot hand their files to this one: %1").arg(error));
        isMainInstance = claim != SingleInstance::Claim::heldByAnother;
    }
    // Why: the main instance does not answer, or holds this data folder out of reach.
    if (!isMainInstance)
        return refuseLaunch(error, terminationSignals);
    // Without the data folder's lock another program may keep its session there: this one writes
    // none, and says so once its windows are open.
    const QString notLocked = instance.dataFolderNotLocked();
    if (!notLocked.isEmpty()) {
        const QString message = SingleInstance::dataFolderNotLockedMessage(notLocked);
        printError(QStringLiteral("kestrum: %1").arg(message));
        SessionManager::refuseWrites(
            QStringLiteral("the data folder could not be locked at launch (%1)").arg(notLocked));
    }

    QApplication::setQuitOnLastWindowClosed(false);
    // The light and dark palettes of the appearance setting are drawn with Fusion, whatever the
    // desktop's own style (with outlines that stay visible on a dark window).
    QApplication::setStyle(new KestrumStyle);
    QGuiApplication::setDesktopFileName(BundleInfo::identifier());
    // The fetch feature's keyring service and data folder are named after the application.
    LanyardIdentity::setBundleIdentifier(BundleInfo::identifier());
    LanyardUI::setSymbolProvider([](const QString& name) { return systemSymbol(name); });
    Q_INIT_RESOURCE(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kestrum.svg")));

    QList<SingleInstance::Request> handedOver;
    const bool terminationRequested = readStoresBeforeLaunch(instance, *terminationSignals, handedOver);

    KestrumApp app;
    AppDelegate& delegate = app.delegate();
    QObject::connect(
        &instance, &SingleInstance::requestReceived, &delegate,
        [&delegate](const SingleInstance::Request& received) { openRequest(delegate, received); });
    QObject::connect(&*terminationSignals, &TerminationSignals::terminationRequested, &delegate,
                     [&delegate] { delegate.terminate(); });
    // The desktop session may end without asking us to quit: keep what is open now, written
    // before the handler returns, since the process may be ended right after.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &delegate, [] {
        SessionManager::shared().saveSession();
        AppDelegate::waitForKeyringWork();
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    // A quit asked for while the stores were read comes once the launch is under way, as it
    // would have then; it saves what the launch holds.
    if (terminationRequested)
        QMetaObject::invokeMethod(
            &delegate, [&delegate] { delegate.terminate(); }, Qt::QueuedConnection);
    if (!notLocked.isEmpty())
        delegate.tellAfterLaunch(SingleInstance::dataFolderNotLockedTitle(),
                                 SingleInstance::dataFolderNotLockedMessage(notLocked));
    delegate.applicationDidFinishLaunching();
    int refused = 0;
    openRequest(delegate, SingleInstance::withinLimits(request, &refused), true);
    if (refused > 0)
        printError(QStringLiteral("kestrum: %1").arg(SingleInstance::partlyRefusedMessage()));
    for (const SingleInstance::Request& early : std::as_const(handedOver))
        openRequest(delegate, early);

    // A quit while an alert of the launch was up ended only that alert's loop.
    const int status = delegate.hasTerminated() ? 0 : QApplication::exec();
    // However the loop ended, a secret written just before has its time to reach the keyring
    // (the last window closed is the user's quit).
    AppDelegate::waitForKeyringWork(delegate.quitRequest());
    GeneralSettingsView::waitForProbes();
    // Windows closed on the way out are deleted here, while their models' owners still live.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
