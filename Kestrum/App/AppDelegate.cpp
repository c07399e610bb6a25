#include "Kestrum/App/AppDelegate.h"

#include "Freshet/UpdateChecker.h"
#include "Groundwork/FileRemoval.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Groundwork/PrivateTempDir.h"
#include "GroundworkUI/Alert.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/FetchWindows.h"
#include "Kestrum/App/RecentItems.h"
#include "Kestrum/App/SettingsWindowController.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/RunRoad.h"
#include "Lanyard/KeyringQueue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// How often a wait for the keyring looks whether its work has ended.
constexpr int kKeyringPollMs = 100;

// Shows `alerts` one after the other, each once the one before has closed.
void showAlertsInTurn(const QPointer<QWidget>& parent, QList<Alert> alerts) {
    if (alerts.isEmpty())
        return;
    const Alert first = alerts.takeFirst();
    showAlert(parent, first, [parent, alerts](int) { showAlertsInTurn(parent, alerts); });
}

// A 32-bit signed decimal number, as the process ids in our file names are written.
std::optional<qint64> processIDText(const QString& piece) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(piece).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = piece.toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return value;
}

// The process id a window input file carries: the text before the first "-" after
// "kestrum-", as a 32-bit signed decimal number.
std::optional<qint64> inputFileProcessID(const QString& name) {
    const QString rest = name.mid(int(qstrlen("kestrum-")));
    const qsizetype separator = rest.indexOf(QLatin1Char('-'));
    QStringList pieces =
        separator < 0 ? QStringList{rest} : QStringList{rest.left(separator), rest.mid(separator + 1)};
    pieces.removeAll(QString());
    if (pieces.isEmpty())
        return std::nullopt;
    return processIDText(pieces.constFirst());
}

// Whether the files of process `pid` are left over: not ours, and no such process runs. A
// process that exists but may not be signalled (another user's) still runs.
bool processHasEnded(qint64 pid, qint64 ownProcessID) {
    return pid != ownProcessID && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Whether a window input file of process `pid` is left over. No process has an id of 0 or
// less (and kill() would take such an id for a process group), so no process writes such a
// file any more.
bool inputFileIsLeftOver(qint64 pid, qint64 ownProcessID) {
    return pid <= 0 || processHasEnded(pid, ownProcessID);
}

// A window input file ("….json"), or one caught half-written under its writer's staging name,
// the file name and a dot and six letters or digits.
bool isInputFileName(const QString& name) {
    static const QRegularExpression staging(QStringLiteral("\\.json\\.[A-Za-z0-9]{6}\\z"));
    return name.endsWith(QLatin1String(".json")) || staging.match(name).hasMatch();
}

} // namespace

