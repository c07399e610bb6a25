#include "Kestrum/App/WindowManager.h"

#include "Groundwork/MainThreadReturn.h"
#include "Groundwork/NativePath.h"
#include "GroundworkUI/Alert.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/RecentItems.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Platform/WindowFrames.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/FilterBar.h"
#include "Kestrum/Window/WindowFileActions.h"
#include "Kestrum/Window/WindowPresentation.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {

void runWarning(const QString& message, const QString& informativeText) {
    showAlert(nullptr, {.windowTitle = QStringLiteral("Kestrum"),
                        .text = message,
                        .informativeText = informativeText,
                        .buttons = {{.text = QStringLiteral("OK")}}});
}

} // namespace

QPointer<WindowManager>& appWindowManager() {
    static QPointer<WindowManager> manager;
    return manager;
}

namespace {

QMargins decorationsOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect content = window.geometry();
    return {content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
            frame.bottom() - content.bottom()};
}

} // namespace

WindowManager::WindowManager(QObject* parent)
    : QObject(parent),
      m_projectDialogs([this](const WindowModel& model) -> QWidget* { return windowFor(model); },
                       [this](const WindowModel& model, const QString& packagePath) -> std::optional<QUrl> {
                           DocumentWindow* holder = windowWithProject(QUrl::fromLocalFile(packagePath));
                           if (!holder || &holder->model() == &model)
                               return std::nullopt;
                           return holder->model().projectURL();
                       }) {
    ProjectDocument::setPresenter(&m_projectDialogs);
    // The palettes ask the latest manager made, while it lives, where the key window stands.
    FloatingPalette::setKeyWindowPlaceSource(
        [manager = QPointer<WindowManager>(this)]() -> std::optional<FloatingPalette::KeyWindowPlace> {
            return manager ? manager->keyWindowPlace() : std::nullopt;
        });
}

WindowManager::~WindowManager() {
    if (ProjectDocument::presenter() == &m_projectDialogs)
        ProjectDocument::setPresenter(nullptr);
    m_isTerminating = true;
    const QList<DocumentWindow*> open = m_windows;
    for (DocumentWindow* window : open) {
        windowWillClose(window);
        delete window;
    }
}

DocumentWindow* WindowManager::openWindow(const std::optional<WindowState>& state,
                                          const std::optional<ReadFile>& file,
                                          const std::optional<QString>& initialText) {
    // Two windows on one project would each save over the other's work: a stored window whose
    // project is open already (under another spelling) comes back as a window of its own.
    std::optional<WindowState> taken = state;
    std::optional<QUrl> projectOpenElsewhere;
    if (taken && taken->projectURL && windowWithProject(*taken->projectURL)) {
        projectOpenElsewhere = taken->projectURL;
        taken->projectURL.reset();
        taken->projectBookmark.reset();
        taken->projectDirty.reset();
    }
    auto model = std::make_unique<WindowModel>(taken);
    if (initialText)
        model->setJsonInput(*initialText);

    auto* window = new DocumentWindow(*this, std::move(model));
    WindowModel& windowModel = window->model();
    window->contentView().fileActions().setProjectOpener([](const QUrl& url) {
        if (WindowManager* manager = appWindowManager())
            manager->openDocument(url);
    });
    if (m_decorator)
        m_decorator(*window);
    // Made now, the native window is placed and its first exposure watched.
    window->winId();
    placeWindow(*window, state);
    WindowFrames::whenFirstExposed(
        *window->windowHandle(),
        [this, exposed = QPointer<DocumentWindow>(window)] { keepOrderedFrontInFront(exposed); });

    presentWindowModel(*window, windowModel);
    m_windows.append(window);
    emit windowsChanged();
    makeKeyAndOrderFront(*window);
    // Activation reaches the window later, if the desktop grants it at all; the new window is
    // the key document window from now on.
    windowDidBecomeKey(window);
    m_frontRequest = 0;

    if (file)
        windowModel.takeInputFile(file->url, file->read);
    SessionManager::shared().registerSessionProviderLater(&windowModel, window);
    if (projectOpenElsewhere)
        m_projectDialogs.showProjectAlert(
            windowModel,
            QStringLiteral("“%1” is open in another window.")
                .arg(readableFileName(projectOpenElsewhere->toLocalFile())),
            QStringLiteral("This window came back without it, with its texts. Save it under another name "
                           "to keep it as a project."));
    return window;
}

