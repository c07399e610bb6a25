#pragma once

#include <QWidget>

class AppSettings;
class QLabel;
class RunRoad;
class ValidityBadge;
class WindowModel;

// The status bar of a document window: the validity badge, the notice of a cancelled run that
// still computes, the status line and the last run's elapsed time. The status line's text,
// tone and elapsed time come from the RunRoad, the one channel a window reports through, and
// refresh() is the one place that writes them.
class WindowStatusBar final : public QWidget {
    Q_OBJECT

public:
    WindowStatusBar(WindowModel& model, AppSettings& settings, const RunRoad& road,
                    QWidget* parent = nullptr);

    // The first item: the validity, the input mode or the large-file banner.
    ValidityBadge* validityBadge() const { return m_validityBadge; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* elapsedLabel() const { return m_elapsedLabel; }
    QWidget* abandonedRunLabel() const { return m_abandonedLabel; }

private:
    void refresh();

    WindowModel& m_model;
    const RunRoad& m_road;
    ValidityBadge* m_validityBadge = nullptr;
    QWidget* m_abandonedLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_elapsedLabel = nullptr;
};