AppDelegate::AppDelegate(QObject* parent) : QObject(parent), m_windowManager(new WindowManager(this)) {
    ProjectDocument::setRecentDocumentRecorder(
        [](const QUrl& url) { RecentItems::shared().noteNewRecentDocument(url); });
    // Closing the last document window quits, and that window stays in the session; when the
    // session cannot be written and the user chooses to stay, the window stays open.
    m_windowManager->setLastWindowClosingHandler([this] {
        if (!applicationShouldTerminate(QuitRequest::byUser))
            return false;
        QMetaObject::invokeMethod(
            this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return true;
    });
    connect(&SessionManager::shared(), &SessionManager::sessionSaveFailed, this,
            &AppDelegate::reportSessionSaveFailure);
    connect(&SessionManager::shared(), &SessionManager::sessionInputsNotKept, this,
            &AppDelegate::reportInputsNotKept);
    connect(&SessionManager::shared(), &SessionManager::sessionNotRead, this,
            [this](const QString& description) { tellAfterLaunch(sessionNotReadMessage(), description); });
}

AppDelegate::~AppDelegate() {
    ProjectDocument::setRecentDocumentRecorder(nullptr);
}

void AppDelegate::applicationDidFinishLaunching() {
    m_isRestoring = true;
    restoreSession();
    UpdateChecker::shared().checkAtLaunchIfDue();
    appWindowManager() = m_windowManager;
    FetchWindows::shared().setWindowManager(m_windowManager);
    QTimer::singleShot(kPaletteReopenDelayMs, this, &AppDelegate::reopenVisiblePalettes);
    scheduleTempFileCleanup();
}

void AppDelegate::restoreSession() {
    // The file is read off the main thread; until their windows open, the states it holds are
    // part of every save, so a quit in the meantime keeps them.
    SessionManager::shared().loadSessionInBackground(this, [this](const QList<WindowState>& states) {
        if (m_windowManager->isTerminating())
            return;
        if (states.isEmpty()) {
            m_windowManager->openWindow();
            finishRestore();
            return;
        }
        QTimer::singleShot(kSessionRestoreDelayMs, this, &AppDelegate::reopenSessionWindows);
    });
}

void AppDelegate::reopenSessionWindows() {
    SessionManager& session = SessionManager::shared();
    while (!session.statesToRestore().isEmpty() && !m_windowManager->isTerminating()) {
        const SessionManager::RestoreNotice notice = session.firstRestoreNotice();
        DocumentWindow* window = m_windowManager->openWindow(session.statesToRestore().constFirst());
        m_restoredWindows.append(window);
        session.restoredState();
        // What became of its project since the last session, told over the window itself.
        if (notice.kind != SessionManager::RestoreNotice::Kind::none)
            m_windowManager->showProjectAlert(*window, notice.message, notice.detail);
    }
    if (!m_windowManager->isTerminating())
        finishRestore();
}

void AppDelegate::finishRestore() {
    m_isRestoring = false;
    // Told over the windows the launch opened, so that the alerts are not hidden behind them, one
    // after the other.
    QList<Alert> told;
    auto tell = [&told](const QString& title, const QString& problem) {
        told.append({.windowTitle = QStringLiteral("Kestrum"),
                     .text = title,
                     .informativeText = problem,
                     .buttons = {{.text = QStringLiteral("OK")}},
                     .plainText = true});
    };
    const QList<std::pair<QString, QString>> notices = std::exchange(m_launchNotices, {});
    for (const auto& [message, detail] : notices)
        tell(message, detail);
    // Made now if no window has made them yet, the settings note what they could not read.
    AppSettings::shared();
    if (const std::optional<QString> problem = PreferenceStore::takeReadProblem())
        tell(settingsNotReadMessage(), *problem);
    if (!told.isEmpty()) {
        const WindowModel* key = KeyWindowTracker::shared().keyModel();
        showAlertsInTurn(key ? m_windowManager->windowFor(*key) : nullptr, told);
    }
    const QList<std::function<void()>> waiting = std::exchange(m_afterRestore, {});
    for (const std::function<void()>& open : waiting)
        open();
}

void AppDelegate::tellAfterLaunch(const QString& message, const QString& informativeText) {
    m_launchNotices.append({message, informativeText});
}

void AppDelegate::reopenVisiblePalettes() {
    for (FloatingPalette* palette : FloatingPalette::all()) {
        if (!palette->isVisible())
            continue;
        palette->ensurePanel();
        palette->orderFront(false);
    }
}

void AppDelegate::openURLs(const QList<QUrl>& urls, bool namedAtLaunch) {
    // What the user named opens after the launch's own windows, so that it ends up in front.
    if (m_isRestoring) {
        m_afterRestore.append([this, urls, namedAtLaunch] { openURLs(urls, namedAtLaunch); });
        return;
    }
    // Only the launch's own files look among the restored windows, once.
    QList<DocumentWindow*> restored;
    if (namedAtLaunch) {
        for (const QPointer<DocumentWindow>& window : std::as_const(m_restoredWindows))
            if (window)
                restored.append(window);
        m_restoredWindows.clear();
    }
    for (const QUrl& url : urls) {
        // An alert for one file may be up when the quit comes; the rest are not opened.
        if (m_windowManager->isTerminating())
            return;
        // An open project is raised wherever it was opened from (openDocument).
        DocumentWindow* shown = namedAtLaunch && !WindowManager::projectPackagePath(url.toLocalFile())
                                    ? m_windowManager->windowWithDocument(url, restored)
                                    : nullptr;
        if (shown)
            m_windowManager->bringToFront(shown);
        else
            m_windowManager->openDocument(url);
    }
}

std::optional<QString> AppDelegate::newWindowFromText(const QString& text) {
    if (text.isEmpty())
        return noTextMessage();
    if (m_windowManager->isTerminating())
        return std::nullopt;
    if (m_isRestoring) {
        m_afterRestore.append([this, text] { newWindowFromText(text); });
        return std::nullopt;
    }
    // A new window is always brought to the front and made active.
    m_windowManager->openWindow(std::nullopt, std::nullopt, text);
    return std::nullopt;
}

void AppDelegate::showSettings() {
    if (!m_settingsWindowController)
        m_settingsWindowController = new SettingsWindowController(this);
    m_settingsWindowController->showWindow();
}

bool AppDelegate::terminate(QuitRequest request) {
    if (!applicationShouldTerminate(request))
        return false;
    m_hasTerminated = true;
    const QList<DocumentWindow*> open = m_windowManager->windows();
    for (DocumentWindow* window : open)
        window->close();
    waitForKeyringWork(m_quitRequest);
    QCoreApplication::exit(0);
    return true;
}

bool AppDelegate::waitForKeyringWork(QuitRequest request) {
    // A keyring that did not answer does not hold the rest of the quit again, while the work
    // given up on has not ended.
    static bool gaveUp = false;
    if (gaveUp && !Lanyard::waitForKeyringQueue(0))
        return false;
    gaveUp = false;
    if (Lanyard::waitForKeyringQueue(Lanyard::kKeyringExitWaitMs))
        return true;
    // The user decides whether a value typed last may be lost; the windows answer meanwhile.
    if (request == QuitRequest::byUser) {
        while (askToWaitForKeyring()) {
            QEventLoop waiting;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &waiting, [&waiting] {
                if (Lanyard::waitForKeyringQueue(0))
                    waiting.quit();
            });
            poll.start(kKeyringPollMs);
            QTimer::singleShot(Lanyard::kKeyringExitWaitMs, &waiting, &QEventLoop::quit);
            waiting.exec();
            if (Lanyard::waitForKeyringQueue(0))
                return true;
        }
        // A signal's quit that came meanwhile has given up and said so.
        if (gaveUp)
            return false;
    }
    gaveUp = true;
    const QString message =
        QStringLiteral("kestrum: the keyring did not finish within %1 seconds; a secret or header value "
                       "changed just before quitting may not be saved.\n")
            .arg(Lanyard::kKeyringExitWaitMs / 1000);
    fputs(qPrintable(message), stderr);
    fflush(stderr);
    return false;
}

