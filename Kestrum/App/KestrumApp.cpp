#include "Kestrum/App/KestrumApp.h"

#include "Freshet/UpdateChecker.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/GeneralSettingsView.h"
#include "Kestrum/App/MainMenu.h"
#include "Kestrum/App/SingleInstance.h"
#include "Kestrum/App/TerminationSignals.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/SystemSymbol.h"
#include "Lanyard/LanyardIdentity.h"
#include "LanyardUI/FormParts.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QStyleFactory>

#include <cstdio>

namespace {

void printError(const QString& message) {
    fputs(qPrintable(message + QLatin1Char('\n')), stderr);
}

QByteArray readStandardInput() {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {};
    return input.readAll();
}

// The files of a launch (this one or a later one handed over), then its texts.
void openRequest(AppDelegate& delegate, const SingleInstance::Request& request) {
    QList<QUrl> urls;
    for (const QString& file : request.files)
        urls.append(QUrl::fromLocalFile(file));
    delegate.openURLs(urls);
    for (const QString& text : request.texts)
        delegate.newWindowFromText(text);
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
    m_delegate->windowManager().setWindowDecorator(
        [this](QMainWindow& window) { m_menu->installMenuBar(window); });
}

KestrumApp::~KestrumApp() = default;

int KestrumApp::run(const LaunchRequest& launch) {
    SingleInstance::Request request;
    for (const QString& file : launch.files)
        request.files.append(QDir::cleanPath(QFileInfo(file).absoluteFilePath()));
    // The texts are read before anything else, so an empty one fails whether or not another
    // instance runs.
    if (launch.readsStandardInput)
        request.texts.append(QString::fromUtf8(readStandardInput()));
    if (launch.readsClipboard)
        request.texts.append(QGuiApplication::clipboard()->text());
    for (const QString& text : std::as_const(request.texts)) {
        if (text.isEmpty()) {
            printError(AppDelegate::noTextMessage());
            return 1;
        }
    }

    QString error;
    SingleInstance instance;
    bool listening = false;
    // Two tries: another launch may start listening between our look and our own listen.
    for (int attempt = 0; attempt < 2 && !listening; ++attempt) {
        switch (SingleInstance::handOff(request, &error)) {
        case SingleInstance::HandOff::delivered:
            return 0;
        case SingleInstance::HandOff::failed:
            printError(QStringLiteral("kestrum: %1").arg(error));
            return 1;
        case SingleInstance::HandOff::noInstance:
            listening = instance.listen(&error);
            break;
        }
    }
    if (!listening)
        printError(QStringLiteral("kestrum: other launches will open their own process: %1").arg(error));

    QApplication::setQuitOnLastWindowClosed(false);
    // The light and dark palettes of the appearance setting are drawn with Fusion, whatever the
    // desktop's own style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QGuiApplication::setDesktopFileName(BundleInfo::identifier());
    // The fetch feature's keyring service and data folder are named after the application.
    LanyardIdentity::setBundleIdentifier(BundleInfo::identifier());
    LanyardUI::setSymbolProvider([](const QString& name) { return systemSymbol(name); });
    Q_INIT_RESOURCE(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kestrum.svg")));

    KestrumApp app;
    AppDelegate& delegate = app.delegate();
    QObject::connect(
        &instance, &SingleInstance::requestReceived, &delegate,
        [&delegate](const SingleInstance::Request& received) { openRequest(delegate, received); });
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &delegate,
                     &AppDelegate::terminate);
    // The desktop session may end without asking us to quit: keep what is open now.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &delegate,
                     [] { SessionManager::shared().saveSession(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    delegate.applicationDidFinishLaunching();
    openRequest(delegate, request);

    const int status = QApplication::exec();
    GeneralSettingsView::waitForProbes();
    // Windows closed on the way out are deleted here, while their models' owners still live.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
