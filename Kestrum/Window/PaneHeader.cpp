#include "Kestrum/Window/PaneHeader.h"

#include <QHBoxLayout>
#include <QLabel>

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
    m_title = title;
    m_label->setText(title.toUpper());
}

QWidget* PaneHeader::addAction(QWidget* action) {
    m_actions->addWidget(action);
    return action;
}