bool AppDelegate::askToWaitForKeyring() {
    QWidget* parent = QApplication::activeWindow();
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Keyring Not Answering"),
                         keyringNotDoneMessage(), QMessageBox::NoButton, parent);
    question.setTextFormat(Qt::PlainText);
    question.setInformativeText(keyringNotDoneDetail(Lanyard::kKeyringExitWaitMs / 1000));
    question.addButton(quitAnywayButton(), QMessageBox::DestructiveRole);
    QPushButton* wait = question.addButton(waitButton(), QMessageBox::AcceptRole);
    question.setDefaultButton(wait);
    question.setEscapeButton(wait);
    question.setWindowModality(Qt::ApplicationModal);
    // The question goes by itself once the keyring has taken what was queued.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &question, [&question] {
        if (Lanyard::waitForKeyringQueue(0))
            question.done(QMessageBox::Ok);
    });
    poll.start(kKeyringPollMs);
    question.exec();
    return question.clickedButton() == wait || Lanyard::waitForKeyringQueue(0);
}

bool AppDelegate::applicationShouldTerminate(QuitRequest request) {
    m_quitRequest = request;
    m_windowManager->setIsTerminating(true);
    markPalettesTerminating();
    SessionManager& session = SessionManager::shared();
    if (request == QuitRequest::bySignal) {
        // A project write under way ends first, so that the session names what it wrote. A
        // signal while the user's question (or the wait for the saves) is up ends the program:
        // its failure is told now.
        ProjectDocument::finishRunningSaves();
        m_askingToQuit = false;
        m_hasTerminated = true;
        session.saveFinalSession();
        return true;
    }
    m_askingToQuit = true;
    // The saves asked for before the quit end first, so that the session names what they wrote.
    const bool saved = waitForProjectSaves();
    std::optional<QString> failure;
    QList<SessionManager::InputNotKept> notKept;
    bool quits = saved;
    if (saved && !m_hasTerminated) {
        failure = session.saveFinalSession(SessionManager::FinalSaveFailure::keepsSaves);
        notKept = session.inputsNotKept();
        QStringList titles;
        for (const SessionManager::InputNotKept& input : notKept)
            titles.append(input.windowTitle);
        quits = failure ? askToQuitWithoutSession(
                              sessionNotSavedAtQuitMessage(),
                              sessionNotSavedAtQuitDetail(SessionManager::sessionFilePath(), *failure))
                : !notKept.isEmpty()
                    ? askToQuitWithoutSession(
                          inputsNotKeptAtQuitMessage(titles),
                          inputsNotKeptAtQuitDetail(SessionManager::inputsNotKeptDescription(notKept)))
                    : true;
    }
    m_askingToQuit = false;
    // A signal ended the program while the wait or the question was up.
    if (m_hasTerminated)
        return true;
    if (!quits) {
        m_windowManager->setIsTerminating(false);
        markPalettesTerminating(false);
        // What the saves' windows had queued behind them (a close) goes on.
        ProjectDocument::resumeAfterCancelledQuit();
        return false;
    }
    // Nothing is written now; what waited for the saves is dropped with the windows.
    ProjectDocument::finishRunningSaves();
    // Told, the user quits all the same: one more try (there may be room now), whose failure
    // standard error keeps.
    if (failure || !notKept.isEmpty())
        session.saveFinalSession();
    return true;
}

