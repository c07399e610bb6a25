/*
 * Carries out a window's file work: menu commands, copying and dragging the output, and dropped
 * files. A menu command reaches the instance of each window, and the key window's one defers the
 * work by a turn of the event loop; then a file panel gives the path, and the text is written at
 * once or, for a filter to load, read on a pool. Drops come in through eventFilter(), which picks
 * out the local files, drives the outline and passes them by way of handleFileDrop() to
 * openDocumentURL(). watchDrops() has to run before that, as it creates the outline and installs
 * the filter.
 */
#include "Kestrum/Window/WindowFileActions.h"

#include "Groundwork/BackgroundWork.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/TextFile.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FilePanel.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Window/OutputExport.h"
#include "Kestrum/Window/RunRoad.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace {

// The outline shown while a file is dragged over the panes; it never takes the drop itself.
class DropOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 3);
        painter.setPen(pen);
        // The pen is 3 wide and centred on the path, so it reaches 1.5 beyond it: with an inset of
        // 3.5 the outline's outer edge stays 2 inside the widget and is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 6, 6);
    }
};

} // namespace

// The view becomes the parent, so this object and its connections end with the view.
WindowFileActions::WindowFileActions(WindowModel& model, RunRoad& road, QWidget* view)
    : QObject(view), m_model(model), m_road(road), m_view(view) {
    AppCommands& commands = AppCommands::shared();
    connect(&commands, &AppCommands::saveOutput, this,
            [this] { receiveKeyWindowCommand(&WindowFileActions::saveOutputToFile); });
    connect(&commands, &AppCommands::loadFilter, this,
            [this] { receiveKeyWindowCommand(&WindowFileActions::handleLoadFilter); });
    connect(&commands, &AppCommands::saveFilter, this,
            [this] { receiveKeyWindowCommand(&WindowFileActions::saveFilterToFile); });
    // These two need an argument, which receiveKeyWindowCommand() cannot pass; handleProjectSave()
    // makes the same key window test.
    connect(&commands, &AppCommands::saveProject, this, [this] { handleProjectSave(false); });
    connect(&commands, &AppCommands::saveProjectAs, this, [this] { handleProjectSave(true); });
}

// The area and the outline are set before the filters go in, because setDropTargeted() relies on
// both. Meant to be called once: a second call would add another outline and leave the first one
// behind.
void WindowFileActions::watchDrops(QWidget* area, const QList<QWidget*>& viewports) {
    m_dropArea = area;
    m_dropOverlay = new DropOverlay(m_view);
    m_view->setAcceptDrops(true);
    m_view->installEventFilter(this);
    for (QWidget* viewport : viewports)
        viewport->installEventFilter(this);
}

// The key window is tested when the command arrives, not a turn later when the action runs, so a
// change of focus in between does not redirect the command.
void WindowFileActions::receiveKeyWindowCommand(void (WindowFileActions::*action)()) {
    if (KeyWindowTracker::shared().isKey(m_model.id()))
        performOnMain([this, action] { (this->*action)(); });
}

// This object is the timer's context: if it is destroyed before the timer fires, the action is
// dropped, which is why actions may capture `this`.
void WindowFileActions::performOnMain(std::function<void()> action) {
    QTimer::singleShot(0, this, std::move(action));
}

void WindowFileActions::handleProjectSave(bool asNew) {
    if (!KeyWindowTracker::shared().isKey(m_model.id()))
        return;
    performOnMain([this, asNew] { performProjectSave(asNew); });
}

void WindowFileActions::performProjectSave(bool asNew) {
    // The save is written off the main thread; the window goes on meanwhile.
    ProjectDocument::SaveDone done = [self = QPointer<WindowFileActions>(this)](bool saved) {
        // The save can end after the window has closed, hence the guarded pointer. The file name
        // is read when the save ends, not when it was asked for.
        if (self && saved && self->m_model.projectURL())
            self->m_road.setStatus(QStringLiteral("Saved ") +
                                       QFileInfo(self->m_model.projectURL()->toLocalFile()).fileName(),
                                   false);
    };
    if (asNew)
        ProjectDocument::runProjectSavePanel(m_model, std::move(done));
    else
        ProjectDocument::saveWindowProject(m_model, std::move(done));
}

// The JSON test and the JSON format use the same bytes. An output of {"a":1} goes out in both
// formats, while 1 and 2 on separate lines go out as text alone. The clipboard takes ownership of
// `data`.
void WindowFileActions::copyOutput() {
    auto* data = new QMimeData;
    const QByteArray utf8 = m_model.outputText().toUtf8();
    data->setText(m_model.outputText());
    if (isOneJSONValue(utf8))
        data->setData(QStringLiteral("application/json"), utf8);
    QGuiApplication::clipboard()->setMimeData(data);
    m_road.setStatus(QStringLiteral("Copied"), false);
}

// The caller owns the returned object. The drag carries two texts: the output as shown and the
// form that saveOutputToFile() would write, under the file name that panel would suggest.
QMimeData* WindowFileActions::makeOutputDragItem() const {
    if (m_model.outputText().isEmpty() || m_model.isError())
        return nullptr;
    return new OutputDragData(m_model.outputText(),
                              outputExport(m_model.filterText(), m_model.outputText()).fileName,
                              m_model.outputFileText());
}

bool WindowFileActions::handleFileDrop(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        return false;
    // Deferred so that eventFilter() can accept the drop and return before any loading starts; the
    // URL is copied because the list is gone by then.
    performOnMain([this, url = urls.front()] { openDocumentURL(url); });
    return true;
}