void WindowManager::placeWindow(DocumentWindow& window, const std::optional<WindowState>& state) const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!state && !primary) {
        window.resize(kDefaultContentSize);
        return;
    }
    const QMargins margins = decorationMargins(window);
    const QRect frame =
        state ? WindowFrames::fittedToScreen(WindowFrames::withinScreenRange(state->frame), margins,
                                             window.minimumSize().expandedTo(window.minimumSizeHint()))
              : WindowFrames::cascaded(primary->availableGeometry(), kDefaultContentSize, margins,
                                       int(m_windows.size()), kCascadeOffset);
    // Opened or restored, a window never lands exactly on an open one, which it would hide whole.
    QList<QPoint> taken;
    for (const DocumentWindow* open : m_windows)
        taken.append(open->geometry().topLeft());
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = primary;
    window.setGeometry(
        screen ? WindowFrames::clearOf(frame, taken, screen->availableGeometry(), margins, kCascadeOffset)
               : frame);
    // The margins above are a guess until the desktop has framed the window.
    if (QWindow* handle = window.windowHandle())
        WindowFrames::refitOnceFramed(*handle, window.minimumSize().expandedTo(window.minimumSizeHint()),
                                      [&window](const QRect& fitted) { window.setGeometry(fitted); });
}

QMargins WindowManager::decorationMargins(QWidget& window) const {
    // As an open window has them once the desktop has framed it; else as the platform tells
    // for the new one, made now for that (nothing where it cannot tell yet).
    for (auto it = m_windows.crbegin(); it != m_windows.crend(); ++it) {
        if (!(*it)->isVisible())
            continue;
        if (const QMargins margins = decorationsOf(**it); !margins.isNull())
            return margins;
    }
    window.winId();
    return window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
}

std::optional<FloatingPalette::KeyWindowPlace> WindowManager::keyWindowPlace() const {
    const WindowModel* model = KeyWindowTracker::shared().keyModel();
    DocumentWindow* window = model ? windowFor(*model) : nullptr;
    if (!window || !window->isVisible() || !window->screen())
        return std::nullopt;
    // The menu bar and the filter bar (the window's toolbar) stay clear: the filter bar is the
    // lower of the two.
    const FilterBar* bar = window->contentView().filterBar();
    const int keepClearBottom =
        bar ? bar->mapToGlobal(QPoint(0, bar->height() - 1)).y() : window->geometry().top();
    return FloatingPalette::KeyWindowPlace{window->frameGeometry(), keepClearBottom,
                                           window->screen()->availableGeometry(), decorationsOf(*window)};
}

void WindowManager::makeKeyAndOrderFront(DocumentWindow& window) {
    m_orderedFront = &window;
    window.show();
    window.raise();
    window.activateWindow();
}

void WindowManager::keepOrderedFrontInFront(DocumentWindow* exposed) {
    DocumentWindow* front = m_orderedFront;
    if (!exposed || !front || front == exposed || !m_windows.contains(front) || !front->windowHandle() ||
        !front->windowHandle()->isExposed())
        return;
    front->raise();
    front->activateWindow();
}

void WindowManager::openDocument(const QUrl& url) {
    const QString path = url.toLocalFile();
    if (!url.isLocalFile() || !nativePathExists(path)) {
        RecentItems::shared().forget(url);
        showMissingItemAlert(url);
        return;
    }
    if (const std::optional<QString> package = projectPackagePath(path)) {
        openProject(QUrl::fromLocalFile(*package));
        return;
    }
    // The file is read before its window opens: one that cannot be read leaves no window behind
    // and no recent entry. Read off the main thread, a slow disk never holds the windows up.
    const quint64 request = startRead(url, false);
    const MainThreadReturn<WindowManager> back(this);
    ThreadPools::utilityPool().start([back, url, request] {
        WindowModel::InputFileRead read = WindowModel::readInputFile(url.toLocalFile());
        back.deliver([request, read = std::move(read)](WindowManager& manager) mutable {
            manager.finishFileRead(request, std::move(read));
        });
    });
}

void WindowManager::openProject(const QUrl& url) {
    if (raiseOpenProject(url)) {
        m_frontRequest = 0;
        return;
    }
    // A second request for a project still being read opens nothing more.
    for (const PendingRead& pending : std::as_const(m_reads)) {
        if (pending.isProject && ProjectDocument::isSameProject(pending.url, url)) {
            m_frontRequest = pending.request;
            return;
        }
    }
    // The project's file is read off the main thread, so a slow disk or a large project never
    // holds the windows up; the window opens, or the alert comes, once it is read.
    const quint64 request = startRead(url, true);
    const MainThreadReturn<WindowManager> back(this);
    ThreadPools::utilityPool().start([back, url, request] {
        ProjectDocument::ReadResult read = ProjectDocument::readProject(url);
        back.deliver([request, url, read = std::move(read)](WindowManager& manager) mutable {
            manager.finishProjectRead(request, url, std::move(read));
        });
    });
}

