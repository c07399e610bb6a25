#pragma once

#include "Cinder/IndentStyle.h"
#include "Cinder/JQVariable.h"

#include <QColor>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

class FilterTextField;
class QPushButton;

// A flat button showing one system symbol, tinted with the accent colour while the thing it
// stands for is shown and with the secondary colour otherwise.
class SymbolButton : public QToolButton {
    Q_OBJECT

public:
    SymbolButton(const QString& symbolName, QWidget* parent = nullptr);

    const QString& symbolName() const { return m_symbolName; }
    bool isAccented() const { return m_accented; }
    void setAccented(bool accented);
    // The colour the symbol is drawn in now.
    const QColor& tint() const { return m_tint; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    const QString m_symbolName;
    bool m_accented = false;
    QColor m_tint;
};

// The top row of a document window: the schema, debugger and snippets toggles, the filter
// field, the history button, Run or Stop, the output options with their summary, and the jq
// command button. It keeps no state: the window hands it a View whenever something it shows
// changes, and wires the buttons' actions itself.
class FilterBar : public QWidget {
    Q_OBJECT

public:
    // What stands after the history button.
    enum class RunItem { none, run, stop };

    struct View {
        bool schemaShown = false;
        bool debugShown = false;
        bool debugEnabled = true;
        bool snippetsShown = false;
        bool historyShown = false;
        bool historyEnabled = false;
        RunItem runItem = RunItem::none;
        bool optionsShown = false;
        QString optionsSummary;
        bool commandShown = false;
        // Why the field does not show the window's stored filter (WindowModel::keptLongFilterNotice);
        // shown in the empty field instead of the usual example.
        QString keptFilterNotice;

        bool operator==(const View&) const = default;
    };

    // Takes `field` into the bar.
    FilterBar(FilterTextField* field, QWidget* parent = nullptr);

    void apply(const View& view);
    const View& view() const { return m_view; }

    SymbolButton* schemaToggle() const { return m_schema; }
    SymbolButton* debugToggle() const { return m_debug; }
    SymbolButton* snippetsToggle() const { return m_snippets; }
    FilterTextField* filterField() const { return m_field; }
    SymbolButton* historyButton() const { return m_history; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* stopButton() const { return m_stop; }
    SymbolButton* optionsButton() const { return m_options; }
    QLabel* summaryLabel() const { return m_summary; }
    SymbolButton* commandButton() const { return m_command; }

    // Stop while a run is going; otherwise Run when runs do not start by themselves (automatic
    // runs off, or an input beyond the live-run limit); otherwise nothing.
    static RunItem runItemFor(bool isRunning, bool autoRun, bool withinLiveRunLimit);
    // The output flags in force, as the command line spells them ("-c -S", "-r --indent 4").
    static QString optionsSummary(bool isCompact, bool isRaw, bool sortKeys, const IndentStyle& indent);
    static QString optionsHelpText(const QString& summary);
    // "$name" for every variable with a usable name, sorted; duplicates stay.
    static QStringList variableNames(const QList<JQVariable>& variables);
    // The filter field's height for its font: 22 at the standard editor size, taller for larger fonts.
    static int fieldHeight(const QFont& font);

    static const QString kFilterPlaceholder;
    static const QString kDebugHelp;
    static const QString kDebugUnavailableHelp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Fixes the bar's height to that of its tallest item, whether the item shows or not.
    void holdHeight();

    View m_view;
    SymbolButton* m_schema;
    SymbolButton* m_debug;
    SymbolButton* m_snippets;
    FilterTextField* m_field;
    SymbolButton* m_history;
    QPushButton* m_run;
    QPushButton* m_stop;
    SymbolButton* m_options;
    QLabel* m_summary;
    SymbolButton* m_command;
};
