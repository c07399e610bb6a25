#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class QDropEvent;
class QMimeData;
class QWidget;
class RunRoad;
class WindowModel;

// What a document window does with files and the clipboard: the file panels for the output and
// the filter, the project save, copying and dragging the output, and files dropped on the
// window. The outcome of each goes to the window's status through its RunRoad.
class WindowFileActions final : public QObject {
    Q_OBJECT

public:
    // `view` is the window's root view: it parents the dialogs and takes drops.
    WindowFileActions(WindowModel& model, RunRoad& road, QWidget* view);

    // Takes the drops on `view`, on `area` (which the drop outline covers) and on the text
    // views' `viewports`, which would otherwise take a dropped file as text.
    void watchDrops(QWidget* area, const QList<QWidget*>& viewports);
    bool isDropTargeted() const { return m_isDropTargeted; }
    // Opens a dropped project in a window of its own (set by the window manager).
    void setProjectOpener(std::function<void(const QUrl&)> opener) { m_openProject = std::move(opener); }
    // Dropped files: only the first is opened, on the next turn of the event loop. Returns
    // whether the drop was taken.
    bool handleFileDrop(const QList<QUrl>& urls);
    // A project opens in a window of its own; any other file becomes this window's input.
    void openDocumentURL(const QUrl& url);

    // Asks where, then writes the output in the type its filter's last @ format names.
    void saveOutputToFile();
    // Asks for a filter file, then reads it in the background.
    void handleLoadFilter();
    void readFilterFile(const QUrl& url);
    // Asks where, then writes the filter exactly as typed.
    void saveFilterToFile();
    // The project save commands; the panel opens after the menu action has returned.
    void handleProjectSave(bool asNew);
    void performProjectSave(bool asNew);

    // Puts the output on the clipboard, and as JSON too when it is one JSON value.
    void copyOutput();
    // The output as a drag brings it: nothing for an empty output or an error.
    QMimeData* makeOutputDragItem() const;

    // Carries out `action` on the next turn of the event loop, so a dialog opens after the menu
    // action or the click that asked for it has returned.
    void performOnMain(std::function<void()> action);

    // The local files a drag brings from outside the program. The program's own drags (the
    // output header's) carry no file until a target asks, and are not the window's input.
    static QList<QUrl> droppedFiles(const QDropEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The file commands of the menus, each carried out only by the key window.
    void receiveKeyWindowCommand(void (WindowFileActions::*action)());
    void setDropTargeted(bool targeted);

    WindowModel& m_model;
    RunRoad& m_road;
    QWidget* m_view;
    QWidget* m_dropArea = nullptr;
    QWidget* m_dropOverlay = nullptr;
    bool m_isDropTargeted = false;
    std::function<void(const QUrl&)> m_openProject;
};
