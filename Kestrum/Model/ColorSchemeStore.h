#pragma once

#include "Kestrum/Model/TMTheme.h"

#include <QObject>
#include <QSettings>

#include <memory>
#include <optional>

class ThemeLibrary;

// Whether one colour scheme serves every appearance.
enum class ThemeMode { single, perAppearance };

std::optional<ThemeMode> themeModeFromRaw(const QString& raw);
QString rawValue(ThemeMode mode);

// The user's choice of colour scheme, one for every appearance or one each for light and dark,
// and the scheme that applies now. Every resolution of the scheme raises `generation`, which
// the text panes compare with the one they last applied.
class ColorSchemeStore : public QObject {
    Q_OBJECT
public:
    // The process-wide store over the user's preference store, made on first use.
    static ColorSchemeStore& shared();

    ColorSchemeStore(std::unique_ptr<QSettings> store, ThemeLibrary& library, QObject* parent = nullptr);

    ThemeMode mode() const { return m_mode; }
    void setMode(ThemeMode mode);
    QString singleName() const { return m_singleName; }
    void setSingleName(const QString& name);
    QString lightName() const { return m_lightName; }
    void setLightName(const QString& name);
    QString darkName() const { return m_darkName; }
    void setDarkName(const QString& name);

    // The scheme in use; none means the built-in colours.
    const std::optional<TMTheme>& theme() const { return m_theme; }
    qint64 generation() const { return m_generation; }
    void setGeneration(qint64 generation);

    // Resolves the scheme for the current appearance and raises `generation`.
    void refreshTheme();
    // The scheme name that applies to the current appearance.
    QString activeSchemeName() const;
    static bool isDarkAppearance();
    // Writes the mode and the three names to the preference store.
    void persistSelection();
    // Turns every choice that names `removedName` back to "Default", single first, then light
    // and dark; for the settings window after it removed an imported scheme.
    void replaceRemovedScheme(const QString& removedName);

signals:
    void modeChanged();
    void singleNameChanged();
    void lightNameChanged();
    void darkNameChanged();
    void themeChanged();
    void generationChanged();

private:
    void assignName(QString& field, const QString& name, void (ColorSchemeStore::*changed)());

    std::unique_ptr<QSettings> m_store;
    ThemeLibrary& m_library;
    ThemeMode m_mode = ThemeMode::single;
    QString m_singleName;
    QString m_lightName;
    QString m_darkName;
    std::optional<TMTheme> m_theme;
    qint64 m_generation = 0;
};