quint64 WindowManager::startRead(const QUrl& url, bool isProject) {
    m_reads.append({++m_lastRequest, url, isProject, std::nullopt});
    m_frontRequest = m_lastRequest;
    return m_lastRequest;
}

DocumentWindow* WindowManager::windowWithProject(const QUrl& url) const {
    for (DocumentWindow* window : m_windows) {
        const std::optional<QUrl>& projectURL = window->model().projectURL();
        if (projectURL && ProjectDocument::isSameProject(*projectURL, url))
            return window;
    }
    return nullptr;
}

DocumentWindow* WindowManager::windowWithDocument(const QUrl& url,
                                                  const QList<DocumentWindow*>& among) const {
    for (DocumentWindow* window : among) {
        const std::optional<QUrl>& documentURL = window->model().documentURL();
        if (m_windows.contains(window) && documentURL && documentURL->isLocalFile() && url.isLocalFile() &&
            isSameFile(documentURL->toLocalFile(), url.toLocalFile()))
            return window;
    }
    return nullptr;
}

void WindowManager::bringToFront(DocumentWindow* window) {
    makeKeyAndOrderFront(*window);
    windowDidBecomeKey(window);
}

bool WindowManager::raiseOpenProject(const QUrl& url) {
    DocumentWindow* window = windowWithProject(url);
    if (!window)
        return false;
    bringToFront(window);
    return true;
}

void WindowManager::finishProjectRead(quint64 request, const QUrl& url, ProjectDocument::ReadResult read) {
    m_reads.removeIf([request](const PendingRead& pending) { return pending.request == request; });
    if (m_isTerminating)
        return;
    openInTurn(request, [&] {
        // The project may have been saved from another window in the meantime.
        if (raiseOpenProject(url))
            return;
        if (!read.state)
            showProjectOpenFailedAlert(url, read.errorDescription());
        else
            openReadProject(url, std::move(*read.state));
    });
    emit projectReadFinished(url);
}

void WindowManager::finishFileRead(quint64 request, WindowModel::InputFileRead read) {
    for (PendingRead& pending : m_reads)
        if (pending.request == request)
            pending.file = std::move(read);
    // The files open in the order they were asked for: one read waits for those before it.
    for (;;) {
        const auto next = std::find_if(m_reads.begin(), m_reads.end(),
                                       [](const PendingRead& pending) { return !pending.isProject; });
        if (next == m_reads.end() || !next->file || m_isTerminating)
            return;
        const PendingRead done = std::move(*next);
        m_reads.erase(next);
        openInTurn(done.request, [&] {
            if (done.file->file.error) {
                showFileOpenFailedAlert(done.url, *done.file->file.error);
                return;
            }
            RecentItems::shared().noteNewRecentDocument(done.url);
            openWindow(std::nullopt, ReadFile{done.url, *done.file});
        });
    }
}

void WindowManager::openInTurn(quint64 request, const std::function<void()>& open) {
    const quint64 pendingFront = m_frontRequest;
    const QPointer<DocumentWindow> front = m_frontWindow;
    open();
    if (pendingFront == request) {
        m_frontRequest = 0;
        return;
    }
    // Whatever was asked for after this keeps its place in front.
    m_frontRequest = pendingFront;
    if (front && front != m_frontWindow) {
        makeKeyAndOrderFront(*front);
        windowDidBecomeKey(front);
    }
}

void WindowManager::openReadProject(const QUrl& url, WindowState state) {
    RecentItems::shared().noteNewRecentDocument(url);
    DocumentWindow* window = openWindow(state);
    WindowModel& model = window->model();
    model.setProjectURL(url);
    model.updateWindowTitle();
    // Without a sandbox the path is the project's location: no bookmark is made.
    model.setProjectBookmark(std::nullopt);
    model.setProjectDirty(false);
}

