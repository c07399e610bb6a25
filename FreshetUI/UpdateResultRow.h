#pragma once

#include <QWidget>

class AvailableReleaseRow;
class QHBoxLayout;
class QLabel;
class UpdateChecker;

// The checker's state in the settings: nothing while idle, "Checking…" while a check runs,
// the outcome of the last check, or its failure with the checker's own message.
class UpdateResultRow : public QWidget {
    Q_OBJECT

public:
    explicit UpdateResultRow(UpdateChecker& checker, QWidget* parent = nullptr);

    // What the row shows now (for tests and accessibility): its label texts, joined by " ".
    QString shownText() const;
    AvailableReleaseRow* releaseRow() const { return m_releaseRow; }

private:
    void rebuild();
    QLabel* addLabel(const QString& text, bool secondary);

    UpdateChecker& m_checker;
    QHBoxLayout* m_row;
    AvailableReleaseRow* m_releaseRow = nullptr;
};
