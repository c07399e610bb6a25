/*
 * Builds the top row of a document window and brings it in line with a View value. The constructor
 * creates the items once, applies a default View and fixes the bar's height. Later calls of
 * apply() push accents, enabled states, texts and visibility into those items. Static helpers work
 * out what a caller puts in a View, such as the Run or Stop choice and the options summary. Height
 * is handled apart from visibility: it is measured again on font and style changes, not when an
 * item comes or goes.
 */
#include "Kestrum/Window/FilterBar.h"

#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Platform/SystemSymbol.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// The floor for the filter field's height in pixels; fieldHeight() adds to it but does not go
// below it.
constexpr int kFieldHeight = 22;

QString shownValue(bool shown) {
    return shown ? QStringLiteral("Shown") : QStringLiteral("Hidden");
}

SymbolButton* toggleButton(const QString& symbol, const QString& help, const QString& name, QWidget* parent) {
    auto* button = new SymbolButton(symbol, parent);
    button->setToolTip(help);
    button->setAccessibleName(name);
    return button;
}

// The button starts hidden, because its visibility belongs to apply(), which shows Run, Stop or
// neither. Its label is drawn at nine tenths of the usual size.
QPushButton* smallButton(const QString& label, const QString& symbolName, const QString& help,
                         QWidget* parent) {
    auto* button = new QPushButton(systemSymbol(symbolName), label, parent);
    button->setToolTip(help);
    // A click must not take the keyboard from the filter field.
    button->setFocusPolicy(Qt::TabFocus);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    button->hide();
    return button;
}

} // namespace

const QString FilterBar::kFilterPlaceholder =
    QStringLiteral("jq filter — e.g. .users[] | select(.active) | .name");
const QString FilterBar::kDebugHelp = QStringLiteral("Toggle pipeline debug pane");
const QString FilterBar::kDebugUnavailableHelp =
    QStringLiteral("Pipeline debug unavailable — input exceeds the live-run limit");

// The stored tint starts as an invalid colour, which differs from the palette's colours, so this
// first applyTint() does set an icon.
SymbolButton::SymbolButton(const QString& symbolName, QWidget* parent)
    : QToolButton(parent), m_symbolName(symbolName) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(16, 16));
    applyTint();
}

void SymbolButton::setAccented(bool accented) {
    if (accented == m_accented)
        return;
    m_accented = accented;
    applyTint();
}

// The icon is a picture already drawn in one colour, so it does not follow a new palette by itself
// and has to be made again.
void SymbolButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyTint();
}

// Takes the colour from the parent's palette, or the default palette without a parent. The symbol
// name is constant, so an unchanged colour means an unchanged icon, and the early return saves
// drawing it again.
void SymbolButton::applyTint() {
    const QPalette source = parentWidget() ? parentWidget()->palette() : QPalette();
    const QColor colour = source.color(m_accented ? QPalette::Highlight : QPalette::PlaceholderText);
    if (colour == m_tint)
        return;
    m_tint = colour;
    setIcon(systemSymbol(m_symbolName, colour));
}

FilterBar::FilterBar(FilterTextField* field, QWidget* parent) : QWidget(parent), m_field(field) {
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);

    m_schema = toggleButton(QStringLiteral("list.bullet.indent"), QStringLiteral("Show schema tree palette"),
                            QStringLiteral("Schema tree palette"), this);
    m_debug = toggleButton(QStringLiteral("ladybug"), kDebugHelp, QStringLiteral("Pipeline debugger"), this);
    m_snippets = toggleButton(QStringLiteral("bookmark"), QStringLiteral("Show snippets palette"),
                              QStringLiteral("Snippets palette"), this);
    // No icon theme draws curly braces, and as text they read the same.
    auto* braces = new QLabel(QStringLiteral("{ }"), this);
    braces->setForegroundRole(QPalette::PlaceholderText);

    // Reparenting hands the field to the bar, which then deletes it with its other children. The
    // pointer is used at once, so it must not be null.
    m_field->setParent(this);
    m_field->setFixedHeight(fieldHeight(m_field->font()));
    // The field's font can change without the bar's own font changing, so the bar listens to the
    // field's events as well as its own.
    m_field->installEventFilter(this);

    m_history = toggleButton(QStringLiteral("clock"), QStringLiteral("Show filter history"),
                             QStringLiteral("Filter history"), this);
    m_run = smallButton(QStringLiteral("Run"), QStringLiteral("play.fill"),
                        QStringLiteral("Run filter (Ctrl+Return)"), this);
    m_run->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    m_stop = smallButton(QStringLiteral("Stop"), QStringLiteral("stop.fill"),
                         QStringLiteral("Cancel running filter (Ctrl+.)"), this);
    m_options = toggleButton(QStringLiteral("slider.horizontal.3"), optionsHelpText(QString()),
                             QStringLiteral("jq options"), this);
    m_summary = new QLabel(this);
    // Without a fixed format QLabel guesses from the text whether it is rich text; the flags must
    // appear exactly as spelled.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(m_summary->font().pointSizeF() * 0.85);
    m_summary->setFont(mono);
    m_summary->hide();
    m_command =
        toggleButton(QStringLiteral("terminal"),
                     QStringLiteral("Show jq command — drag the popover off to keep it open as a panel"),
                     QStringLiteral("Show jq command"), this);

    for (QWidget* item : std::initializer_list<QWidget*>{m_schema, m_debug, m_snippets, braces})
        row->addWidget(item);
    // The stretch of 1 gives spare width to the field, while the buttons and labels around it keep
    // their natural width.
    row->addWidget(m_field, 1);
    for (QWidget* item :
         std::initializer_list<QWidget*>{m_history, m_run, m_stop, m_options, m_summary, m_command})
        row->addWidget(item);

    // Brings the items and m_view into agreement before the window hands over its first View.
    apply(View{});
    holdHeight();
}

