#pragma once

#include "Kestrum/App/ProjectDialogs.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Model/WindowState.h"
#include "Kestrum/Panels/FloatingPalette.h"

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class DocumentWindow;
class QMainWindow;

// The one place where document windows come into being, are tracked while open and are let
// go when they close: opens files and projects, asks about unsaved projects before a window
// closes, keeps the key window tracker current and registers every window with the session.
// While it lives, it presents the projects' save panel and alerts. Main thread only.
class WindowManager : public QObject {
    Q_OBJECT

public:
    static constexpr QSize kDefaultContentSize{1100, 680};
    // Each window opened without a state sits this much further right and lower, as long as it
    // stays on the screen's available area (the cascade then starts again at its top left); a
    // window that would land exactly on an open one goes on along the cascade.
    static constexpr int kCascadeOffset = 30;

    explicit WindowManager(QObject* parent = nullptr);
    // Closes the remaining windows without asking and without touching the session.
    ~WindowManager() override;

    // The open document windows in opening order.
    const QList<DocumentWindow*>& windows() const { return m_windows; }

    bool isTerminating() const { return m_isTerminating; }
    // Set on the way out (cleared only when the user chooses to stay after all): windows then
    // close without a prompt and without saving the session.
    void setIsTerminating(bool value) { m_isTerminating = value; }

    // Runs on every new window before it is shown (the application gives it its menus).
    void setWindowDecorator(std::function<void(QMainWindow&)> decorator) {
        m_decorator = std::move(decorator);
    }
    // Runs when the last document window has agreed to close, before it closes (the
    // application quits then, keeping that window in the session); false keeps the window open.
    void setLastWindowClosingHandler(std::function<bool()> handler) {
        m_lastWindowClosing = std::move(handler);
    }

    // The open window that shows `model`, if any.
    DocumentWindow* windowFor(const WindowModel& model) const;
    // The open window that has the project at `url` open, if any (however either is spelled:
    // ProjectDocument::isSameProject).
    DocumentWindow* windowWithProject(const QUrl& url) const;
    // The first of `among` that is still open and whose input came from the file at `url`
    // (however either is spelled).
    DocumentWindow* windowWithDocument(const QUrl& url, const QList<DocumentWindow*>& among) const;
    // Brings an open window to the front and makes it the key document window.
    void bringToFront(DocumentWindow* window);
    // Where the key document window stands, for a palette shown for the first time.
    std::optional<FloatingPalette::KeyWindowPlace> keyWindowPlace() const;

    // A file that has been read for a new window's input.
    struct ReadFile {
        QUrl url;
        WindowModel::InputFileRead read;
    };
    // Opens a document window: with a state it takes the state and its stored frame; without
    // one it holds the sample document, centred and cascaded. Either way it never takes the exact
    // place of an open window. A file read becomes the input and the window's document; an
    // initial text becomes the input. A state whose project another window has open comes back
    // without that project (a project belongs to one window), keeping its texts, and says so.
    DocumentWindow* openWindow(const std::optional<WindowState>& state = std::nullopt,
                               const std::optional<ReadFile>& file = std::nullopt,
                               const std::optional<QString>& initialText = std::nullopt);
    // A project (a *.Kestrum folder or its document.json) opens as a project; any other file is
    // read in the background and then becomes the input of a new window, noted among the recent
    // documents; a file that is missing or cannot be read is reported and opens no window. Files
    // open in the order asked for.
    void openDocument(const QUrl& url);
    // Brings the window of an already open project to the front, or reads it in the background
    // and then opens it (or shows why it could not be read).
    void openProject(const QUrl& url);
    // Whether a project or file is still being read before its window opens.
    bool isReading() const { return !m_reads.isEmpty(); }

    // Whether `window` may close: a dirty project asks Save, Cancel or Don't Save first.
    bool windowShouldClose(DocumentWindow* window);
    void windowWillClose(DocumentWindow* window);
    void windowDidBecomeKey(DocumentWindow* window);

    // An alert about the project of `window`'s model, over that window.
    void showProjectAlert(DocumentWindow& window, const QString& message, const QString& informativeText);
    void showMissingItemAlert(const QUrl& url);
    void showProjectOpenFailedAlert(const QUrl& url, const QString& description);
    void showFileOpenFailedAlert(const QUrl& url, const QString& description);
    // The user's home folder from the user database (else $HOME).
    static QString userHomeFolder();
    // `path` with the home folder written as "~".
    static QString abbreviatingWithTilde(const QString& path);
    // The project package that `path` names: the *.Kestrum folder itself, or the folder of its
    // document.json; nothing for any other path.
    static std::optional<QString> projectPackagePath(const QString& path);

signals:
    void windowsChanged();
    // A project's read has ended: its window is open, or its alert has been answered.
    void projectReadFinished(const QUrl& url);

private:
    DocumentWindow* findWindow(const QWidget* window) const;
    // Opens the window of a project that has been read: in front when it is the last thing asked
    // for, else behind the window that is in front now.
    void openReadProject(const QUrl& url, WindowState state);
    void placeWindow(DocumentWindow& window, const std::optional<WindowState>& state) const;
    // The decorations (title bar, borders) the desktop puts around a document window.
    QMargins decorationMargins(QWidget& window) const;
    // Shows, raises and activates `window`, which must then end up in front (m_orderedFront).
    void makeKeyAndOrderFront(DocumentWindow& window);
    // At the first exposure of `exposed`: the window ordered to the front last takes the front back
    // when another one mapped after it. Under X a window is activated only once mapped, so windows
    // shown together are activated in the order they map, whatever was asked for last.
    void keepOrderedFrontInFront(DocumentWindow* exposed);
    // Brings the window showing the project at `url` to the front; false when there is none.
    bool raiseOpenProject(const QUrl& url);
    // Notes a read of a project or file as the one asked for last; returns its request number.
    quint64 startRead(const QUrl& url, bool isProject);
    void finishProjectRead(quint64 request, const QUrl& url, ProjectDocument::ReadResult read);
    void finishFileRead(quint64 request, WindowModel::InputFileRead read);
    // Carries out `open` for the read `request` has ended: in front when it is the last thing
    // asked for, else behind the window that is in front now.
    void openInTurn(quint64 request, const std::function<void()>& open);

    QList<DocumentWindow*> m_windows;
    bool m_isTerminating = false;
    // The projects and files being read before their windows open, in the order asked for; a
    // file's read is kept here once it has ended until the files asked for before it have opened.
    struct PendingRead {
        quint64 request = 0;
        QUrl url;
        bool isProject = false;
        std::optional<WindowModel::InputFileRead> file;
    };
    QList<PendingRead> m_reads;
    quint64 m_lastRequest = 0;
    // What must end up in front: the window last opened, raised or made key, or, while it is
    // read, the project or file last asked for (its request; 0 for none). A read that ends after
    // something else was asked for opens behind that.
    QPointer<DocumentWindow> m_frontWindow;
    quint64 m_frontRequest = 0;
    // The window this manager ordered to the front last (activation by the user leaves it).
    QPointer<DocumentWindow> m_orderedFront;
    std::function<void(QMainWindow&)> m_decorator;
    std::function<bool()> m_lastWindowClosing;
    // The save panel and alerts of the projects in these windows.
    ProjectDialogs m_projectDialogs;
};

// The process's window manager, held weakly: a document window opens dropped projects through
// it. Empty until the application has launched.
QPointer<WindowManager>& appWindowManager();
