#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The title bar of a pane: an upper-cased caption on the left, the pane's buttons on the right.
class PaneHeader : public QWidget {
    Q_OBJECT

public:
    explicit PaneHeader(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return m_title; }
    // Adds a small button at the trailing end.
    QWidget* addAction(QWidget* action);

private:
    QString m_title;
    QLabel* m_label;
    QHBoxLayout* m_actions;
};
