#pragma once

#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class AppSettings;
class FilterTextField;
class MainSplitView;
class PaneHeader;
class PipelineDebugView;
class QLabel;
class QPushButton;
class QStackedWidget;
class RunRoad;
class WindowModel;

// The root view of a document window: the filter row, the input and output panes side by
// side, the pipeline debugger while it is shown, and the status bar. It runs the window's
// filter through its RunRoad and shows every change of the model.
class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(WindowModel& model, AppSettings& settings, QWidget* parent = nullptr);
    ~ContentView() override;

    WindowModel& model() const { return m_model; }
    RunRoad& runRoad() const { return *m_road; }
    FilterTextField* filterField() const { return m_filterField; }
    HighlightingTextEditor* inputEditor() const { return m_inputEditor; }
    HighlightingOutputView* outputView() const { return m_outputView; }
    MainSplitView* splitView() const { return m_splitView; }
    PipelineDebugView* debugView() const { return m_debugView; }
    PaneHeader* inputHeader() const { return m_inputHeader; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* elapsedLabel() const { return m_elapsedLabel; }
    QLabel* abandonedRunLabel() const { return m_abandonedLabel; }
    bool isDropTargeted() const { return m_isDropTargeted; }
    // Opens a dropped project in a window of its own (set by the window manager).
    void setProjectOpener(std::function<void(const QUrl&)> opener) { m_openProject = std::move(opener); }
    // A dropped file: a project opens in its own window, any other file becomes the input.
    void handleFileDrop(const QList<QUrl>& urls);

    // Clears the input (one undo step), the output, the status and the input's file.
    void performClearInput();
    // Puts the output on the clipboard, as JSON too when it parses as one JSON text.
    void copyOutput();

    // The highlighting rule of both panes: off for an input above 20,000,000 bytes without the override.
    static bool skipsHighlighting(qint64 inputByteCount, bool hugeFileOverride);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeFilterRow();
    QWidget* makeInputPane();
    QWidget* makeOutputPane();
    QWidget* makeStatusBar();
    HighlightingTextEditor::View inputViewState() const;
    HighlightingOutputView::View outputViewState() const;
    void refreshPanes();
    void refreshOutputPane();
    void refreshStatus();
    void refreshDivider();
    void setDropTargeted(bool targeted);

    WindowModel& m_model;
    AppSettings& m_settings;
    RunRoad* m_road;
    FilterTextField* m_filterField = nullptr;
    PaneHeader* m_inputHeader = nullptr;
    HighlightingTextEditor* m_inputEditor = nullptr;
    QStackedWidget* m_outputBody = nullptr;
    HighlightingOutputView* m_outputView = nullptr;
    QPushButton* m_copyButton = nullptr;
    MainSplitView* m_splitView = nullptr;
    PipelineDebugView* m_debugView = nullptr;
    QLabel* m_abandonedLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_elapsedLabel = nullptr;
    bool m_appeared = false;
    bool m_isDropTargeted = false;
    QWidget* m_dropOverlay = nullptr;
    std::function<void(const QUrl&)> m_openProject;
};
