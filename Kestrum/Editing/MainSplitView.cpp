/*
 * Splits two panes by a starting fraction and reports the share of the left one as it changes. The
 * fraction waits in m_desiredFraction until resizeEvent sees a real width; from then on
 * m_didApplyInitial lets reportFraction answer both resizes and drags. The divider colour is kept
 * in the view, and each DividerHandle reads it back when painting, so a change of colour needs
 * only a repaint.
 */
#include "Kestrum/Editing/MainSplitView.h"

#include <QPainter>

#include <cmath>

namespace {

// The divider in the scheme's colour, painted here: under a style sheet the panes would keep
// the palette of the appearance they were polished in until their window is next activated.
class DividerHandle final : public QSplitterHandle {
    Q_OBJECT
public:
    DividerHandle(Qt::Orientation orientation, MainSplitView* view)
        : QSplitterHandle(orientation, view), m_view(view) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        const std::optional<QColor> color = m_view->dividerColor();
        if (!color) {
            QSplitterHandle::paintEvent(event);
            return;
        }
        QPainter(this).fillRect(rect(), *color);
    }

private:
    MainSplitView* m_view;
};

} // namespace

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
    for (int index = 0; index < count(); ++index)
        handle(index)->update();
}

// The addWidget calls in the constructor's body reach this override already.
QSplitterHandle* MainSplitView::createHandle() {
    return new DividerHandle(orientation(), this);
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
    // The divider takes its pixel first: a width of 1001 leaves 1000, and a fraction of 0.4 gives
    // 400 and 600.
    const int available = width - handleWidth();
    const int left = static_cast<int>(std::lround(available * m_desiredFraction));
    setSizes({left, available - left});
    m_didApplyInitial = true;
}

void MainSplitView::reportFraction() {
    // Sizes from before the starting fraction was applied say nothing of the wanted split, so they
    // are not reported.
    if (!m_didApplyInitial || count() != 2)
        return;
    const QList<int> widths = sizes();
    const int total = widths[0] + widths[1];
    if (total > 0)
        emit fractionChanged(static_cast<double>(widths[0]) / total);
}

#include "MainSplitView.moc"
