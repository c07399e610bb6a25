/*
 * Resolves which colour scheme is in use from a mode, three stored names and the current
 * appearance. Setters, appearance changes and finished background loads all lead to
 * refreshTheme(), which asks the library for the active name again. A setter updates its field and
 * signals, then saves the whole selection and resolves. Listeners can follow themeChanged for real
 * differences or the generation for every resolution.
 */
#include "Kestrum/Model/ColorSchemeStore.h"

#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "Kestrum/Platform/PreferenceStore.h"

namespace {

const QString kThemeMode = QStringLiteral("themeMode");
const QString kThemeSingle = QStringLiteral("themeSingle");
const QString kThemeLight = QStringLiteral("themeLight");
const QString kThemeDark = QStringLiteral("themeDark");
const QString kDefaultName = QStringLiteral("Default");

// A missing value and one of another type both read as "Default".
QString nameValue(const QSettings& store, const QString& key) {
    const QVariant value = store.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : kDefaultName;
}

} // namespace

// Matches exactly, letter case included, and is the inverse of rawValue(). An unknown text gives
// nothing, leaving the fallback to the caller.
std::optional<ThemeMode> themeModeFromRaw(const QString& raw) {
    if (raw == u"single")
        return ThemeMode::single;
    if (raw == u"perAppearance")
        return ThemeMode::perAppearance;
    return std::nullopt;
}

QString rawValue(ThemeMode mode) {
    return mode == ThemeMode::perAppearance ? QStringLiteral("perAppearance") : QStringLiteral("single");
}

ColorSchemeStore& ColorSchemeStore::shared() {
    static ColorSchemeStore* instance = new ColorSchemeStore(PreferenceStore::open(), ThemeLibrary::shared());
    return *instance;
}

// The library is held by reference and must outlive the store. Missing, mistyped or unknown modes
// all become single.
ColorSchemeStore::ColorSchemeStore(std::unique_ptr<QSettings> store, ThemeLibrary& library, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_library(library) {
    const QVariant mode = m_store->value(kThemeMode);
    m_mode = mode.typeId() == QMetaType::QString && mode.toString() == u"perAppearance"
                 ? ThemeMode::perAppearance
                 : ThemeMode::single;
    m_singleName = nameValue(*m_store, kThemeSingle);
    m_lightName = nameValue(*m_store, kThemeLight);
    m_darkName = nameValue(*m_store, kThemeDark);
    // Every chosen scheme is asked for now, so that one of the user's, read in the background,
    // is at hand by the time the appearance turns to it. Making the store is not a resolution:
    // generation stays 0.
    for (const QString& name : {m_singleName, m_lightName, m_darkName})
        m_library.themeNamed(name);
    // Assigned directly instead of through refreshTheme(), which would move the generation to 1.
    m_theme = m_library.themeNamed(activeSchemeName());
    connect(&SystemAppearance::shared(), &SystemAppearance::systemAppearanceChanged, this,
            &ColorSchemeStore::refreshTheme);
    // A scheme of the user's is read in the background; the one in use applies once it is read.
    connect(&m_library, &ThemeLibrary::themeLoaded, this, [this](const QString& name) {
        if (name == activeSchemeName())
            refreshTheme();
    });
}

// The selection is saved and resolved even when the mode is unchanged; only modeChanged depends on
// a difference.
void ColorSchemeStore::setMode(ThemeMode mode) {
    if (mode != m_mode) {
        m_mode = mode;
        emit modeChanged();
    }
    persistSelection();
    refreshTheme();
}

// The field is set before the signal and the resolution, because activeSchemeName() reads it.
// Naming a scheme for the appearance not shown leaves the theme as it was but still moves the
// generation.
void ColorSchemeStore::assignName(QString& field, const QString& name, void (ColorSchemeStore::*changed)()) {
    m_library.themeNamed(name); // read ahead, as above
    if (name != field) {
        field = name;
        emit(this->*changed)();
    }
    persistSelection();
    refreshTheme();
}

void ColorSchemeStore::setSingleName(const QString& name) {
    assignName(m_singleName, name, &ColorSchemeStore::singleNameChanged);
}

void ColorSchemeStore::setLightName(const QString& name) {
    assignName(m_lightName, name, &ColorSchemeStore::lightNameChanged);
}

void ColorSchemeStore::setDarkName(const QString& name) {
    assignName(m_darkName, name, &ColorSchemeStore::darkNameChanged);
}

void ColorSchemeStore::setGeneration(qint64 generation) {
    if (generation == m_generation)
        return;
    m_generation = generation;
    emit generationChanged();
}

// m_theme is replaced before either signal, so slots already see the new theme. The generation
// moves even if the theme is equal: with no scheme in effect, the built-in colours may have
// changed with the appearance while the theme itself did not.
void ColorSchemeStore::refreshTheme() {
    std::optional<TMTheme> theme = m_library.themeNamed(activeSchemeName());
    if (theme != m_theme) {
        m_theme = std::move(theme);
        emit themeChanged();
    }
    setGeneration(m_generation + 1);
}

// In single mode the appearance plays no part.
QString ColorSchemeStore::activeSchemeName() const {
    if (m_mode == ThemeMode::single)
        return m_singleName;
    return isDarkAppearance() ? m_darkName : m_lightName;
}

bool ColorSchemeStore::isDarkAppearance() {
    return SystemAppearance::isDark();
}

// Writes all four values together, so the file holds a complete selection, and syncs at once
// because the shared store is never destroyed.
void ColorSchemeStore::persistSelection() {
    m_store->setValue(kThemeMode, rawValue(m_mode));
    m_store->setValue(kThemeSingle, m_singleName);
    m_store->setValue(kThemeLight, m_lightName);
    m_store->setValue(kThemeDark, m_darkName);
    m_store->sync();
}

// All three names are checked, not just the active one, so that a later change of mode or
// appearance does not turn to a removed scheme. If the single and dark names both match, each
// setter runs, saving and resolving twice.
void ColorSchemeStore::replaceRemovedScheme(const QString& removedName) {
    if (m_singleName == removedName)
        setSingleName(kDefaultName);
    if (m_lightName == removedName)
        setLightName(kDefaultName);
    if (m_darkName == removedName)
        setDarkName(kDefaultName);
}
