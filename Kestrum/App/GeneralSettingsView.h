#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppSettings;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class UpdateChecker;
class UpdateSettingsSection;

// The General tab: appearance, auto-run, the jq engine with the version of the system jq,
// history, completion, and the update section. Every control reads and writes the settings
// at once; there is no Apply step. Main thread only.
class GeneralSettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr double kProbeTimeoutSeconds = 3;
    static constexpr qint64 kMinimumInteger = 1;
    static constexpr qint64 kMaximumInteger = 100;

    GeneralSettingsView(AppSettings& settings, UpdateChecker& checker, QWidget* parent = nullptr);

    // What `/usr/bin/jq --version` printed first, or empty while unknown.
    QString appleVersion() const { return m_appleVersion; }
    bool isProbing() const { return m_probing; }
    // The caption under "Engine", for the engine setting and the probed version.
    QString engineDescription() const;
    // Asks the system jq for its version on the probes' own pool unless the version is known or
    // a probe is under way.
    void loadAppleVersion();

    // Waits for every probe still under way; for the end of the process, whose teardown must
    // not meet a child process still being watched on a pool thread.
    static void waitForProbes();

    // The executable the probe asks; the system jq unless a test points it elsewhere.
    static QString versionProbePath();
    static void setVersionProbePath(const QString& path);

    // The value an integer field commits for `text`: the integer it reads as in `locale`,
    // clamped to 1...100; none when the text is no integer.
    static std::optional<qint64> committedInteger(const QString& text, const QLocale& locale = QLocale());

    const QList<QAbstractButton*>& themeButtons() const { return m_themeButtons; }
    QCheckBox* autoRunToggle() const { return m_autoRun; }
    QComboBox* enginePicker() const { return m_engine; }
    QLabel* engineCaption() const { return m_engineCaption; }
    QCheckBox* arrowKeyHistoryToggle() const { return m_arrowKeyHistory; }
    QLineEdit* historyLimitField() const { return m_historyLimit; }
    QCheckBox* autocompleteToggle() const { return m_autocomplete; }
    QLineEdit* arraySampleSizeField() const { return m_arraySampleSize; }
    QComboBox* forceOpenShortcutPicker() const { return m_forceOpenShortcut; }
    UpdateSettingsSection* updateSection() const { return m_updateSection; }

signals:
    void appleVersionProbed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCheckBox* makeToggle(bool (AppSettings::*read)() const, void (AppSettings::*write)(bool),
                          void (AppSettings::*changed)());
    QLineEdit* makeIntegerField(qint64 (AppSettings::*read)() const, void (AppSettings::*write)(qint64),
                                void (AppSettings::*changed)());
    QComboBox* makePicker(const QStringList& titles);
    void refresh();

    AppSettings& m_settings;
    QString m_appleVersion;
    bool m_probing = false;

    QButtonGroup* m_themeGroup = nullptr;
    QList<QAbstractButton*> m_themeButtons;
    QCheckBox* m_autoRun = nullptr;
    QComboBox* m_engine = nullptr;
    QLabel* m_engineCaption = nullptr;
    QCheckBox* m_arrowKeyHistory = nullptr;
    QLineEdit* m_historyLimit = nullptr;
    QCheckBox* m_autocomplete = nullptr;
    QLineEdit* m_arraySampleSize = nullptr;
    QComboBox* m_forceOpenShortcut = nullptr;
    UpdateSettingsSection* m_updateSection = nullptr;
};