// Sets each item without comparing with the previous View, so calling it twice with the same value
// ends in the same state. Run and Stop cannot show together, since both depend on the one runItem
// value.
void FilterBar::apply(const View& view) {
    m_schema->setAccented(view.schemaShown);
    m_schema->setAccessibleDescription(shownValue(view.schemaShown));
    m_debug->setAccented(view.debugShown);
    m_debug->setAccessibleDescription(shownValue(view.debugShown));
    // Enabled and shown are independent: a debugger that is open while the input exceeds the limit
    // keeps its accent although its button is disabled.
    m_debug->setEnabled(view.debugEnabled);
    m_debug->setToolTip(view.debugEnabled ? kDebugHelp : kDebugUnavailableHelp);
    m_snippets->setAccented(view.snippetsShown);
    m_snippets->setAccessibleDescription(shownValue(view.snippetsShown));
    m_history->setAccented(view.historyShown);
    m_history->setEnabled(view.historyEnabled);
    // A hidden button's shortcut does not fire, so Ctrl+Return exists only while Run shows.
    m_run->setVisible(view.runItem == RunItem::run);
    m_stop->setVisible(view.runItem == RunItem::stop);
    m_options->setAccented(view.optionsShown);
    m_options->setToolTip(optionsHelpText(view.optionsSummary));
    m_summary->setText(view.optionsSummary);
    m_summary->setVisible(!view.optionsSummary.isEmpty());
    m_command->setAccented(view.commandShown);
    // A placeholder is visible only while the field is empty and may be cut in a narrow one, so
    // the tool tip repeats the notice. With no notice the tool tip is cleared.
    m_field->setPlaceholderText(view.keptFilterNotice.isEmpty() ? kFilterPlaceholder : view.keptFilterNotice);
    m_field->setToolTip(view.keptFilterNotice);
    m_view = view;
}

int FilterBar::fieldHeight(const QFont& font) {
    // 22 points at the standard editor size; a larger font adds its extra line height, so the text
    // and the brackets around it are never cut.
    QFont standard = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    standard.setPointSizeF(AppSettings::systemFontSize());
    // If the standard font is 15 pixels high and the field's font 21, extra is 6 and the result
    // 28. A font 12 pixels high gives -3, and the maximum keeps the height at 22.
    const int extra = QFontMetrics(font).height() - QFontMetrics(standard).height();
    return std::max(kFieldHeight, kFieldHeight + extra);
}

void FilterBar::holdHeight() {
    // Every item counts, shown or hidden: the Stop button comes and goes with every run, and the
    // bar must keep its height meanwhile, since each change of it resizes the panes below, and a
    // pane lays its visible lines out again at every resize (seconds for a line of megabytes).
    int tallest = 0;
    // The clamp respects fixed heights: the field counts with the height set on it, whatever its
    // size hint says. If the tallest item is 24 pixels, the margins of 10 above and below make the
    // bar 44.
    for (int i = 0; i < layout()->count(); ++i)
        if (const QWidget* item = layout()->itemAt(i)->widget())
            tallest = std::max(
                tallest, std::clamp(item->sizeHint().height(), item->minimumHeight(), item->maximumHeight()));
    const QMargins margins = layout()->contentsMargins();
    setFixedHeight(tallest + margins.top() + margins.bottom());
}

bool FilterBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::FontChange) {
        // The field must get its new height first, because holdHeight() reads it back through the
        // minimum and maximum heights. The event is not consumed and still reaches the field.
        m_field->setFixedHeight(fieldHeight(m_field->font()));
        holdHeight();
    }
    return QWidget::eventFilter(watched, event);
}

void FilterBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        holdHeight();
}

// A running filter wins over the other two conditions, so it can be stopped even with automatic
// runs on. With automatic runs on and nothing running, an input beyond the limit gives Run and one
// within it gives none.
FilterBar::RunItem FilterBar::runItemFor(bool isRunning, bool autoRun, bool withinLiveRunLimit) {
    if (isRunning)
        return RunItem::stop;
    if (!autoRun || !withinLiveRunLimit)
        return RunItem::run;
    return RunItem::none;
}

// Flags are added in a fixed order, so equal settings give equal text. Compact and sorted output,
// with no flags from the indent, gives "-c -S"; no flags at all give an empty text, for which
// apply() hides the label.
QString FilterBar::optionsSummary(bool isCompact, bool isRaw, bool sortKeys, const IndentStyle& indent) {
    QStringList flags;
    if (isCompact)
        flags << QStringLiteral("-c");
    if (isRaw)
        flags << QStringLiteral("-r");
    if (sortKeys)
        flags << QStringLiteral("-S");
    flags << indent.argFlags();
    return flags.join(QLatin1Char(' '));
}

QString FilterBar::optionsHelpText(const QString& summary) {
    const QString help = QStringLiteral("Output options — drag the popover off to keep it open as a panel");
    return summary.isEmpty() ? help : help + QStringLiteral(" (") + summary + QLatin1Char(')');
}

QStringList FilterBar::variableNames(const QList<JQVariable>& variables) {
    QStringList names;
    for (const JQVariable& variable : variables)
        if (variable.isNameValid())
            names << QLatin1Char('$') + variable.name;
    // The order goes by character code, so capitals come before small letters: "$Z" stands before
    // "$a".
    std::sort(names.begin(), names.end());
    return names;
}

void FilterBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // The bottom border lies on the last pixel row, height() - 1; one row lower would fall outside
    // the widget.
    painter.drawLine(0, height() - 1, width(), height() - 1);
}
