/*
 * Lays out a pane's title bar and turns a left-button drag on it into a copy drag. A press stores
 * its position only when a drag source is set, and later moves are measured from it. Releasing the
 * button or starting the drag clears the position, so one press starts at most one drag.
 */
#include "Kestrum/Window/PaneHeader.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>

PaneHeader::PaneHeader(const QString& title, QWidget* parent) : QWidget(parent), m_label(new QLabel(this)) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    QFont caption = m_label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(QFont::DemiBold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_label->setFont(caption);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_label);
    row->addStretch(1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(6);
    row->addLayout(m_actions);
    setTitle(title);
}

void PaneHeader::setTitle(const QString& title) {
    // Kept as given, so title() returns "Output" while the label shows "OUTPUT".
    m_title = title;
    m_label->setText(title.toUpper());
}

QWidget* PaneHeader::addAction(QWidget* action) {
    m_actions->addWidget(action);
    // The header keeps the height its actions give it while they are hidden, so the pane under it
    // does not jump when they come and go.
    const QMargins margins = layout()->contentsMargins();
    // The tallest action sets the height: one 20 high with margins of 7 and 7 gives 34, and a
    // shorter one added later does not lower it.
    setMinimumHeight(
        std::max(minimumHeight(), action->sizeHint().height() + margins.top() + margins.bottom()));
    return action;
}

void PaneHeader::mousePressEvent(QMouseEvent* event) {
    if (m_makeDragData && event->button() == Qt::LeftButton)
        m_pressedAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void PaneHeader::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressedAt || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - *m_pressedAt).manhattanLength() < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Cleared before exec, which runs its own event loop until the drop and may swallow the
    // release that would otherwise clear it.
    m_pressedAt.reset();
    QMimeData* data = m_makeDragData();
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, so the source must make a new object for each drag.
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

void PaneHeader::mouseReleaseEvent(QMouseEvent* event) {
    m_pressedAt.reset();
    QWidget::mouseReleaseEvent(event);
}
