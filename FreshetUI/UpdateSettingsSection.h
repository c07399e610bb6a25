#pragma once

#include <QDateTime>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class UpdateChecker;
class UpdateResultRow;

// The "Updates" section of the General settings: the automatic-check switch, the time of the
// last successful check, the state or outcome of a check with "Check Now", and a footer that
// names the feed's host. It keeps no state: everything follows the checker. Without a
// configuration (a build without a feed address) nothing can be checked: the switch and the
// button are off, and a line says why.
class UpdateSettingsSection : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSettingsSection(UpdateChecker& checker, QWidget* parent = nullptr);

    QLabel* headerLabel() const { return m_header; }
    QCheckBox* automaticCheckToggle() const { return m_automatic; }
    QLabel* lastCheckedLabel() const { return m_lastChecked; }
    UpdateResultRow* resultRow() const { return m_result; }
    QPushButton* checkNowButton() const { return m_checkNow; }
    QLabel* footerLabel() const { return m_footer; }
    // Shown only without a configuration: why the controls are off.
    QLabel* unconfiguredLabel() const { return m_unconfigured; }

    // The "Last checked" value: "Never", or the day (a relative word for today, yesterday or
    // tomorrow) and the time in the user's locale, as of `now`.
    static QString lastCheckedText(const std::optional<QDateTime>& lastCheck,
                                   const QDateTime& now = QDateTime::currentDateTime());

private:
    void refresh();

    UpdateChecker& m_checker;
    QLabel* m_header;
    QCheckBox* m_automatic;
    QLabel* m_lastChecked;
    UpdateResultRow* m_result;
    QPushButton* m_checkNow;
    QLabel* m_unconfigured;
    QLabel* m_footer;
};
