#pragma once

#include "Kestrum/Model/WindowState.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class DocumentWindow;
class SettingsWindowController;
class WindowManager;

// The application's life: the launch steps (session restore, palettes, temporary-file sweep),
// files and texts handed to the application, and quitting with the session saved. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    static constexpr int kSessionRestoreDelayMs = 100;
    static constexpr int kPaletteReopenDelayMs = 150;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    WindowManager& windowManager() const { return *m_windowManager; }
    // The Settings window's controller; none until the window is first shown.
    SettingsWindowController* settingsWindowController() const { return m_settingsWindowController; }
    // "Settings…": makes the Settings window at first use and brings it to the front.
    void showSettings();

    // The launch steps, in order: one new window when no session is stored, or the stored
    // windows a moment later; the update check; the process-wide window manager; the palettes
    // that were open; the sweep of stale temporary files.
    void applicationDidFinishLaunching();
    // Files given to the application, in order; while the launch restores its windows they
    // wait and open after them, so the last one named ends up in front. A file named by the
    // launch itself whose window the stored session brought back is not opened a second time:
    // that window comes to the front.
    void openURLs(const QList<QUrl>& urls, bool namedAtLaunch = false);
    // The text service: a new window holding `text` (after the launch's own windows, as files
    // are); an empty text opens nothing and gives the error text.
    std::optional<QString> newWindowFromText(const QString& text);
    static QString noTextMessage() { return QStringLiteral("No text was provided to Kestrum."); }
    // The status of the window the user works in after a session save that failed.
    static QString sessionNotSavedStatus(const QString& reason) {
        return QStringLiteral("Session not saved: ") + reason;
    }

    // The alert's message when the launch found the stored session unreadable.
    static QString sessionNotReadMessage() { return QStringLiteral("The stored session could not be read."); }

    // Who asks the program to end. The user (Quit, the last window closing) is told when the
    // session cannot be written, so that the windows open now would not come back, and may
    // stay; a signal has no one to ask, and standard error says so.
    enum class QuitRequest { byUser, bySignal };
    // The question the user answers then, with the session file's path and why it failed.
    static QString sessionNotSavedAtQuitMessage() {
        return QStringLiteral("The windows open now will not come back at the next launch.");
    }
    static QString sessionNotSavedAtQuitDetail(const QString& path, const QString& reason) {
        return QStringLiteral("The session could not be saved to %1: %2.").arg(path, reason);
    }
    static QString quitAnywayButton() { return QStringLiteral("Quit Anyway"); }
    // The question when the session was written but some inputs too large for it could not be
    // kept in files of their own, naming their windows (`description`:
    // SessionManager::inputsNotKeptDescription).
    static QString inputsNotKeptAtQuitMessage(const QStringList& windowTitles);
    static QString inputsNotKeptAtQuitDetail(const QString& description);
    // The status of the window the user works in after such a save.
    static QString inputsNotKeptStatus(const QString& description) {
        return QStringLiteral("Session saved without some input: ") + description;
    }

    // Quit: prepares as below, closes every window, waits for the keyring work still queued
    // (waitForKeyringWork) and ends the event loop (an alert's loop too). Any number of calls
    // save the session once. False, with nothing closed, when the user chose to stay.
    bool terminate(QuitRequest request = QuitRequest::bySignal);
    // Gives the keyring work queued so far (a secret or header value written just before the
    // quit) up to Lanyard::kKeyringExitWaitMs to end. Past that the quit goes on without it:
    // standard error says that a value typed last may not be saved, and later calls no longer
    // wait. False when work was left.
    static bool waitForKeyringWork();
    // Whether the program is ending: the launch then ends even where no event loop was running.
    bool hasTerminated() const { return m_hasTerminated; }
    // Marks the manager and the palettes as quitting and saves the session with every window.
    // When the user asked and the session could not be written, asks whether to quit all the
    // same: false, with the marks taken back and the session's saves going on, when the user
    // stays.
    bool applicationShouldTerminate(QuitRequest request = QuitRequest::bySignal);
    // The last chance: saves the session unless the quit went through applicationShouldTerminate.
    void applicationWillTerminate();

    // Removes from `folder` the run-filter staging files ("jqintent-*.json"), and the files left
    // by processes that no longer run: window input files ("kestrum-<pid>-*.json", also caught
    // half-written under their writer's staging name "….json.XXXXXX", and any whose id no
    // process can have), dragged output folders ("drag-<pid>") and subprocess inputs
    // ("cinder-*.json") that no process holds. Only this user's files go; links are never
    // followed; failures are ignored.
    static void removeStaleTempFiles(const QString& folder, qint64 ownProcessID);
    // The sweep of the private temporary folder on the utility pool; nothing waits for it.
    static void scheduleTempFileCleanup();

private:
    void restoreSession();
    void reopenSessionWindows();
    // The launch's own windows are open: what was handed over meanwhile opens now.
    void finishRestore();
    static void reopenVisiblePalettes();
    static void markPalettesTerminating(bool terminating = true);
    // The user's answer when the session, or some window's input, could not be written at quit:
    // true to quit anyway.
    bool askToQuitWithoutSession(const QString& message, const QString& detail);
    // A session save that could not be written: the windows open now would be missing at the
    // next launch, so the user is told, in the active window or, on the way out, on standard
    // error.
    void reportSessionSaveFailure(const QString& reason);
    // The same for a save that could not keep some windows' inputs.
    void reportInputsNotKept(const QString& description);
    // Shows `status` in the window the user works in; false when the program is ending or there
    // is no window to show it.
    bool showSessionStatus(const QString& status);

    WindowManager* m_windowManager;
    bool m_hasTerminated = false;
    // While a quit the user asked for waits on its question (which says why), a failed save
    // goes unreported.
    bool m_askingToQuit = false;
    // From the launch until the stored windows (or the first new one) are open.
    bool m_isRestoring = false;
    QList<std::function<void()>> m_afterRestore;
    // What the launch's read of the session told, shown once its windows are open.
    QString m_sessionReadProblem;
    // The windows the stored session brought back at this launch.
    QList<QPointer<DocumentWindow>> m_restoredWindows;
    SettingsWindowController* m_settingsWindowController = nullptr;
};
