#pragma once

#include "Cinder/JQOutcome.h"
#include "Kestrum/Editing/FilterFieldController.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Window/FilterBar.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class AppSettings;
class DetachablePopoverController;
class FilterTextField;
class FloatingPalette;
class HistoryPanel;
class InputFormatter;
class MainSplitView;
class PaneHeader;
class PipelineDebugView;
class QLabel;
class QPushButton;
class QStackedWidget;
class RunRoad;
class SuggestionsPanel;
class ValidityBadge;
class ValidityChecker;
class WindowFileActions;
class WindowStatusBar;
class WindowModel;

// The root view of a document window: the filter bar with the history and suggestion panels
// hanging below its field, the input and output panes side by
// side, the pipeline debugger while it is shown, the update banner while a newer release is
// offered, and the status bar. It runs the window's
// filter through its RunRoad and shows every change of the model.
class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(WindowModel& model, AppSettings& settings, QWidget* parent = nullptr);
    ~ContentView() override;

    WindowModel& model() const { return m_model; }
    RunRoad& runRoad() const { return *m_road; }
    ValidityChecker& validityChecker() const { return *m_validityChecker; }
    // The status bar's first item: the validity, the input mode or the large-file banner.
    ValidityBadge* validityBadge() const;
    FilterTextField* filterField() const { return m_filterField; }
    FilterBar* filterBar() const { return m_filterBar; }
    HistoryPanel* historyPanel() const { return m_historyPanel; }
    SuggestionsPanel* suggestionsPanel() const { return m_suggestionsPanel; }
    DetachablePopoverController& optionsPopover() const { return *m_optionsPopover; }
    DetachablePopoverController& commandPopover() const { return *m_commandPopover; }
    HighlightingTextEditor* inputEditor() const { return m_inputEditor; }
    HighlightingOutputView* outputView() const { return m_outputView; }
    MainSplitView* splitView() const { return m_splitView; }
    PipelineDebugView* debugView() const { return m_debugView; }
    PaneHeader* inputHeader() const { return m_inputHeader; }
    PaneHeader* outputHeader() const { return m_outputHeader; }
    QLabel* statusLabel() const;
    QLabel* elapsedLabel() const;
    QWidget* abandonedRunLabel() const;
    // File panels, save, copy and the drops on the window.
    WindowFileActions& fileActions() const { return *m_fileActions; }
    // "Format JSON", beside the window's runs.
    InputFormatter& formatter() const { return *m_formatter; }
    // Clears the input (one undo step), the output, the status and the input's file.
    void performClearInput();
    // The menu commands, each carried out only by the key window.
    void handleClearInput();
    void handleToggleHugeFileMode();
    void handleCopyJQCommand();

    // The history and suggestion lists of the filter field, as its FilterListState holds them.
    bool showHistory() const;
    std::optional<int> historyIndex() const;
    bool showSuggestions() const;
    const QStringList& suggestions() const;
    std::optional<int> suggestionIndex() const;
    TextRange suggestionsRange() const;
    bool confirmClearHistory() const { return m_confirmClearHistory; }

    // Shows `items` with the first selected; a chosen item replaces `range` of the filter.
    void openSuggestions(const QStringList& items, TextRange range);
    void insertSuggestion(const QString& text);
    // Return in the filter field and the Run button: closes the history and runs at once,
    // whatever the input's size.
    void commitFilter();
    void pickHistoryEntry(const QString& entry);
    void copyHistoryEntry(const QString& entry);
    // Removes every entry equal to `entry`.
    void removeHistoryEntry(const QString& entry);
    // Asks before clearHistory() empties this window's history.
    void requestClearHistory();
    void clearHistory();
    void toggleHistory();

    // Palette shown: brings it forward; popover torn off: brings that window forward; popover
    // shown: closes it; otherwise shows the popover under its button.
    void toggleOptionsPopover();
    void toggleCommandPopover();
    QString optionsSummary() const;
    QString optionsHelpText() const;
    // After each option change in the window's popover: runs at once within the live-run limit.
    void handleOptionsPopoverChange();
    void handleCommandCopied();

    // Asks the user whether to clear the history and reports the answer to `done` (true: clear).
    using ClearHistoryConfirmation = std::function<void(QWidget* window, std::function<void(bool)> done)>;
    void setClearHistoryConfirmation(ClearHistoryConfirmation confirmation) {
        m_confirmClear = std::move(confirmation);
    }
    // A window-modal question with "Clear History" and "Cancel".
    static void askToClearHistory(QWidget* window, std::function<void(bool)> done);

    // The highlighting rule of both panes: off for an input above 20,000,000 bytes without the override.
    static bool skipsHighlighting(qint64 inputByteCount, bool hugeFileOverride);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeFilterBar();
    void wireFilterBar();
    void togglePopover(DetachablePopoverController& controller, FloatingPalette& palette,
                       const std::function<QWidget*()>& makeContent);
    FilterBar::View filterBarView() const;
    void refreshFilterBar();
    void refreshPanels();
    void placePanels();
    QWidget* makeInputPane();
    QWidget* makeOutputPane();
    HighlightingTextEditor::View inputViewState() const;
    HighlightingOutputView::View outputViewState() const;
    void refreshPanes();
    void refreshOutputPane();
    void refreshDivider();

    WindowModel& m_model;
    AppSettings& m_settings;
    RunRoad* m_road;
    ValidityChecker* m_validityChecker;
    FilterTextField* m_filterField = nullptr;
    FilterBar* m_filterBar = nullptr;
    HistoryPanel* m_historyPanel = nullptr;
    SuggestionsPanel* m_suggestionsPanel = nullptr;
    DetachablePopoverController* m_optionsPopover;
    DetachablePopoverController* m_commandPopover;
    WindowFileActions* m_fileActions;
    InputFormatter* m_formatter;
    bool m_confirmClearHistory = false;
    ClearHistoryConfirmation m_confirmClear = &ContentView::askToClearHistory;
    PaneHeader* m_inputHeader = nullptr;
    HighlightingTextEditor* m_inputEditor = nullptr;
    QStackedWidget* m_outputBody = nullptr;
    HighlightingOutputView* m_outputView = nullptr;
    PaneHeader* m_outputHeader = nullptr;
    QWidget* m_outputActions = nullptr;
    MainSplitView* m_splitView = nullptr;
    PipelineDebugView* m_debugView = nullptr;
    WindowStatusBar* m_statusBar = nullptr;
    bool m_appeared = false;
};
