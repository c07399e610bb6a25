#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QMimeData;

// The title bar of a pane: an upper-cased caption on the left, the pane's buttons on the right.
// It can be the source of a drag that carries what the pane shows.
class PaneHeader : public QWidget {
    Q_OBJECT

public:
    explicit PaneHeader(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return m_title; }
    // Adds a small button at the trailing end.
    QWidget* addAction(QWidget* action);
    // Makes the header a drag source: `makeData` is asked when a drag begins and may give
    // nothing, in which case nothing is dragged.
    void setDragSource(std::function<QMimeData*()> makeData) { m_makeDragData = std::move(makeData); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_title;
    QLabel* m_label;
    QHBoxLayout* m_actions;
    std::function<QMimeData*()> m_makeDragData;
    std::optional<QPoint> m_pressedAt;
};
