#include "Kestrum/Editing/MainSplitView.h"

#include <cmath>

MainSplitView::MainSplitView(double fraction, QWidget* input, QWidget* output, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), m_desiredFraction(fraction) {
    setHandleWidth(1);
    setChildrenCollapsible(false);
    for (QWidget* pane : {input, output}) {
        pane->setMinimumWidth(kMinimumPaneWidth);
        addWidget(pane);
    }
    connect(this, &QSplitter::splitterMoved, this, &MainSplitView::reportFraction);
}

void MainSplitView::setDividerColor(const std::optional<QColor>& color) {
    if (color == m_dividerColor)
        return;
    m_dividerColor = color;
    setStyleSheet(
        color
            ? QStringLiteral("QSplitter::handle { background-color: %1; }").arg(color->name(QColor::HexArgb))
            : QString());
}

void MainSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    if (m_didApplyInitial) {
        reportFraction();
        return;
    }
    const int width = this->width();
    if (width <= 1)
        return;
    const int available = width - handleWidth();
    const int left = static_cast<int>(std::lround(available * m_desiredFraction));
    setSizes({left, available - left});
    m_didApplyInitial = true;
}

void MainSplitView::reportFraction() {
    if (!m_didApplyInitial || count() != 2)
        return;
    const QList<int> widths = sizes();
    const int total = widths[0] + widths[1];
    if (total > 0)
        emit fractionChanged(static_cast<double>(widths[0]) / total);
}