bool AppDelegate::waitForProjectSaves() {
    struct Wait {
        bool settled = false;
        QPointer<QDialog> dialog;
    };
    const auto wait = std::make_shared<Wait>();
    ProjectDocument::holdForQuit([wait] {
        wait->settled = true;
        if (wait->dialog)
            wait->dialog->accept();
    });
    if (wait->settled)
        return true;
    QStringList saving;
    for (const DocumentWindow* window : m_windowManager->windows())
        if (ProjectDocument::isSaving(window->model()))
            saving.append(QStringLiteral("“%1”").arg(window->model().windowTitle()));
    QWidget* parent = nullptr;
    if (const WindowModel* key = KeyWindowTracker::shared().keyModel())
        parent = m_windowManager->windowFor(*key);
    // The program answers meanwhile: the windows are drawn, a save's question can be answered,
    // and Cancel calls the quit off.
    QProgressDialog progress(savingAtQuitMessage(saving.join(QStringLiteral(", "))), QStringLiteral("Cancel"),
                             0, 0, parent);
    progress.setWindowTitle(QStringLiteral("Saving"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    wait->dialog = &progress;
    return progress.exec() == QDialog::Accepted && wait->settled;
}

QString AppDelegate::inputsNotKeptAtQuitMessage(const QStringList& windowTitles) {
    QStringList named;
    for (const QString& title : windowTitles)
        named.append(QStringLiteral("“%1”").arg(title));
    return QStringLiteral("The %1 of %2 will not come back at the next launch.")
        .arg(windowTitles.size() == 1 ? QStringLiteral("input") : QStringLiteral("inputs"),
             QLocale(QLocale::English).createSeparatedList(named));
}

QString AppDelegate::inputsNotKeptAtQuitDetail(const QString& description) {
    QString detail = description;
    if (!detail.isEmpty())
        detail[0] = detail[0].toUpper();
    return detail + QStringLiteral(". The session keeps everything else of these windows, and their "
                                   "inputs only when they can be written.");
}

bool AppDelegate::askToQuitWithoutSession(const QString& message, const QString& detail) {
    QWidget* parent = nullptr;
    if (const WindowModel* key = KeyWindowTracker::shared().keyModel())
        parent = m_windowManager->windowFor(*key);
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Session Not Saved"), message,
                         QMessageBox::NoButton, parent);
    question.setTextFormat(Qt::PlainText);
    question.setInformativeText(detail);
    QPushButton* quit = question.addButton(quitAnywayButton(), QMessageBox::DestructiveRole);
    QPushButton* cancel = question.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.setWindowModality(Qt::ApplicationModal);
    question.exec();
    return question.clickedButton() == quit;
}

void AppDelegate::applicationWillTerminate() {
    markPalettesTerminating();
    ProjectDocument::finishRunningSaves();
    if (!m_windowManager->isTerminating())
        SessionManager::shared().saveFinalSession();
}

bool AppDelegate::showSessionStatus(const QString& status) {
    if (m_windowManager->isTerminating())
        return false;
    DocumentWindow* shown = nullptr;
    if (WindowModel* key = KeyWindowTracker::shared().keyModel())
        shown = m_windowManager->windowFor(*key);
    if (!shown && !m_windowManager->windows().isEmpty())
        shown = m_windowManager->windows().constLast();
    if (!shown)
        return false;
    shown->contentView().runRoad().setStatus(status, true);
    return true;
}

void AppDelegate::reportInputsNotKept(const QString& description) {
    if (m_askingToQuit || showSessionStatus(inputsNotKeptStatus(description)))
        return;
    const QString message =
        QStringLiteral("kestrum: %1; they will not come back at the next launch.\n").arg(description);
    fputs(qPrintable(message), stderr);
    fflush(stderr);
}

void AppDelegate::reportSessionSaveFailure(const QString& reason) {
    // While the program runs, the window the user works in says so (the next save tries again);
    // on the way out, or with no window to show it, standard error does.
    if (m_askingToQuit || showSessionStatus(sessionNotSavedStatus(reason)))
        return;
    const QString message =
        QStringLiteral("kestrum: the session could not be saved to %1: %2; the windows open "
                       "now will not come back at the next launch.\n")
            .arg(SessionManager::sessionFilePath(), reason);
    fputs(qPrintable(message), stderr);
    fflush(stderr);
}

void AppDelegate::markPalettesTerminating(bool terminating) {
    for (FloatingPalette* palette : FloatingPalette::all())
        palette->setIsTerminating(terminating);
}

void AppDelegate::removeStaleTempFiles(const QString& folder, qint64 ownProcessID) {
    if (folder.isEmpty())
        return;
    const QDir directory(folder);
    const QStringList names = directory.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    const QString dragPrefix = QStringLiteral("drag-");
    for (const QString& name : names) {
        const QString path = directory.filePath(name);
        if (name.startsWith(dragPrefix)) {
            // A process's folder of dragged outputs, removed without following links.
            const std::optional<qint64> pid = processIDText(name.mid(dragPrefix.size()));
            struct stat entry {};
            if (pid && processHasEnded(*pid, ownProcessID) &&
                ::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISDIR(entry.st_mode) &&
                entry.st_uid == ::getuid())
                removeTreeNoFollow(path);
        } else if (name.startsWith(QLatin1String("cinder-")) || name.startsWith(QLatin1String("jqintent-"))) {
            // The subprocess engine's inputs and the command line's staged inputs, and any left
            // half-written, carry no process id: a run holds its file while it lasts.
            HeldPrivateFile::removeIfAbandoned(path);
        } else if (name.startsWith(QLatin1String("kestrum-")) && isInputFileName(name)) {
            // Only a regular file of this user, never through a link.
            const std::optional<qint64> pid = inputFileProcessID(name);
            if (pid && inputFileIsLeftOver(*pid, ownProcessID))
                HeldPrivateFile::removeIfAbandoned(path);
        }
    }
}

void AppDelegate::scheduleTempFileCleanup() {
    const qint64 ownProcessID = ::getpid();
    ThreadPools::utilityPool().start(
        [ownProcessID] { removeStaleTempFiles(privateTempDirectory(), ownProcessID); });
}
