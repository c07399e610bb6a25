#pragma once

#include <QWidget>

class AppSettings;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The Editing tab: the editor font's family and size with a plain sample in that font, and a
// button that restores the system monospaced font at the standard size. It keeps nothing
// itself: the settings store every change at once and tell the panes. Main thread only.
class EditingSettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumFontSize = 9;
    static constexpr int kMaximumFontSize = 24;

    explicit EditingSettingsView(AppSettings& settings, QWidget* parent = nullptr);

    // Back to the system monospaced font at the platform's standard size.
    void restoreDefaults();

    QComboBox* fontPicker() const { return m_fontPicker; }
    QSpinBox* sizeStepper() const { return m_sizeStepper; }
    QLabel* sample() const { return m_sample; }
    QPushButton* restoreDefaultsButton() const { return m_restoreDefaults; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reloadFamilies();
    void refresh();

    AppSettings& m_settings;
    QComboBox* m_fontPicker;
    QSpinBox* m_sizeStepper;
    QLabel* m_sample;
    QPushButton* m_restoreDefaults;
};