void WindowFileActions::openDocumentURL(const QUrl& url) {
    if (ProjectDocument::projectPackagePath(url.toLocalFile())) {
        // With no opener set a project is left alone; it is never loaded as input text.
        if (m_openProject)
            m_openProject(url);
        return;
    }
    m_model.loadFile(url);
}

void WindowFileActions::saveOutputToFile() {
    // The first of the target's types supplies the default suffix, so `types` must not be empty.
    const OutputExport target = outputExport(m_model.filterText(), m_model.outputText());
    const std::optional<QString> path =
        FilePanel::choose({.parent = m_view->window(),
                           .mode = QFileDialog::AcceptSave,
                           .nameFilters = fileDialogFilters(target.types),
                           .suggestedName = target.fileName,
                           .defaultSuffix = target.types.constFirst().suffix});
    if (!path)
        return;
    if (const std::optional<QString> error = writeTextFile(*path, m_model.outputFileText()))
        m_road.setStatus(QStringLiteral("Save failed: ") + *error, true);
    else
        m_road.setStatus(QStringLiteral("Saved to ") + readableFileName(*path), false);
}

void WindowFileActions::handleLoadFilter() {
    const std::optional<QString> path =
        FilePanel::choose({.parent = m_view->window(),
                           .nameFilters = {QStringLiteral("jq Filters and Text (*.jq *.txt)"),
                                           QStringLiteral("All Files (*)")}});
    if (path)
        readFilterFile(QUrl::fromLocalFile(*path));
}

void WindowFileActions::readFilterFile(const QUrl& url) {
    const QString path = url.toLocalFile();
    // What the worker hands back: with `error` set, `filter` is empty and must not be applied.
    struct Read {
        std::optional<QString> error;
        QString filter;
    };
    // Read on the run pool; the result is dropped when the window is gone by then.
    runInBackground(
        ThreadPools::runPool(), this,
        [path] {
            const TextFileRead file = readTextFile(path, inputFileLimit());
            // Trimming keeps a file's closing newline out of the filter field: ". | keys" followed
            // by a newline loads as ". | keys". Bytes that are not UTF-8 become replacement
            // characters instead of failing the load.
            return Read{file.error, file.error ? QString() : QString::fromUtf8(file.utf8).trimmed()};
        },
        [this, name = readableFileName(path)](const Read& read) {
            if (read.error) {
                m_road.setStatus(QStringLiteral("Load failed: ") + *read.error, true);
                return;
            }
            // The model can refuse the text for its length, so success is reported only after it
            // has accepted it.
            if (!m_model.setFilterText(read.filter)) {
                m_road.setStatus(QStringLiteral("Load failed: ") + WindowModel::filterTooLongReason() +
                                     QLatin1Char('.'),
                                 true);
                return;
            }
            m_road.setStatus(QStringLiteral("Loaded filter from ") + name, false);
        });
}

void WindowFileActions::saveFilterToFile() {
    const std::optional<QString> path = FilePanel::choose(
        {.parent = m_view->window(),
         .mode = QFileDialog::AcceptSave,
         .nameFilters = {QStringLiteral("jq Filter (*.jq)"), QStringLiteral("Plain Text (*.txt)")},
         .suggestedName = QStringLiteral("filter.jq"),
         .defaultSuffix = QStringLiteral("jq")});
    if (!path)
        return;
    if (const std::optional<QString> error = writeTextFile(*path, m_model.filterText()))
        m_road.setStatus(QStringLiteral("Save failed: ") + *error, true);
    else
        m_road.setStatus(QStringLiteral("Saved filter to ") + readableFileName(*path), false);
}

QList<QUrl> WindowFileActions::droppedFiles(const QDropEvent* event) {
    QList<QUrl> files;
    const QMimeData* data = event->mimeData();
    // A source is set only for drags that began in this program. Web links are passed over, so a
    // drag of one local file and one link yields just the file.
    if (data && !event->source())
        for (const QUrl& url : data->urls())
            // A dropped name need not be UTF-8 ("file:///a%FF.json"): its bytes are kept.
            if (url.isLocalFile())
                files << urlKeepingNameBytes(url);
    return files;
}

// The geometry is taken afresh each time, since the area may have been resized since the last
// drag. It is in the coordinates of the area's parent, so the outline fits only while those match
// the view's.
void WindowFileActions::setDropTargeted(bool targeted) {
    m_isDropTargeted = targeted;
    m_dropOverlay->setGeometry(m_dropArea->geometry().adjusted(2, 2, -2, -2));
    m_dropOverlay->raise();
    m_dropOverlay->setVisible(targeted);
}

// A file is the window's business: the text views would take a dropped file as text.
bool WindowFileActions::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the event from the watched widget; a break lets it through, which is
    // how a text view still receives dragged text.
    const bool onView = watched == m_view;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The view itself keeps the answer its enter got for the moves that follow.
        if (onView && event->type() == QEvent::DragMove)
            break;
        // QDragEnterEvent derives from QDragMoveEvent, so this one cast serves both event types.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (droppedFiles(drag).isEmpty())
            break;
        drag->acceptProposedAction();
        setDropTargeted(true);
        return true;
    }
    case QEvent::DragLeave:
        setDropTargeted(false);
        break;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop is not followed by a DragLeave, so the outline has to be taken down here, even if
        // the drop brings no local file.
        if (onView)
            setDropTargeted(false);
        const QList<QUrl> files = droppedFiles(drop);
        if (files.isEmpty())
            break;
        setDropTargeted(false);
        if (handleFileDrop(files))
            drop->acceptProposedAction();
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

#include "WindowFileActions.moc"