bool WindowManager::windowShouldClose(DocumentWindow* window) {
    if (m_isTerminating)
        return true;
    DocumentWindow* found = findWindow(window);
    if (!found)
        return true;
    WindowModel& model = found->model();
    // A save under way ends first: the window is closed again then, asking if it is still edited.
    if (ProjectDocument::isSaving(model)) {
        ProjectDocument::afterSaves(model, [window = QPointer<DocumentWindow>(found)] {
            if (window)
                window->close();
        });
        return false;
    }
    bool mayClose = true;
    bool discarded = false;
    if (model.projectURL() && model.isProjectDirty()) {
        const QString title = model.windowTitle();
        QMessageBox prompt(QMessageBox::Warning, QStringLiteral("Kestrum"),
                           QStringLiteral("Do you want to save the changes made to “%1”?").arg(title));
        prompt.setInformativeText(QStringLiteral("Your changes will be lost if you don't save them."));
        QPushButton* save = prompt.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
        QPushButton* cancel = prompt.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* dontSave = prompt.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
        prompt.setDefaultButton(save);
        prompt.setEscapeButton(cancel);
        prompt.setWindowModality(Qt::ApplicationModal);
        prompt.exec();
        if (prompt.clickedButton() == save) {
            // Written off the main thread: the window closes once the project is saved, in the
            // window's line of saves, so that a quit waiting on them holds the close as well.
            mayClose = false;
            ProjectDocument::saveWindowProject(model, [window = QPointer<DocumentWindow>(found)](bool saved) {
                if (saved && window)
                    ProjectDocument::afterSaves(window->model(), [window] {
                        if (window)
                            window->close();
                    });
            });
        } else
            mayClose = discarded = prompt.clickedButton() == dontSave;
    }
    // The window may have been closed by other means while the prompt was up.
    if (mayClose && !m_isTerminating && m_windows.size() == 1 && m_windows.constFirst() == found &&
        m_lastWindowClosing) {
        // The last window stays in the session, but not with what the user chose to lose.
        if (discarded)
            SessionManager::shared().discardUnsavedChanges(model);
        mayClose = m_lastWindowClosing();
        // The quit was called off: the window stays, and the session holds it as it stands.
        if (!mayClose && discarded)
            SessionManager::shared().registerSessionProvider(&model, found);
    }
    return mayClose;
}

void WindowManager::windowWillClose(DocumentWindow* window) {
    DocumentWindow* found = findWindow(window);
    if (!found)
        return;
    WindowModel& model = found->model();
    SessionManager::shared().removeSessionProvider(model.id());
    model.cancelRun();
    model.discardRunResources();
    m_windows.removeAll(found);
    emit windowsChanged();

    if (m_windows.isEmpty()) {
        KeyWindowTracker::shared().setKeyModel(nullptr);
        KeyWindowTracker::shared().setKeyModelID(std::nullopt);
    }
    // The others go on: the save may take its time off the main thread.
    if (!m_isTerminating && !m_windows.isEmpty())
        SessionManager::shared().saveSessionInBackground();
}

void WindowManager::windowDidBecomeKey(DocumentWindow* window) {
    DocumentWindow* found = findWindow(window);
    if (!found)
        return;
    m_frontWindow = found;
    KeyWindowTracker::shared().setKeyModel(&found->model());
    KeyWindowTracker::shared().setKeyModelID(found->model().id());
}

DocumentWindow* WindowManager::windowFor(const WindowModel& model) const {
    for (DocumentWindow* candidate : m_windows)
        if (&candidate->model() == &model)
            return candidate;
    return nullptr;
}

DocumentWindow* WindowManager::findWindow(const QWidget* window) const {
    for (DocumentWindow* candidate : m_windows)
        if (candidate == window)
            return candidate;
    return nullptr;
}

void WindowManager::showProjectAlert(DocumentWindow& window, const QString& message,
                                     const QString& informativeText) {
    m_projectDialogs.showProjectAlert(window.model(), message, informativeText);
}

void WindowManager::showMissingItemAlert(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    runWarning(QStringLiteral("The item “%1” could not be found.").arg(readableFileName(path)),
               QStringLiteral("“%1” was missing or is on an unavailable disk.")
                   .arg(readablePath(abbreviatingWithTilde(path))));
}

void WindowManager::showFileOpenFailedAlert(const QUrl& url, const QString& description) {
    showFileOpenFailed(QApplication::activeWindow(), readableFileName(url.toLocalFile()), description);
}

void WindowManager::showProjectOpenFailedAlert(const QUrl& url, const QString& description) {
    runWarning(
        QStringLiteral("The project “%1” could not be opened.").arg(QFileInfo(url.toLocalFile()).fileName()),
        description);
}

QString WindowManager::userHomeFolder() {
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    return QDir::homePath();
}

QString WindowManager::abbreviatingWithTilde(const QString& path) {
    QString home = userHomeFolder();
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

std::optional<QString> WindowManager::projectPackagePath(const QString& path) {
    return ProjectDocument::projectPackagePath(path);
}
