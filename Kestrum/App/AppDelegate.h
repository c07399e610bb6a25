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

    // An alert shown once the launch's windows are open, over them.
    void tellAfterLaunch(const QString& message, const QString& informativeText);

    // The alert's message when the launch found the stored session unreadable.
    static QString sessionNotReadMessage() { return QStringLiteral("The stored session could not be read."); }
    // The alert's message when the launch found stored settings it could not read.
    static QString settingsNotReadMessage() { return QStringLiteral("The settings could not be read."); }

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
    // What the user sees while a quit waits for the projects being saved (named as their windows are).
    static QString savingAtQuitMessage(const QString& projects) {
        return QStringLiteral("Saving %1 before quitting…").arg(projects);
    }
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
    // Who asked for the quit under way (a signal when none is).
    QuitRequest quitRequest() const { return m_quitRequest; }
    // Gives the keyring work queued so far (a secret or header value written just before the
    // quit) up to Lanyard::kKeyringExitWaitMs to end. Past that, the user who asked for the quit
    // is asked whether to wait on (the question goes by itself once the work has ended, and
    // comes back after each further wait of that length) or to quit anyway; a signal's quit goes
    // on at once. Whoever asked, a quit that leaves the work says so on standard error: a value
    // typed last may not be saved, and later calls no longer wait while that work lasts. False
    // when work was left.
    static bool waitForKeyringWork(QuitRequest request = QuitRequest::bySignal);
    // The question of the user's quit while the keyring has not taken every value.
    static QString keyringNotDoneMessage() {
        return QStringLiteral("A secret or header value you changed is not in the keyring yet.");
    }
    static QString keyringNotDoneDetail(int seconds) {
        return QStringLiteral("The keyring has not answered for %1 seconds; it may be locked or busy. Wait, "
                              "and Kestrum quits as soon as the keyring has taken the value; quit now, and "
                              "the value may be lost.")
            .arg(seconds);
    }
    static QString waitButton() { return QStringLiteral("Wait"); }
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
    // A quit the user asked for waits for the project saves asked for before it (their questions
    // answered as ever), showing that they are being written; false when the user called the
    // quit off meanwhile.
    bool waitForProjectSaves();
    // The user's answer when the session, or some window's input, could not be written at quit:
    // true to quit anyway.
    bool askToQuitWithoutSession(const QString& message, const QString& detail);
    // The user's answer while the keyring has not taken every value at quit: true to wait on
    // (also when the work ends while the question is up), false to quit anyway.
    static bool askToWaitForKeyring();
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
    QuitRequest m_quitRequest = QuitRequest::bySignal;
    // While a quit the user asked for waits on its question (which says why), a failed save
    // goes unreported.
    bool m_askingToQuit = false;
    // From the launch until the stored windows (or the first new one) are open.
    bool m_isRestoring = false;
    QList<std::function<void()>> m_afterRestore;
    // What the launch has to tell (the read of the session, the data folder's lock), shown once
    // its windows are open: each a message and its detail.
    QList<std::pair<QString, QString>> m_launchNotices;
    // The windows the stored session brought back at this launch.
    QList<QPointer<DocumentWindow>> m_restoredWindows;
    SettingsWindowController* m_settingsWindowController = nullptr;
};
