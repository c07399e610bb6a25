#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class ColorSchemeStore;
class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class ThemeLibrary;
class ThemePreview;

// The Themes tab: the list of colour schemes with add and remove buttons, the preview of the
// highlighted scheme, and the choice of one scheme for all appearances or one each for light
// and dark. In single mode a click in the list applies the scheme at once; with separate
// schemes the list only previews and the two pickers choose. Main thread only.
class ThemesSettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kListWidth = 220;

    ThemesSettingsView(ThemeLibrary& library, ColorSchemeStore& store, QWidget* parent = nullptr);

    // The scheme highlighted in the list; none at first.
    const std::optional<QString>& selection() const { return m_selection; }
    // Highlights `name`; in single mode a changed selection also becomes the scheme in use.
    void setSelection(const std::optional<QString>& name);
    // Highlights the scheme in use: the single one, or the one of the current appearance.
    void syncSelection();
    // Whether the highlighted scheme is one the user imported.
    bool canRemoveSelection() const;

    // The add button: asks for a file and imports it.
    void importScheme();
    // Imports the scheme file at `path`, read in the background; once it is listed it is
    // highlighted, and an alert names the file when it is no usable scheme.
    void importSchemeFile(const QString& path);
    // The remove button: asks first, then deletes the highlighted imported scheme.
    void removeSelectedScheme();

    QListWidget* schemeList() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    ThemePreview* preview() const { return m_preview; }
    QRadioButton* singleModeButton() const { return m_single; }
    QRadioButton* perAppearanceModeButton() const { return m_perAppearance; }
    QWidget* appearancePickers() const { return m_pickers; }
    QComboBox* lightPicker() const { return m_light; }
    QComboBox* darkPicker() const { return m_dark; }

signals:
    // An import has ended: its scheme is highlighted, or its alert has been answered.
    void importFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applySelection();
    // The selection in the list, the remove button and the preview.
    void showSelection();
    void reloadEntries();
    void refreshMode();
    void refreshPickers();
    void refreshPreview();
    QWidget* messageParent();
    void showImportFailedAlert(const QString& path, bool tooLarge);
    // The highlighted scheme's file proved unreadable: the tab says so, as the Default colours
    // stand in for it.
    void reportUnusableSelection();

    ThemeLibrary& m_library;
    ColorSchemeStore& m_store;
    std::optional<QString> m_selection;

    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    ThemePreview* m_preview;
    QRadioButton* m_single;
    QRadioButton* m_perAppearance;
    QWidget* m_pickers;
    QComboBox* m_light;
    QComboBox* m_dark;
};
