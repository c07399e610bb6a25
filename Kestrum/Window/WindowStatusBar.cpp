/*
 * Lays out the status bar and keeps it current. The badge and the notice of a cancelled run sit on
 * the left, the status text and elapsed time on the right, with a stretch between them. Signals
 * from the model and the RunRoad both lead to refresh(), which reads the whole state again instead
 * of taking values from the signal, so their order does not matter.
 */
#include "Kestrum/Window/WindowStatusBar.h"

#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/PanelStyle.h"
#include "Kestrum/Platform/SystemSymbol.h"
#include "Kestrum/Window/RunRoad.h"
#include "Kestrum/Window/ValidityBadge.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

constexpr int kStatusBarHeight = 28;

QLabel* captionLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    // Status texts can contain file names and error messages; as plain text, any markup in them is
    // shown literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

WindowStatusBar::WindowStatusBar(WindowModel& model, AppSettings& settings, const RunRoad& road,
                                 QWidget* parent)
    : QWidget(parent), m_model(model), m_road(road) {
    setFixedHeight(kStatusBarHeight);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(12);
    m_validityBadge = new ValidityBadge(model, settings, this);
    row->addWidget(m_validityBadge);
    m_abandonedLabel = new QWidget(this);
    auto* abandonedRow = new QHBoxLayout(m_abandonedLabel);
    abandonedRow->setContentsMargins(0, 0, 0, 0);
    abandonedRow->setSpacing(4);
    QLabel* abandonedText = captionLabel(m_abandonedLabel);
    abandonedText->setText(QStringLiteral("cancelled run still finishing…"));
    PanelStyle::setTextTone(abandonedText, PanelStyle::Tone::caution);
    auto* hourglass = new QLabel(m_abandonedLabel);
    // Measured from the caption's font after it was reduced, so the hourglass is as tall as the
    // text beside it.
    const int symbolSize = QFontMetrics(abandonedText->font()).height();
    PanelStyle::followPalette(hourglass, [symbolSize](QWidget* label) {
        static_cast<QLabel*>(label)->setPixmap(
            systemSymbol(QStringLiteral("hourglass"), PanelStyle::toneColor(PanelStyle::Tone::caution))
                .pixmap(symbolSize, symbolSize));
    });
    abandonedRow->addWidget(hourglass);
    abandonedRow->addWidget(abandonedText);
    m_abandonedLabel->setToolTip(
        QStringLiteral("Stop cancelled the run, but the built-in engine can only interrupt between results — "
                       "this computation "
                       "keeps one CPU core busy until it completes or the app quits."));
    row->addWidget(m_abandonedLabel);
    row->addStretch(1);
    m_statusLabel = captionLabel(this);
    row->addWidget(m_statusLabel);
    m_elapsedLabel = captionLabel(this);
    m_elapsedLabel->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_elapsedLabel);

    connect(&model, &WindowModel::abandonedRunBurningChanged, this, &WindowStatusBar::refresh);
    connect(&road, &RunRoad::statusChanged, this, &WindowStatusBar::refresh);
    // Fills in the state from before the connections were made. It must come last, since refresh()
    // uses all three labels.
    refresh();
}

void WindowStatusBar::refresh() {
    m_abandonedLabel->setVisible(m_model.abandonedRunBurning());
    m_statusLabel->setText(m_road.statusText());
    m_statusLabel->setVisible(!m_road.statusText().isEmpty());
    // A tone, not a colour: the status keeps reading well when the appearance changes under it.
    PanelStyle::setTextTone(m_statusLabel,
                            m_road.isStatusError() ? PanelStyle::Tone::warning : PanelStyle::Tone::secondary);
    // Zero or less means there is no time to show. Any positive time is shown with one decimal:
    // 12.34 reads "12.3 ms", and 0.04 still appears, as "0.0 ms".
    m_elapsedLabel->setVisible(m_road.elapsedMs() > 0);
    m_elapsedLabel->setText(QString::asprintf("%.1f ms", m_road.elapsedMs()));
}
